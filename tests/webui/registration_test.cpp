// Self-registration against a registry file in a temporary folder.
#include "control/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "support/workdirs.h"
#include "support/settings.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Runs registration and unregistration against a registry kept in an ini file and checks what ends
// up in it, mostly by loading the file into a second Registry. The fixture gives each test an
// empty folder and the path of a registry file that does not exist until something writes it.
// Failures come either from paths that cannot be written or from failCommitsAfter, which lets a
// chosen number of commits through and makes the later ones fail. The key constants are shared
// between tests, so an id changed in one has to change in the others that embed it.
const char kModule[] = "/opt/arbormap/bin/arbormap";
const char kCtrl[] = "HKEY_CLASSES_ROOT\\CLSID\\{EFEC42B9-A149-4C85-A42B-D7D8503BEF63}";
const char kPage[] = "HKEY_CLASSES_ROOT\\CLSID\\{B7AC1B03-9FFA-49AB-BC0B-9D4D017FCDEC}";
const char kTypeLib[] = "HKEY_CLASSES_ROOT\\TypeLib\\{4C251069-E08B-4B51-9449-CC8338120665}";
const char kCategory[] =
    "HKEY_CLASSES_ROOT\\Component Categories\\{73CEF3DD-AE85-11CF-A406-00AA00C00940}";
// Built from the class id in kCtrl and the category id in kCategory. The presence of such a key
// below a class is what makes listControlsInCategory return that class.
const char kImplemented[] =
    "HKEY_CLASSES_ROOT\\CLSID\\{EFEC42B9-A149-4C85-A42B-D7D8503BEF63}"
    "\\Implemented Categories\\{73CEF3DD-AE85-11CF-A406-00AA00C00940}";

class RegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the test name does
        // the same for tests within one process.
        dir = fs::temp_directory_path() /
              ("arbormap-reg-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed before TearDown can leave a folder of the same name, and its old
        // registry file would then be loaded as this test's starting state.
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "registry.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads the file into a new Registry, so the assertions see what was committed and not what
    // the writing object still holds in memory. It uses EXPECT_TRUE because the ASSERT macros
    // return without a value and cannot be used in a function that returns one.
    Registry reloaded() {
        Registry registry(file);
        EXPECT_TRUE(registry.load());
        return registry;
    }

    fs::path dir;
    std::string file;
};

