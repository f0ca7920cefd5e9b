// The open-file dialog of the page's Browse buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Dialog flags; the values are the usual ones.
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x2;
inline constexpr unsigned OFN_HIDEREADONLY = 0x4;

struct FileDialogRequest {
    bool open = true;              // an "open" dialog
    std::string defaultExtension;  // without the dot, e.g. "htm"
    std::string initialFileName;   // empty: none
    unsigned flags = 0;
    // "Description|pattern;pattern|...||"
    std::string filter;
};

class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // Shows the dialog modally. The full path of the chosen file on OK; none
    // when the user cancels.
    virtual std::optional<std::string> run(const FileDialogRequest& request) = 0;
};

}  // namespace platform
