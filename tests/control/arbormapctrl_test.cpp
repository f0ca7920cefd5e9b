/*
 * Drives the control through its setters, its dispatch ids, its saved text form and its designer
 * interface, and checks that all of them see the same values. Persistence is tested as a round
 * trip through real files in a folder of the test's own, then with cut or foreign text, where a
 * load must either succeed with defaults or leave the control untouched. The remaining tests use
 * callbacks and in-memory streams to count what the control does, such as opening its properties
 * once or writing its anchor in a single call.
 */
#include "control/arbormapctrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com.h"

namespace {

using namespace platform;

// The process id and the test name keep parallel runs apart, and what an earlier run left is
// deleted first. It must be called from inside a running test, since current_test_info() is null
// elsewhere.
std::filesystem::path tempDir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("arbormap-ctrl-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The relative path serves as both the target and the text of the link; without one the anchor is
// still written, with both empty.
TEST(ArbormapCtrl, RuntimeTextIsTheAnchor) {
    CArbormapCtrl control;
    EXPECT_EQ(control.GetRuntimeText(), "<a href=\"\"></a>");
    control.SetRelPath("out/outline.html");
    EXPECT_EQ(control.GetRuntimeText(), "<a href=\"out/outline.html\">out/outline.html</a>");
}

TEST(ArbormapCtrl, EverySetterMarksModified) {
    using Setter = void (CArbormapCtrl::*)(std::string_view);
    // Each setter gets a fresh control, so a flag raised by one cannot hide another that fails to
    // raise it.
    for (Setter set :
         {&CArbormapCtrl::SetSiteURL, &CArbormapCtrl::SetPageImage, &CArbormapCtrl::SetFolderImage,
          &CArbormapCtrl::SetOutlineFileName, &CArbormapCtrl::SetRelPath}) {
        CArbormapCtrl control;
        EXPECT_FALSE(control.IsModified());
        (control.*set)("x");
        EXPECT_TRUE(control.IsModified());
    }
    // The same rule through dispatch: ids 1 to 5 must each store a value, read it back and mark
    // the control modified.
    for (DISPID id = 1; id <= 5; ++id) {
        CArbormapCtrl control;
        EXPECT_EQ(control.PutProperty(id, "v"), S_OK);
        EXPECT_TRUE(control.IsModified());
        std::string value;
        EXPECT_EQ(control.GetProperty(id, &value), S_OK);
        EXPECT_EQ(value, "v");
    }
}

TEST(ArbormapCtrl, DispatchByName) {
    CArbormapCtrl control;
    DISPID id = 0;
    EXPECT_EQ(control.GetIDOfName("folderImage", &id), S_OK);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(control.GetIDOfName("AboutBox", &id), S_OK);
    EXPECT_EQ(id, -552);
    EXPECT_EQ(control.GetIDOfName("nothing", &id), DISP_E_UNKNOWNNAME);
    // 6 is the first id past the five properties, so the put is refused.
    EXPECT_EQ(control.PutProperty(6, "v"), DISP_E_MEMBERNOTFOUND);
    // The method has no visible result of its own, so the callback counts that it ran exactly
    // once.
    int shown = 0;
    control.onAboutBox = [&] { ++shown; };
    EXPECT_EQ(control.InvokeMethod(-552), S_OK);
    EXPECT_EQ(shown, 1);
}

TEST(ArbormapCtrl, PersistenceKeepsFourPropertiesAndNotRelPath) {
    auto dir = tempDir();
    std::string file = (dir / "control.pst").string();
    CArbormapCtrl saved;
    saved.SetSiteURL("http://www.site.com/");
    // Spaces, braces and a backslash would break the brace-delimited format if they were written
    // without quoting.
    saved.SetPageImage("/icons/page gif {1}.gif");
    saved.SetFolderImage("/icons/folder\\.gif");
    saved.SetOutlineFileName("/out/outline.html");
    saved.SetRelPath("../out/outline.html");
    ASSERT_TRUE(saved.SaveToFile(file));

    CArbormapCtrl loaded;
    // Gives the new control a relative path, so the empty value after loading shows that the load
    // clears it and does not merely skip it.
    loaded.SetRelPath("stale");
    ASSERT_TRUE(loaded.LoadFromFile(file));
    EXPECT_EQ(loaded.GetSiteURL(), "http://www.site.com/");
    EXPECT_EQ(loaded.GetPageImage(), "/icons/page gif {1}.gif");
    EXPECT_EQ(loaded.GetFolderImage(), "/icons/folder\\.gif");
    EXPECT_EQ(loaded.GetOutlineFileName(), "/out/outline.html");
    EXPECT_EQ(loaded.GetRelPath(), "");
    // SetRelPath had raised the flag; a successful load lowers it, as the control now equals its
    // file.
    EXPECT_FALSE(loaded.IsModified());
    std::filesystem::remove_all(dir);
}

TEST(ArbormapCtrl, BadPersistenceFilesChangeNothing) {
    auto dir = tempDir();
    CArbormapCtrl good;
    good.SetSiteURL("http://a/");
    good.SetPageImage("p");
    good.SetFolderImage("f");
    good.SetOutlineFileName("o");
    std::string file = (dir / "good.pst").string();
    ASSERT_TRUE(good.SaveToFile(file));
    std::string whole;
    {
        // The block closes the stream before the file's text is used.
        std::ifstream in(file, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The good text ends in "{o} \n". Cutting at the last '{' leaves three values, and cutting at
    // the last '}' leaves an open "{o"; both must fail because the first four values are
    // compulsory.
    const std::string contents[] = {
        "", "not a stream", whole.substr(0, whole.rfind('{')),  // the last value missing
        whole.substr(0, whole.rfind('}')),                      // the last value cut short
    };
    for (const auto& text : contents) {
        std::string bad = (dir / "bad.pst").string();
        std::ofstream(bad, std::ios::binary) << text;
        CArbormapCtrl control;
        // In the cut files a complete site URL comes before the break, so "kept" surviving shows
        // that nothing is applied until all four values have been read.
        control.SetSiteURL("kept");
        EXPECT_FALSE(control.LoadFromFile(bad)) << text;
        EXPECT_EQ(control.GetSiteURL(), "kept");
        EXPECT_EQ(control.GetOutlineFileName(), "");
    }
    CArbormapCtrl control;
    EXPECT_FALSE(control.LoadFromFile((dir / "missing.pst").string()));
    // Saving does not create missing folders; it fails.
    EXPECT_FALSE(control.SaveToFile((dir / "no" / "such" / "dir.pst").string()));
    std::filesystem::remove_all(dir);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The style and the sitemap file follow the four original values, only when
// set; a file of the original form, or one whose later values are cut short,
// loads its four values and leaves the later two empty.
TEST(ArbormapCtrl, StyleAndSitemapFollowTheFourValues) {
    auto dir = tempDir();
    std::string file = (dir / "control.pst").string();
    CArbormapCtrl original;
    original.SetSiteURL("http://a/");
    original.SetPageImage("p");
    original.SetFolderImage("f");
    original.SetOutlineFileName("o");
    ASSERT_TRUE(original.SaveToFile(file));
    const std::string fourValues = readAll(file);
    EXPECT_EQ(fourValues, "KXPStream 1 {http://a/} {p} {f} {o} \n");
    // "classic" counts as the default style, so the saved bytes are the same as with no style set.
    CArbormapCtrl classic = original;
    classic.SetOutlineStyle("classic");
    ASSERT_TRUE(classic.SaveToFile(file));
    EXPECT_EQ(readAll(file), fourValues);

    CArbormapCtrl extended = original;
    extended.SetOutlineStyle("tree");
    extended.SetSitemapFile("/out/site map.xml");
    ASSERT_TRUE(extended.SaveToFile(file));
    const std::string sixValues = readAll(file);
    // Each value is followed by one space, and the braces let the space in "site map.xml" stay
    // inside its value.
    EXPECT_EQ(sixValues, "KXPStream 1 {http://a/} {p} {f} {o} {tree} {/out/site map.xml} \n");

    struct Case {
        std::string text;
        const char* style;
        const char* sitemap;
    };
    // Each text is complete in its first four values, so each load succeeds. The last case ends in
    // "{tr": the style is unterminated and comes back empty, and so does the sitemap after it.
    const Case cases[] = {
        {fourValues, "", ""},
        {sixValues, "tree", "/out/site map.xml"},
        {"KXPStream 1 {http://a/} {p} {f} {o} {tree} \n", "tree", ""},
        {sixValues.substr(0, sixValues.rfind('}')), "tree", ""},   // sitemap cut short
        {sixValues.substr(0, sixValues.find("{tr") + 3), "", ""},  // style cut short
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        CArbormapCtrl loaded;
        // Stale values show that a load resets what the file does not hold.
        loaded.SetOutlineStyle("stale");
        loaded.SetSitemapFile("stale");
        ASSERT_TRUE(loaded.LoadFromFile(file)) << c.text;
        EXPECT_EQ(loaded.GetOutlineFileName(), "o") << c.text;
        EXPECT_EQ(loaded.GetOutlineStyle(), c.style) << c.text;
        EXPECT_EQ(loaded.GetSitemapFile(), c.sitemap) << c.text;
        EXPECT_FALSE(loaded.IsModified());
    }
    std::filesystem::remove_all(dir);
}

// The second OnDraw must find the properties already shown and leave the callback alone, so one
// rectangle is recorded.
TEST(ArbormapCtrl, FirstDrawOpensThePropertiesOnce) {
    CArbormapCtrl control;
    std::vector<CArbormapCtrl::Rect> opened;
    control.onProperties = [&](const CArbormapCtrl::Rect& r) { opened.push_back(r); };
    EXPECT_FALSE(control.PropertiesShown());
    control.OnDraw();
    control.OnDraw();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].left, 1);
    EXPECT_EQ(opened[0].top, 1);
    EXPECT_EQ(opened[0].right, 10);
    EXPECT_EQ(opened[0].bottom, 10);
    EXPECT_TRUE(control.PropertiesShown());
}

TEST(ArbormapCtrl, ActiveDesignerResults) {
    CArbormapCtrl control;
    IActiveDesigner& designer = control;

    // Starts from a non-null id so that its clearing can be seen. S_FALSE is a success code, so
    // the null id is what tells a caller there is no runtime class.
    CLSID clsid = guidFromString("{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(designer.GetRuntimeClassID(&clsid), S_FALSE);
    EXPECT_TRUE(clsid.isNull());

    EXPECT_EQ(designer.GetRuntimeMiscStatusFlags(nullptr), E_INVALIDARG);
    // 77 shows that the output is zeroed even though the call reports an error.
    uint32_t flags = 77;
    EXPECT_EQ(designer.GetRuntimeMiscStatusFlags(&flags), E_UNEXPECTED);
    EXPECT_EQ(flags, 0u);

    EXPECT_EQ(designer.QueryPersistenceInterface(IID_IPersistTextStream), S_OK);
    EXPECT_EQ(designer.QueryPersistenceInterface(IID_IStream), S_FALSE);

    EXPECT_EQ(designer.GetExtensibilityObject(nullptr), E_INVALIDARG);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(designer.GetExtensibilityObject(&dispatch), S_OK);
    ASSERT_NE(dispatch, nullptr);
    // Set after the dispatch pointer was fetched: the pointer reaches the live control, not a
    // snapshot of its values.
    control.SetSiteURL("http://a/");
    std::string value;
    EXPECT_EQ(dispatch->GetProperty(CArbormapCtrl::dispidSiteURL, &value), S_OK);
    EXPECT_EQ(value, "http://a/");

    void* designerPointer = nullptr;
    EXPECT_EQ(control.QueryInterface(IID_IActiveDesigner, &designerPointer), S_OK);
    // With several bases the interface pointer can differ from the control's own address, so the
    // comparison is with the converted base pointer.
    EXPECT_EQ(designerPointer, static_cast<IActiveDesigner*>(&control));
    EXPECT_EQ(control.QueryInterface(IID_IStream, &designerPointer), E_NOINTERFACE);
}

TEST(ArbormapCtrl, SaveRuntimeStateWritesTheAnchorAsUtf16) {
    CArbormapCtrl control;
    control.SetRelPath("a\xC3\xA9.html");  // "aé.html"
    MemoryStream stream;
    EXPECT_EQ(control.SaveRuntimeState(IID_IPersistTextStream, IID_IStream, &stream), S_OK);
    std::u16string text = u"<a href=\"a\u00e9.html\">a\u00e9.html</a>";
    std::vector<uint8_t> expected;
    // Low byte first, then a two-byte terminator: the anchor's 29 units become 58 bytes, and 60
    // with the zero unit.
    for (char16_t unit : text) {
        expected.push_back(static_cast<uint8_t>(unit & 0xFF));
        expected.push_back(static_cast<uint8_t>(unit >> 8));
    }
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(stream.bytes(), expected);
    // Text and terminator must go out in one write.
    EXPECT_EQ(stream.writeCalls(), 1);

    MemoryStream other;
    // A wrong persistence interface and a wrong medium are each refused before a byte is written,
    // as the count of zero shows.
    EXPECT_EQ(control.SaveRuntimeState(IID_IStream, IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(control.SaveRuntimeState(IID_IPersistTextStream, IID_IDispatch, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other.writeCalls(), 0);

    MemoryStream failing;
    // The stream's own error code comes back unchanged.
    failing.failWritesWith(STG_E_WRITEFAULT);
    EXPECT_EQ(control.SaveRuntimeState(IID_IPersistTextStream, IID_IStream, &failing),
              STG_E_WRITEFAULT);
}

TEST(ArbormapCtrl, Utf16Conversion) {
    EXPECT_EQ(toUtf16("abc"), u"abc");
    // One character of four UTF-8 bytes becomes a surrogate pair, two UTF-16 units.
    EXPECT_EQ(toUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // The literal is split because b is a hex digit and would be read as part of the \xFF escape.
    // The bad byte becomes one replacement character and the text after it is kept.
    EXPECT_EQ(toUtf16("a\xFF"
                      "b"),
              u"a\uFFFDb");
    // A lead byte with nothing after it gives one replacement character.
    EXPECT_EQ(toUtf16("\xC3"), u"\uFFFD");
    EXPECT_EQ(toUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}

}  // namespace
