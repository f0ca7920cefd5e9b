// The record the crawler keeps for every URL it knows of. A plain value type:
// copies carry every field, the containers included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text.h"
#include "url/sharedtext.h"
#include "url/sharedurl.h"
#include "url/url.h"
#include "store/weblink.h"

class PStreamWriter;
class PStreamReader;

// Equal names are all kept, in the order they were added.
using MetaMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// A document's links in document order: a vector whose size and capacity sit
// in its one allocation, so a record without links (most of a crawl's) keeps
// a single pointer. Pointers into it go stale when it grows.
class LinkList {
  public:
    using value_type = WebLink;
    using iterator = WebLink*;
    using const_iterator = const WebLink*;
    using size_type = std::size_t;

    LinkList() = default;
    LinkList(const LinkList& other) { *this = other; }
    LinkList& operator=(const LinkList& other);
    LinkList(LinkList&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    LinkList& operator=(LinkList&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    ~LinkList() { release(); }

    std::size_t size() const { return data_ ? header()->size : 0; }
    bool empty() const { return size() == 0; }
    WebLink* begin() { return data_; }
    WebLink* end() { return data_ + size(); }
    const WebLink* begin() const { return data_; }
    const WebLink* end() const { return data_ + size(); }
    WebLink& operator[](std::size_t i) { return data_[i]; }
    const WebLink& operator[](std::size_t i) const { return data_[i]; }
    WebLink& front() { return data_[0]; }
    const WebLink& front() const { return data_[0]; }
    WebLink& back() { return data_[size() - 1]; }
    const WebLink& back() const { return data_[size() - 1]; }

    void push_back(const WebLink& link) { emplace_back(link); }
    void push_back(WebLink&& link) { emplace_back(std::move(link)); }
    template <typename... Args>
    WebLink& emplace_back(Args&&... args) {
        if (!data_ || header()->size == header()->capacity) {
            // Made before the move, as an argument may be an element.
            WebLink link(std::forward<Args>(args)...);
            grow(data_ ? header()->capacity * 2 : 4);
            return *new (data_ + header()->size++) WebLink(std::move(link));
        }
        return *new (data_ + header()->size++) WebLink(std::forward<Args>(args)...);
    }
    void clear() { release(); }

  private:
    struct Header {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static_assert(alignof(WebLink) <= sizeof(Header));
    Header* header() const { return reinterpret_cast<Header*>(data_) - 1; }
    // Moves the links into a new allocation of capacity, at least size().
    void grow(std::uint32_t capacity);
    void release() noexcept;

    WebLink* data_ = nullptr;  // just after the header; null while empty
};

// A value most records never set (meta pairs, an error text, anchors): a
// pointer, with no storage until it holds something. Reads as the empty value
// until then; copies copy the value.
template <typename T>
class RareValue {
  public:
    RareValue() = default;
    RareValue(const RareValue& other) { *this = other; }
    RareValue& operator=(const RareValue& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    RareValue(RareValue&&) noexcept = default;
    RareValue& operator=(RareValue&&) noexcept = default;
    RareValue& operator=(T value) {
        if (value.empty())
            value_.reset();
        else if (value_)
            *value_ = std::move(value);
        else
            value_ = std::make_unique<T>(std::move(value));
        return *this;
    }

    const T& get() const {
        static const T none;
        return value_ ? *value_ : none;
    }
    operator const T&() const { return get(); }
    const T* operator->() const { return &get(); }
    // The value itself, made when there was none.
    T& edit() {
        if (!value_) value_ = std::make_unique<T>();
        return *value_;
    }

    bool empty() const { return !value_ || value_->empty(); }
    auto size() const { return get().size(); }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    void clear() { value_.reset(); }
    template <typename... Args>
    decltype(auto) emplace_back(Args&&... args) {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    template <typename... Args>
    decltype(auto) emplace(Args&&... args) {
        return edit().emplace(std::forward<Args>(args)...);
    }

    friend bool operator==(const RareValue& a, const T& b) { return a.get() == b; }
    friend bool operator==(const RareValue& a, const RareValue& b) { return a.get() == b.get(); }

  private:
    std::unique_ptr<T> value_;
};

inline std::ostream& operator<<(std::ostream& out, const RareValue<std::string>& text) {
    return out << text.get();
}

// A text drawn from a small set that many records repeat (a content type):
// one copy per distinct text for the whole process, each record a pointer.
class CommonText {
  public:
    CommonText() = default;
    CommonText(std::string_view text) { *this = text; }
    CommonText& operator=(std::string_view text);
    CommonText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CommonText& operator=(const char* text) { return *this = std::string_view(text); }

    const std::string& get() const;
    operator const std::string&() const { return get(); }
    bool empty() const { return !text_; }
    std::size_t size() const { return get().size(); }
    const char* c_str() const { return get().c_str(); }

    friend bool operator==(const CommonText& a, const CommonText& b) { return a.text_ == b.text_; }
    friend bool operator==(const CommonText& a, std::string_view b) { return a.get() == b; }
    friend std::ostream& operator<<(std::ostream& out, const CommonText& text) {
        return out << text.get();
    }

  private:
    const std::string* text_ = nullptr;  // null for the empty text
};

// How the bytes of a page's URL attribute values are read: as given (UTF-8,
// or not known), or as Windows-1252 (which ISO-8859-1 and ASCII labels name
// too), converted to UTF-8 before the URL is parsed.
enum class TextEncoding : std::uint8_t {
    Unknown = 0,  // not stated: bytes as given, and a meta tag may still say
    Utf8,
    Windows1252,
    Other,  // stated, but none of the above: bytes as given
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
    // The same sharing url with its other holders (a link, say) while it
    // carries no ref.
    WebDocument(const SharedURL& url, int32_t depth, std::string_view referrer = {});

    WebDocument(const WebDocument&) = default;
    WebDocument& operator=(const WebDocument&) = default;
    WebDocument(WebDocument&&) noexcept = default;
    WebDocument& operator=(WebDocument&&) noexcept = default;

    // Adds the pair after any pair of the same name (in any letter case).
    void setMeta(std::string_view name, std::string_view content);

    // What links of this document resolve against: baseURL when valid, else url.
    const URL& getLinkBase() const { return baseURL.isValid() ? baseURL.get() : url.get(); }

    // A copy of the content type.
    std::string getContentType() const { return contentType; }

    bool hasState(int32_t mask) const { return (state & mask) != 0; }

    // The key of the record in a collection.
    std::string getKey() const { return url.getStringNoRef(); }

    SharedText referrer;    // given at construction; the referring page's path
    SharedURL url;          // never carries a ref
    SharedURL baseURL;      // from the base tag; invalid until one is found
    SharedURL redirectURL;  // where a redirect led (state Redirected)
    RareValue<MetaMap> meta;
    LinkList links;                    // every link in document order, valid or not
    RareValue<std::string> errorText;  // of the last failed retrieval
    CommonText contentType;
    SharedText title;
    int32_t depth = 0;  // 0 for the start document
    int32_t failedAttempts = 0;
    int32_t state = 0;
    int32_t lastModified = 0;   // seconds since 1970-01-01 UTC; 0 when none
    int32_t contentLength = 0;  // -1 once a connection says it does not know
    bool present = false;       // false only in the empty record
    bool caseMismatch = false;
    bool caseVariant = false;

    // Beyond the persistent form, for reports.
    static constexpr std::size_t kMaxAnchors = 4096;
    bool anchorsTruncated = false;  // more than kMaxAnchors: the list is not whole
    bool parsed = false;            // the markup parser read it
    // Made from links that are checked, not followed (a quotation's source):
    // retrieved, but its body is not read for links.
    bool checkOnly = false;
    // Of the answer's Content-Type, else of the page's meta tag (set while it
    // is parsed).
    TextEncoding encoding = TextEncoding::Unknown;
    int32_t httpStatus = 0;                       // of the last answer; 0 without one
    // The bytes of a compressed body as sent, when contentLength is the
    // decoded document's; -1 for a body sent as it is.
    int32_t transferLength = -1;
    RareValue<std::vector<std::string>> anchors;  // ids, and names of a tags, as parsed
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
