// The tokenizer with the crawler's tag visitor: the input is one HTML page
// (its first byte picks an http or a file base address, and tracing). The documents found
// go into a collection, which is then saved and read back.
#include <cstring>
#include <sstream>

#include "fuzz/fuzz_common.h"
#include "html/mtoken.h"
#include "store/webdoc.h"
#include "store/webdoccoll.h"
#include "html/webscanp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    if (size < 1) return 0;
    static WebScanParser parser;
    const char* base =
        (data[0] & 1) ? "file:///srv/site/dir/page.html" : "http://site.example/dir/page.html";
    const std::string_view body = fuzz::asText(data + 1, size - 1);
    fuzz::setTracing((data[0] & 2) != 0);

    RAMCacheWebDocumentCollection collection;
    WebDocument document(URL(base), 0);
    collection.addDocument(document);
    parseMarkupBuffer(parser, document, collection, body);
    if (document.anchors.size() > WebDocument::kMaxAnchors) __builtin_trap();
    collection.addDocument(document);
    (void)collection.findReferrers(document);
    (void)collection.findLinksToRedirects();

    std::stringstream saved;
    collection.saveDocuments(saved);
    RAMCacheWebDocumentCollection loaded;
    saved.seekg(0);
    (void)loaded.loadDocuments(saved);

    // A limit shorter than the page stops the tokenizer part way.
    {
        MemoryInputStream in(body);
        MarkupTokenizer tokenizer(parser.dictionary(), parser.initialFilter(), in,
                                  static_cast<long>(body.size() / 2));
        tokenizer.readMarkup();
        if (tokenizer.bytesRead() > static_cast<long>(body.size() / 2)) __builtin_trap();
    }
    // Anchors, titles and style texts, with a visitor that reads every byte
    // it is given and writes into the attributes as the tag visitor may.
    {
        struct Reader : MarkupVisitor {
            void tag(const char* name, char* attributes, int) override {
                sum += std::strlen(name) + std::strlen(attributes);
                if (*attributes) attributes[0] = 0;
            }
            void styleText(std::string_view css, bool, long line) override {
                if (css.size() > MarkupTokenizer::styleMax || line < 1) __builtin_trap();
                for (char c : css) sum += static_cast<unsigned char>(c);
            }
            void titleText(std::string_view text, bool cut) override {
                if (text.size() > MarkupTokenizer::titleMax) __builtin_trap();
                if (cut && text.size() != MarkupTokenizer::titleMax) __builtin_trap();
                for (char c : text) sum += static_cast<unsigned char>(c);
            }
            void anchorName(std::string_view value) override {
                for (char c : value) sum += static_cast<unsigned char>(c);
            }
            void oversizedTag() override {
                if (stopped) __builtin_trap();  // once
                stopped = true;
            }
            std::size_t sum = 0;
            bool stopped = false;
        };
        MemoryInputStream in(body);
        MarkupTokenizer tokenizer(parser.dictionary(), parser.initialFilter(), in,
                                  static_cast<long>(body.size()));
        tokenizer.setRecordAnchors(true);
        tokenizer.setReportStyles((data[0] & 4) != 0);
        auto reader = makeSharedRef<Reader>();
        tokenizer.setVisitor(reader);
        tokenizer.readMarkup();
        if (reader->stopped != tokenizer.stoppedByOversizedTag()) __builtin_trap();
    }
    clearHostCache();
    return 0;
}
