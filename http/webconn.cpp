/*
 * Collects a body from a stream into one text, block by block, until the announced length, the
 * stream's end or an empty read.
 */
#include "http/webconn.h"

#include <cstring>

std::string readAll(std::istream& stream, int contentLength) {
    std::string result;
    char block[READALL_BLOCK];
    const bool known = contentLength >= 0;
    long missing = contentLength;
    while (!known || missing > 0) {
        if (!stream.good()) break;
        const std::streamsize want = known && missing < READALL_BLOCK
                                         ? static_cast<std::streamsize>(missing)
                                         : READALL_BLOCK;
        stream.read(block, want);
        const std::streamsize got = stream.gcount();
        if (got <= 0) break;
        // Text ends at a zero byte: the rest of this block is dropped.
        const void* zero = std::memchr(block, '\0', static_cast<std::size_t>(got));
        const std::size_t keep =
            zero ? static_cast<const char*>(zero) - block : static_cast<std::size_t>(got);
        result.append(block, keep);
        // Bytes dropped after a zero byte count as well, because contentLength measures what the
        // stream delivers, not what is kept.
        if (known) missing -= got;
    }
    return result;
}
