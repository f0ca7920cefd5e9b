// Test helpers for code that reads the local time zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testzone {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

  private:
    bool hadOld_ = false;
    std::string old_;
};

// Seconds since 1970 of a UTC calendar time.
inline time_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_sec = ss;
    return timegm(&t);
}

}  // namespace testzone
