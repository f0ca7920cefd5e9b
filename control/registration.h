// Self-registration of the control module: the type library, the control and
// property-page classes, and the "Web Design-time Control" category through
// which host editors offer the control. The registry is our stand-in file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

// The module's own identifiers, chosen once.
extern const platform::GUID LIBID_ARBORMAPLib;
extern const platform::IID IID_DArbormap;        // dispatch interface _DArbormap
extern const platform::IID IID_DArbormapEvents;  // event interface _DArbormapEvents
extern const platform::CLSID CLSID_ArbormapCtrl;
extern const platform::CLSID CLSID_ArbormapPropPage;

// Fixed by the host editors that list design-time controls.
extern const platform::GUID CATID_WebDesigntimeControl;  // {73CEF3DD-AE85-11CF-A406-00AA00C00940}
inline constexpr const char* kWebDesigntimeControlDescription = "Web Design-time Control";
inline constexpr uint32_t kCategoryLocale = 0x409;

inline constexpr const char* kCtrlProgID = "ARBORMAP.ArbormapCtrl.1";
inline constexpr const char* kPropPageProgID = "ARBORMAP.ArbormapPropPage.1";
inline constexpr const char* kCtrlTypeName = "Arbormap Control";            // string 1
inline constexpr const char* kPropPageTypeName = "Arbormap Property Page";  // string 2

// The module's exports, on the registry file of the configuration directory.
platform::HRESULT DllRegisterServer();
platform::HRESULT DllUnregisterServer();

// The same steps on a given registry; modulePath is what the class entries
// name as the in-process server.
platform::HRESULT RegisterServer(platform::Registry& registry, std::string_view modulePath);
platform::HRESULT UnregisterServer(platform::Registry& registry);

// Registers the classes as implementing one category (the category itself
// first), or removes that: the categories manager's steps. The last failure,
// if any, is the result.
platform::HRESULT CreateComponentCategory(platform::Registry& registry, const platform::GUID& catid,
                                          std::string_view description);
platform::HRESULT RegisterCLSIDInCategory(platform::Registry& registry,
                                          const std::vector<platform::CLSID>& clsids,
                                          const platform::GUID& catid,
                                          std::string_view description);
platform::HRESULT UnRegisterCLSIDInCategory(platform::Registry& registry,
                                            const std::vector<platform::CLSID>& clsids,
                                            const platform::GUID& catid);

// A registered class that implements a category, as a host editor lists it.
struct RegisteredControl {
    platform::CLSID clsid;
    std::string typeName;  // the class key's default value
    std::string progID;    // empty when none
    std::string server;    // the in-process server path
};
// Every class of the registry marked as implementing catid, in file order.
std::vector<RegisteredControl> listControlsInCategory(const platform::Registry& registry,
                                                      const platform::GUID& catid);
// Whether the control class is registered and in the design-time category.
bool isControlRegistered(const platform::Registry& registry);

// "0x80040200" and the like, for printing results.
std::string hresultText(platform::HRESULT hr);
// The result of registering (or unregistering) in words, its code after
// them: "The control is registered (0x00000000)".
std::string registrationResultText(platform::HRESULT hr, bool registering);
