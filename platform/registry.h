// The registry stand-in: keys and values kept in a profile-format file in the
// configuration directory ("registry.ini"). Each key is a section named by its
// full path ("HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32"), each value a
// "name=value" line; the key's default value has the name "@". A key with no
// values is an empty section, so it still exists. Key and value names match
// ignoring letter case, as the registry does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace platform {

inline constexpr const char* HKEY_CLASSES_ROOT = "HKEY_CLASSES_ROOT";

// The default registry file: configPath("registry.ini").
std::string defaultRegistryPath();

class Registry {
  public:
    // Works on the file at path; nothing is read until load().
    explicit Registry(std::string path);

    const std::string& path() const { return path_; }

    // Reads the file. A missing file is an empty registry; false (and the
    // registry left empty) when the file exists but cannot be read.
    bool load();
    // Writes every key through a temporary file and a rename, so a failed
    // write leaves the old file as it was. False when it could not be written.
    bool commit();
    // Test seam: after this many successful commits, every further commit
    // fails as if the file could not be written. Negative: no limit.
    void failCommitsAfter(int commits) { commitBudget_ = commits; }

    // Creates the key and every key above it.
    void createKey(std::string_view key);
    // Sets a value, creating the key as needed.
    void setValue(std::string_view key, std::string_view name, std::string_view value);
    void setDefaultValue(std::string_view key, std::string_view value) {
        setValue(key, "@", value);
    }
    // Removes the key with every key below it; false when it did not exist.
    bool deleteKey(std::string_view key);
    bool deleteValue(std::string_view key, std::string_view name);

    bool keyExists(std::string_view key) const;
    std::optional<std::string> getValue(std::string_view key, std::string_view name) const;
    std::optional<std::string> getDefaultValue(std::string_view key) const {
        return getValue(key, "@");
    }
    // Names of the keys directly below key, in file order.
    std::vector<std::string> subKeys(std::string_view key) const;
    // Names and values of one key, in file order.
    std::vector<std::pair<std::string, std::string>> values(std::string_view key) const;

    // The last error text of load() or commit().
    const std::string& lastError() const { return error_; }

  private:
    struct Key {
        std::string name;  // as first written
        std::vector<std::pair<std::string, std::string>> values;
    };
    Key* find(std::string_view key);
    const Key* find(std::string_view key) const;

    std::string path_;
    std::vector<Key> keys_;
    std::string error_;
    int commitBudget_ = -1;
};

// The component categories manager's registration interface, reduced to one
// category and one class per call.
class ICatRegister : public IUnknown {
  public:
    // Registers the category with its description for a locale (e.g. 0x409).
    // The description is stored as given.
    virtual HRESULT RegisterCategory(const GUID& catid, uint32_t lcid,
                                     std::u16string_view description) = 0;
    virtual HRESULT RegisterClassImplCategory(const CLSID& clsid, const GUID& catid) = 0;
    virtual HRESULT UnRegisterClassImplCategory(const CLSID& clsid, const GUID& catid) = 0;
};

extern const CLSID CLSID_StdComponentCategoriesMgr;  // {0002E005-0000-0000-C000-000000000046}
extern const IID IID_ICatRegister;                   // {0002E012-0000-0000-C000-000000000046}

// Stands in for CoCreateInstance of the categories manager over a registry:
// the manager writes through registry and commits after each change. Null
// (with E_NOINTERFACE or REGDB_E_CLASSNOTREG) for any other class or iid.
HRESULT createCategoryManager(const CLSID& clsid, const IID& iid, Registry& registry,
                              std::unique_ptr<ICatRegister>& manager);

inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);

}  // namespace platform
