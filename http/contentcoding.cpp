/*
 * Undoes the content codings of a body entirely in memory. parseCodings turns the header value
 * into a list, and decode walks that list backwards, feeding the output of one step to the next
 * through inflateBody or brotliBody. Both write into a string that room enlarges up to one byte
 * past the limit and finished trims. They reach the decoder libraries through tables of function
 * pointers that zlib() and brotli() fill on first use. Failures come back as text in
 * Decoded::error, with ok left false.
 */
#include "http/contentcoding.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>

#include "support/dynlib.h"
#include "support/message.h"
#include "support/text.h"

namespace contentcoding {

namespace {

// decltype takes the exact types from zlib's header without using the functions, so no link to the
// library is needed. inflateInit2_ is the function behind the inflateInit2 macro, and only a
// function can be looked up by name.
struct ZLib {
    decltype(&::inflateInit2_) inflateInit2_;
    decltype(&::inflate) inflate;
    decltype(&::inflateEnd) inflateEnd;
    decltype(&::inflateReset) inflateReset;
};

struct BrotliLib {
    decltype(&::BrotliDecoderCreateInstance) BrotliDecoderCreateInstance;
    decltype(&::BrotliDecoderDecompressStream) BrotliDecoderDecompressStream;
    decltype(&::BrotliDecoderDestroyInstance) BrotliDecoderDestroyInstance;
    decltype(&::BrotliDecoderGetErrorCode) BrotliDecoderGetErrorCode;
    decltype(&::BrotliDecoderErrorString) BrotliDecoderErrorString;
};

const LoadedLibrary<ZLib>& zlib() {
    // The initializer runs once, even with several threads calling, and a failure is kept too: a
    // library that did not open is not tried again for later bodies.
    static const LoadedLibrary<ZLib> once = [] {
        LoadedLibrary<ZLib> loaded;
        std::string& error = loaded.error;
        void* handle = openLibrary(ARBORMAP_ZLIB_SONAME, "decoding gzip and deflate", error);
        if (!handle) return loaded;
        ZLib& l = loaded.table;
#define FROM_ZLIB(name) resolveSymbol(handle, ARBORMAP_ZLIB_SONAME, #name, l.name, error)
        FROM_ZLIB(inflateInit2_);
        FROM_ZLIB(inflate);
        FROM_ZLIB(inflateEnd);
        FROM_ZLIB(inflateReset);
#undef FROM_ZLIB
        return loaded;
    }();
    return once;
}

const LoadedLibrary<BrotliLib>& brotli() {
    static const LoadedLibrary<BrotliLib> once = [] {
        LoadedLibrary<BrotliLib> loaded;
        std::string& error = loaded.error;
        void* handle = openLibrary(ARBORMAP_BROTLIDEC_SONAME, "decoding br", error);
        if (!handle) return loaded;
        BrotliLib& l = loaded.table;
#define FROM_BROTLI(name) resolveSymbol(handle, ARBORMAP_BROTLIDEC_SONAME, #name, l.name, error)
        FROM_BROTLI(BrotliDecoderCreateInstance);
        FROM_BROTLI(BrotliDecoderDecompressStream);
        FROM_BROTLI(BrotliDecoderDestroyInstance);
        FROM_BROTLI(BrotliDecoderGetErrorCode);
        FROM_BROTLI(BrotliDecoderErrorString);
#undef FROM_BROTLI
        return loaded;
    }();
    return once;
}

constexpr std::size_t kChunk = 64 * 1024;

const char* const T_TOO_LARGE = "Decoded body larger than $ bytes";
const char* const T_CORRUPT = "Corrupt $ body: $";
const char* const T_NO_LIBRARY = "Cannot decode $ body: $";
const char* const T_NO_DECODER = "cannot start the decoder";
const char* const T_ENDS_EARLY = "it ends too early";
const char* const T_NOT_CODED = "not in its format";

std::string tooLarge(std::size_t limit) {
    return (Message(T_TOO_LARGE) << static_cast<unsigned long>(limit)).text();
}

std::string corrupt(Coding coding, std::string_view why) {
    return (Message(T_CORRUPT) << name(coding) << why).text();
}

// Output grows a chunk at a time, never past limit plus one byte: one byte
// more than the limit is enough to know the limit is passed. It starts with
// room for what most pages decode to; past that it reserves the whole limit
// at once, which touches no memory yet and spares the copies of doubling: a
// bomb then costs the limit, not twice that.
void reserveFor(std::string& out, std::size_t limit, std::size_t input) {
    out.reserve(std::min(limit + 1, input * 8 + kChunk));
}

// False means that all limit + 1 bytes are filled and the result is too large. With a limit of
// 100000 the string grows to 65536, then to 100001, then no further. Growing may move the buffer,
// so callers compute their output pointer anew after each call.
bool room(std::string& out, std::size_t& used, std::size_t limit) {
    if (used < out.size()) return true;
    if (out.size() > limit) return false;
    const std::size_t next = std::min(out.size() + kChunk, limit + 1);
    if (next > out.capacity()) out.reserve(limit + 1);
    out.resize(next);
    return used < out.size();
}

// The result as long as it is, without the reserve behind it.
std::string finished(std::string& out, std::size_t used) {
    out.resize(used);
    // Shrinking may copy the text, so up to one chunk of spare capacity is left alone.
    if (out.capacity() > used + kChunk) out.shrink_to_fit();
    return std::move(out);
}

Decoded inflateBody(std::string_view body, Coding coding, std::size_t limit) {
    Decoded d;
    std::string why;
    const ZLib* z = zlib().get(why);
    if (!z) {
        d.error = (Message(T_NO_LIBRARY) << name(coding) << why).text();
        return d;
    }
    // gzip's header, zlib's header, or (as some servers send deflate) none.
    int windowBits = 15 + 16;
    if (coding == Coding::Deflate) {
        // A zlib header has 8 in the low four bits of its first byte, and its two bytes read as
        // one big-endian number divide by 31: 0x78 0x9c is 30876, or 31 * 996. Anything else is
        // taken as raw deflate, which negative window bits select.
        const bool zlibHeader =
            body.size() >= 2 && (static_cast<unsigned char>(body[0]) & 0x0f) == 8 &&
            ((static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1])) %
                    31 ==
                0;
        windowBits = zlibHeader ? 15 : -15;
    }
    // Zeroed fields select zlib's own allocator. The version and structure size let the library,
    // opened only at run time, refuse a program built against an incompatible header.
    z_stream s{};
    if (z->inflateInit2_(&s, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) !=
        Z_OK) {
        d.error = corrupt(coding, T_NO_DECODER);
        return d;
    }
    std::string out;
    reserveFor(out, limit, body.size());
    std::size_t used = 0;
    const auto* next = reinterpret_cast<const Bytef*>(body.data());
    std::size_t left = body.size();
    int rc = Z_OK;
    for (;;) {
        if (!room(out, used, limit)) {
            z->inflateEnd(&s);
            d.error = tooLarge(limit);
            return d;
        }
        // avail_in is narrower than a 64-bit size, so a huge body is offered in pieces of at most
        // 1 GiB. next and left then move on by what inflate really took, which is less when the
        // output fills first.
        const uInt in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        s.next_in = const_cast<Bytef*>(next);
        s.avail_in = in;
        s.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        s.avail_out = static_cast<uInt>(out.size() - used);
        const uInt outBefore = s.avail_out;
        rc = z->inflate(&s, Z_NO_FLUSH);
        next += in - s.avail_in;
        left -= in - s.avail_in;
        used += outBefore - s.avail_out;
        if (rc == Z_STREAM_END) {
            // gzip bodies may be several members one after the other.
            if (coding == Coding::Gzip && left >= 2 &&
                static_cast<unsigned char>(next[0]) == 0x1f &&
                static_cast<unsigned char>(next[1]) == 0x8b) {
                // The reset prepares for a new header but keeps the output and the place in the
                // input. Bytes after the end that do not begin another gzip member are ignored.
                z->inflateReset(&s);
                continue;
            }
            break;
        }
        // Z_BUF_ERROR only says that no progress was possible. With output room free and no input
        // left, the body is cut short; with the output full, the next pass makes room and goes on.
        if (rc == Z_BUF_ERROR && left == 0 && s.avail_out != 0) {
            z->inflateEnd(&s);
            d.error = corrupt(coding, T_ENDS_EARLY);
            return d;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            z->inflateEnd(&s);
            d.error = corrupt(coding, s.msg ? s.msg : T_NOT_CODED);
            return d;
        }
    }
    z->inflateEnd(&s);
    // The stream can end in the spare byte, before room is asked again: with a limit of 100, a
    // body of 101 bytes leaves the loop normally and is refused here.
    if (used > limit) {
        d.error = tooLarge(limit);
        return d;
    }
    d.ok = true;
    d.body = finished(out, used);
    return d;
}

Decoded brotliBody(std::string_view body, std::size_t limit) {
    Decoded d;
    std::string why;
    const BrotliLib* b = brotli().get(why);
    if (!b) {
        d.error = (Message(T_NO_LIBRARY) << name(Coding::Brotli) << why).text();
        return d;
    }
    BrotliDecoderState* state = b->BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) {
        d.error = corrupt(Coding::Brotli, T_NO_DECODER);
        return d;
    }
    std::string out;
    reserveFor(out, limit, body.size());
    std::size_t used = 0;
    const auto* next = reinterpret_cast<const uint8_t*>(body.data());
    std::size_t left = body.size();
    BrotliDecoderResult rc;
    for (;;) {
        if (!room(out, used, limit)) {
            b->BrotliDecoderDestroyInstance(state);
            d.error = tooLarge(limit);
            return d;
        }
        auto* outNext = reinterpret_cast<uint8_t*>(out.data() + used);
        std::size_t outLeft = out.size() - used;
        // The decoder gets the whole input at once and advances next and left itself. Only a full
        // output buffer calls for another pass; as no further input will come, the other results
        // are final.
        rc = b->BrotliDecoderDecompressStream(state, &left, &next, &outLeft, &outNext, nullptr);
        used = out.size() - outLeft;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        break;
    }
    if (rc == BROTLI_DECODER_RESULT_ERROR) {
        // The error code lives in state, so its text is fetched before the state is destroyed.
        d.error = corrupt(Coding::Brotli,
                          b->BrotliDecoderErrorString(b->BrotliDecoderGetErrorCode(state)));
    } else if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        d.error = corrupt(Coding::Brotli, T_ENDS_EARLY);
    }
    b->BrotliDecoderDestroyInstance(state);
    if (!d.error.empty()) return d;
    if (used > limit) {
        d.error = tooLarge(limit);
        return d;
    }
    d.ok = true;
    d.body = finished(out, used);
    return d;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

