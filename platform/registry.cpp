/*
 * Keeps a tree of named keys as a flat list in memory, one entry per key under its full path, and
 * turns that list into the sections of a text file and back. load() replaces the list, the editing
 * methods change memory only, and commit() writes the whole list out again, so an edit lasts only
 * after a commit. Lookups go through find(), a linear scan, and the hierarchy exists only in the
 * backslashes of the names. The category manager at the end turns each registration call into
 * edits of the Registry it was given and commits at once.
 */
#include "platform/registry.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/fileio.h"
#include "support/text.h"
#include "support/workdirs.h"

namespace platform {

namespace {

// Whether key lies strictly below parent ("parent\...").
bool isBelow(std::string_view key, std::string_view parent) {
    // The size test comes first, so the index is in range and something must follow the backslash.
    // Below "A" lies "A\B", but neither "A\" nor "AB", which has 'B' where the backslash should
    // be.
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           equalsIgnoreCase(key.substr(0, parent.size()), parent);
}

// A line break inside a value would start a new line of the file.
std::string oneLine(std::string_view text) {
    std::string out(text);
    // Each break becomes one blank, so the length stays: "a\r\nb" comes out with two blanks.
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string trimRight(std::string_view text) {
    // The carriage return goes too, so files with CRLF line ends read the same. Blanks at the left
    // stay.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return std::string(text.substr(0, end));
}

}  // namespace

std::string defaultRegistryPath() {
    return configPath("registry.ini");
}

Registry::Registry(std::string path) : path_(std::move(path)) {}

bool Registry::load() {
    // Emptied before anything can fail, so an early return never leaves the keys of an earlier
    // load.
    keys_.clear();
    error_.clear();
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        error_ = std::strerror(errno);
        return false;
    }
    // Tested before opening, since opening a named pipe would wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        error_ = "not a regular file";
        return false;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        error_ = std::strerror(errno ? errno : EACCES);
        return false;
    }
    std::string line;
    // Points into keys_, which push_back may move in memory, so it is taken afresh from back()
    // after each addition.
    Key* current = nullptr;
    while (std::getline(in, line)) {
        line = trimRight(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[' && line.back() == ']') {
            std::string name = line.substr(1, line.size() - 2);
            // A section that appears twice is merged into the first one of that name.
            current = find(name);
            if (!current) {
                keys_.push_back(Key{name, {}});
                current = &keys_.back();
            }
            continue;
        }
        // Split at the first "=", so "a=b=c" gives the name "a" and the value "b=c".
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos) continue;  // not ours; skipped
        current->values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    // The loop ends the same way at the end of the file and on a read error; bad() tells them
    // apart. The part already read is dropped, or a later commit() could write it over the
    // complete file.
    if (in.bad()) {
        keys_.clear();
        error_ = "read error";
        return false;
    }
    return true;
}

