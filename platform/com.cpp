/*
 * Compares, prints and parses GUIDs, builds the interface ids from their text form, and keeps a
 * byte stream in memory. The ids pass through the same parser as any other text, and
 * QueryInterface compares them by value. The stream's Write and Read share one byte vector and a
 * read position that moves only forward, so they may be interleaved. Bytes already read stay in
 * the vector and remain visible through bytes().
 */
#include "platform/com.h"

#include <cstdio>
#include <cstring>
#include <tuple>

#include "support/text.h"

namespace platform {

bool GUID::operator==(const GUID& other) const {
    return Data1 == other.Data1 && Data2 == other.Data2 && Data3 == other.Data3 &&
           std::memcmp(Data4, other.Data4, sizeof Data4) == 0;
}

bool GUID::operator<(const GUID& other) const {
    if (Data1 != other.Data1) return Data1 < other.Data1;
    if (Data2 != other.Data2) return Data2 < other.Data2;
    if (Data3 != other.Data3) return Data3 < other.Data3;
    return std::memcmp(Data4, other.Data4, sizeof Data4) < 0;
}

std::string GUID::toString() const {
    // The text takes 38 characters and its NUL, so 39 of the 40 bytes are used.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1,
                  Data2, Data3, Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5],
                  Data4[6], Data4[7]);
    return text;
}

namespace {

// Reads count hex digits at text[pos]; false when one is not a hex digit.
bool readHex(std::string_view text, size_t pos, int count, uint64_t& value) {
    // The caller must have checked that text reaches pos + count. Each digit shifts the earlier
    // ones up, so "1F" gives 1 * 16 + 15 = 31.
    value = 0;
    for (int k = 0; k < count; ++k) {
        int v = hexDigitValue(text[pos + k]);
        if (v < 0) return false;
        value = value * 16 + static_cast<uint64_t>(v);
    }
    return true;
}
}  // namespace

std::optional<GUID> GUID::parse(std::string_view text) {
    // Braces are dropped only as a pair; with just one the length is 37 and the next check refuses
    // it. That check tests the length before it indexes the dashes.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return std::nullopt;
    GUID guid;
    uint64_t v = 0;
    if (!readHex(text, 0, 8, v)) return std::nullopt;
    guid.Data1 = static_cast<uint32_t>(v);
    if (!readHex(text, 9, 4, v)) return std::nullopt;
    guid.Data2 = static_cast<uint16_t>(v);
    if (!readHex(text, 14, 4, v)) return std::nullopt;
    guid.Data3 = static_cast<uint16_t>(v);
    // The step from 21 to 24 skips the dash at 23.
    static constexpr size_t positions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int k = 0; k < 8; ++k) {
        if (!readHex(text, positions[k], 2, v)) return std::nullopt;
        guid.Data4[k] = static_cast<uint8_t>(v);
    }
    return guid;
}

GUID guidFromString(std::string_view text) {
    return GUID::parse(text).value_or(GUID{});
}

// These are set by function calls at start-up, so static initialisers in other source files must
// not count on them.
const IID IID_IUnknown = guidFromString("{00000000-0000-0000-C000-000000000046}");
const IID IID_IDispatch = guidFromString("{00020400-0000-0000-C000-000000000046}");
const IID IID_IStream = guidFromString("{0000000C-0000-0000-C000-000000000046}");
const IID IID_IActiveDesigner = guidFromString("{51AAE3E0-7486-11CF-A0C2-00AA0062BE57}");
const IID IID_IPersistTextStream = guidFromString("{56223FE3-D397-11CF-A42E-00AA00C00940}");

HRESULT MemoryStream::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStream) {
        *object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT MemoryStream::Write(const void* data, ULONG size, ULONG* written) {
    // Counted before the failure check, so refused writes count too.
    ++writeCalls_;
    if (FAILED(writeResult_)) {
        if (written) *written = 0;
        return writeResult_;
    }
    if (size > 0 && !data) return STG_E_WRITEFAULT;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    if (written) *written = size;
    return S_OK;
}

HRESULT MemoryStream::Read(void* data, ULONG size, ULONG* read) {
    if (size > 0 && !data) return STG_E_READFAULT;
    // Never underflows: writes only append, and a read never moves the position past the end.
    size_t available = bytes_.size() - readPos_;
    // With 5 bytes stored, a read of 3 gives 3 and S_OK, and a second gives 2 and S_FALSE.
    size_t count = size < available ? size : available;
    if (count > 0) std::memcpy(data, bytes_.data() + readPos_, count);
    readPos_ += count;
    if (read) *read = static_cast<ULONG>(count);
    // A short read is S_FALSE, as for a stream at its end.
    return count == size ? S_OK : S_FALSE;
}

}  // namespace platform