TEST_F(RegistrationTest, RegisterWritesClassesTypeLibraryAndCategory) {
    Registry registry(file);
    ASSERT_EQ(RegisterServer(registry, kModule), S_OK);
    Registry r = reloaded();

    struct Value {
        std::string key;
        const char* name;
        std::string value;
    };
    const std::string ctrl = kCtrl, page = kPage, lib = kTypeLib;
    const Value expected[] = {
        {ctrl, "@", "Arbormap Control"},
        {ctrl + "\\ProgID", "@", "ARBORMAP.ArbormapCtrl.1"},
        {ctrl + "\\InprocServer32", "@", kModule},
        {ctrl + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {ctrl + "\\MiscStatus\\1", "@", "131473"},
        {ctrl + "\\ToolboxBitmap32", "@", std::string(kModule) + ", 1"},
        {ctrl + "\\TypeLib", "@", "{4C251069-E08B-4B51-9449-CC8338120665}"},
        {ctrl + "\\Version", "@", "1.0"},
        {"HKEY_CLASSES_ROOT\\ARBORMAP.ArbormapCtrl.1", "@", "Arbormap Control"},
        {"HKEY_CLASSES_ROOT\\ARBORMAP.ArbormapCtrl.1\\CLSID", "@",
         "{EFEC42B9-A149-4C85-A42B-D7D8503BEF63}"},
        {page, "@", "Arbormap Property Page"},
        {page + "\\InprocServer32", "@", kModule},
        {lib + "\\1.0", "@", "Arbormap ActiveX Control module"},
        {lib + "\\1.0", "Library", "ARBORMAPLib"},
        {lib + "\\1.0", "HelpFile", "Arbormap.hlp"},
        {lib + "\\1.0", "Locale", "1033"},
        {"HKEY_CLASSES_ROOT\\Interface\\{FAA9B9FA-905E-4F46-925A-9837B0E8EB1E}", "@", "_DArbormap"},
        {"HKEY_CLASSES_ROOT\\Interface\\{83706ABE-CAC5-47F4-9FE6-9837D9E244A7}", "@",
         "_DArbormapEvents"},
        {kCategory, "409", "Web Design-time Control"},
    };
    for (const Value& v : expected)
        EXPECT_EQ(r.getValue(v.key, v.name).value_or("<none>"), v.value) << v.key << " " << v.name;
    EXPECT_TRUE(r.keyExists(ctrl + "\\Control"));
    EXPECT_TRUE(r.keyExists(kImplemented));
    // Only the control belongs to the category; the property page is registered as a class without
    // a category marker.
    EXPECT_FALSE(r.keyExists(page + "\\Implemented Categories"));

    // The file is a profile file: the settings reader finds the same values.
    std::string progId;
    readProfileString(file, std::string(kCtrl) + "\\ProgID", "@", "", progId);
    EXPECT_EQ(progId, "ARBORMAP.ArbormapCtrl.1");

    std::vector<RegisteredControl> listed = listControlsInCategory(r, CATID_WebDesigntimeControl);
    // Fatal on a mismatch, because the lines below index the first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].clsid, CLSID_ArbormapCtrl);
    EXPECT_EQ(listed[0].typeName, "Arbormap Control");
    EXPECT_EQ(listed[0].progID, "ARBORMAP.ArbormapCtrl.1");
    EXPECT_TRUE(isControlRegistered(r));
}

TEST_F(RegistrationTest, UnregisterRemovesTheClassesButKeepsTheCategoryAndOtherKeys) {
    {
        // The inner block closes the stream, so the text is on disk before the Registry below
        // reads the file.
        std::ofstream other(file);
        other << "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}]\n"
                 "@=Another Control\n"
                 "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}"
                 "\\Implemented Categories\\{73CEF3DD-AE85-11CF-A406-00AA00C00940}]\n";
    }
    Registry registry(file);
    ASSERT_EQ(RegisterServer(registry, kModule), S_OK);
    EXPECT_EQ(listControlsInCategory(reloaded(), CATID_WebDesigntimeControl).size(), 2u);

    // Starts from the file alone, so unregistering cannot lean on anything the registering object
    // remembers.
    Registry again(file);
    ASSERT_EQ(UnregisterServer(again), S_OK);
    Registry r = reloaded();
    EXPECT_FALSE(r.keyExists(kCtrl));
    EXPECT_FALSE(r.keyExists(kPage));
    EXPECT_FALSE(r.keyExists("HKEY_CLASSES_ROOT\\ARBORMAP.ArbormapCtrl.1"));
    EXPECT_FALSE(r.keyExists(std::string(kTypeLib) + "\\1.0"));
    EXPECT_FALSE(
        r.keyExists("HKEY_CLASSES_ROOT\\Interface\\{FAA9B9FA-905E-4F46-925A-9837B0E8EB1E}"));
    // The category is shared with other controls, here the one written by hand above, so its
    // description has to outlive this control.
    EXPECT_EQ(r.getValue(kCategory, "409").value_or(""), "Web Design-time Control");
    EXPECT_FALSE(isControlRegistered(r));
    std::vector<RegisteredControl> left = listControlsInCategory(r, CATID_WebDesigntimeControl);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].typeName, "Another Control");

    // Registering twice, or unregistering what is not there, is harmless.
    Registry twice(file);
    EXPECT_EQ(UnregisterServer(twice), S_OK);
    EXPECT_EQ(RegisterServer(twice, kModule), S_OK);
    EXPECT_EQ(RegisterServer(twice, kModule), S_OK);
    // Still two: the other control and this one, which the second registration did not list again.
    EXPECT_EQ(listControlsInCategory(reloaded(), CATID_WebDesigntimeControl).size(), 2u);
}

