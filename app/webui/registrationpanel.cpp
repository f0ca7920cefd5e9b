/*
 * Shows whether the control is registered and which controls the registry lists, keeping the
 * registry in memory between requests. The readers call refresh first, which loads the file again
 * only when its stamp has changed or could not be learnt. Registering writes through a separate
 * Registry on the same path and then drops the cached state.
 */
#include "app/webui/registrationpanel.h"

#include <sys/stat.h>

#include <cerrno>

#include "control/registration.h"
#include "support/json.h"

using namespace platform;

bool RegistrationPanel::Stamp::operator==(const Stamp& o) const {
    // Size and modified time alone could miss a change: the inode tells a file put in its place,
    // and the changed time an edit whose modified time was set back.
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

RegistrationPanel::RegistrationPanel(std::string registryPath)
    : registry_(std::move(registryPath)) {}

// False when the file's state could not be learnt; it is then read every time.
bool RegistrationPanel::stampOf(const std::string& path, Stamp& stamp) {
    stamp = Stamp{};
    struct stat st {};
    // A file that does not exist is a known state: two such stamps are equal, so its absence is
    // not loaded again. Other errors, such as a denied search, leave the state unknown.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return true;
}

void RegistrationPanel::refresh() {
    Stamp now;
    // Taken before loading. If the file changes between the two steps, the stored stamp is the
    // older one and the next refresh loads again; the other order could hide that change.
    bool known = stampOf(registry_.path(), now);
    if (loaded_ && known && now == stamp_) return;
    readable_ = registry_.load();
    // An unknown stamp leaves this false, which forces a load next time.
    loaded_ = known;
    stamp_ = now;
}

bool RegistrationPanel::registered() {
    refresh();
    return readable_ && isControlRegistered(registry_);
}

void RegistrationPanel::writeState(JsonWriter& out) {
    refresh();
    out.member("registryReadable", readable_);
    out.member("registered", readable_ && isControlRegistered(registry_));
    out.key("controls").beginArray();
    for (const RegisteredControl& c :
         listControlsInCategory(registry_, CATID_WebDesigntimeControl)) {
        out.beginObject()
            .member("clsid", c.clsid.toString())
            .member("typeName", c.typeName)
            .member("progID", c.progID)
            .endObject();
    }
    out.endArray();
}

HRESULT RegistrationPanel::registerServer(const std::string& modulePath) {
    Registry registry(registry_.path());
    HRESULT hr = RegisterServer(registry, modulePath);
    loaded_ = false;  // read what was written, even within one tick of the clock
    return hr;
}
