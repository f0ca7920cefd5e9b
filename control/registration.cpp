/*
 * Writes and removes the registry entries by which the control module is known, and reads them
 * back. RegisterServer and UnregisterServer take a registry through the same stages: load it,
 * commit the type library entries, commit the class entries, and then see to the category. A
 * failure in one of the first three ends the run with a code, and what was committed before it
 * stays. The listing functions load nothing themselves, and the text functions put result codes
 * into words.
 */
#include "control/registration.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "control/arbormapctrl.h"

using namespace platform;

// Registration and removal both build their key paths from these values, so entries written under
// an old value are no longer found once it is changed.
const GUID LIBID_ARBORMAPLib = guidFromString("{4C251069-E08B-4B51-9449-CC8338120665}");
const IID IID_DArbormap = guidFromString("{FAA9B9FA-905E-4F46-925A-9837B0E8EB1E}");
const IID IID_DArbormapEvents = guidFromString("{83706ABE-CAC5-47F4-9FE6-9837D9E244A7}");
const CLSID CLSID_ArbormapCtrl = guidFromString("{EFEC42B9-A149-4C85-A42B-D7D8503BEF63}");
const CLSID CLSID_ArbormapPropPage = guidFromString("{B7AC1B03-9FFA-49AB-BC0B-9D4D017FCDEC}");
const GUID CATID_WebDesigntimeControl = guidFromString("{73CEF3DD-AE85-11CF-A406-00AA00C00940}");

namespace {

constexpr const char* kTypeLibHelpString = "Arbormap ActiveX Control module";
constexpr const char* kTypeLibVersion = "1.0";
constexpr const char* kPSDispatch = "{00020420-0000-0000-C000-000000000046}";
// Counted in UTF-16 units, as categoryDescription compares it with the size of the converted text.
constexpr size_t kMaxCategoryDescription = 127;

std::string root(std::string_view rest) {
    return std::string(HKEY_CLASSES_ROOT) + "\\" + std::string(rest);
}
std::string classKey(const CLSID& clsid) {
    return root("CLSID\\" + clsid.toString());
}
// The library's key above all its versions; registerTypeLib writes one level below it, under
// kTypeLibVersion.
std::string typeLibKey() {
    return root("TypeLib\\" + LIBID_ARBORMAPLib.toString());
}
std::string interfaceKey(const IID& iid) {
    return root("Interface\\" + iid.toString());
}

// Gives an empty string for a path without a slash, such as the fallback name of
// currentModulePath, and also for a file directly under the root, whose last slash is at 0.
std::string directoryOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string currentModulePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "arbormap";
    // readlink adds no terminating zero, so the string is built from the returned length.
    return std::string(buffer, static_cast<size_t>(n));
}

// Version has to name the key that registerTypeLib writes for the library, hence the shared
// constant. Nothing is committed here; the caller does that.
void writeInterface(Registry& registry, const IID& iid, std::string_view name) {
    std::string key = interfaceKey(iid);
    registry.setDefaultValue(key, name);
    registry.setDefaultValue(key + "\\ProxyStubClsid32", kPSDispatch);
    registry.setDefaultValue(key + "\\TypeLib", LIBID_ARBORMAPLib.toString());
    registry.setValue(key + "\\TypeLib", "Version", kTypeLibVersion);
}

// The type library of version 1.0, locale 1033 (neutral entry "0").
bool registerTypeLib(Registry& registry, std::string_view modulePath) {
    std::string key = typeLibKey() + "\\" + kTypeLibVersion;
    registry.setDefaultValue(key, kTypeLibHelpString);
    registry.setDefaultValue(key + "\\0\\linux", modulePath);
    registry.setDefaultValue(key + "\\FLAGS", "0");
    registry.setDefaultValue(key + "\\HELPDIR", directoryOf(modulePath));
    registry.setValue(key, "Library", "ARBORMAPLib");
    registry.setValue(key, "HelpFile", "Arbormap.hlp");
    registry.setValue(key, "Locale", "1033");
    writeInterface(registry, IID_DArbormap, "_DArbormap");
    writeInterface(registry, IID_DArbormapEvents, "_DArbormapEvents");
    // The outcome of this stage rests on this one commit, which also covers the entries of both
    // interfaces.
    return registry.commit();
}

bool unregisterTypeLib(Registry& registry) {
    registry.deleteKey(typeLibKey() + "\\" + kTypeLibVersion);
    // Another version of the library may be registered under the same identifier, so the parent
    // key goes only when no sub-key is left. The version key has to be deleted first, or it would
    // keep its parent alive.
    if (registry.subKeys(typeLibKey()).empty()) registry.deleteKey(typeLibKey());
    registry.deleteKey(interfaceKey(IID_DArbormap));
    registry.deleteKey(interfaceKey(IID_DArbormapEvents));
    return registry.commit();
}