TEST_F(RegistrationTest, AFileThatCannotBeWrittenFailsTheTypeLibraryStep) {
    // A folder where the file should be, and a path below a plain file: no
    // one can write either, not even root.
    fs::create_directories(dir / "taken.ini");
    std::ofstream(dir / "plain") << "x";
    // The first path is itself a folder; the second has a plain file as its parent. Both
    // directions report the type library code because that step commits first.
    for (const fs::path& path : {dir / "taken.ini", dir / "plain" / "registry.ini"}) {
        Registry registry(path.string());
        EXPECT_EQ(RegisterServer(registry, kModule), SELFREG_E_TYPELIB) << path;
        EXPECT_EQ(UnregisterServer(registry), SELFREG_E_TYPELIB) << path;
        EXPECT_EQ(hresultText(RegisterServer(registry, kModule)), "0x80040200");
    }
}

TEST_F(RegistrationTest, EachStepReportsItsOwnFailure) {
    struct Case {
        int commits;  // commits that succeed before the file becomes unwritable
        HRESULT reg;
    };
    // Step 1 is one commit, step 2 one more; the category's failure is ignored.
    for (const Case& c :
         {Case{0, SELFREG_E_TYPELIB}, Case{1, SELFREG_E_CLASS}, Case{2, S_OK}, Case{3, S_OK}}) {
        // Each registering case starts without a file, so entries committed by the previous case
        // cannot affect it.
        fs::remove(file);
        Registry registry(file);
        // With 1, the type library commit succeeds and the class commit fails, giving
        // SELFREG_E_CLASS. With 2, both succeed and only the category's commit fails, which still
        // gives S_OK.
        registry.failCommitsAfter(c.commits);
        EXPECT_EQ(RegisterServer(registry, kModule), c.reg) << c.commits;
    }
    for (const Case& c : {Case{0, SELFREG_E_TYPELIB}, Case{1, SELFREG_E_CLASS}, Case{2, S_OK}}) {
        // The previous case may have removed part of the entries, so each one first registers in
        // full. The commit limit belongs to a single Registry object, which is why this one is not
        // affected by it.
        Registry setUp(file);
        ASSERT_EQ(RegisterServer(setUp, kModule), S_OK);
        Registry registry(file);
        registry.failCommitsAfter(c.commits);
        EXPECT_EQ(UnregisterServer(registry), c.reg) << c.commits;
    }
    EXPECT_EQ(hresultText(SELFREG_E_CLASS), "0x80040201");
}

TEST_F(RegistrationTest, ResultsAreToldInWordsWithTheirCode) {
    struct Case {
        HRESULT hr;
        bool registering;
        const char* text;
    };
    const Case cases[] = {
        {S_OK, true, "The control is registered (0x00000000)"},
        {S_OK, false, "The control is unregistered (0x00000000)"},
        {SELFREG_E_TYPELIB, true,
         "Could not register the control: the registry file could not be read, or its type "
         "library entries not written (0x80040200)"},
        {SELFREG_E_CLASS, false,
         "Could not unregister the control: its class entries could not be written "
         "(0x80040201)"},
        {E_FAIL, true, "Could not register the control (0x80004005)"},
    };
    // A code that is neither of the two step failures, such as E_FAIL, gets the general sentence
    // and its number without a reason.
    for (const Case& c : cases) EXPECT_EQ(registrationResultText(c.hr, c.registering), c.text);
}

TEST_F(RegistrationTest, AFailedWriteLeavesTheOldFile) {
    Registry registry(file);
    ASSERT_EQ(RegisterServer(registry, kModule), S_OK);
    std::ifstream before(file);
    std::string old((std::istreambuf_iterator<char>(before)), {});
    Registry failing(file);
    // With a limit of 0 the very first commit fails, so the file must match its earlier content
    // byte for byte, neither truncated nor partly rewritten.
    failing.failCommitsAfter(0);
    EXPECT_EQ(UnregisterServer(failing), SELFREG_E_TYPELIB);
    std::ifstream after(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), old);
}

