/*
 * Gathers the page's whole state into one JSON object, reading the window, the property page, the
 * modal stack, the control and the registration panel in a single pass. It changes none of the
 * crawl settings or items it reports; it only turns them into members. Most members are sent in
 * full each time, but status texts are sent only from the point the caller names. The helpers
 * above writePageState turn a scan result into a name and the open box into a value.
 */
#include "app/webui/pagestate.h"

#include <cmath>
#include <vector>

#include "app/webui/crawlform.h"
#include "app/webui/registrationpanel.h"
#include "app/webui/webpage.h"
#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "control/scanflags.h"
#include "support/json.h"

using namespace platform;

namespace {

// The items the page shows, in the order the state lists them.
constexpr int kStateItems[] = {item::PageImage,    item::SiteUrl,    item::FolderImage,
                               item::OutlineFile,  item::StatusText, item::RelPath,
                               item::OutlineStyle, item::SitemapFile};

// Without a default case the compiler can warn about an enumerator that has no name here. A value
// outside the enum falls through to the last return.
const char* resultName(ScanJobResult result) {
    switch (result) {
        case ScanJobResult::NotRun:
            return "NotRun";
        case ScanJobResult::Refused:
            return "Refused";
        case ScanJobResult::ValidationError:
            return "ValidationError";
        case ScanJobResult::EndedWithoutCrawl:
            return "EndedWithoutCrawl";
        case ScanJobResult::Failed:
            return "Failed";
        case ScanJobResult::OutlineNotWritten:
            return "OutlineNotWritten";
        case ScanJobResult::SitemapNotWritten:
            return "SitemapNotWritten";
        case ScanJobResult::Done:
            return "Done";
    }
    return "NotRun";
}

// Writes exactly one value, null or an object, because the caller has just written the key it
// belongs to.
void writeModal(JsonWriter& out, const Modal* modal, const std::string& startFolder) {
    if (!modal) {
        out.null();
        return;
    }
    out.beginObject().member("id", modal->id);
    switch (modal->kind) {
        case Modal::Kind::MessageBox:
            out.member("kind", "box")
                .member("caption", modal->caption.value_or(kDefaultCaption))
                .member("text", modal->text);
            break;
        case Modal::Kind::About:
            out.member("kind", "about");
            break;
        case Modal::Kind::FileDialog:
            out.member("kind", "file")
                .member("dir", startFolder)
                .member("defaultExt", modal->request.defaultExtension);
            // The order must stay that of parseFilter, since the page asks for a folder listing by
            // the index of a filter entry.
            out.key("filters").beginArray();
            for (const FilterEntry& filter : parseFilter(modal->request.filter))
                out.value(filter.description);
            out.endArray();
            break;
    }
    out.endObject();
}

}  // namespace

void writePageState(JsonWriter& out, const PageStateSources& s, size_t since, bool startPending) {
    out.member("version", static_cast<unsigned long>(s.window.version()));
    out.key("items").beginObject();
    for (int item : kStateItems) out.member(std::to_string(item), s.window.getItemText(item));
    out.endObject();
    out.key("enabled").beginObject();
    out.member("214", s.window.isEnabled(item::StatusGroup));
    out.endObject();
    const std::vector<std::string>& texts = s.window.statusTexts();
    out.member("statusSeq", texts.size());
    out.key("statusChanges").beginArray();
    // since is a count and seq starts at 1, so the first new text is at index since. With since 3
    // and five texts, seq 4 and 5 are written; when since has reached the count, the array is
    // empty.
    for (size_t k = since; k < texts.size(); ++k)
        out.beginObject().member("seq", k + 1).member("text", texts[k]).endObject();
    out.endArray();
    // The running crawl's counts, read on the crawl's own thread (the page is
    // served from inside its waits).
    if (const WebScanner* crawl = s.page.runningScanner()) {
        // The rate stays 0 during the first second, which also avoids dividing by zero. After that
        // it is rounded: 45 pages in 10 seconds is 4.5, written as 5.
        const double seconds = s.page.runningSeconds();
        const long read = crawl->getReadCount();
        out.key("progress")
            .beginObject()
            .member("read", read)
            .member("waiting", static_cast<unsigned long>(crawl->getQueuedCount()))
            .member("seconds", static_cast<long>(seconds))
            .member("perSecond", seconds >= 1 ? std::lround(read / seconds) : 0L)
            .endObject();
    } else {
        out.key("progress").null();
    }
    // A Start that is accepted but not yet begun already counts as scanning, so the page does not
    // see an idle moment in between. It also withholds the previous scan's report.
    const bool busy = scanInProgress() || startPending;
    out.member("scanning", busy);
    out.member("lastResult", resultName(s.page.lastResult()));
    out.member("report", s.page.lastScanner() != nullptr && !busy);
    out.key("modal");
    // Only the innermost open box is sent; those beneath it appear again as the ones above are
    // closed.
    writeModal(out, s.modals.top(), s.startFolder);
    writeCrawlControls(out, s.page.crawlControls());
    // The anchor of the outline just written shows at once; Apply gives it
    // to the control, which until then keeps its own.
    const std::string anchor = CArbormapCtrl::RuntimeTextFor(s.window.getItemText(item::RelPath));
    out.member("anchor", anchor);
    // Compared afresh each time, so it turns false again when a changed RelPath gives another
    // anchor.
    out.member("anchorApplied", anchor == s.control.GetRuntimeText());
    out.member("modified", s.control.IsModified());
    out.member("controlFile", s.controlFile.value_or(""));
    // The panel adds its members to this same object, so their names must differ from those above.
    s.registration.writeState(out);
}
