// The page's registration panel: the registered design-time controls and the
// offer to register this one. The registry file is read once and again only
// after a registration or when the file changed, not on every status poll.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

class JsonWriter;

class RegistrationPanel {
  public:
    explicit RegistrationPanel(std::string registryPath);

    // Whether the file could be read and names this control as registered.
    bool registered();
    // "registryReadable", "registered" and "controls" members of the state.
    void writeState(JsonWriter& out);
    // Registers this program as the control's server (in the file itself).
    platform::HRESULT registerServer(const std::string& modulePath);

  private:
    // What tells one version of the file from another; a rename (as the
    // registry writes) changes the inode, a permission change the ctime.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    static bool stampOf(const std::string& path, Stamp& stamp);
    // Reads the file again when it is not the one last read.
    void refresh();

    platform::Registry registry_;
    bool loaded_ = false;
    bool readable_ = false;
    Stamp stamp_;
};