TEST_F(RegistrationTest, CategoryDescriptionIsCutAt127Characters) {
    Registry registry(file);
    // Loading succeeds although the file does not exist yet; a missing file counts as an empty
    // registry.
    ASSERT_TRUE(registry.load());
    std::string longText(130, 'd');
    longText += "\xC3\xA9";  // one more character, two bytes
    // The text has 131 characters in 132 bytes, and the first 127 are all the letter d, so both
    // the last three of them and the accented letter are dropped.
    EXPECT_EQ(RegisterCLSIDInCategory(registry, {CLSID_ArbormapCtrl}, CATID_WebDesigntimeControl,
                                      longText),
              S_OK);
    EXPECT_EQ(reloaded().getValue(kCategory, "409").value_or(""), std::string(127, 'd'));
    // Exactly at the limit, so nothing is cut. Creating the category again also replaces the
    // description stored before.
    std::string exact(127, 'e');
    EXPECT_EQ(CreateComponentCategory(registry, CATID_WebDesigntimeControl, exact), S_OK);
    EXPECT_EQ(reloaded().getValue(kCategory, "409").value_or(""), exact);
}

TEST_F(RegistrationTest, CategoryManagerIsCreatedOnlyForItsClassAndInterface) {
    Registry registry(file);
    std::unique_ptr<ICatRegister> manager;
    EXPECT_EQ(
        createCategoryManager(CLSID_StdComponentCategoriesMgr, IID_ICatRegister, registry, manager),
        S_OK);
    EXPECT_NE(manager, nullptr);
    // The manager still holds the object from the call above, so the null check after this shows
    // that a refused class clears the output too.
    EXPECT_EQ(createCategoryManager(CLSID_ArbormapCtrl, IID_ICatRegister, registry, manager),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(
        createCategoryManager(CLSID_StdComponentCategoriesMgr, IID_IStream, registry, manager),
        E_NOINTERFACE);
    // A failing manager write is the result of the category registration.
    registry.failCommitsAfter(0);
    // Called directly, the category step returns its write error, whereas RegisterServer ignores a
    // failure of the same step.
    EXPECT_EQ(RegisterCLSIDInCategory(registry, {CLSID_ArbormapCtrl}, CATID_WebDesigntimeControl,
                                      kWebDesigntimeControlDescription),
              REGDB_E_WRITEREGDB);
}

TEST_F(RegistrationTest, RegistryKeysAndValuesIgnoreLetterCase) {
    Registry registry(file);
    registry.setValue("HKEY_CLASSES_ROOT\\A\\B", "Name", "one");
    registry.setValue("hkey_classes_root\\a\\b", "NAME", "two");
    EXPECT_EQ(registry.getValue("HKEY_CLASSES_ROOT\\A\\B", "name").value_or(""), "two");
    // Nothing was set on A itself; it exists because B lies below it.
    EXPECT_TRUE(registry.keyExists("HKEY_CLASSES_ROOT\\A"));
    // Only direct children are listed, once each, in the spelling that was written first.
    EXPECT_EQ(registry.subKeys("HKEY_CLASSES_ROOT"), std::vector<std::string>{"A"});
    // Deleting a key takes its subkeys with it but leaves the parent in place.
    EXPECT_TRUE(registry.deleteKey("HKEY_CLASSES_ROOT\\a"));
    EXPECT_FALSE(registry.keyExists("HKEY_CLASSES_ROOT\\A\\B"));
    EXPECT_TRUE(registry.keyExists("HKEY_CLASSES_ROOT"));
    // A value cannot break the file into more lines.
    registry.setValue("HKEY_CLASSES_ROOT\\C", "@", "a\n[evil]\nb");
    ASSERT_TRUE(registry.commit());
    // Only a reload can show the damage: a line break kept in the value would make the next line
    // read as a section named evil. Each break is stored as a space instead.
    Registry r = reloaded();
    EXPECT_EQ(r.getValue("HKEY_CLASSES_ROOT\\C", "@").value_or(""), "a [evil] b");
    EXPECT_FALSE(r.keyExists("evil"));
}

TEST_F(RegistrationTest, DllExportsUseTheConfigurationDirectory) {
    // ctest points ARBORMAP_HOME at the build's test home; use our own folder.
    setConfigDirectory(dir.string());
    EXPECT_EQ(defaultRegistryPath(), (dir / "registry.ini").string());
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_TRUE(isControlRegistered(reloaded()));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(isControlRegistered(reloaded()));
}

}  // namespace
