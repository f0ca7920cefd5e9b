// URL parsing, resolution, string forms and comparison.
#include "url/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <functional>

#include "support/message.h"
#include "support/pstream.h"
#include "support/regexp.h"
#include "support/text.h"
#include "support/trace.h"
#include "url/hostcache.h"
#include "url/sharedtext.h"

namespace {

const char* const kLibrary = "weblib";
const char* const kModule = "url";

const char* const kEmpty = "URL is empty";
const char* const kIllegalSpaces =
    "URL has illegal spaces in it or has nothing after the protocol identifier";
const char* const kUnsupportedProtocol = "URL references unsupported protocol '$'";
const char* const kNoHost = "URL protocol was given but no host";
const char* const kUserNoHost = "URL username/password was given but no host";
const char* const kRefWithoutFile = "URL has relative ref without file spec";
const char* const kRelativeNoContext = "URL cannot be relative when context is invalid";
const char* const kInvalidPort = "URL has an invalid port";
const char* const kInvalidAddress = "URL has an invalid IPv6 address";
const char* const kNoValidHost = "URL has no valid host after //";

#define URL_LETTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
#define URL_DIGITS "0123456789"
#define URL_HOST "([" URL_LETTERS URL_DIGITS ".-]+)"

// The parse's patterns, compiled once for the process. They keep the last
// subject and its groups inside them, so parses must not overlap.
struct UrlPatterns {
    RegexpPattern nospace{"[^ ]+", true};
    RegexpPattern protocol{"([" URL_LETTERS "]+):(.*)", true};
    // Any address is a mailbox: its user is what comes before the first "@".
    RegexpPattern mailbox{"([^@/?#]+)@(.*)", true};
    RegexpPattern user{"//([" URL_LETTERS URL_DIGITS "]+)@(.*)", true};
    RegexpPattern userpass{"//([" URL_LETTERS URL_DIGITS "]+):([^/:@]+)@(.*)", true};
    RegexpPattern host{"//" URL_HOST, true};
    RegexpPattern hostport{"//" URL_HOST ":([" URL_DIGITS "]+)", true};
    RegexpPattern hostpath{"//" URL_HOST "(/.*)", true};
    RegexpPattern hostportpath{"//" URL_HOST ":([" URL_DIGITS "]+)(/.*)", true};
    RegexpPattern drive{"/*([" URL_LETTERS "]):(/.*)", true};
    RegexpPattern unc{"/////*(.*)", true};
};

// A thread's own: a pattern keeps the groups of its last match.
UrlPatterns& patterns() {
    thread_local UrlPatterns p;
    return p;
}

// Built when the module loads, as the system always did.
[[maybe_unused]] const bool patternsBuilt = (patterns(), true);

std::string group(RegexpPattern& pattern, int number) {
    return pattern.variable(number);
}

// Decimal digits to a TCP port; none when the value cannot be one.
bool parsePort(std::string_view digits, int& port) {
    size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) {
        port = 0;
        return !digits.empty();
    }
    digits.remove_prefix(first);
    if (digits.size() > 5) return false;
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return false;
    port = value;
    return true;
}

// The longest spelling of an IPv6 literal, brackets included.
constexpr size_t kLiteralSize = 48;

// An IPv6 literal at the start of r, "[" to "]": host becomes its one
// spelling (lower case, the longest run of two or more zero pieces shortened
// to "::", as browsers write it) with the brackets, and length the bytes it
// took. False when r holds no closing bracket or the text inside is no IPv6
// address (zone identifiers included). Kept out of line: the common parse
// never comes here.
[[gnu::noinline]] bool takeIPv6Literal(std::string_view r, char (&spelling)[kLiteralSize],
                                       std::string_view& host, size_t& length) {
    const size_t close = r.find(']');
    if (r.empty() || r[0] != '[' || close == std::string_view::npos) return false;
    const std::string inside(r.substr(1, close - 1));
    in6_addr address{};
    if (inside.find('\0') != std::string::npos ||
        inet_pton(AF_INET6, inside.c_str(), &address) != 1)
        return false;
    unsigned pieces[8];
    for (int k = 0; k < 8; ++k)
        pieces[k] = (unsigned{address.s6_addr[2 * k]} << 8) | address.s6_addr[2 * k + 1];
    int runStart = -1, runLength = 1;
    for (int k = 0; k < 8;) {
        if (pieces[k] != 0) {
            ++k;
            continue;
        }
        int end = k;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - k > runLength) {
            runStart = k;
            runLength = end - k;
        }
        k = end;
    }
    static constexpr char hex[] = "0123456789abcdef";
    size_t n = 0;
    spelling[n++] = '[';
    for (int k = 0; k < 8; ++k) {
        if (k == runStart) {
            spelling[n++] = ':';
            spelling[n++] = ':';
            k += runLength - 1;
            continue;
        }
        if (k > 0 && k != runStart + runLength) spelling[n++] = ':';
        bool digits = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (pieces[k] >> shift) & 0xf;
            if (digit == 0 && !digits && shift > 0) continue;
            digits = true;
            spelling[n++] = hex[digit];
        }
    }
    spelling[n++] = ']';
    host = std::string_view(spelling, n);
    length = close + 1;
    return true;
}

