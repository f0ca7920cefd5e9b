// The design-time control: it holds the outline settings as properties, opens
// its property page at its first drawing, and hands the host an anchor to the
// outline file in place of itself when the page is saved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/crawlcontrols.h"
#include "platform/com.h"

class PStreamReader;
class PStreamWriter;

class CArbormapCtrl : public platform::IDispatch, public platform::IActiveDesigner {
  public:
    // Dispatch ids of the automation members.
    enum DispId : platform::DISPID {
        dispidSiteURL = 1,
        dispidPageImage = 2,
        dispidFolderImage = 3,
        dispidOutlineFileName = 4,
        dispidRelPath = 5,
        dispidAboutBox = -552,
    };
    // Reported to containers: recompose on resize, can't link inside,
    // inside-out, activate when visible, set client site first.
    static constexpr uint32_t kMiscStatus = 131473;
    static constexpr int kInitialWidth = 3;
    static constexpr int kInitialHeight = 3;

    struct Rect {
        int left, top, right, bottom;
    };

    CArbormapCtrl() = default;

    // Properties. Every setter marks the control modified.
    const std::string& GetSiteURL() const { return siteURL; }
    const std::string& GetPageImage() const { return pageImage; }
    const std::string& GetFolderImage() const { return folderImage; }
    const std::string& GetOutlineFileName() const { return outlineFileName; }
    const std::string& GetRelPath() const { return relPath; }
    void SetSiteURL(std::string_view value);
    void SetPageImage(std::string_view value);
    void SetFolderImage(std::string_view value);
    void SetOutlineFileName(std::string_view value);
    void SetRelPath(std::string_view value);
    // The crawl controls beyond the four fields; defaults when never set.
    const CrawlControls& GetCrawlControls() const { return crawlControls; }
    void SetCrawlControls(const CrawlControls& value);
    // Added later, and kept out of the automation interface, whose members
    // stay those above: "classic" (or empty) or "tree", and the sitemap file.
    const std::string& GetOutlineStyle() const { return outlineStyle; }
    const std::string& GetSitemapFile() const { return sitemapFile; }
    void SetOutlineStyle(std::string_view value);
    void SetSitemapFile(std::string_view value);

    bool IsModified() const { return modified; }
    void SetModifiedFlag(bool value = true) { modified = value; }
    bool PropertiesShown() const { return propertiesShown; }

    // The first draw opens the property sheet (through onProperties) once;
    // the control never paints.
    void OnDraw();
    std::function<void(const Rect&)> onProperties;
    // Shows the About dialog modally (through onAboutBox, when set).
    void AboutBox();
    std::function<void()> onAboutBox;

    // The anchor the host writes in place of the control.
    std::string GetRuntimeText() const;
    // The run-time text the control has with relPath as its link.
    static std::string RuntimeTextFor(const std::string& relPath);

    // Persistence: siteURL, pageImage, folderImage, outlineFileName as strings
    // of the persistent stream, then outlineStyle and sitemapFile only when
    // the style is not the classic one, a sitemap file is set or crawl
    // controls follow, then the crawl controls that differ from their
    // defaults as name/value pairs; so that a control that uses none of them
    // saves the original form. relPath is not kept.
    void DoPropExchange(PStreamWriter& out) const;
    // False (and nothing changed) when the stream does not hold the four
    // values. The later two are read when present, else left empty, so a
    // file of the original form still loads. A successful load leaves
    // relPath empty and the control unmodified. The style and the crawl
    // controls pass their options' checks; one that fails is left out and
    // listed in LoadProblems.
    bool DoPropExchange(PStreamReader& in);
    // The same as a file with the persistent stream header. Load: false when
    // the file is missing or not of that form. Save: replaces the file through
    // a temporary one; false, with errno telling why, when it could not be
    // written completely (the old file then stays as it was).
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path) const;
    // The values the last load refused, each with what its option takes
    // (see readCrawlControls); they were left at their defaults, never used.
    const std::vector<std::string>& LoadProblems() const { return loadProblems; }

    // IUnknown
    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override;
    platform::ULONG AddRef() override { return ++refs; }
    platform::ULONG Release() override { return refs > 0 ? --refs : 0; }

    // IDispatch
    platform::HRESULT GetIDOfName(std::string_view name, platform::DISPID* id) override;
    platform::HRESULT GetProperty(platform::DISPID id, std::string* value) override;
    platform::HRESULT PutProperty(platform::DISPID id, std::string_view value) override;
    platform::HRESULT InvokeMethod(platform::DISPID id) override;

    // IActiveDesigner
    platform::HRESULT GetRuntimeClassID(platform::CLSID* clsid) override;
    platform::HRESULT GetRuntimeMiscStatusFlags(uint32_t* flags) override;
    platform::HRESULT QueryPersistenceInterface(const platform::IID& persistIid) override;
    // medium is an IStream* when mediumIid is IID_IStream.
    platform::HRESULT SaveRuntimeState(const platform::IID& persistIid,
                                       const platform::IID& mediumIid, void* medium) override;
    platform::HRESULT GetExtensibilityObject(platform::IDispatch** object) override;

  private:
    std::string* propertyField(platform::DISPID id);

    bool propertiesShown = false;
    std::string siteURL;
    std::string pageImage;
    std::string folderImage;
    std::string outlineFileName;
    std::string relPath;
    std::string outlineStyle;
    std::string sitemapFile;
    CrawlControls crawlControls;
    std::vector<std::string> loadProblems;
    bool modified = false;
    platform::ULONG refs = 1;
};

// UTF-8 to UTF-16 (little-endian code units); bytes that are not UTF-8 become
// U+FFFD.
std::u16string toUtf16(std::string_view text);
