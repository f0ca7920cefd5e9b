/*
 * Runs whole scan jobs of CArbormapPropPage against a fake page window, message pump, DDE client
 * and file dialog, over a small real site on disk. The fixture fills the page's items, and a test
 * clicks by calling OnStartScanning, which returns when the job has ended. Whatever a test posts
 * to the pump beforehand runs in the middle of the crawl, which is how a stop or a second click is
 * tried. The outcome is then read from lastResult, the page's status texts, boxes and call log,
 * and the files under root. The cancel request and the scan-in-progress state live outside the
 * page object, so they carry over from one job to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "control/arbormappage.h"
#include "control/hostpath.h"
#include "control/scanflags.h"
#include "platform/fakes.h"

namespace {

namespace fs = std::filesystem;
using platform::FakeDdeClient;
using platform::FakeMessagePump;
using platform::FakePageWindow;
namespace item = platform::item;

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before a job reads it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a missing outline shows up as a failed
// comparison.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The site has four pages on two levels: index.html links to a.html and sub/index.html, which
// links to b.html. That is enough to produce both page and folder icons in an outline.
class ScanJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files.
        root = fs::temp_directory_path() /
               ("arbormap-job-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(root);
        writeFile(root / "site/index.html",
                  "<html><body><a href=\"a.html\">a</a> <a href=\"sub/index.html\">sub</a>"
                  "</body></html>");
        writeFile(root / "site/a.html", "<html><body>a</body></html>");
        writeFile(root / "site/sub/index.html", "<html><a href=\"b.html\">b</a></html>");
        writeFile(root / "site/sub/b.html", "<html>b</html>");
        writeFile(root / "icons/page.gif", "GIF89a");
        writeFile(root / "icons/folder.gif", "GIF89a");
        // The directory is made here because the job does not create it; see the test with an
        // outline file that cannot be opened.
        fs::create_directories(root / "out");

        // This is the path of the document that hosts the control, as the fake DDE client reports
        // it. The link to the outline is made relative to its directory. The file itself is never
        // created, since the path text is all that is used.
        dde.answer = (root / "doc/page.html").string();
        fill((root / "site/index.html").string(), (root / "out/outline.html").string());
        // A marker: a job that writes no outline must leave this text in place.
        page.setText(item::RelPath, "old link");
        // The request is not part of the fixture's objects, so it is reset here and again in
        // TearDown to start each test from the same state.
        setCancelRequested(false);
    }
    void TearDown() override {
        fs::remove_all(root);
        setCancelRequested(false);
    }

    // Sets the four fields a job requires. The style and sitemap items are left alone, so a test
    // that wants them sets them itself.
    void fill(const std::string& site, const std::string& outline) {
        page.setText(item::SiteUrl, site);
        page.setText(item::OutlineFile, outline);
        page.setText(item::PageImage, (root / "icons/page.gif").string());
        page.setText(item::FolderImage, (root / "icons/folder.gif").string());
    }

    // Counts exact entries of the call log, such as "hasItem 202", so the item number is part of
    // the match.
    size_t count(const std::string& call) const {
        return std::count(page.calls().begin(), page.calls().end(), call);
    }

    fs::path root;
    FakePageWindow page;
    FakeMessagePump pump;
    FakeDdeClient dde;
    CArbormapCtrl control;
};

TEST_F(ScanJobTest, SuccessfulCrawlWritesTheOutlineAndTheLink) {
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
    EXPECT_FALSE(scanInProgress());

    // The steps in their order, up to the start of the crawl.
    // The style and sitemap items, which the original page did not have, are
    // read after the four fields.
    std::vector<std::string> head(page.calls().begin(), page.calls().begin() + 15);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "hasItem 202", "getItemText 202", "hasItem 204", "getItemText 204",
                        "hasItem 201", "getItemText 201", "hasItem 203", "getItemText 203",
                        "hasItem 218", "getItemText 218", "hasItem 219", "getItemText 219",
                        "hasItem 213", "enableItem 214 1", "setItemText 213 Starting to scan."}));
    const auto& status = page.statusTexts();
    // At least the starting, one reading and the final message are expected; the number of reading
    // messages in between is left open.
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status.back(), "Done scanning.");
    EXPECT_EQ(status[1].rfind("Reading ...\nfile://" + root.string() + "/site", 0), 0u)
        << status[1];
    EXPECT_TRUE(page.isEnabled(item::StatusGroup));
    EXPECT_TRUE(page.boxes().empty());

    // From doc/page.html to out/outline.html the way is up one directory and down into out.
    EXPECT_EQ(page.text(item::RelPath), "../out/outline.html");
    EXPECT_EQ(job.lastOutputPath(), (root / "out/outline.html").string());
    std::string outline = readFile(root / "out/outline.html");
    EXPECT_EQ(outline.rfind("<html>\n<Body>\n<div id=Out0>\n<br>", 0), 0u) << outline;
    // Icons are linked relative to the outline file in out, not to the host document, because the
    // browser resolves them from there. Links to the pages are absolute file URLs.
    EXPECT_NE(outline.find("<img src=\"../icons/folder.gif\" id=Out1.0 class=Outline>"),
              std::string::npos)
        << outline;
    EXPECT_NE(outline.find("<img src=\"../icons/page.gif\">&nbsp;<a href=\"file://" +
                           root.string() + "/site/a.html\">"),
              std::string::npos)
        << outline;
    EXPECT_NE(outline.find("id=Out2.0 class=Outline"), std::string::npos);
    EXPECT_NE(outline.find("/site/sub/b.html"), std::string::npos);
    EXPECT_NE(outline.find("<script language=VBScript>"), std::string::npos);

    // The crawl's documents stay for later use; the page applies the link.
    ASSERT_NE(job.lastScanner(), nullptr);
    // A lower bound: the four pages must be there, but the collection may hold further records.
    EXPECT_GE(job.lastScanner()->documentCount(), 4);
    // The job sets the link in the page's item, and ApplyToControl carries it over to the control,
    // whose runtime text is built from it.
    job.ApplyToControl();
    EXPECT_EQ(control.GetRuntimeText(), "<a href=\"../out/outline.html\">../out/outline.html</a>");
}

TEST_F(ScanJobTest, JavaScriptToggleScriptOption) {
    CArbormapPropPage::Options options;
    options.toggleScript = ToggleScript::JavaScript;
    CArbormapPropPage job(page, pump, dde, control, options);
    job.OnStartScanning();
    ASSERT_EQ(job.lastResult(), ScanJobResult::Done);
    std::string outline = readFile(root / "out/outline.html");
    EXPECT_EQ(outline.find("VBScript"), std::string::npos);
    // The script swaps the icon by itself, so the relative icon path has to appear inside the
    // script as well as in the markup.
    EXPECT_NE(outline.find("srcElement.src = \"../icons/folder.gif\";"), std::string::npos);
}

TEST_F(ScanJobTest, EachEmptyFieldShowsItsMessage) {
    struct Case {
        int item;
        const char* text;
        // No value means a box opened without a caption, as for the site field, which is not the
        // same as an empty caption.
        std::optional<std::string> caption;
    };
    const Case cases[] = {
        {item::SiteUrl, "Please provide a url for the site.", std::nullopt},
        {item::OutlineFile, "Please provide a file for the generated site outline.", "Error"},
        {item::PageImage, "Please provide an image for the page icon.", "Error"},
        {item::FolderImage, "Please provide an image for the folder icon.", "Error"},
    };
    for (const auto& c : cases) {
        FakePageWindow fresh;
        // Assigning a fresh window to the fixture's page clears the boxes, status texts and call
        // log of the previous case, so the counts below start at zero.
        page = fresh;
        fill((root / "site/index.html").string(), (root / "out/outline.html").string());
        page.setText(c.item, "");
        CArbormapPropPage job(page, pump, dde, control);
        job.OnStartScanning();
        EXPECT_EQ(job.lastResult(), ScanJobResult::ValidationError);
        ASSERT_EQ(page.boxes().size(), 1u) << c.text;
        EXPECT_EQ(page.boxes()[0].text, c.text);
        EXPECT_EQ(page.boxes()[0].caption, c.caption);
        EXPECT_FALSE(page.boxes()[0].applicationModal);
        // The fields are checked before the status area is touched, so a refused job leaves it
        // empty and disabled.
        EXPECT_TRUE(page.statusTexts().empty());
        EXPECT_FALSE(page.isEnabled(item::StatusGroup));
        EXPECT_FALSE(scanInProgress());
        EXPECT_FALSE(fs::exists(root / "out/outline.html"));

        // Corrected, the next click runs the job.
        fill((root / "site/index.html").string(), (root / "out/outline.html").string());
        // The same job object is clicked again. If the refused job had left the scan marked as in
        // progress, this click would be ignored, as a second click during a crawl is.
        job.OnStartScanning();
        EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
        // The next case checks that no outline exists after its refused job, so the file written
        // here has to go.
        fs::remove(root / "out/outline.html");
    }
}

// An item that is absent from the window is handled differently from one that is empty: no box,
// just a silent end. The status text item is required as well, although it holds no input.
TEST_F(ScanJobTest, MissingItemsEndTheJobSilently) {
    for (int missing :
         {item::SiteUrl, item::OutlineFile, item::PageImage, item::FolderImage, item::StatusText}) {
        FakePageWindow fresh;
        page = fresh;
        fill((root / "site/index.html").string(), (root / "out/outline.html").string());
        page.removeItem(missing);
        CArbormapPropPage job(page, pump, dde, control);
        job.OnStartScanning();
        EXPECT_EQ(job.lastResult(), ScanJobResult::EndedWithoutCrawl) << missing;
        EXPECT_TRUE(page.boxes().empty());
        EXPECT_TRUE(page.statusTexts().empty());
        EXPECT_FALSE(scanInProgress());
        // The job ended before it made a scanner, so there are no documents to keep.
        EXPECT_EQ(job.lastScanner(), nullptr);
    }
}

TEST_F(ScanJobTest, EmptySiteScopeEndsSilently) {
    // The page name is cut off to get the site scope, and from "/index.htm" nothing is left. With
    // no scope to crawl, the job ends before it looks for the status text item.
    page.setText(item::SiteUrl, "/index.htm");
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::EndedWithoutCrawl);
    EXPECT_TRUE(page.boxes().empty());
    EXPECT_EQ(count("hasItem 213"), 0u);
}

TEST_F(ScanJobTest, StopDuringTheCrawl) {
    CArbormapPropPage job(page, pump, dde, control);
    // Posted before the start, this runs when the crawl pumps its messages, so the stop arrives in
    // mid-crawl on the same thread.
    pump.post([&] { job.OnStopScanning(); });
    job.OnStartScanning();
    // There is no separate result for a stop. It ends as Failed, and the "SCAN CANCELLED." line
    // before the last one is what tells it apart here.
    EXPECT_EQ(job.lastResult(), ScanJobResult::Failed);
    const auto& status = page.statusTexts();
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[status.size() - 2], "SCAN CANCELLED.");
    EXPECT_EQ(status.back(), "Scan Failed.");
    EXPECT_FALSE(fs::exists(root / "out/outline.html"));
    EXPECT_EQ(page.text(item::RelPath), "old link");
    EXPECT_FALSE(scanInProgress());
    // A stop pressed between crawls does not affect the next one.
    job.OnStopScanning();
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
}

TEST_F(ScanJobTest, SecondClickDuringACrawlDoesNothing) {
    CArbormapPropPage job(page, pump, dde, control);
    size_t boxesDuringClick = 0;
    pump.post([&] {
        size_t callsBefore = page.calls().size();
        job.OnStartScanning();
        // The nested click must return before it reads a single field, so the call log may not
        // grow at all.
        EXPECT_EQ(page.calls().size(), callsBefore);
        boxesDuringClick = page.boxes().size();
    });
    job.OnStartScanning();
    // Makes sure the posted click really ran; otherwise the checks inside it would never have been
    // made.
    EXPECT_EQ(pump.dispatched(), 1);
    EXPECT_EQ(boxesDuringClick, 0u);
    EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
    EXPECT_EQ(count("hasItem 202"), 1u);
}

TEST_F(ScanJobTest, OutlineFileThatCannotBeOpenedIsReported) {
    // The parent directory does not exist, so opening fails with ENOENT. Trying this before the
    // crawl spares the user a long scan whose result could not be stored.
    std::string outline = (root / "missing/outline.html").string();
    page.setText(item::OutlineFile, outline);
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::OutlineNotWritten);
    // Said before the crawl, not after it.
    EXPECT_TRUE(page.statusTexts().empty());
    ASSERT_EQ(page.boxes().size(), 1u);
    EXPECT_EQ(page.boxes()[0].text,
              "Could not write the outline file " + outline + ": " + errnoText(ENOENT));
    EXPECT_EQ(page.boxes()[0].caption, std::optional<std::string>("Error"));
    EXPECT_EQ(page.text(item::RelPath), "old link");
    // The job reports the missing directory and does not create it.
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(ScanJobTest, CrawlThatReadNothingFailsAndSaysWhy) {
    struct Case {
        std::string site;
        std::string reason;
    };
    const Case cases[] = {
        {"ftp://ftp.example.org/pub/", "URL references unsupported protocol 'ftp'"},
        {(root / "nosuch/").string(), "Directory does not exist"},
        // A page is the start itself: one that is not there fails as a 404 would.
        {(root / "nosuch.html").string(), "File does not exist"},
    };
    for (const auto& c : cases) {
        // Written again for each case: an outline from an earlier job has to survive a crawl that
        // read nothing.
        writeFile(root / "out/outline.html", "old outline");
        page.setText(item::SiteUrl, c.site);
        CArbormapPropPage job(page, pump, dde, control);
        // The window is kept across the cases and its boxes pile up, so the check is for one more
        // box and not for exactly one.
        size_t boxesBefore = page.boxes().size();
        job.OnStartScanning();
        EXPECT_EQ(job.lastResult(), ScanJobResult::Failed) << c.site;
        EXPECT_EQ(page.statusTexts().back(), "Scan Failed.");
        ASSERT_EQ(page.boxes().size(), boxesBefore + 1) << c.site;
        const std::string& box = page.boxes().back().text;
        EXPECT_EQ(box.rfind("Nothing was read from ", 0), 0u) << box;
        EXPECT_NE(box.find(c.reason), std::string::npos) << box;
        EXPECT_EQ(readFile(root / "out/outline.html"), "old outline");
    }
}

TEST_F(ScanJobTest, ThePagesFailureReasonIsToldOnceWhereItStaysInSight) {
    const std::string start = "file://" + (root / "nosuch.html").string();
    const std::string reason = "File does not exist";
    struct Case {
        bool statusLinesStay, failuresListed;
        std::string box;
    };
    const Case cases[] = {
        {false, false, "Nothing was read from " + start + ": " + reason},
        {true, false, "Nothing was read from " + start + "."},
        {false, true, "Nothing was read from " + start + "."},
    };
    for (const Case& c : cases) {
        page.setText(item::SiteUrl, (root / "nosuch.html").string());
        CArbormapPropPage::Options options;
        options.statusLinesStay = c.statusLinesStay;
        options.failuresListed = c.failuresListed;
        CArbormapPropPage job(page, pump, dde, control, options);
        job.OnStartScanning();
        EXPECT_EQ(job.lastResult(), ScanJobResult::Failed);
        ASSERT_FALSE(page.boxes().empty());
        EXPECT_EQ(page.boxes().back().text, c.box);
        // The status line told it already.
        EXPECT_NE(std::find(page.statusTexts().begin(), page.statusTexts().end(),
                            "CONNECT FAILED to " + start + "\n" + reason),
                  page.statusTexts().end());
    }
    // A reason no status line told stays in the box: the start outside the site.
    page.setText(item::SiteUrl, "ftp://ftp.example.org/pub/");
    // Both options are on, which would shorten the box for a page that failed to load. An
    // unsupported protocol is refused without a status line, so leaving the reason out would hide
    // it completely.
    CArbormapPropPage::Options options;
    options.statusLinesStay = true;
    options.failuresListed = true;
    CArbormapPropPage job(page, pump, dde, control, options);
    job.OnStartScanning();
    EXPECT_EQ(page.boxes().back().text,
              "Nothing was read from ftp://ftp.example.org/pub/: URL references unsupported "
              "protocol 'ftp'");
}

TEST_F(ScanJobTest, WithoutAHostAnswerBothFinalStepsWarn) {
    // No answer stands for a host that cannot say where its document is, so no relative link can
    // be worked out.
    dde.answer.reset();
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::Done);
    // The icons are linked from the outline file; only the two final steps
    // need the host.
    ASSERT_EQ(page.boxes().size(), 2u);
    EXPECT_TRUE(page.boxes()[0].applicationModal);
    EXPECT_TRUE(page.boxes()[1].applicationModal);
    // Without the host's path the link falls back to the absolute file URL, and the job still
    // counts as Done.
    EXPECT_EQ(page.text(item::RelPath), "file://" + (root / "out/outline.html").string());
    EXPECT_TRUE(fs::exists(root / "out/outline.html"));
    // Each of the two final steps asks the host for itself, which is why there are two requests
    // and two warnings.
    EXPECT_EQ(dde.requests.size(), 2u);
}

TEST_F(ScanJobTest, FailedCrawlWritesNothing) {
    // No outline exists beforehand, so this also shows that checking the outline file before the
    // crawl leaves no empty file behind.
    page.setText(item::SiteUrl, (root / "nothing-here/index.html").string());
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    EXPECT_EQ(job.lastResult(), ScanJobResult::Failed);
    EXPECT_EQ(page.statusTexts().back(), "Scan Failed.");
    EXPECT_FALSE(fs::exists(root / "out/outline.html"));
    EXPECT_EQ(page.text(item::RelPath), "old link");
}

TEST(SiteTarget, SiteTexts) {
    struct Case {
        PathSyntax syntax;
        const char* text;
        const char* startUrl;
        const char* siteScope;
    };
    // A drive path gives the same result under both syntaxes, and the page name is cut from its
    // start URL too. A path such as /home/u/site becomes a file URL under Posix only, and there
    // the start keeps its page name.
    const PathSyntax W = PathSyntax::Windows, P = PathSyntax::Posix;
    const Case cases[] = {
        {W, "http://www.site.com", "http://www.site.com", "www.site.com"},
        {W, "http://www.site.com/", "http://www.site.com/", "www.site.com/"},
        {W, "http://www.site.com/docs/index.html", "http://www.site.com/docs/index.html",
         "www.site.com/docs"},
        {W, "http://www.site.com/docs/PAGE.HTM", "http://www.site.com/docs/PAGE.HTM",
         "www.site.com/docs"},
        {W, "http://www.site.com:8080/docs/a.html", "http://www.site.com:8080/docs/a.html",
         "http://www.site.com:8080/docs"},
        {W, "c:\\site\\index.html", "file:///c|/site", "c|/site"},
        {W, "c:\\site", "file:///c|/site", "c|/site"},
        {W, "/index.htm", "/index.htm", ""},
        {W, "/home/u/site", "/home/u/site", "/home/u/site"},
        {W, "xhtml", "xhtml", "xhtml"},
        {P, "/home/u/site/index.html", "file:///home/u/site/index.html", "/home/u/site"},
        {P, "/home/u/site/Page.HTM", "file:///home/u/site/Page.HTM", "/home/u/site"},
        {P, "/home/u/site/", "file:///home/u/site/", "/home/u/site/"},
        {P, "/home/u/site", "file:///home/u/site", "/home/u/site"},
        {P, "c:\\site\\index.html", "file:///c|/site", "c|/site"},
        {P, "http://www.site.com/a/b.html", "http://www.site.com/a/b.html", "www.site.com/a"},
    };
    for (const auto& c : cases) {
        SiteTarget target = computeSiteTarget(c.text, c.syntax);
        EXPECT_EQ(target.startUrl, c.startUrl) << c.text;
        EXPECT_EQ(target.siteScope, c.siteScope) << c.text;
    }
}

TEST_F(ScanJobTest, PageExchangeWithTheControl) {
    control.SetSiteURL("http://a/");
    control.SetPageImage("p.gif");
    control.SetFolderImage("f.gif");
    control.SetOutlineFileName("o.html");
    control.SetRelPath("r.html");
    // Cleared so that the flag checked after ApplyToControl does not simply come from the setters
    // above.
    control.SetModifiedFlag(false);
    CArbormapPropPage job(page, pump, dde, control);
    job.LoadFromControl();
    EXPECT_EQ(page.text(item::SiteUrl), "http://a/");
    EXPECT_EQ(page.text(item::RelPath), "r.html");
    page.setText(item::FolderImage, "g.gif");
    job.ApplyToControl();
    EXPECT_EQ(control.GetFolderImage(), "g.gif");
    EXPECT_TRUE(control.IsModified());

    // The style and the sitemap file travel the same way.
    control.SetOutlineStyle("tree");
    control.SetSitemapFile("/out/sitemap.xml");
    job.LoadFromControl();
    EXPECT_EQ(page.text(item::OutlineStyle), "tree");
    EXPECT_EQ(page.text(item::SitemapFile), "/out/sitemap.xml");
    page.setText(item::OutlineStyle, "classic");
    // An empty text is a value of its own: applying it must clear the stored sitemap path, not
    // leave the old one.
    page.setText(item::SitemapFile, "");
    job.ApplyToControl();
    EXPECT_EQ(control.GetOutlineStyle(), "classic");
    EXPECT_EQ(control.GetSitemapFile(), "");
}

TEST_F(ScanJobTest, TreeStyleWritesTheTreePage) {
    // Replaces the start page with one that has a title. The title contains &amp;, so the outline
    // must show it escaped exactly once.
    writeFile(root / "site/index.html",
              "<html><head><title>Home &amp; garden</title></head><body><a href=\"a.html\">a</a> "
              "<a href=\"sub/index.html\">sub</a></body></html>");
    page.setText(item::OutlineStyle, "tree");
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    ASSERT_EQ(job.lastResult(), ScanJobResult::Done);
    std::string outline = readFile(root / "out/outline.html");
    EXPECT_EQ(outline.rfind("<!DOCTYPE html>\n", 0), 0u) << outline;
    // The page named is the start, as over http.
    EXPECT_NE(outline.find("<h1>Site outline: file://" + root.string() +
                           "/site/index.html <small>4 pages</small></h1>"),
              std::string::npos)
        << outline;
    // A page with pages below it becomes a summary with the folder icon, and its link text is the
    // title. b.html has no title and nothing below it, so it is a plain list item that shows its
    // path.
    EXPECT_NE(
        outline.find(
            "<summary><img src=\"../icons/folder.gif\" alt=\"\" loading=lazy><a href=\"file://" +
            root.string() + "/site/index.html\" title=\"" + root.string() +
            "/site/index.html\">Home &amp; garden</a></summary>"),
        std::string::npos)
        << outline;
    EXPECT_NE(outline.find(root.string() + "/site/sub/b.html</a></li>"), std::string::npos);
    EXPECT_EQ(page.text(item::RelPath), "../out/outline.html");
}

TEST_F(ScanJobTest, SitemapNeedsAWebSite) {
    page.setText(item::SitemapFile, (root / "out/sitemap.xml").string());
    CArbormapPropPage job(page, pump, dde, control);
    job.OnStartScanning();
    // The site is a local file, so the job is refused before the crawl: no scanner is made and no
    // outline written, although the outline fields are in order.
    EXPECT_EQ(job.lastResult(), ScanJobResult::ValidationError);
    ASSERT_EQ(page.boxes().size(), 1u);
    EXPECT_EQ(page.boxes()[0].text, "A sitemap lists the pages of an http or https site; " +
                                        (root / "site/index.html").string() + " is not one.");
    EXPECT_EQ(page.boxes()[0].caption, std::optional<std::string>("Error"));
    EXPECT_EQ(job.lastScanner(), nullptr);
    EXPECT_FALSE(fs::exists(root / "out/outline.html"));
    EXPECT_FALSE(scanInProgress());
}

TEST_F(ScanJobTest, BrowseButtons) {
    platform::FakeFileDialog dialog;
    // The answers are given out one per dialog, in order; no value means that the user cancelled.
    dialog.answers = {std::string("/x/site.html"), std::nullopt, std::string("/x/p.png")};
    CArbormapPropPage job(page, pump, dde, control);
    job.OnBrowseSiteUrl();  // no dialog yet: nothing
    job.setFileDialog(&dialog);
    job.OnBrowseSiteUrl();
    job.OnBrowseOutlineFile();  // cancelled
    job.OnBrowsePageImage();
    EXPECT_EQ(page.text(item::SiteUrl), "/x/site.html");
    // Cancelling keeps what the field held before.
    EXPECT_EQ(page.text(item::OutlineFile), (root / "out/outline.html").string());
    EXPECT_EQ(page.text(item::PageImage), "/x/p.png");
    // The call made before a dialog was set asked for nothing, and the cancelled one still counts,
    // so the image request is at index 2.
    ASSERT_EQ(dialog.requests.size(), 3u);
    EXPECT_EQ(dialog.requests[0].defaultExtension, "htm");
    // The filter lists pairs of label and pattern divided by bars and ends with two bars, the form
    // MFC file dialogs take.
    EXPECT_EQ(dialog.requests[0].filter,
              "HTML files (*.htm, *.html)|*.htm;*.html|All files (*.*)|*.*||");
    EXPECT_EQ(dialog.requests[2].defaultExtension, "gif");
    EXPECT_EQ(dialog.requests[2].filter,
              "Image files (*.gif, *.jpg, *.png)|*.gif;*.jpg;*.png|All files (*.*)|*.*||");
    EXPECT_EQ(dialog.requests[0].flags, platform::OFN_HIDEREADONLY | platform::OFN_OVERWRITEPROMPT);
}

}  // namespace