// The percent-encode sets browsers apply to each part of a URL: every byte
// outside printable ASCII, and the few printable ones a part may not hold.
enum : unsigned char {
    kEncodeRef = 1,
    kEncodeQuery = 2,
    kEncodeWebQuery = 4,  // the query of http, https and file URLs
    kEncodePath = 8,
};

constexpr auto kEncodeSets = [] {
    std::array<unsigned char, 256> sets{};
    for (int c = 0; c < 256; ++c)
        if (c < 0x20 || c > 0x7E)
            sets[c] = kEncodeRef | kEncodeQuery | kEncodeWebQuery | kEncodePath;
    auto add = [&sets](std::string_view bytes, unsigned char set) {
        for (char c : bytes) sets[static_cast<unsigned char>(c)] |= set;
    };
    add(" \"<>`", kEncodeRef);
    add(" \"#<>", kEncodeQuery | kEncodeWebQuery | kEncodePath);
    add("'", kEncodeWebQuery);
    add("?`{}", kEncodePath);
    return sets;
}();

std::string encoded(std::string_view part, unsigned char set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(part.size());
    for (char c : part) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (kEncodeSets[byte] & set) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// The text as browsers read it: C0 controls and blanks trimmed at both ends,
// tabs and line breaks dropped wherever they are.
std::string cleanedText(std::string_view text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    std::string out;
    out.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
    return out;
}

// http and https: a blank before the path, or nothing at all after the
// protocol. A blank in the path is only encoded.
bool blankBeforePath(std::string_view r) {
    if (r.empty()) return true;
    size_t i = r.find_first_not_of("/\\");
    if (i == std::string_view::npos) return false;
    const size_t end = r.find_first_of("/\\?#", i);
    return r.substr(i, end == std::string_view::npos ? end : end - i).find(' ') !=
           std::string_view::npos;
}

// "./" at the start of the path, or after a "/", goes; "../" stays. Paths of
// protocols without a hierarchy (mailto) only.
void cleanPath(std::string& path) {
    if (path.find("./") == std::string::npos) return;
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '.' && i + 1 < path.size() && path[i + 1] == '/' &&
            (out.empty() || out.back() == '/')) {
            i += 2;
            continue;
        }
        out += path[i++];
    }
    path = std::move(out);
}

bool isSingleDot(std::string_view s) {
    return s == "." || equalsIgnoreCase(s, "%2e");
}

bool isDoubleDot(std::string_view s) {
    switch (s.size()) {
        case 2:
            return s == "..";
        case 4:
            return equalsIgnoreCase(s, ".%2e") || equalsIgnoreCase(s, "%2e.");
        case 6:
            return equalsIgnoreCase(s, "%2e%2e");
        default:
            return false;
    }
}

// A segment starting at "at" that may be "." or ".." in one of its spellings.
bool mayBeDotSegment(std::string_view path, size_t at) {
    if (at >= path.size()) return false;
    if (path[at] == '.') return true;
    return path[at] == '%' && at + 2 < path.size() && path[at + 1] == '2' &&
           (path[at + 2] | 0x20) == 'e';
}

// The start of a file URL's path that ".." never climbs out of: "///D|" of a
// drive, "/////server" of a network share (unless the server is written as
// a dot segment), else all but the last of the leading slashes ("///home/u"
// keeps "//").
size_t fileRootLength(std::string_view path) {
    size_t slashes = path.find_first_not_of('/');
    if (slashes == std::string_view::npos) slashes = path.size();
    if (slashes >= 4) {
        size_t end = path.find('/', slashes);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view server = path.substr(slashes, end - slashes);
        if (!isSingleDot(server) && !isDoubleDot(server)) return end;
    }
    if (slashes == 3 && path.size() >= 5 && isAsciiLetter(path[3]) && path[4] == '|' &&
        (path.size() == 5 || path[5] == '/'))
        return 5;
    return slashes == 0 ? 0 : slashes - 1;
}

