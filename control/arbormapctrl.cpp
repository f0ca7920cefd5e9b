/*
 * Keeps the outline settings as plain strings and moves them between the host's automation calls,
 * the persistent stream and the saved page. Setters and PutProperty write the same fields and mark
 * the control modified; a load fills them directly and leaves it unmodified. Saving the page turns
 * relPath alone into an anchor, converts it to UTF-16 and writes it to the host's stream. Since a
 * load clears relPath, it must be set after loading and before SaveRuntimeState.
 */
#include "control/arbormapctrl.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "control/outline.h"
#include "support/fileio.h"
#include "support/pstream.h"
#include "support/text.h"

using namespace platform;

namespace {
struct NamedProperty {
    const char* name;
    DISPID id;
};
// A new automation property needs a row here for its name and a case in propertyField for its
// storage. AboutBox is a method, so its id resolves here but GetProperty and PutProperty refuse
// it.
constexpr NamedProperty kMembers[] = {
    {"siteURL", CArbormapCtrl::dispidSiteURL},
    {"pageImage", CArbormapCtrl::dispidPageImage},
    {"folderImage", CArbormapCtrl::dispidFolderImage},
    {"outlineFileName", CArbormapCtrl::dispidOutlineFileName},
    {"relPath", CArbormapCtrl::dispidRelPath},
    {"AboutBox", CArbormapCtrl::dispidAboutBox},
};

}  // namespace

void CArbormapCtrl::SetSiteURL(std::string_view value) {
    siteURL = std::string(value);
    SetModifiedFlag();
}
void CArbormapCtrl::SetPageImage(std::string_view value) {
    pageImage = std::string(value);
    SetModifiedFlag();
}
void CArbormapCtrl::SetFolderImage(std::string_view value) {
    folderImage = std::string(value);
    SetModifiedFlag();
}
void CArbormapCtrl::SetOutlineFileName(std::string_view value) {
    outlineFileName = std::string(value);
    SetModifiedFlag();
}
// Marks the control modified although DoPropExchange never writes relPath.
void CArbormapCtrl::SetRelPath(std::string_view value) {
    relPath = std::string(value);
    SetModifiedFlag();
}

void CArbormapCtrl::SetCrawlControls(const CrawlControls& value) {
    crawlControls = value;
    SetModifiedFlag();
}
// Takes the text unchecked; a style that is not recognised is refused only when it is loaded back.
void CArbormapCtrl::SetOutlineStyle(std::string_view value) {
    outlineStyle = std::string(value);
    SetModifiedFlag();
}
void CArbormapCtrl::SetSitemapFile(std::string_view value) {
    sitemapFile = std::string(value);
    SetModifiedFlag();
}

void CArbormapCtrl::OnDraw() {
    if (propertiesShown) return;
    // Set before the callback, so a draw that arrives while the sheet is open cannot open a second
    // one. It is set even without a handler, so onProperties must be assigned before the first
    // draw.
    propertiesShown = true;
    if (onProperties) onProperties(Rect{1, 1, 10, 10});
}

void CArbormapCtrl::AboutBox() {
    if (onAboutBox) onAboutBox();
}

std::string CArbormapCtrl::GetRuntimeText() const {
    return RuntimeTextFor(relPath);
}

std::string CArbormapCtrl::RuntimeTextFor(const std::string& link) {
    return "<a href=\"" + link + "\">" + link + "</a>";
}

void CArbormapCtrl::DoPropExchange(PStreamWriter& out) const {
    out << siteURL << pageImage << folderImage << outlineFileName;
    // A style text that is not recognised also counts as not classic, and so is written out.
    const bool classic = outlineStyleFromText(outlineStyle) == OutlineStyle::Classic;
    // The crawl controls follow these two, so the two come along with them.
    if (!classic || !sitemapFile.empty() || !crawlControls.isDefault())
        out << outlineStyle << sitemapFile;
    writeCrawlControls(out, crawlControls);
}

bool CArbormapCtrl::DoPropExchange(PStreamReader& in) {
    // Read into locals first, so a stream that fails at the third value leaves the first two
    // fields as they were.
    std::string values[4];
    for (auto& value : values) {
        if (!in.good() || in.stream().eof()) return false;
        in >> value;
        // A value ends at its closing brace; running into the end of the
        // stream means it was cut short or missing.
        if (!in.good() || in.stream().eof()) return false;
    }
    // The later fields: each only when another value follows whole.
    std::string later[2];
    // These are told apart by position only: the first braced value is the style, the second the
    // sitemap file. If the second is cut short, the first is still kept.
    for (auto& value : later) {
        in.stream() >> std::ws;
        if (!in.good() || in.stream().peek() != '{') break;
        std::string text;
        in >> text;
        if (!in.good() || in.stream().eof()) break;
        value = text;
    }
    siteURL = values[0];
    pageImage = values[1];
    folderImage = values[2];
    outlineFileName = values[3];
    loadProblems.clear();
    // The same check as the option's; a style it does not take is classic.
    outlineStyle = outlineStyleFromText(later[0]) ? later[0] : std::string();
    // The two differ only when a non-empty style was refused; a missing one is empty on both
    // sides.
    if (outlineStyle != later[0])
        loadProblems.push_back("style " + quotedValue(later[0]) + " (classic or tree)");
    sitemapFile = later[1];
    for (std::string& problem : readCrawlControls(in, crawlControls))
        loadProblems.push_back(std::move(problem));
    // Assigned directly, because SetRelPath would mark the freshly loaded control modified.
    relPath.clear();
    modified = false;
    return true;
}

