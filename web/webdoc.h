// The record the crawler keeps for every URL it knows of. A plain value type:
// copies carry every field, the containers included.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"
#include "web/url.h"
#include "web/weblink.h"

class PStreamWriter;
class PStreamReader;

// Equal names are all kept, in the order they were added.
using MetaMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;
using LinkList = std::list<WebLink>;

// A URL that most records never set (the base tag's, a redirect's target),
// held behind a pointer: unset, it costs a pointer instead of a whole URL.
// Reads as the invalid default URL until one is stored.
class SparseURL {
  public:
    SparseURL() = default;
    SparseURL(const SparseURL& other) { *this = other; }
    SparseURL& operator=(const SparseURL& other) {
        if (this != &other) url_ = other.url_ ? std::make_unique<URL>(*other.url_) : nullptr;
        return *this;
    }
    SparseURL(SparseURL&&) noexcept = default;
    SparseURL& operator=(SparseURL&&) noexcept = default;
    SparseURL& operator=(URL url) {
        url_ = std::make_unique<URL>(std::move(url));
        return *this;
    }

    const URL& get() const;
    operator const URL&() const { return get(); }
    bool isValid() const { return get().isValid(); }
    std::string getString() const { return get().getString(); }
    const std::string& getText() const { return get().getText(); }

  private:
    std::unique_ptr<URL> url_;
};

class WebDocument {
  public:
    // Retrieval states; single bits so that a set can be tested with one mask.
    enum State : int32_t {
        Unscanned = 1,
        Scanned = 2,
        Failed = 4,
        Redirected = 8,
        BadURL = 16,
        RetryPending = 32,
    };

    // The empty record lookups return when they find nothing: present false.
    WebDocument() = default;
    // A known document: present, Unscanned, url copied with its ref cleared.
    WebDocument(const URL& url, int32_t depth, std::string_view referrer = {});

    WebDocument(const WebDocument&) = default;
    WebDocument& operator=(const WebDocument&) = default;
    WebDocument(WebDocument&&) noexcept = default;
    WebDocument& operator=(WebDocument&&) noexcept = default;

    // Adds the pair after any pair of the same name (in any letter case).
    void setMeta(std::string_view name, std::string_view content);

    // What links of this document resolve against: baseURL when valid, else url.
    const URL& getLinkBase() const { return baseURL.isValid() ? baseURL.get() : url; }

    // A copy of the content type.
    std::string getContentType() const { return contentType; }

    bool hasState(int32_t mask) const { return (state & mask) != 0; }

    // The key of the record in a collection.
    std::string getKey() const { return url.getStringNoRef(); }

    std::string referrer;  // given at construction; the referring page's path
    bool present = false;  // false only in the empty record
    URL url;               // never carries a ref
    SparseURL baseURL;     // from the base tag; invalid until one is found
    int32_t depth = 0;     // 0 for the start document
    int32_t failedAttempts = 0;
    MetaMap meta;
    LinkList links;  // every link in document order, valid or not
    int32_t state = 0;
    std::string errorText;      // of the last failed retrieval
    int32_t lastModified = 0;   // seconds since 1970-01-01 UTC; 0 when none
    int32_t contentLength = 0;  // -1 once a connection says it does not know
    std::string contentType;
    std::string title;
    SparseURL redirectURL;  // where a redirect led (state Redirected)
    bool caseMismatch = false;
    bool caseVariant = false;

    // Beyond the persistent form, for reports.
    static constexpr std::size_t kMaxAnchors = 4096;
    int32_t httpStatus = 0;            // of the last answer; 0 without one
    std::vector<std::string> anchors;  // ids, and names of a tags, as parsed
    bool anchorsTruncated = false;     // more than kMaxAnchors: the list is not whole
    bool parsed = false;               // the markup parser read it
};

// Persistent form: present, caseMismatch, caseVariant, url, depth,
// failedAttempts, meta, links, state, errorText, lastModified, contentLength,
// contentType, title, redirectURL. referrer and baseURL are not carried: a
// record read back keeps the values of the record it is read into. No end of
// record after the last field.
PStreamWriter& operator<<(PStreamWriter& out, const WebDocument& document);
// Reads into an existing record. Meta pairs and links are read while the
// reader and its stream stay good; one cut short is not added.
PStreamReader& operator>>(PStreamReader& in, WebDocument& document);