// Removes "." and ".." segments (also written "%2e") after the first root
// bytes of path, as a browser does before it sends the path: "a/../b" is
// "b", ".." above the root stays at the root, a last "." or ".." leaves its
// "/" behind. Empty segments stay.
void removeDotSegments(std::string& path, size_t root) {
    if (root >= path.size()) return;
    if (path[root] != '/') {
        // A path without its "/" (resolved against a context without a
        // path): its first segment counts as well.
        path.insert(root, 1, '/');
        removeDotSegments(path, root);
        if (root < path.size() && path[root] == '/') path.erase(root, 1);
        return;
    }
    bool any = false;
    for (size_t i = root; i != std::string::npos; i = path.find('/', i + 1)) {
        if (mayBeDotSegment(path, i + 1)) {
            any = true;
            break;
        }
    }
    if (!any) return;
    // In place: what is written never overtakes what is still to be read.
    size_t w = root;
    for (size_t i = root; i < path.size();) {
        size_t end = path.find('/', i + 1);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment(path.data() + i + 1, end - i - 1);
        const bool last = end == path.size();
        if (isSingleDot(segment)) {
            if (last) path[w++] = '/';
        } else if (isDoubleDot(segment)) {
            if (w > root) {
                const size_t cut = path.rfind('/', w - 1);
                if (cut != std::string::npos && cut >= root) w = cut;
            }
            if (last) path[w++] = '/';
        } else {
            if (w != i) std::memmove(path.data() + w, path.data() + i, end - i);
            w += end - i;
        }
        i = end;
    }
    path.resize(w);
}

bool hasUpper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// path becomes the relative text s against its own directory, in place: the
// directory is a prefix of it. s must not view path. With climb, leading
// "../" steps are taken here (the protocols whose dot segments are not
// removed later); otherwise s is appended as it is.
void resolveRelative(std::string& path, std::string_view s, bool climb) {
    size_t lastSlash = path.rfind('/');
    std::string_view base(path);
    base = lastSlash == std::string::npos ? std::string_view() : base.substr(0, lastSlash + 1);
    if (climb) {
        while (s.starts_with("./")) s.remove_prefix(2);
        while (s.starts_with("../")) {
            s.remove_prefix(3);
            size_t last = base.rfind('/');
            if (last == std::string_view::npos || last == 0) break;
            size_t previous = base.rfind('/', last - 1);
            if (previous == std::string_view::npos) break;
            base = base.substr(0, previous + 1);
        }
        while (s.starts_with("../")) s.remove_prefix(3);
    }
    path.resize(base.size());
    path.append(s);
}

}  // namespace

URL::Seldom::Block* URL::Seldom::allocate(int count) {
    auto* block =
        static_cast<Block*>(::operator new(kTextsAt + sizeof(std::string) * std::size_t(count)));
    block->count = 0;
    return block;
}

void URL::Seldom::release() noexcept {
    if (!block_) return;
    std::string* text = texts();
    for (int i = 0; i < block_->count; ++i) text[i].~basic_string();
    ::operator delete(block_);
    block_ = nullptr;
}

URL::Seldom::Seldom(const Seldom& other) {
    if (!other.block_) return;
    Block* block = allocate(other.block_->count);
    auto* to = reinterpret_cast<std::string*>(reinterpret_cast<char*>(block) + kTextsAt);
    const std::string* from = other.texts();
    try {
        for (; block->count < other.block_->count; ++block->count) {
            new (to + block->count) std::string(from[block->count]);
            block->fields[block->count] = other.block_->fields[block->count];
        }
    } catch (...) {
        block_ = block;
        release();
        throw;
    }
    block_ = block;
}

const std::string& URL::Seldom::find(Field field) const {
    const std::string* text = texts();
    for (int i = 0; i < block_->count; ++i)
        if (block_->fields[i] == field) return text[i];
    return noText();
}

void URL::Seldom::set(Field field, std::string value) {
    int kept = 0;  // the texts other than field's that are not empty
    if (block_) {
        std::string* text = texts();
        int at = -1;
        for (int i = 0; i < block_->count; ++i) {
            if (block_->fields[i] == field)
                at = i;
            else if (!text[i].empty())
                ++kept;
        }
        if (at >= 0) {
            if (value.empty() && kept == 0)
                release();
            else
                text[at] = std::move(value);
            return;
        }
    }
    if (value.empty()) return;
    // A new block of the texts that are not empty and this one.
    Block* block = allocate(kept + 1);
    auto* to = reinterpret_cast<std::string*>(reinterpret_cast<char*>(block) + kTextsAt);
    if (block_) {
        std::string* from = texts();
        for (int i = 0; i < block_->count; ++i) {
            if (from[i].empty()) continue;
            new (to + block->count) std::string(std::move(from[i]));
            block->fields[block->count++] = block_->fields[i];
        }
    }
    new (to + block->count) std::string(std::move(value));
    block->fields[block->count++] = field;
    release();
    block_ = block;
}

