// The property page as the control's logic sees it: dialog items found by
// number, their texts, enabling, message boxes and repaint. The console page,
// the web page and the test fake implement it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Message box buttons and answers; the values are the usual ones.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class PageWindow {
  public:
    virtual ~PageWindow() = default;

    // Whether the page has an item of that number. The other item operations
    // do nothing (or give the empty text) for an item that does not exist.
    virtual bool hasItem(int item) = 0;
    virtual std::string getItemText(int item) = 0;
    // The new text is shown at once.
    virtual void setItemText(int item, std::string_view text) = 0;
    virtual void enableItem(int item, bool enable) = 0;

    // A modal box owned by the page. No caption means the platform's default.
    virtual int messageBox(std::string_view text, std::optional<std::string_view> caption,
                           unsigned type = MB_OK) = 0;
    // An application-modal box with the default caption.
    virtual int appMessageBox(std::string_view text, unsigned type = MB_OK) = 0;

    // Repaint an item: mark its whole area invalid (erasing it first when
    // asked), then paint it before returning.
    virtual void invalidateItem(int item, bool erase) = 0;
    virtual void updateItem(int item) = 0;
};

// Item numbers of the property page.
namespace item {
inline constexpr int PageImage = 201;
inline constexpr int SiteUrl = 202;
inline constexpr int FolderImage = 203;
inline constexpr int OutlineFile = 204;
inline constexpr int BrowsePageImage = 206;
inline constexpr int BrowseFolderImage = 207;
inline constexpr int BrowseOutlineFile = 208;
inline constexpr int StartScanning = 211;
inline constexpr int StatusText = 213;
inline constexpr int StatusGroup = 214;
inline constexpr int RelPath = 215;
inline constexpr int StopScanning = 216;
inline constexpr int BrowseSiteUrl = 217;
// Beyond the original dialog: "classic" (or empty) or "tree", and the
// sitemap file to write (empty: none).
inline constexpr int OutlineStyle = 218;
inline constexpr int SitemapFile = 219;

// Every item of the property page.
inline constexpr int all[] = {PageImage,       SiteUrl,           FolderImage,       OutlineFile,
                              BrowsePageImage, BrowseFolderImage, BrowseOutlineFile, StartScanning,
                              StatusText,      StatusGroup,       RelPath,           StopScanning,
                              BrowseSiteUrl,   OutlineStyle,      SitemapFile};
inline constexpr bool isPageItem(int number) {
    for (int one : all)
        if (one == number) return true;
    return false;
}
}  // namespace item

}  // namespace platform
