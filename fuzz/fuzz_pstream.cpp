// The persistent stream: the input is a saved document collection (or, when
// its first byte is odd, a host-name cache file) read back, then written and
// read once more.
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "support/pstream.h"
#include "url/hostcache.h"
#include "store/webdoccoll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (size < 1) return 0;
    const std::string text(fuzz::asText(data + 1, size - 1));

    if (data[0] & 1) {
        std::istringstream in(text);
        HostCacheMap cache;
        readHostCache(in, cache);
        std::ostringstream out;
        writeHostCache(out, cache);
        std::istringstream again(out.str());
        HostCacheMap back;
        readHostCache(again, back);
        if (back != cache) __builtin_trap();
        return 0;
    }

    if (data[0] & 2) {
        // Single values without a header, of every kind.
        std::istringstream in(text);
        PStreamReader reader(in, false);
        bool b;
        int i;
        unsigned u;
        long l;
        unsigned long ul;
        std::string s;
        while (reader.good()) {
            reader >> b >> i >> s >> u >> l >> ul;
        }
        return 0;
    }

    std::istringstream in(text);
    RAMCacheWebDocumentCollection collection;
    (void)collection.loadDocuments(in);
    std::stringstream saved;
    if (!collection.saveDocuments(saved)) return 0;
    RAMCacheWebDocumentCollection loaded;
    saved.seekg(0);
    if (!loaded.loadDocuments(saved)) __builtin_trap();
    if (loaded.documentCount() != collection.documentCount()) __builtin_trap();
    return 0;
}
