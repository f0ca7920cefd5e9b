// One link found in a document: where it points and which kind of tag held it.
#pragma once

#include <cstdint>
#include <string>

#include "url/sharedtext.h"
#include "url/sharedurl.h"
#include "url/url.h"

class PStreamWriter;
class PStreamReader;

class WebLink {
  public:
    WebLink() = default;
    WebLink(const URL& url, int32_t kind) : url(url), kind(kind) {}

    // The target resolved against the document's link base; may be invalid.
    // Shared with the target's record when that was made from this link.
    SharedURL url;
    // The tag kind, numbered as in the tag table of the markup parser.
    int32_t kind = 0;
    // Where the link stood, for reports; not part of the persistent form.
    int32_t line = 0;                 // of the tag in its page, from 1; 0 unknown
    const char* tag = nullptr;        // "a", "img", ... (static texts)
    const char* attribute = nullptr;  // "href", "src", ...
    SharedText text;                  // of an a tag, collapsed
};

// Persistent form: the URL, then the kind. No end of record: the document's
// list writer ends each link's line.
PStreamWriter& operator<<(PStreamWriter& out, const WebLink& link);
PStreamReader& operator>>(PStreamReader& in, WebLink& link);
