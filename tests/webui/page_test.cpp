// The property page's exchange with the control and its four Browse buttons,
// as the web page drives them.
#include <gtest/gtest.h>

#include "control/arbormapctrl.h"
#include "control/arbormappage.h"
#include "platform/fakes.h"

namespace {

using namespace platform;

struct Exchange {
    int item;
    platform::DISPID property;
    const char* value;
};
// Item, control property, a value to carry.
const Exchange kExchange[] = {
    {item::SiteUrl, CArbormapCtrl::dispidSiteURL, "http://www.example.com/"},
    {item::PageImage, CArbormapCtrl::dispidPageImage, "/home/u/www/page.gif"},
    {item::FolderImage, CArbormapCtrl::dispidFolderImage, "/home/u/www/folder.gif"},
    {item::OutlineFile, CArbormapCtrl::dispidOutlineFileName, "/home/u/www/outline.html"},
    {item::RelPath, CArbormapCtrl::dispidRelPath, "outline.html"},
};

// The page is built from the four members above it, so it must stay declared last: C++ initializes
// members in declaration order, and the page would otherwise receive objects that do not exist
// yet. GoogleTest makes a new fixture for each test, so no text or modified flag carries over.
class PageTest : public ::testing::Test {
  protected:
    FakePageWindow window;
    FakeMessagePump pump;
    FakeDdeClient dde;
    CArbormapCtrl control;
    CArbormapPropPage page{window, pump, dde, control};
};

TEST_F(PageTest, LoadPutsEveryPropertyIntoItsItem) {
    for (const Exchange& e : kExchange) control.PutProperty(e.property, e.value);
    // The flag is cleared after the puts, so the last check can only see a change made by loading.
    control.SetModifiedFlag(false);
    page.LoadFromControl();
    for (const Exchange& e : kExchange) EXPECT_EQ(window.text(e.item), e.value) << e.item;
    EXPECT_FALSE(control.IsModified()) << "opening the page changes nothing";
}

TEST_F(PageTest, ApplyPutsEveryItemIntoItsPropertyAndMarksModified) {
    // Each round fills one item and blanks the others, so a crossed mapping shows up. In the
    // RelPath round, "outline.html" must reach dispidRelPath while the other four properties read
    // back empty.
    for (const Exchange& e : kExchange) {
        // A new control per round keeps the modified flag and values of an earlier round from
        // satisfying the checks.
        CArbormapCtrl fresh;
        CArbormapPropPage onePage(window, pump, dde, fresh);
        for (const Exchange& other : kExchange) window.setText(other.item, "");
        window.setText(e.item, e.value);
        onePage.ApplyToControl();
        for (const Exchange& other : kExchange) {
            std::string value;
            ASSERT_EQ(fresh.GetProperty(other.property, &value), S_OK);
            EXPECT_EQ(value, other.item == e.item ? e.value : "") << e.item << " " << other.item;
        }
        EXPECT_TRUE(fresh.IsModified());
    }
}

TEST_F(PageTest, ApplyAfterAScanCarriesTheNewRelPathToTheAnchor) {
    // The one path must come out twice in the anchor, as the href and as the visible text.
    window.setText(item::RelPath, "../out/outline.html");
    page.ApplyToControl();
    EXPECT_EQ(control.GetRuntimeText(), "<a href=\"../out/outline.html\">../out/outline.html</a>");
}

struct Browse {
    void (CArbormapPropPage::*handler)();
    int target;
    const char* extension;
    const char* filter;
};
const char kHtml[] = "HTML files (*.htm, *.html)|*.htm;*.html|All files (*.*)|*.*||";
const char kImage[] = "Image files (*.gif, *.jpg, *.png)|*.gif;*.jpg;*.png|All files (*.*)|*.*||";
const Browse kBrowse[] = {
    {&CArbormapPropPage::OnBrowseSiteUrl, item::SiteUrl, "htm", kHtml},
    {&CArbormapPropPage::OnBrowsePageImage, item::PageImage, "gif", kImage},
    {&CArbormapPropPage::OnBrowseFolderImage, item::FolderImage, "gif", kImage},
    {&CArbormapPropPage::OnBrowseOutlineFile, item::OutlineFile, "htm", kHtml},
};

TEST_F(PageTest, BrowseOkPutsTheFullPathIntoTheTargetOnly) {
    FakeFileDialog dialog;
    page.setFileDialog(&dialog);
    for (const Browse& b : kBrowse) {
        // All four items are reset each round; otherwise the path chosen in the previous round
        // would still be in its item and fail the "before" check.
        for (int item : {item::SiteUrl, item::PageImage, item::FolderImage, item::OutlineFile})
            window.setText(item, "before");
        dialog.answers.push_back(std::string("/srv/www/chosen.file"));
        (page.*b.handler)();
        // This must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(dialog.requests.empty());
        const FileDialogRequest& request = dialog.requests.back();
        EXPECT_TRUE(request.open);
        EXPECT_EQ(request.initialFileName, "");
        EXPECT_EQ(request.flags, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
        EXPECT_EQ(request.defaultExtension, b.extension);
        EXPECT_EQ(request.filter, b.filter);
        for (int item : {item::SiteUrl, item::PageImage, item::FolderImage, item::OutlineFile})
            EXPECT_EQ(window.text(item), item == b.target ? "/srv/www/chosen.file" : "before")
                << b.target << " " << item;
    }
    EXPECT_EQ(dialog.requests.size(), 4u);
}

TEST_F(PageTest, BrowseCancelChangesNothing) {
    FakeFileDialog dialog;
    page.setFileDialog(&dialog);
    for (const Browse& b : kBrowse) {
        window.setText(b.target, "typed by hand");
        // An empty optional is the cancel answer. It is queued before the handler runs, one for
        // each call.
        dialog.answers.push_back(std::nullopt);
        (page.*b.handler)();
        EXPECT_EQ(window.text(b.target), "typed by hand");
    }
    // Four requests prove that each handler did open the dialog, so the unchanged text comes from
    // the cancel and not from a handler that did nothing.
    EXPECT_EQ(dialog.requests.size(), 4u);
    EXPECT_TRUE(window.boxes().empty());
}

}  // namespace
