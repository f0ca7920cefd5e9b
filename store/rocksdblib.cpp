/*
 * Opens the RocksDB shared library at run time and fills a table of function pointers through
 * which the crawl store calls it. The first call of loadRocksDbLib runs openRocksDb, which opens
 * the library and looks up the functions by name, with one error text for the open and the
 * look-ups. The outcome, good or bad, is kept for the rest of the process, and later calls answer
 * from it.
 */
#include "store/rocksdblib.h"

#include "support/dynlib.h"

namespace {

using Loaded = LoadedLibrary<RocksDbLib>;

Loaded openRocksDb() {
    Loaded loaded;
    std::string& error = loaded.error;
    void* lib = openLibrary(ARBORMAP_ROCKSDB_SONAME, "the crawl store", error);
    // Without a library there is nothing to resolve, so the result goes back with an unfilled
    // table.
    if (!lib) return loaded;
    RocksDbLib& l = loaded.table;
    // The field is named as the function, so that the two cannot differ.
#define FROM_LIB(name) resolveSymbol(lib, ARBORMAP_ROCKSDB_SONAME, #name, l.name, error)
    // FROM_LIB(rocksdb_open) passes the text "rocksdb_open" and the field l.rocksdb_open. A field
    // added to RocksDbLib needs its own line here, or nothing looks it up.
    FROM_LIB(rocksdb_options_create);
    FROM_LIB(rocksdb_options_destroy);
    FROM_LIB(rocksdb_options_set_create_if_missing);
    FROM_LIB(rocksdb_options_set_write_buffer_size);
    FROM_LIB(rocksdb_options_set_block_based_table_factory);
    FROM_LIB(rocksdb_block_based_options_create);
    FROM_LIB(rocksdb_block_based_options_destroy);
    FROM_LIB(rocksdb_block_based_options_set_filter_policy);
    FROM_LIB(rocksdb_filterpolicy_create_bloom);
    FROM_LIB(rocksdb_block_based_options_set_block_cache);
    FROM_LIB(rocksdb_cache_create_lru);
    FROM_LIB(rocksdb_cache_destroy);
    FROM_LIB(rocksdb_open);
    FROM_LIB(rocksdb_close);
    FROM_LIB(rocksdb_flush);
    FROM_LIB(rocksdb_flushoptions_create);
    FROM_LIB(rocksdb_flushoptions_destroy);
    FROM_LIB(rocksdb_flushoptions_set_wait);
    FROM_LIB(rocksdb_free);
    FROM_LIB(rocksdb_readoptions_create);
    FROM_LIB(rocksdb_readoptions_destroy);
    FROM_LIB(rocksdb_writeoptions_create);
    FROM_LIB(rocksdb_writeoptions_destroy);
    FROM_LIB(rocksdb_writeoptions_set_sync);
    FROM_LIB(rocksdb_create_iterator);
    FROM_LIB(rocksdb_iter_destroy);
    FROM_LIB(rocksdb_iter_seek);
    FROM_LIB(rocksdb_iter_valid);
    FROM_LIB(rocksdb_iter_next);
    FROM_LIB(rocksdb_iter_key);
    FROM_LIB(rocksdb_iter_value);
    FROM_LIB(rocksdb_iter_get_error);
    FROM_LIB(rocksdb_writebatch_wi_create);
    FROM_LIB(rocksdb_writebatch_wi_destroy);
    FROM_LIB(rocksdb_writebatch_wi_clear);
    FROM_LIB(rocksdb_writebatch_wi_set_save_point);
    FROM_LIB(rocksdb_writebatch_wi_rollback_to_save_point);
    FROM_LIB(rocksdb_writebatch_wi_count);
    FROM_LIB(rocksdb_writebatch_wi_put);
    FROM_LIB(rocksdb_writebatch_wi_delete);
    FROM_LIB(rocksdb_writebatch_wi_get_from_batch_and_db);
    FROM_LIB(rocksdb_writebatch_wi_create_iterator_with_base);
    FROM_LIB(rocksdb_write_writebatch_wi);
#undef FROM_LIB
    return loaded;
}

}  // namespace

// The static is initialised once even when several threads arrive together; the others wait for
// it. A failed open is therefore not tried again.
const RocksDbLib* loadRocksDbLib(std::string& error) {
    // Never destroyed: a store closed by a static destructor still calls in.
    static const Loaded* once = new Loaded(openRocksDb());
    return once->get(error);
}
