// COM-style types of our own: GUIDs, HRESULT codes with the usual values, and
// the few interfaces the control meets its host through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using HRESULT = int32_t;
using ULONG = uint32_t;
using DISPID = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
inline constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    bool operator==(const GUID& other) const;
    bool operator!=(const GUID& other) const { return !(*this == other); }
    bool operator<(const GUID& other) const;
    bool isNull() const { return *this == GUID{}; }

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
    std::string toString() const;
    // Accepts that form with or without braces, in any letter case; none for
    // anything else.
    static std::optional<GUID> parse(std::string_view text);
};

using IID = GUID;
using CLSID = GUID;

// Parses a GUID constant written in the code; a bad text gives the null GUID.
GUID guidFromString(std::string_view text);

// Interface ids of the standard interfaces used here.
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IStream;
extern const IID IID_IActiveDesigner;
extern const IID IID_IPersistTextStream;

// Objects live by ordinary C++ ownership; the reference counts only report.
class IUnknown {
  public:
    virtual ~IUnknown() = default;
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// A byte stream.
class IStream : public IUnknown {
  public:
    // Writes size bytes; written (when given) receives the count written.
    virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
    // Reads up to size bytes; read (when given) receives the count read.
    virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
};

// Automation reduced to what the control offers: text properties and
// methods without arguments, by dispatch id.
class IDispatch : public IUnknown {
  public:
    virtual HRESULT GetIDOfName(std::string_view name, DISPID* id) = 0;
    virtual HRESULT GetProperty(DISPID id, std::string* value) = 0;
    virtual HRESULT PutProperty(DISPID id, std::string_view value) = 0;
    virtual HRESULT InvokeMethod(DISPID id) = 0;
};

// The design-time control interface the host editor asks for the run-time HTML.
class IActiveDesigner : public IUnknown {
  public:
    virtual HRESULT GetRuntimeClassID(CLSID* clsid) = 0;
    virtual HRESULT GetRuntimeMiscStatusFlags(uint32_t* flags) = 0;
    virtual HRESULT QueryPersistenceInterface(const IID& persistIid) = 0;
    virtual HRESULT SaveRuntimeState(const IID& persistIid, const IID& mediumIid, void* medium) = 0;
    virtual HRESULT GetExtensibilityObject(IDispatch** object) = 0;
};

// An in-memory IStream: writes append, reads consume from the front. It can be
// told to fail its writes, to test callers' error paths.
class MemoryStream : public IStream {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return refs_ > 0 ? --refs_ : 0; }
    HRESULT Write(const void* data, ULONG size, ULONG* written) override;
    HRESULT Read(void* data, ULONG size, ULONG* read) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Every Write returns result without storing anything when it is a failure.
    void failWritesWith(HRESULT result) { writeResult_ = result; }
    int writeCalls() const { return writeCalls_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t readPos_ = 0;
    ULONG refs_ = 1;
    HRESULT writeResult_ = S_OK;
    int writeCalls_ = 0;
};

}  // namespace platform
