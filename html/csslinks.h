// The links of CSS: url() values, @import rules and the strings of
// image-set(), read the way a browser's CSS tokenizer reads them (comments,
// strings and escapes), so that a "url(" inside a comment or a string is no
// link. Also the parser that reads a fetched style sheet for them.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "html/webscanp.h"

struct CssLink {
    std::string_view url;  // escapes decoded; valid during the call only
    bool import;           // of an @import rule
    std::size_t offset;    // where the link starts in the text
};

// Calls found for every link of css, in order. declarations: css is the
// value of a style attribute, which holds no rules and so no @import.
// An @import counts only before any other rule, as browsers apply it;
// @namespace names no document; url() with nothing in it is no link.
void scanCssLinks(std::string_view css, bool declarations,
                  const std::function<void(const CssLink&)>& found);

// Reads a style sheet (text/css) for its links: each is recorded with tag
// "url" or "@import" (no attribute), resolved against the sheet's own URL,
// and offered as a new document one level deeper, as the tag visitor does.
// At most kLargestSheet bytes are read.
class CssLinkParser : public MarkupParser {
  public:
    static constexpr long kLargestSheet = 8 * 1024 * 1024;
    void parse(WebDocument& document, WebDocumentCollection& scanner, std::istream& stream,
               long limit) override;

  private:
    WebLink link_;      // each link is built here, its texts kept
    std::string text_;  // kept from sheet to sheet
};

// Whether content is a style sheet's type: what the crawl reads with a
// CssLinkParser (text/css, and application/css, the MIME table's name for
// .css files).
bool isStyleSheetType(std::string_view contentType);