// Class and ProgID point at each other: the class key names the ProgID, and the ProgID key leads
// back to the CLSID. The commit is left to updateRegistryAll.
void registerControlClass(Registry& registry, std::string_view modulePath) {
    std::string key = classKey(CLSID_ArbormapCtrl);
    registry.setDefaultValue(key, kCtrlTypeName);
    registry.setDefaultValue(key + "\\ProgID", kCtrlProgID);
    registry.setDefaultValue(key + "\\InprocServer32", modulePath);
    registry.setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    registry.createKey(key + "\\Control");
    registry.setDefaultValue(key + "\\ToolboxBitmap32", std::string(modulePath) + ", 1");
    registry.setDefaultValue(key + "\\MiscStatus", "0");
    // MiscStatus holds a default and values per drawing aspect; for aspect 1, the content view,
    // the control's own flags apply instead of 0.
    registry.setDefaultValue(key + "\\MiscStatus\\1", std::to_string(CArbormapCtrl::kMiscStatus));
    registry.setDefaultValue(key + "\\TypeLib", LIBID_ARBORMAPLib.toString());
    registry.setDefaultValue(key + "\\Version", kTypeLibVersion);
    registry.setDefaultValue(root(kCtrlProgID), kCtrlTypeName);
    registry.setDefaultValue(root(std::string(kCtrlProgID) + "\\CLSID"),
                             CLSID_ArbormapCtrl.toString());
}

// Writes no ProgID, so removal has just the class key to delete for this class.
void registerPropertyPageClass(Registry& registry, std::string_view modulePath) {
    std::string key = classKey(CLSID_ArbormapPropPage);
    registry.setDefaultValue(key, kPropPageTypeName);
    registry.setDefaultValue(key + "\\InprocServer32", modulePath);
}

// Every class factory of the module, control first.
bool updateRegistryAll(Registry& registry, std::string_view modulePath, bool registering) {
    if (registering) {
        registerControlClass(registry, modulePath);
        registerPropertyPageClass(registry, modulePath);
    } else {
        // modulePath is not read on this path, which is why UnregisterServer can pass an empty
        // one. The ProgID key lies outside the class key and needs a deletion of its own.
        registry.deleteKey(classKey(CLSID_ArbormapCtrl));
        registry.deleteKey(root(kCtrlProgID));
        registry.deleteKey(classKey(CLSID_ArbormapPropPage));
    }
    return registry.commit();
}

// The manager takes a wide description of at most 127 characters.
std::u16string categoryDescription(std::string_view description) {
    std::u16string wide = toUtf16(description);
    // A longer description is cut rather than refused: of 130 units the first 127 stay.
    if (wide.size() > kMaxCategoryDescription) wide.resize(kMaxCategoryDescription);
    return wide;
}

}  // namespace

// Registers the category alone, with no class in it. If the manager cannot be created, its code is
// returned unchanged.
HRESULT CreateComponentCategory(Registry& registry, const GUID& catid,
                                std::string_view description) {
    std::unique_ptr<ICatRegister> manager;
    HRESULT hr =
        createCategoryManager(CLSID_StdComponentCategoriesMgr, IID_ICatRegister, registry, manager);
    if (FAILED(hr)) return hr;
    hr = manager->RegisterCategory(catid, kCategoryLocale, categoryDescription(description));
    manager->Release();
    return hr;
}

HRESULT RegisterCLSIDInCategory(Registry& registry, const std::vector<CLSID>& clsids,
                                const GUID& catid, std::string_view description) {
    std::unique_ptr<ICatRegister> manager;
    HRESULT hr =
        createCategoryManager(CLSID_StdComponentCategoriesMgr, IID_ICatRegister, registry, manager);
    if (FAILED(hr)) return hr;
    hr = manager->RegisterCategory(catid, kCategoryLocale, categoryDescription(description));
    // Classes are marked only once the category is there. A class that fails does not stop the
    // rest, and a later success does not overwrite its code, so of two failures the second is
    // returned.
    if (SUCCEEDED(hr)) {
        for (const CLSID& clsid : clsids) {
            HRESULT one = manager->RegisterClassImplCategory(clsid, catid);
            if (FAILED(one)) hr = one;
        }
    }
    manager->Release();
    return hr;
}

