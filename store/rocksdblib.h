// RocksDB, opened at run time by the first crawl store: a crawl kept in
// memory, and every other command, never loads it or the compression
// libraries it needs.
#pragma once

#include <rocksdb/c.h>

#include <string>

// The library's functions in use, with the header's types and names.
struct RocksDbLib {
    // decltype does not evaluate its operand, so the field takes the header's type without making
    // the program link against the function. The leading :: reaches the global function, as the
    // member being declared has the same name.
    decltype(&::rocksdb_options_create) rocksdb_options_create;
    decltype(&::rocksdb_options_destroy) rocksdb_options_destroy;
    decltype(&::rocksdb_options_set_create_if_missing) rocksdb_options_set_create_if_missing;
    decltype(&::rocksdb_options_set_write_buffer_size) rocksdb_options_set_write_buffer_size;
    decltype(&::rocksdb_options_set_block_based_table_factory)
        rocksdb_options_set_block_based_table_factory;
    decltype(&::rocksdb_block_based_options_create) rocksdb_block_based_options_create;
    decltype(&::rocksdb_block_based_options_destroy) rocksdb_block_based_options_destroy;
    // The table options take over the policy handed to them, so the caller does not destroy it;
    // that is why no destroy function for it is listed.
    decltype(&::rocksdb_block_based_options_set_filter_policy)
        rocksdb_block_based_options_set_filter_policy;
    decltype(&::rocksdb_filterpolicy_create_bloom) rocksdb_filterpolicy_create_bloom;
    decltype(&::rocksdb_block_based_options_set_block_cache)
        rocksdb_block_based_options_set_block_cache;
    decltype(&::rocksdb_cache_create_lru) rocksdb_cache_create_lru;
    // The table options hold their own share of the cache, so the caller still destroys the handle
    // it created.
    decltype(&::rocksdb_cache_destroy) rocksdb_cache_destroy;
    decltype(&::rocksdb_open) rocksdb_open;
    decltype(&::rocksdb_close) rocksdb_close;
    decltype(&::rocksdb_flush) rocksdb_flush;
    decltype(&::rocksdb_flushoptions_create) rocksdb_flushoptions_create;
    decltype(&::rocksdb_flushoptions_destroy) rocksdb_flushoptions_destroy;
    decltype(&::rocksdb_flushoptions_set_wait) rocksdb_flushoptions_set_wait;
    // Releases memory the library allocated for the caller, such as error texts and values that
    // were read.
    decltype(&::rocksdb_free) rocksdb_free;
    decltype(&::rocksdb_readoptions_create) rocksdb_readoptions_create;
    decltype(&::rocksdb_readoptions_destroy) rocksdb_readoptions_destroy;
    decltype(&::rocksdb_writeoptions_create) rocksdb_writeoptions_create;
    decltype(&::rocksdb_writeoptions_destroy) rocksdb_writeoptions_destroy;
    decltype(&::rocksdb_writeoptions_set_sync) rocksdb_writeoptions_set_sync;
    decltype(&::rocksdb_create_iterator) rocksdb_create_iterator;
    decltype(&::rocksdb_iter_destroy) rocksdb_iter_destroy;
    decltype(&::rocksdb_iter_seek) rocksdb_iter_seek;
    decltype(&::rocksdb_iter_valid) rocksdb_iter_valid;
    decltype(&::rocksdb_iter_next) rocksdb_iter_next;
    // The key and value pointers belong to the iterator and last only until it moves or is
    // destroyed. Their length comes separately, as the bytes have no closing zero.
    decltype(&::rocksdb_iter_key) rocksdb_iter_key;
    decltype(&::rocksdb_iter_value) rocksdb_iter_value;
    // An iterator stops being valid both at the end of the data and on a failure; this call tells
    // the two apart.
    decltype(&::rocksdb_iter_get_error) rocksdb_iter_get_error;
    decltype(&::rocksdb_writebatch_wi_create) rocksdb_writebatch_wi_create;
    decltype(&::rocksdb_writebatch_wi_destroy) rocksdb_writebatch_wi_destroy;
    decltype(&::rocksdb_writebatch_wi_clear) rocksdb_writebatch_wi_clear;
    decltype(&::rocksdb_writebatch_wi_set_save_point) rocksdb_writebatch_wi_set_save_point;
    // Undoes the batch's changes back to the latest save point, so a save point has to be set
    // first.
    decltype(&::rocksdb_writebatch_wi_rollback_to_save_point)
        rocksdb_writebatch_wi_rollback_to_save_point;
    decltype(&::rocksdb_writebatch_wi_count) rocksdb_writebatch_wi_count;
    decltype(&::rocksdb_writebatch_wi_put) rocksdb_writebatch_wi_put;
    decltype(&::rocksdb_writebatch_wi_delete) rocksdb_writebatch_wi_delete;
    // Sees the batch's pending changes on top of the database. The value is a copy that the caller
    // frees with rocksdb_free.
    decltype(&::rocksdb_writebatch_wi_get_from_batch_and_db)
        rocksdb_writebatch_wi_get_from_batch_and_db;
    // Takes over the base iterator: the caller destroys just the iterator it gets back.
    decltype(&::rocksdb_writebatch_wi_create_iterator_with_base)
        rocksdb_writebatch_wi_create_iterator_with_base;
    // Applies the batch as one unit but leaves its contents in place, so it has to be cleared
    // before it is used for new changes.
    decltype(&::rocksdb_write_writebatch_wi) rocksdb_write_writebatch_wi;
};

// The library, opened and resolved on the first call (once, for every
// thread); nullptr when it cannot be, with the reason in error.
const RocksDbLib* loadRocksDbLib(std::string& error);
