// Settings in a profile file ("smart.ini"): "[section]" lines followed by
// "key=value" lines, section and key names matched ignoring letter case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// Longest value a read returns; longer values are cut.
inline constexpr std::size_t PROFILE_VALUE_MAX = 2047;

// The default settings file: configPath("smart.ini").
std::string defaultProfilePath();

// Reads key in section into out, or defaultValue when the file, section or key
// is absent (also cut to 2047 characters). Returns the length of out.
int readProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                      std::string& out);
// The same on the file at fileName (a path, used as given).
int readProfileString(std::string_view fileName, std::string_view section, std::string_view key,
                      std::string_view defaultValue, std::string& out);

// Writes value under key in section, creating the file (and its directory),
// section or key as needed and keeping every other line. The new file replaces
// the old one through a rename, so a failed write leaves the old file intact.
// False when the file could not be written.
bool writeProfileString(std::string_view section, std::string_view key, std::string_view value);
bool writeProfileString(std::string_view fileName, std::string_view section, std::string_view key,
                        std::string_view value);

// The settings interface the web library reads its configuration through.
class Settings {
  public:
    virtual ~Settings() = default;
    // The value, or the empty text when absent.
    virtual std::string getValue(std::string_view section, std::string_view key) = 0;
    // The value, or defaultValue when absent.
    virtual std::string getValue(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) = 0;
    virtual bool setValue(std::string_view section, std::string_view key,
                          std::string_view value) = 0;
};

// Settings on a profile file: the given file, or "smart.ini" in the
// configuration directory. Nothing is cached; every call reads the file.
class ProfileSettings : public Settings {
  public:
    ProfileSettings() = default;
    explicit ProfileSettings(std::string fileName)
        : fileName_(std::move(fileName)), hasFileName_(true) {}

    std::string getValue(std::string_view section, std::string_view key) override;
    std::string getValue(std::string_view section, std::string_view key,
                         std::string_view defaultValue) override;
    bool setValue(std::string_view section, std::string_view key, std::string_view value) override;

  private:
    std::string fileName_;
    bool hasFileName_ = false;
};