namespace {
const std::string kHttp = "http";
const std::string kHttps = "https";
const std::string kFile = "file";
}  // namespace

const std::string& URL::noText() {
    static const std::string none;
    return none;
}

const std::string* URL::internProtocol(std::string_view name) {
    if (name.empty()) return &noText();
    if (name == kHttp) return &kHttp;
    if (name == kHttps) return &kHttps;
    if (name == kFile) return &kFile;
    return internText(name);
}

const std::string* URL::internHost(std::string_view name) {
    if (name.empty()) return &noText();
    // A page's links name a few hosts over and over: a small table of this
    // thread's, picked by the length and two of the letters, answers without
    // a lock.
    constexpr std::size_t kRecent = 16;
    thread_local const std::string* recent[kRecent] = {};
    const std::size_t slot = (name.size() * 7 + static_cast<unsigned char>(name.back()) * 3 +
                              static_cast<unsigned char>(name[name.size() / 2])) %
                             kRecent;
    if (const std::string* known = recent[slot]; known && *known == name) return known;
    const std::string* found = internText(name);
    recent[slot] = found;
    return found;
}

URL::URL(std::string_view text) {
    parseurl(URL(), text);
}

URL::URL(const URL& context, std::string_view text) {
    parseurl(context, text);
}

void URL::parseurl(const URL& context, std::string_view givenText) {
    startParse(context, givenText);
    if (!parseFast(context)) parseSteps(context);
    traceExit(kLibrary, kModule, "");
}

void URL::parseurlByTable(const URL& context, std::string_view givenText) {
    startParse(context, givenText);
    parseSteps(context);
    traceExit(kLibrary, kModule, "");
}

void URL::startParse(const URL& context, std::string_view givenText) {
    // Taken first: the text may live inside this URL (or the context may be *this).
    const std::less_equal<const char*> atOrBefore;
    if (atOrBefore(text.data(), givenText.data()) &&
        atOrBefore(givenText.data(), text.data() + text.size()))
        text = std::string(givenText);
    else
        text.assign(givenText);
    traceEnter(kLibrary, kModule, "URL::parseurl", "$s", text.c_str());

    if (context.valid) {
        if (&context != this) {
            protocol = context.protocol;
            seldom = context.seldom;  // ref and query too
            host = context.host;
            port = context.port;
            marked = context.marked;
        }
    } else {
        protocol = &noText();
        seldom.clear(Seldom::User);
        seldom.clear(Seldom::Password);
        host = &noText();
        port = 0;
        path.clear();
        seldom.clear(Seldom::Ref);
        seldom.clear(Seldom::Query);
        marked = false;
    }
    valid = true;
    unsupported = false;
    seldom.clear(Seldom::Error);

    loadHostCache();
}

void URL::takeContextPath(const URL& context) {
    if (context.valid && &context != this) path = context.path;
}

