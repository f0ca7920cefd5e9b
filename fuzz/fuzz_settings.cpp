// The settings reader and writer: the first line of the input is a section,
// the second a key, the rest the file. The key is read, then written and
// read back, which must give the value written.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/fuzz_common.h"
#include "support/settings.h"

namespace {
std::string scratchFile() {
    // tmpfs when there is one: every write syncs the file.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/arbormap-fuzz-settings-" + std::to_string(getpid()) + ".ini";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    static const std::string path = scratchFile();
    std::string_view rest = fuzz::asText(data, size);
    const std::string_view section = fuzz::takeUntil(rest, "\n");
    const std::string_view key = fuzz::takeUntil(rest, "\n");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }

    std::string value;
    const int length = readProfileString(path, section, key, "default", value);
    if (length != static_cast<int>(value.size()) || value.size() > PROFILE_VALUE_MAX)
        __builtin_trap();

    if (writeProfileString(path, section, key, "written")) {
        readProfileString(path, section, key, "default", value);
        if (value != "written") __builtin_trap();
    }
    if (writeProfileString(path, "Fuzz", "Plain", "second")) {
        readProfileString(path, "fuzz", "plain", "default", value);
        if (value != "second") __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
