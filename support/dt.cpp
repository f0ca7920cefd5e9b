// The current time, Julian day numbers and the local calendar date of a time.
#include "support/dt.h"

#include <cmath>
#include <utility>

#include "support/errorslot.h"
#include "support/trace.h"

namespace {

const char* const kLib = "lib";
const char* const kModule = "dt";

// Built on first use, so a clock can be set even while other static objects are still being
// initialized.
std::function<time_t()>& clockSlot() {
    static std::function<time_t()> clock;
    return clock;
}

struct tm localFields(time_t time) {
    struct tm fields {};
    // A time whose year does not fit gives null; all fields are then zero.
    if (!localtime_r(&time, &fields)) fields = {};
    return fields;
}

// One step of the date-from-day-number reduction. The arithmetic is evaluated
// in extended precision and only the stored values are rounded to single
// precision: evaluating it in single precision too puts every day from
// 29 February 2000 on one day late.
float step(float divisor, float& v) {
    // Answers the whole quotient and leaves the whole remainder in v for the next, smaller unit.
    const long double nudged = static_cast<long double>(v) + static_cast<long double>(0.9f);
    const float q = static_cast<float>(std::trunc(nudged / divisor));
    v = static_cast<float>(std::trunc(nudged - static_cast<long double>(divisor) * q));
    return q;
}

}  // namespace

void DT_setClock(std::function<time_t()> clock) {
    clockSlot() = std::move(clock);
}

time_t DT_time() {
    traceEnter(kLib, kModule, "DT_time", "");
    const auto& clock = clockSlot();
    time_t now = clock ? clock() : time(nullptr);
    traceExit(kLib, kModule, "($l)", static_cast<long>(now));
    libErrno = 0;
    return now;
}

int DT_gregtojd(int year, int month, int day) {
    traceEnter(kLib, kModule, "DT_gregtojd", "$n,$n,$n", year, month, day);
    long y = year;
    long m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m == 1 || m == 2) {
        y -= 1;
        m += 12;
    }
    long c = 0;
    if (y < 0) {
        // Whole 400-year cycles keep the truncations below on positive values.
        long k = y / 400 - 1;
        // 400 Gregorian years have 146097 days. Year -1 gives k = -1, so y becomes 399 and c takes
        // the 146097 days off again.
        c = k * 146097;
        y -= 400 * k;
    }
    // For 1 January 2000, y is 1999 and m is 13: 365 + 730134 - 15 + 1 + 1721060 = 2451545.
    long jd = static_cast<long>(std::trunc(30.6 * m - 32.39)) +
              static_cast<long>(std::trunc(365.25 * y)) -
              static_cast<long>(std::trunc(0.75 * static_cast<double>(y / 100) + 0.8)) + day +
              1721060 + c;
    traceExit(kLib, kModule, "($l)", jd);
    libErrno = 0;
    return static_cast<int>(jd);
}

void DT_jdtogreg(int julianDay, int& year, int& month, int& day) {
    traceEnter(kLib, kModule, "DT_jdtogreg", "$n,-,-,-", julianDay);
    // Day 2451545 becomes 2483589, which splits into 67 centuries, 99 years and 306 days. Adding
    // 91.4 and dividing by 30.6 gives month 13 with remainder 0, so the day is 1. The year is 6700
    // - 4800 + 99 = 1999, raised to 2000 below because month 13 is January of the next year.
    float v = static_cast<float>(static_cast<long>(julianDay) + 32044);
    const float centuries = step(36524.25f, v);
    const float years = step(365.25f, v);
    v = static_cast<float>(static_cast<long double>(v) + static_cast<long double>(91.4f));
    const float months = step(30.6f, v);
    day = static_cast<int>(v + 1);
    month = static_cast<int>(months < 13 ? months : months - 12);
    year =
        static_cast<int>(std::trunc(100.0L * static_cast<long double>(centuries) - 4800 + years));
    if (months > 12) year += 1;
    traceExit(kLib, kModule, "($b)", 1);
    libErrno = 0;
}

int DT_timetojd(time_t time) {
    traceEnter(kLib, kModule, "DT_timetojd", "$l", static_cast<long>(time));
    struct tm fields = localFields(time);
    // tm_year counts from 1900 and tm_mon from 0.
    int jd = DT_gregtojd(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    traceExit(kLib, kModule, "($l)", static_cast<long>(jd));
    libErrno = 0;
    return jd;
}

void DT_timetogreg(time_t time, int& year, int& month, int& day) {
    traceEnter(kLib, kModule, "DT_timetogreg", "$l,-,-,-", static_cast<long>(time));
    // Going through the day number drops the time of day; the date is the local one.
    DT_jdtogreg(DT_timetojd(time), year, month, day);
    traceExit(kLib, kModule, "($b)", 1);
    libErrno = 0;
}

void DT_timetohms(time_t time, int& hours, int& minutes, int& seconds) {
    traceEnter(kLib, kModule, "DT_timetohms", "$l,-,-,-", static_cast<long>(time));
    // One conversion supplies all three fields, in local time.
    struct tm fields = localFields(time);
    hours = fields.tm_hour;
    minutes = fields.tm_min;
    seconds = fields.tm_sec;
    traceExit(kLib, kModule, "($b)", 1);
    libErrno = 0;
}