HRESULT UnRegisterCLSIDInCategory(Registry& registry, const std::vector<CLSID>& clsids,
                                  const GUID& catid) {
    std::unique_ptr<ICatRegister> manager;
    HRESULT hr =
        createCategoryManager(CLSID_StdComponentCategoriesMgr, IID_ICatRegister, registry, manager);
    if (FAILED(hr)) return hr;
    // hr is a success on entry, and the loop goes on past a failure just as registering does.
    for (const CLSID& clsid : clsids) {
        HRESULT one = manager->UnRegisterClassImplCategory(clsid, catid);
        if (FAILED(one)) hr = one;
    }
    manager->Release();
    return hr;
}

HRESULT RegisterServer(Registry& registry, std::string_view modulePath) {
    // A registry that cannot be read cannot take the type library either.
    if (!registry.load()) return SELFREG_E_TYPELIB;
    // Committed before the classes are touched: when the class stage fails, the type library
    // entries remain.
    if (!registerTypeLib(registry, modulePath)) return SELFREG_E_TYPELIB;
    if (!updateRegistryAll(registry, modulePath, true)) return SELFREG_E_CLASS;
    // Host editors find the control through the category; its result is not consulted.
    RegisterCLSIDInCategory(registry, {CLSID_ArbormapCtrl}, CATID_WebDesigntimeControl,
                            kWebDesigntimeControlDescription);
    return S_OK;
}

HRESULT UnregisterServer(Registry& registry) {
    if (!registry.load()) return SELFREG_E_TYPELIB;
    // A failure here returns before the class entries are touched, so the control's class stays
    // registered.
    if (!unregisterTypeLib(registry)) return SELFREG_E_TYPELIB;
    if (!updateRegistryAll(registry, {}, false)) return SELFREG_E_CLASS;
    // The category itself stays registered for other controls.
    UnRegisterCLSIDInCategory(registry, {CLSID_ArbormapCtrl}, CATID_WebDesigntimeControl);
    return S_OK;
}

HRESULT DllRegisterServer() {
    Registry registry(defaultRegistryPath());
    return RegisterServer(registry, currentModulePath());
}

HRESULT DllUnregisterServer() {
    Registry registry(defaultRegistryPath());
    return UnregisterServer(registry);
}

std::vector<RegisteredControl> listControlsInCategory(const Registry& registry, const GUID& catid) {
    std::vector<RegisteredControl> controls;
    std::string clsidRoot = root("CLSID");
    for (const std::string& name : registry.subKeys(clsidRoot)) {
        std::optional<GUID> clsid = GUID::parse(name);
        // Names under CLSID that do not parse as a GUID are passed over.
        if (!clsid) continue;
        // Built from the name as stored and not from the parsed GUID, so a different spelling of
        // the same GUID still leads to its key.
        std::string key = clsidRoot + "\\" + name;
        if (!registry.keyExists(key + "\\Implemented Categories\\" + catid.toString())) continue;
        RegisteredControl control;
        control.clsid = *clsid;
        // A value that is not there reads as empty text and does not keep the class off the list.
        control.typeName = registry.getDefaultValue(key).value_or("");
        control.progID = registry.getDefaultValue(key + "\\ProgID").value_or("");
        control.server = registry.getDefaultValue(key + "\\InprocServer32").value_or("");
        controls.push_back(std::move(control));
    }
    return controls;
}

// A class key without the category mark does not count. The answer can therefore be false even
// after RegisterServer returned S_OK, as that call ignores the result of the category step.
bool isControlRegistered(const Registry& registry) {
    for (const RegisteredControl& control :
         listControlsInCategory(registry, CATID_WebDesigntimeControl))
        if (control.clsid == CLSID_ArbormapCtrl) return true;
    return false;
}

std::string hresultText(HRESULT hr) {
    // Room for "0x", eight digits and the terminating zero: 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The success text adds "ed" to the verb, so S_OK with registering false reads "The control is
// unregistered (0x00000000)". The last branch takes codes other than the three that RegisterServer
// and UnregisterServer return.
std::string registrationResultText(HRESULT hr, bool registering) {
    const std::string verb = registering ? "register" : "unregister";
    std::string words;
    if (hr == S_OK)
        words = "The control is " + verb + "ed";
    else if (hr == SELFREG_E_TYPELIB)
        words = "Could not " + verb +
                " the control: the registry file could not be read, or its type library "
                "entries not written";
    else if (hr == SELFREG_E_CLASS)
        words = "Could not " + verb + " the control: its class entries could not be written";
    else
        words = "Could not " + verb + " the control";
    return words + " (" + hresultText(hr) + ")";
}