bool Registry::commit() {
    error_.clear();
    // The default of -1 never gets here, as only a positive budget is counted down.
    if (commitBudget_ == 0) {
        error_ = "the registry file cannot be written";
        return false;
    }
    std::ostringstream text;
    for (const Key& key : keys_) {
        text << '[' << key.name << "]\n";
        for (const auto& [name, value] : key.values) text << name << '=' << value << '\n';
        text << '\n';
    }
    if (!replaceFileContents(path_, text.str())) {
        error_ = std::string("cannot write ") + path_ + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    // Reached only after a successful write, so failed commits do not use up the budget.
    if (commitBudget_ > 0) --commitBudget_;
    return true;
}

// The pointer holds only until keys_ next gains or loses an entry.
Registry::Key* Registry::find(std::string_view key) {
    for (Key& k : keys_)
        if (equalsIgnoreCase(k.name, key)) return &k;
    return nullptr;
}

const Registry::Key* Registry::find(std::string_view key) const {
    for (const Key& k : keys_)
        if (equalsIgnoreCase(k.name, key)) return &k;
    return nullptr;
}

// For "A\B\C" the loop looks for "A" and "A\B" and adds the missing ones, then the key itself
// follows. Keys already there keep their place, values and spelling.
void Registry::createKey(std::string_view key) {
    // Every key above it exists too, as in the registry.
    for (size_t pos = key.find('\\'); pos != std::string_view::npos; pos = key.find('\\', pos + 1))
        if (!find(key.substr(0, pos))) keys_.push_back(Key{std::string(key.substr(0, pos)), {}});
    if (!find(key)) keys_.push_back(Key{oneLine(key), {}});
}

void Registry::setValue(std::string_view key, std::string_view name, std::string_view value) {
    createKey(key);
    // Looked up only after createKey(), whose additions may move the keys in memory.
    Key* k = find(key);
    std::string valueName = oneLine(name);
    for (auto& [n, v] : k->values) {
        // A match is overwritten in place and keeps its position and the spelling of its name.
        if (equalsIgnoreCase(n, valueName)) {
            v = oneLine(value);
            return;
        }
    }
    k->values.emplace_back(valueName, oneLine(value));
}

bool Registry::deleteKey(std::string_view key) {
    bool found = false;
    for (auto it = keys_.begin(); it != keys_.end();) {
        // Keys below may stand anywhere in the list, so the scan runs to the end. erase() answers
        // the entry that follows, hence the step forward only in the other branch.
        if (equalsIgnoreCase(it->name, key) || isBelow(it->name, key)) {
            found = true;
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

bool Registry::deleteValue(std::string_view key, std::string_view name) {
    Key* k = find(key);
    if (!k) return false;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        // The key itself stays, even when its last value goes.
        if (equalsIgnoreCase(it->first, name)) {
            k->values.erase(it);
            return true;
        }
    }
    return false;
}

bool Registry::keyExists(std::string_view key) const {
    return find(key) != nullptr;
}

// A value that is present but empty gives an empty string, not nullopt.
std::optional<std::string> Registry::getValue(std::string_view key, std::string_view name) const {
    const Key* k = find(key);
    if (!k) return std::nullopt;
    for (const auto& [n, v] : k->values)
        if (equalsIgnoreCase(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string> Registry::subKeys(std::string_view key) const {
    std::vector<std::string> names;
    for (const Key& k : keys_) {
        if (!isBelow(k.name, key)) continue;
        // Skips the parent and its backslash. Under "A", the key "A\B" leaves "B" and is listed;
        // "A\B\C" leaves "B\C" and is not.
        std::string_view rest = std::string_view(k.name).substr(key.size() + 1);
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> Registry::values(std::string_view key) const {
    const Key* k = find(key);
    // A missing key and one without values look alike here; keyExists() tells them apart.
    if (!k) return {};
    return k->values;
}

// ---------------------------------------------------------------------------

const CLSID CLSID_StdComponentCategoriesMgr =
    guidFromString("{0002E005-0000-0000-C000-000000000046}");
const IID IID_ICatRegister = guidFromString("{0002E012-0000-0000-C000-000000000046}");

namespace {

std::string toUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A half without its partner has no valid UTF-8 form, so U+FFFD takes its place.
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string classKey(const CLSID& clsid) {
    return std::string(HKEY_CLASSES_ROOT) + "\\CLSID\\" + clsid.toString();
}

// Holds a plain reference to the registry, which must outlive the manager.
class CategoryManager : public ICatRegister {
  public:
    explicit CategoryManager(Registry& registry) : registry_(registry) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICatRegister) {
            *object = static_cast<ICatRegister*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Reaching zero does not delete the object: the unique_ptr from createCategoryManager() owns
    // it. The test keeps the unsigned count from wrapping below zero.
    ULONG Release() override { return refs_ > 0 ? --refs_ : 0; }

    HRESULT RegisterCategory(const GUID& catid, uint32_t lcid,
                             std::u16string_view description) override {
        char locale[16];
        // The value is named by the locale in bare hexadecimal: 0x409 becomes "409".
        std::snprintf(locale, sizeof locale, "%x", lcid);
        registry_.setValue(
            std::string(HKEY_CLASSES_ROOT) + "\\Component Categories\\" + catid.toString(), locale,
            toUtf8(description));
        // A failed commit does not undo the edit in memory, so the next successful commit writes
        // it too.
        return registry_.commit() ? S_OK : REGDB_E_WRITEREGDB;
    }

    HRESULT RegisterClassImplCategory(const CLSID& clsid, const GUID& catid) override {
        // The presence of this key is the whole registration; it holds no value. createKey() adds
        // the class key above it if needed.
        registry_.createKey(classKey(clsid) + "\\Implemented Categories\\" + catid.toString());
        return registry_.commit() ? S_OK : REGDB_E_WRITEREGDB;
    }

    HRESULT UnRegisterClassImplCategory(const CLSID& clsid, const GUID& catid) override {
        std::string implemented = classKey(clsid) + "\\Implemented Categories";
        // The answer is not used: removing a category that was not registered still commits and
        // can give S_OK.
        registry_.deleteKey(implemented + "\\" + catid.toString());
        // An emptied list of categories goes with its last entry.
        if (registry_.keyExists(implemented) && registry_.subKeys(implemented).empty() &&
            registry_.values(implemented).empty())
            registry_.deleteKey(implemented);
        return registry_.commit() ? S_OK : REGDB_E_WRITEREGDB;
    }

  private:
    Registry& registry_;
    ULONG refs_ = 1;
};

}  // namespace

HRESULT createCategoryManager(const CLSID& clsid, const IID& iid, Registry& registry,
                              std::unique_ptr<ICatRegister>& manager) {
    // Emptied first, so the caller holds null after either refusal below.
    manager.reset();
    if (clsid != CLSID_StdComponentCategoriesMgr) return REGDB_E_CLASSNOTREG;
    if (iid != IID_ICatRegister && iid != IID_IUnknown) return E_NOINTERFACE;
    manager = std::make_unique<CategoryManager>(registry);
    return S_OK;
}

}  // namespace platform