bool CArbormapCtrl::LoadFromFile(const std::string& path) {
    // Cleared here too, since DoPropExchange is not reached when the file cannot be opened, and
    // the problems of an earlier load would remain.
    loadProblems.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    PStreamReader reader(file, true);
    if (!reader.ok()) return false;
    return DoPropExchange(reader);
}

// Builds the whole text in memory before the file is touched. The modified flag stays as it was,
// so a caller that wants it cleared must do so.
bool CArbormapCtrl::SaveToFile(const std::string& path) const {
    std::ostringstream text;
    PStreamWriter writer(text);
    writer.writeHeader();
    DoPropExchange(writer);
    writer.endRecord();
    // Callers read errno for the reason.
    errno = replaceFileContentsErrno(path, text.str());
    return errno == 0;
}

// Each cast selects the base subobject that the caller will use through the untyped pointer.
// IUnknown is answered with the IDispatch base, so asking for it repeatedly gives the same
// address.
HRESULT CArbormapCtrl::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *object = static_cast<IDispatch*>(this);
    } else if (iid == IID_IActiveDesigner) {
        *object = static_cast<IActiveDesigner*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The caller owns this reference and gives it back with Release, which only counts down and
    // deletes nothing.
    AddRef();
    return S_OK;
}

// Maps an id to the field itself, so GetProperty and PutProperty share one list. Null means the id
// names no property, as with dispidAboutBox.
std::string* CArbormapCtrl::propertyField(DISPID id) {
    switch (id) {
        case dispidSiteURL:
            return &siteURL;
        case dispidPageImage:
            return &pageImage;
        case dispidFolderImage:
            return &folderImage;
        case dispidOutlineFileName:
            return &outlineFileName;
        case dispidRelPath:
            return &relPath;
        default:
            return nullptr;
    }
}

HRESULT CArbormapCtrl::GetIDOfName(std::string_view name, DISPID* id) {
    if (!id) return E_POINTER;
    for (const auto& member : kMembers) {
        if (equalsIgnoreCase(name, member.name)) {
            *id = member.id;
            return S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT CArbormapCtrl::GetProperty(DISPID id, std::string* value) {
    if (!value) return E_POINTER;
    std::string* field = propertyField(id);
    if (!field) return DISP_E_MEMBERNOTFOUND;
    *value = *field;
    return S_OK;
}

// Writes the field without going through its setter, so anything added to a setter must be
// repeated here.
HRESULT CArbormapCtrl::PutProperty(DISPID id, std::string_view value) {
    std::string* field = propertyField(id);
    if (!field) return DISP_E_MEMBERNOTFOUND;
    *field = std::string(value);
    SetModifiedFlag();
    return S_OK;
}

HRESULT CArbormapCtrl::InvokeMethod(DISPID id) {
    if (id != dispidAboutBox) return DISP_E_MEMBERNOTFOUND;
    AboutBox();
    return S_OK;
}

HRESULT CArbormapCtrl::GetRuntimeClassID(CLSID* clsid) {
    // The saved page keeps no run-time object of ours.
    if (clsid) *clsid = CLSID{};
    return S_FALSE;
}

HRESULT CArbormapCtrl::GetRuntimeMiscStatusFlags(uint32_t* flags) {
    if (!flags) return E_INVALIDARG;
    *flags = 0;
    return E_UNEXPECTED;
}

// S_FALSE is a success code too, so the caller must compare with S_OK rather than test for
// failure.
HRESULT CArbormapCtrl::QueryPersistenceInterface(const IID& persistIid) {
    return persistIid == IID_IPersistTextStream ? S_OK : S_FALSE;
}

// The medium arrives untyped, so its interface id is checked before the cast to IStream. The
// stream's own result is passed on.
HRESULT CArbormapCtrl::SaveRuntimeState(const IID& persistIid, const IID& mediumIid, void* medium) {
    if (persistIid != IID_IPersistTextStream || mediumIid != IID_IStream) return E_NOINTERFACE;
    if (!medium) return E_POINTER;
    std::u16string wide = toUtf16(GetRuntimeText());
    std::string bytes;
    bytes.reserve(wide.size() * 2 + 2);
    for (char16_t unit : wide) {
        // Low byte first whatever the machine's byte order: '<' (U+003C) becomes 3C 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    // Two zero bytes make one UTF-16 terminator, the extra 2 in the reserve above.
    bytes += '\0';
    bytes += '\0';
    auto* stream = static_cast<IStream*>(medium);
    return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
}

HRESULT CArbormapCtrl::GetExtensibilityObject(IDispatch** object) {
    if (!object) return E_INVALIDARG;
    // Goes through QueryInterface, so the caller receives a counted reference to release.
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object));
}

std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no sequence yields more units than it has bytes: four bytes give
    // two units.
    out.reserve(text.size());
    size_t k = 0;
    while (k < text.size()) {
        size_t length = 0;
        uint32_t code = decodeUtf8(text, k, length);
        // A zero length marks a byte that does not decode. Skipping just that byte keeps the loop
        // moving and lets decoding resume at the next one.
        if (!length) {
            out += u'\uFFFD';
            ++k;
            continue;
        }
        if (code >= 0x10000) {
            // Splits the remaining 20 bits into a surrogate pair: U+1F600 leaves 0xF600, whose
            // upper part 0x3D gives D83D and lower part 0x200 gives DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        k += length;
    }
    return out;
}