namespace {

// Protocols the fast path takes, and whether a host part follows them.
struct FastProtocol {
    const std::string& name;
    bool hasHost;
};
const FastProtocol kFastProtocols[] = {{kHttp, true}, {kHttps, true}, {kFile, false}};

const FastProtocol* fastProtocol(std::string_view name) {
    for (const FastProtocol& known : kFastProtocols)
        if (equalsIgnoreCase(name, known.name)) return &known;
    return nullptr;
}

// The bytes the fast path looks for ("#", "?", "@"), and those it leaves to
// the table: blanks and controls (trimmed, dropped or encoded), bytes
// outside ASCII and the printable ones some part encodes, and "\".
constexpr auto kFastSpecial = [] {
    std::array<bool, 256> special{};
    for (int c = 0; c < 256; ++c) special[c] = c <= 0x20 || c >= 0x7F;
    for (unsigned char c : {'#', '?', '@', '\\', '"', '<', '>', '`', '{', '}', '\''})
        special[c] = true;
    return special;
}();

bool isHostChar(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

// The common shapes without the patterns: absolute http, https and file URLs,
// mailto: mailboxes and plain relative paths that parse to a valid URL, with
// nothing to drop or encode and no "\", drive letter, "////" or user ("//"
// and an "@"). Every other text, and every text that would fail, goes to the
// table: this returns false having changed nothing.
bool URL::parseFast(const URL& context) {
    const bool contextValid = context.valid;
    std::string_view r(text);
    const size_t first = r.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    r = r.substr(first, r.find_last_not_of(' ') + 1 - first);
    // One pass for every byte the shapes below ask about. The protocol, host
    // and port taken off the front hold none of them.
    constexpr size_t none = std::string_view::npos;
    size_t hashAt = none, markAt = none;
    bool atSign = false;
    for (size_t i = 0; i < r.size(); ++i) {
        if (!kFastSpecial[static_cast<unsigned char>(r[i])]) continue;
        switch (r[i]) {
            case '@':
                atSign = true;
                break;
            case '#':
                if (hashAt == none) hashAt = i;
                break;
            case '?':
                if (markAt == none && hashAt == none) markAt = i;
                break;
            default:
                return false;
        }
    }
    const size_t length = r.size();

    size_t letters = 0;
    while (letters < r.size() && isAsciiLetter(r[letters])) ++letters;
    const bool protocolGiven = letters > 0 && letters < r.size() && r[letters] == ':';
    if (protocolGiven && equalsIgnoreCase(r.substr(0, letters), "mailto"))
        return parseMailtoFast(r.substr(letters + 1));
    const FastProtocol* kind =
        fastProtocol(protocolGiven ? r.substr(0, letters) : std::string_view(*protocol));
    if (!kind) return false;
    if (protocolGiven) r.remove_prefix(letters + 1);

    bool hostGiven = false;
    std::string_view newHost;
    char literalHost[kLiteralSize];  // an IPv6 literal as it is kept
    int newPort = 0;
    if (kind->hasHost) {
        // A user is read only after "//"; elsewhere "@" is a byte of the path.
        if (atSign && r.starts_with("//")) return false;
        if (r.starts_with("//")) {
            size_t i = 2;
            if (i < r.size() && r[i] == '[') {
                size_t literalLength = 0;
                if (!takeIPv6Literal(r.substr(2), literalHost, newHost, literalLength))
                    return false;
                i += literalLength;
            } else {
                while (i < r.size() && isHostChar(r[i])) ++i;
                if (i == 2) return false;
                newHost = r.substr(2, i - 2);
            }
            if (i < r.size() && r[i] == ':') {
                size_t digits = i + 1;
                while (digits < r.size() && r[digits] >= '0' && r[digits] <= '9') ++digits;
                if (digits == i + 1 || (digits < r.size() && r[digits] != '/')) return false;
                if (!parsePort(r.substr(i + 1, digits - i - 1), newPort)) return false;
                i = digits;
            } else if (i < r.size() && r[i] != '/') {
                return false;
            }
            r.remove_prefix(i);
            hostGiven = true;
        } else if (protocolGiven) {
            return false;
        }
    } else {
        size_t i = r.find_first_not_of('/');
        if (i != std::string_view::npos && i + 1 < r.size() && isAsciiLetter(r[i]) &&
            r[i + 1] == ':')
            return false;
    }
    if ((hostGiven ? newPort : port) == 19) return false;

    // Ref after the first "#", query after the first "?" before it, and the
    // path, in the table's order.
    enum class Shape { Root, Absolute, Relative, Same } shape;
    const size_t taken = length - r.size();
    const size_t hash = hashAt == none ? none : hashAt - taken;
    const size_t mark = markAt == none ? none : markAt - taken;
    const std::string_view beforeHash = r.substr(0, hash);
    const std::string_view pathText = beforeHash.substr(0, mark);
    const std::string_view queryText =
        mark == none ? std::string_view() : beforeHash.substr(mark + 1);
    const std::string_view refText = hash == none ? std::string_view() : r.substr(hash + 1);
    if (pathText.empty()) {
        if (protocolGiven || hostGiven) {
            shape = Shape::Root;
        } else {
            if (!contextValid) return false;
            takeContextPath(context);
            if (path.empty()) return false;
            shape = Shape::Same;
        }
    } else if (pathText.starts_with("////")) {
        return false;
    } else if (pathText[0] == '/') {
        shape = Shape::Absolute;
    } else {
        if (!contextValid) return false;
        shape = Shape::Relative;
    }

    // Nothing falls back from here on.
    if (protocolGiven) protocol = &kind->name;
    if (hostGiven) {
        host = internHost(newHost);
        port = newPort;
    }
    switch (shape) {
        case Shape::Root:
            path = "/";
            break;
        case Shape::Absolute:
            path.assign(pathText);
            break;
        case Shape::Relative:
            takeContextPath(context);
            resolveRelative(path, pathText, false);
            break;
        case Shape::Same:
            break;
    }
    if (mark != none)
        seldom.assign(Seldom::Query, queryText);
    else if (shape != Shape::Same)
        seldom.clear(Seldom::Query);
    if (hash != none)
        seldom.assign(Seldom::Ref, refText);
    else
        seldom.clear(Seldom::Ref);
    finishParse();
    return true;
}

void URL::parseSteps(const URL& context) {
    const bool contextValid = context.valid;
    takeContextPath(context);
    UrlPatterns& p = patterns();
    auto fail = [this](const char* message) {
        valid = false;
        seldom.set(Seldom::Error, message);
    };
    bool protocolGiven = false;
    bool userInfoGiven = false;

    // An empty text is the page itself; without a page it is nothing.
    std::string r = cleanedText(text);
    if (r.empty() && !contextValid) return fail(kEmpty);

    if (p.protocol.matches(r)) {
        protocolGiven = true;
        protocol = internProtocol(toLowerAscii(group(p.protocol, 1)));
        r = group(p.protocol, 2);
        const std::string& name = *protocol;
        if ((name == "ftp" || name == "news") && !p.nospace.matches(r)) return fail(kIllegalSpaces);
        if ((name == "http" || name == "https") && blankBeforePath(r)) return fail(kIllegalSpaces);
        if (name == "mailto") {
            unsupported = true;
            if (p.mailbox.matches(r)) {
                seldom.set(Seldom::User, group(p.mailbox, 1));
                r = "//" + group(p.mailbox, 2);
                userInfoGiven = true;
            } else {
                seldom.clear(Seldom::User);
                r = "//" + r;
            }
            seldom.clear(Seldom::Password);
        } else if (name != "http" && name != "https" && name != "file") {
            unsupported = true;
            seldom.set(Seldom::Error, (Message(kUnsupportedProtocol) << name).text());
            return;
        }
    }

    const bool web = isWebProtocol(*protocol);
    const bool file = equalsIgnoreCase(*protocol, "file");
    if (web || file) {
        // "\" is "/" up to the query or the ref.
        const size_t end = std::min(r.find_first_of("?#"), r.size());
        std::replace(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
    }
    // After "//" comes a host, however many slashes are written; it ends at
    // "?" or "#" as it does at "/".
    const bool slashes = web && r.starts_with("//");
    if (slashes) {
        const size_t extra = std::min(r.find_first_not_of('/'), r.size());
        if (extra > 2) r.erase(0, extra - 2);
        const size_t end = r.find_first_of("/?#", 2);
        if (end != std::string::npos && r[end] != '/') r.insert(end, 1, '/');
    }
    const size_t beforeHost = r.size();

    if (isWebProtocol(*protocol)) {
        if (p.user.matches(r)) {
            seldom.set(Seldom::User, group(p.user, 1));
            seldom.clear(Seldom::Password);
            r = "//" + group(p.user, 2);
            userInfoGiven = true;
        } else if (p.userpass.matches(r)) {
            seldom.set(Seldom::User, group(p.userpass, 1));
            seldom.set(Seldom::Password, group(p.userpass, 2));
            r = "//" + group(p.userpass, 3);
            userInfoGiven = true;
        }
        // An IPv6 literal, which the host patterns do not take: the same
        // shapes as theirs, a port and a path each optional.
        bool literalTaken = false;
        if (r.starts_with("//[")) {
            char spelling[kLiteralSize];
            std::string_view literal;
            size_t length = 0;
            if (!takeIPv6Literal(std::string_view(r).substr(2), spelling, literal, length))
                return fail(kInvalidAddress);
            std::string_view rest = std::string_view(r).substr(2 + length);
            int literalPort = 0;
            if (rest.starts_with(':')) {
                size_t digits = 1;
                while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
                if (digits > 1 && (digits == rest.size() || rest[digits] == '/')) {
                    if (!parsePort(rest.substr(1, digits - 1), literalPort))
                        return fail(kInvalidPort);
                    rest.remove_prefix(digits);
                    literalTaken = true;
                }
            } else if (rest.empty() || rest[0] == '/') {
                literalTaken = true;
            }
            if (literalTaken) {
                host = internHost(literal);
                port = literalPort;
                r = std::string(rest);
            }
        }
        if (literalTaken) {
            // taken above
        } else if (p.host.matches(r)) {
            host = internHost(group(p.host, 1));
            port = 0;
            r.clear();
        } else if (p.hostport.matches(r)) {
            host = internHost(group(p.hostport, 1));
            if (!parsePort(group(p.hostport, 2), port)) return fail(kInvalidPort);
            r.clear();
        } else if (p.hostpath.matches(r)) {
            host = internHost(group(p.hostpath, 1));
            port = 0;
            r = group(p.hostpath, 2);
        } else if (p.hostportpath.matches(r)) {
            host = internHost(group(p.hostportpath, 1));
            if (!parsePort(group(p.hostportpath, 2), port)) return fail(kInvalidPort);
            r = group(p.hostportpath, 3);
        } else if (protocolGiven) {
            return fail(kNoHost);
        } else if (userInfoGiven) {
            return fail(kUserNoHost);
        }
    }
    // "//" with no host after it is no path of this site.
    if (slashes && r.size() == beforeHost) return fail(kNoValidHost);
    const bool absolute = protocolGiven || slashes;

    // The character generator port is never a web server.
    if (port == 19) {
        valid = false;
        return;
    }

    if (file && p.drive.matches(r)) r = "///" + group(p.drive, 1) + "|" + group(p.drive, 2);

    // The ref is all after the first "#", the query all after the first "?"
    // before it.
    std::string_view rest(r);
    const size_t hash = rest.find('#');
    const bool refGiven = hash != std::string_view::npos;
    const std::string_view refText = refGiven ? rest.substr(hash + 1) : std::string_view();
    rest = rest.substr(0, hash);
    const size_t mark = rest.find('?');
    const bool queryGiven = mark != std::string_view::npos;
    const std::string_view queryText = queryGiven ? rest.substr(mark + 1) : std::string_view();
    const std::string_view pathText = rest.substr(0, mark);
    const unsigned char querySet = web || file ? kEncodeWebQuery : kEncodeQuery;

    if (pathText.empty() && !absolute) {
        // "?q", "#f", "": the page itself, with that query or ref.
        if (!contextValid || path.empty())
            return fail(queryGiven || !refGiven ? kRelativeNoContext : kRefWithoutFile);
        if (queryGiven) seldom.set(Seldom::Query, encoded(queryText, querySet));
    } else {
        if (pathText.empty()) {
            path = "/";
        } else if (!web && p.unc.matches(pathText)) {
            path = "/////" + encoded(group(p.unc, 1), kEncodePath);
        } else if (pathText.starts_with('/')) {
            path = encoded(pathText, kEncodePath);
        } else {
            if (!contextValid) return fail(kRelativeNoContext);
            resolveRelative(path, encoded(pathText, kEncodePath), !web && !file);
        }
        seldom.set(Seldom::Query, queryGiven ? encoded(queryText, querySet) : std::string());
    }
    seldom.set(Seldom::Ref, refGiven ? encoded(refText, kEncodeRef) : std::string());
    finishParse();
}

// mailto: as the table reads it: what comes before the first "@" (when no
// "/", "?" or "#" does) is the user; "//" and what follows it, the path,
// with a ref after the first "#" and a query after the first "?" before it.
// A mailbox starting with "//" (and a port 19 taken from the context) goes to
// the table, nothing changed.
bool URL::parseMailtoFast(std::string_view rest) {
    if (port == 19) return false;
    constexpr size_t none = std::string_view::npos;
    const size_t at = rest.find_first_of("@/?#");
    const bool mailbox = at != none && at > 0 && rest[at] == '@';
    const std::string_view after = mailbox ? rest.substr(at + 1) : rest;
    if (after.starts_with("//")) return false;
    protocol = internProtocol("mailto");
    unsupported = true;
    seldom.set(Seldom::User, std::string(mailbox ? rest.substr(0, at) : std::string_view()));
    seldom.clear(Seldom::Password);
    const size_t hash = after.find('#');
    const std::string_view beforeHash = after.substr(0, hash);
    const size_t mark = beforeHash.find('?');
    path = "//";
    path += beforeHash.substr(0, mark);
    if (mark != none)
        seldom.assign(Seldom::Query, beforeHash.substr(mark + 1));
    else
        seldom.clear(Seldom::Query);
    if (hash != none)
        seldom.assign(Seldom::Ref, after.substr(hash + 1));
    else
        seldom.clear(Seldom::Ref);
    finishParse();
    return true;
}

void URL::finishParse() {
    if (hasUpper(*protocol)) protocol = internProtocol(toLowerAscii(*protocol));
    if (hasUpper(*host)) host = internHost(toLowerAscii(*host));
    // A dotless name may have a canonical one; an IPv6 literal is a number.
    if (!host->empty() && host->front() != '[' && host->find('.') == std::string::npos) {
        host = internHost(canonicalizeHost(*host));
    } else {
        emitTraceMessage(kLibrary, kModule, "Using given hostname $", *host);
    }

    if (protocol == &kHttp || protocol == &kHttps)
        removeDotSegments(path, 0);
    else if (protocol == &kFile)
        removeDotSegments(path, fileRootLength(path));
    else
        cleanPath(path);
}

int URL::getPort() const {
    if (port != 0) return port;
    return defaultPort(*protocol);
}

int URL::defaultPort(std::string_view protocol) {
    if (equalsIgnoreCase(protocol, "http")) return 80;
    if (equalsIgnoreCase(protocol, "https")) return 443;
    return 0;
}

bool URL::isWebProtocol(std::string_view protocol) {
    return equalsIgnoreCase(protocol, "http") || equalsIgnoreCase(protocol, "https");
}

void URL::appendString(std::string& out, bool withRef) const {
    const std::string& protocol = *this->protocol;
    // Which protocol, in any letter case, with one look at its length first:
    // this runs for every look-up of every link.
    auto named = [&](std::string_view name) {
        return protocol.size() == name.size() && equalsIgnoreCase(protocol, name);
    };
    const bool isHttp = named("http");
    const bool isWeb = isHttp || named("https");
    const bool isFile = !isWeb && named("file");
    if (!valid || (!isWeb && !isFile)) {
        out += text;
        return;
    }
    const bool showPort = isWeb && port != 0 && port != (isHttp ? 80 : 443);
    char portText[16];
    const std::size_t portLength =
        showPort ? static_cast<std::size_t>(
                       std::to_chars(portText, portText + sizeof portText, port).ptr - portText)
                 : 0;
    const std::string& userText = getUser();
    const std::string& passwordText = getPassword();
    const std::string& refText = getRef();
    const std::string& queryText = getQuery();
    // The size is known before the first byte: one allocation at most, then
    // the parts copied in place.
    const std::size_t start = out.size();
    out.resize(start + protocol.size() + 3 + userText.size() + passwordText.size() + 2 +
               host->size() + portLength + 1 + path.size() + refText.size() + queryText.size() + 2);
    char* to = out.data() + start;
    auto put = [&](std::string_view part) {
        std::memcpy(to, part.data(), part.size());
        to += part.size();
    };
    put(protocol);
    if (isFile) {
        *to++ = ':';
    } else {
        put("://");
        if (!userText.empty()) {
            put(userText);
            if (!passwordText.empty()) {
                *to++ = ':';
                put(passwordText);
            }
            *to++ = '@';
        }
        put(*host);
        if (showPort) {
            *to++ = ':';
            put(std::string_view(portText, portLength));
        }
    }
    put(path);
    if (withRef && !refText.empty()) {
        *to++ = '#';
        put(refText);
    }
    if (!queryText.empty()) {
        *to++ = '?';
        put(queryText);
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string URL::getString() const {
    std::string out;
    appendString(out, true);
    return out;
}

std::string URL::getStringNoRef() const {
    std::string out;
    appendString(out, false);
    return out;
}

bool URL::operator==(const URL& other) const {
    if (valid && other.valid)
        return *protocol == *other.protocol && seldom.same(Seldom::User, other.seldom) &&
               seldom.same(Seldom::Password, other.seldom) && *host == *other.host &&
               getPort() == other.getPort() && path == other.path;
    if (!valid && !other.valid) return text == other.text;
    return false;
}

bool URL::isSameValue(const URL& other) const {
    return valid == other.valid && unsupported == other.unsupported && marked == other.marked &&
           port == other.port && text == other.text && path == other.path && *host == *other.host &&
           *protocol == *other.protocol && seldom.same(Seldom::User, other.seldom) &&
           seldom.same(Seldom::Password, other.seldom) && seldom.same(Seldom::Ref, other.seldom) &&
           seldom.same(Seldom::Query, other.seldom) && seldom.same(Seldom::Error, other.seldom);
}

bool URL::operator<(const URL& other) const {
    return getStringNoRef() < other.getStringNoRef();
}

void URL::write(PStreamWriter& out) const {
    out << *protocol << getUser() << getPassword() << *host << port << path << getRef()
        << getQuery() << valid << text << getError() << unsupported;
}

void URL::read(PStreamReader& in) {
    // A reader that fails leaves what it has not read unchanged.
    std::string protocolText = *protocol, userText = getUser(), passwordText = getPassword(),
                hostText = *host, refText = getRef(), queryText = getQuery(),
                errorText = getError();
    in >> protocolText >> userText >> passwordText >> hostText >> port >> path >> refText >>
        queryText >> valid >> text >> errorText >> unsupported;
    protocol = internProtocol(protocolText);
    host = internHost(hostText);
    seldom.set(Seldom::User, std::move(userText));
    seldom.set(Seldom::Password, std::move(passwordText));
    seldom.set(Seldom::Ref, std::move(refText));
    seldom.set(Seldom::Query, std::move(queryText));
    seldom.set(Seldom::Error, std::move(errorText));
    marked = false;
}

PStreamWriter& operator<<(PStreamWriter& out, const URL& url) {
    url.write(out);
    return out;
}

PStreamReader& operator>>(PStreamReader& in, URL& url) {
    url.read(in);
    return in;
}

std::string URL::unescapeURL(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (text.size() - i < 3) break;
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            // No value for it: keep the "%" and go on with what follows.
            out += c;
            continue;
        }
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}