const char* name(Coding coding) {
    switch (coding) {
        case Coding::Gzip:
            return "gzip";
        case Coding::Deflate:
            return "deflate";
        case Coding::Brotli:
            return "br";
    }
    return "";
}

std::optional<std::vector<Coding>> parseCodings(std::string_view value, std::string& unknown) {
    std::vector<Coding> codings;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string item = toLowerAscii(trimmed(value.substr(0, comma)));
        // A missing comma needs its own case: npos + 1 is 0, and the last item would be read
        // forever.
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        if (item.empty() || item == "identity") continue;
        if (item == "gzip" || item == "x-gzip")
            codings.push_back(Coding::Gzip);
        else if (item == "deflate")
            codings.push_back(Coding::Deflate);
        else if (item == "br")
            codings.push_back(Coding::Brotli);
        else {
            unknown = item;
            return std::nullopt;
        }
    }
    // An empty list, as "identity" alone gives, means there is nothing to decode, unlike nullopt,
    // which means the body cannot be decoded.
    return codings;
}

// The limit holds for each step's output, so an oversized intermediate result fails even if the
// final one would be small. An empty body returns before the loop, since the decoders would report
// it as ending too early.
Decoded decode(std::string_view body, const std::vector<Coding>& codings, std::size_t limit) {
    Decoded d;
    d.ok = true;
    d.body = std::string(body);
    // No body (a HEAD-like answer, an empty page) has nothing to decode.
    if (body.empty()) return d;
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        // The step reads d.body through a view while it writes a string of its own, so d.body may
        // be replaced only after the call.
        Decoded next =
            *it == Coding::Brotli ? brotliBody(d.body, limit) : inflateBody(d.body, *it, limit);
        if (!next.ok) return next;
        d.body = std::move(next.body);
    }
    return d;
}

}  // namespace contentcoding
