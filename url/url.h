// One web address as a value: parsed from a text, optionally against the
// address of the page the text was found in. Parsing never throws; a text that
// cannot be used gives an invalid URL that carries its message.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class PStreamWriter;
class PStreamReader;
class WebConnection;
template <typename T>
class SharedRef;

class URL {
  public:
    // An invalid URL: all texts empty, port 0, every flag false.
    URL() = default;
    // Only absolute texts can give a valid URL (the context is invalid).
    explicit URL(std::string_view text);
    // How links found in a page are built: the page's base address is the context.
    URL(const URL& context, std::string_view text);

    URL(const URL&) = default;
    URL& operator=(const URL&) = default;
    URL(URL&&) noexcept = default;
    URL& operator=(URL&&) noexcept = default;

    // Rewrites every field from text and context; the outcome is isValid()
    // and getError(). context may be *this.
    void parseurl(const URL& context, std::string_view text);
    // The same through the pattern table alone, never the fast path; the
    // differential fuzz target holds the two to the same results.
    void parseurlByTable(const URL& context, std::string_view text);

    const std::string& getProtocol() const { return *protocol; }
    const std::string& getUser() const { return seldom.get(Seldom::User); }
    const std::string& getPassword() const { return seldom.get(Seldom::Password); }
    const std::string& getHost() const { return *host; }
    // The port given, else the protocol's default port.
    int getPort() const;
    // 80 for http, 443 for https, 0 for anything else.
    static int defaultPort(std::string_view protocol);
    // http or https, in any letter case: the protocols with a host part.
    static bool isWebProtocol(std::string_view protocol);
    const std::string& getPath() const { return path; }
    const std::string& getRef() const { return seldom.get(Seldom::Ref); }
    const std::string& getQuery() const { return seldom.get(Seldom::Query); }
    // The text handed to the last parse, unchanged.
    const std::string& getText() const { return text; }
    // Message of a failed parse or of an unsupported protocol; empty otherwise.
    const std::string& getError() const { return seldom.get(Seldom::Error); }

    bool isValid() const { return valid; }
    bool isUnsupported() const { return unsupported; }
    // A flag the document collection keeps with the value; never set by parsing.
    bool isMarked() const { return marked; }
    void setMarked(bool value) { marked = value; }

    void setRef(std::string_view newRef) { seldom.assign(Seldom::Ref, newRef); }

    // Full string form, and the same without "#ref" (the key of every document).
    // Invalid URLs and protocols other than http, https and file print as
    // written; the protocol's default port is left out.
    std::string getString() const;
    std::string getStringNoRef() const;
    // The same texts written at the end of out: a caller that keeps a buffer
    // builds them without an allocation each.
    void appendString(std::string& out, bool withRef = true) const;

    // Valid URLs: same protocol, user, password, host, getPort() and path
    // (ref and query ignored). Invalid URLs: same text. Mixed: never equal.
    bool operator==(const URL& other) const;
    bool operator!=(const URL& other) const { return !(*this == other); }
    // Every field the same, the text as written and the port as given
    // included: either may stand for the other anywhere.
    bool isSameValue(const URL& other) const;
    // Byte order of getStringNoRef().
    bool operator<(const URL& other) const;

    // Persistent form: twelve values (marked is not stored and reads back false).
    void write(PStreamWriter& out) const;
    void read(PStreamReader& in);

    // Decodes "%xx" escapes; a "%" with fewer than two characters after it
    // ends the text. A "%" whose two characters are not both hex digits is
    // copied unchanged.
    static std::string unescapeURL(std::string_view text);

    // A connection that can retrieve this URL, or an empty handle for a
    // protocol without one. Defined in fetch/createconn.cpp, the one room that
    // knows every kind of connection.
    SharedRef<WebConnection> createConnection() const;

  private:
    static const std::string& noText();
    // The one copy of a protocol's text; takes the known ones without a lock.
    static const std::string* internProtocol(std::string_view name);
    // The one copy of a host's text; the last few of a thread without a lock.
    static const std::string* internHost(std::string_view name);

    // The texts that are empty in most URLs (user, password, error, ref and
    // query): one pointer for all five, to a block that holds only the ones
    // set, so a URL without any keeps no storage for them. A crawl keeps a
    // URL for every page and link it meets.
    class Seldom {
      public:
        enum Field : unsigned char { User, Password, Error, Ref, Query };
        Seldom() = default;
        Seldom(const Seldom& other);
        Seldom& operator=(const Seldom& other) {
            if (this != &other) {
                Seldom copy(other);
                std::swap(block_, copy.block_);
            }
            return *this;
        }
        Seldom(Seldom&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
        Seldom& operator=(Seldom&& other) noexcept {
            std::swap(block_, other.block_);
            return *this;
        }
        ~Seldom() { release(); }
        // Inline for the usual URL, which has none of them.
        const std::string& get(Field field) const { return block_ ? find(field) : noText(); }
        // Setting a text that was empty may move the others (a reference to
        // one goes stale); setting one that is there changes it in place.
        void set(Field field, std::string value);
        void assign(Field field, std::string_view value) {
            if (!value.empty() || block_) set(field, std::string(value));
        }
        void clear(Field field) {
            if (block_) set(field, std::string());
        }
        bool same(Field field, const Seldom& other) const { return get(field) == other.get(field); }

      private:
        static constexpr int kFields = 5;
        // The header, then count texts, the one of fields[i] at place i.
        struct Block {
            unsigned char count;
            Field fields[kFields];
        };
        static constexpr std::size_t kTextsAt = (sizeof(Block) + alignof(std::string) - 1) /
                                                alignof(std::string) * alignof(std::string);
        std::string* texts() const {
            return reinterpret_cast<std::string*>(reinterpret_cast<char*>(block_) + kTextsAt);
        }
        const std::string& find(Field field) const;
        static Block* allocate(int count);
        void release() noexcept;

        Block* block_ = nullptr;
    };

    void startParse(const URL& context, std::string_view text);
    bool parseFast(const URL& context);
    bool parseMailtoFast(std::string_view rest);
    void parseSteps(const URL& context);
    void finishParse();
    // The context's path, taken only by the shapes that resolve against it:
    // an absolute text would leave a long base path's storage behind.
    void takeContextPath(const URL& context);

    // The process-wide copy of its text (internText; lower case after a
    // successful parse): a URL holds a pointer, not a copy.
    const std::string* protocol = &noText();
    // Lower case after a parse unless the host cache renames it. Interned as
    // the protocol is: a crawl's URLs name few hosts.
    const std::string* host = &noText();
    std::string path;
    std::string text;
    Seldom seldom;  // user, password, error, ref and query
    int port = 0;   // 0 when none was given
    bool valid = false;
    bool unsupported = false;
    bool marked = false;
};

PStreamWriter& operator<<(PStreamWriter& out, const URL& url);
PStreamReader& operator>>(PStreamReader& in, URL& url);

// The host step of the parse, for a host that is non-empty and dotless: the
// canonical name the host-name cache already has, else the host as given. It
// never looks a name up (learnHostName in url/hostcache.h does, for the hosts
// the crawl uses). Declared in url/hostcache.h as well.
std::string canonicalizeHost(std::string_view host);
