// Free-form date texts ("Sun, 06 Nov 1994 08:49:37 GMT", "tomorrow", "3 days
// ago", ...) to seconds since 1970 UTC. A hand-written parser of the classic
// public-domain date grammar: the same word tables and the same language, with
// one token of look-ahead and the grammar's shift-first choices made explicit.
//
// Two-digit years are 19xx; accepted years are 1970 to 2038.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "support/dt.h"
#include "support/text.h"

namespace {

using i64 = std::int64_t;

constexpr i64 kSecondsPerDay = 24L * 60L * 60L;
constexpr int kEpochYear = 1970;
constexpr int kLastYear = 2038;
// Numbers are 32-bit values; a longer digit string would wrap, so it makes
// the text unacceptable instead. Products of such values stay in 64 bits.
constexpr i64 kNumberMax = 2147483647;
constexpr std::size_t kWordKeep = 19;  // letters of a word that are looked at

enum class Tok {
    End,
    Char,  // any other single byte: ':' '/' ',' and the rest
    UNumber,
    SNumber,
    Month,
    Day,
    Zone,
    DayZone,
    Dst,
    Meridian,
    MinuteUnit,
    SecUnit,
    MonthUnit,
    Ago,
    Id,
};

enum Meridian { Mer24, MerAm, MerPm };
enum DstMode { DstOn, DstOff, DstMaybe };

struct Token {
    Tok type = Tok::End;
    i64 value = 0;
    char ch = 0;
};

struct Entry {
    const char* name;
    Tok type;
    i64 value;
};

const Entry kMonthDayTable[] = {
    {"january", Tok::Month, 1},   {"february", Tok::Month, 2}, {"march", Tok::Month, 3},
    {"april", Tok::Month, 4},     {"may", Tok::Month, 5},      {"june", Tok::Month, 6},
    {"july", Tok::Month, 7},      {"august", Tok::Month, 8},   {"september", Tok::Month, 9},
    {"sept", Tok::Month, 9},      {"october", Tok::Month, 10}, {"november", Tok::Month, 11},
    {"december", Tok::Month, 12}, {"sunday", Tok::Day, 0},     {"monday", Tok::Day, 1},
    {"tuesday", Tok::Day, 2},     {"tues", Tok::Day, 2},       {"wednesday", Tok::Day, 3},
    {"wednes", Tok::Day, 3},      {"thursday", Tok::Day, 4},   {"thur", Tok::Day, 4},
    {"thurs", Tok::Day, 4},       {"friday", Tok::Day, 5},     {"saturday", Tok::Day, 6},
};

// Months are counted in months, the rest in minutes (seconds apart).
const Entry kUnitsTable[] = {
    {"year", Tok::MonthUnit, 12},          {"month", Tok::MonthUnit, 1},
    {"fortnight", Tok::MinuteUnit, 20160}, {"week", Tok::MinuteUnit, 10080},
    {"day", Tok::MinuteUnit, 1440},        {"hour", Tok::MinuteUnit, 60},
    {"minute", Tok::MinuteUnit, 1},        {"min", Tok::MinuteUnit, 1},
    {"second", Tok::SecUnit, 1},           {"sec", Tok::SecUnit, 1},
};

// "next" is worth 2 and "second" is left to the units table, as always.
const Entry kOtherTable[] = {
    {"tomorrow", Tok::MinuteUnit, 1440},
    {"yesterday", Tok::MinuteUnit, -1440},
    {"today", Tok::MinuteUnit, 0},
    {"now", Tok::MinuteUnit, 0},
    {"last", Tok::UNumber, -1},
    {"this", Tok::MinuteUnit, 0},
    {"next", Tok::UNumber, 2},
    {"first", Tok::UNumber, 1},
    {"third", Tok::UNumber, 3},
    {"fourth", Tok::UNumber, 4},
    {"fifth", Tok::UNumber, 5},
    {"sixth", Tok::UNumber, 6},
    {"seventh", Tok::UNumber, 7},
    {"eighth", Tok::UNumber, 8},
    {"ninth", Tok::UNumber, 9},
    {"tenth", Tok::UNumber, 10},
    {"eleventh", Tok::UNumber, 11},
    {"twelfth", Tok::UNumber, 12},
    {"ago", Tok::Ago, 1},
};

// Minutes west of Greenwich. A daylight entry holds its region's standard
// offset; the daylight mode takes the hour off. zp4..zp6 cannot be reached
// (the lexer ends a word at a digit) but belong to the table.
const Entry kTimezoneTable[] = {
    {"gmt", Tok::Zone, 0},        {"ut", Tok::Zone, 0},         {"utc", Tok::Zone, 0},
    {"wet", Tok::Zone, 0},        {"bst", Tok::DayZone, 0},     {"wat", Tok::Zone, 60},
    {"at", Tok::Zone, 120},       {"ast", Tok::Zone, 240},      {"adt", Tok::DayZone, 240},
    {"est", Tok::Zone, 300},      {"edt", Tok::DayZone, 300},   {"cst", Tok::Zone, 360},
    {"cdt", Tok::DayZone, 360},   {"mst", Tok::Zone, 420},      {"mdt", Tok::DayZone, 420},
    {"pst", Tok::Zone, 480},      {"pdt", Tok::DayZone, 480},   {"yst", Tok::Zone, 540},
    {"ydt", Tok::DayZone, 540},   {"hst", Tok::Zone, 600},      {"hdt", Tok::DayZone, 600},
    {"cat", Tok::Zone, 600},      {"ahst", Tok::Zone, 600},     {"nt", Tok::Zone, 660},
    {"idlw", Tok::Zone, 720},     {"cet", Tok::Zone, -60},      {"met", Tok::Zone, -60},
    {"mewt", Tok::Zone, -60},     {"mest", Tok::DayZone, -60},  {"swt", Tok::Zone, -60},
    {"sst", Tok::DayZone, -60},   {"fwt", Tok::Zone, -60},      {"fst", Tok::DayZone, -60},
    {"eet", Tok::Zone, -120},     {"bt", Tok::Zone, -180},      {"zp4", Tok::Zone, -240},
    {"zp5", Tok::Zone, -300},     {"zp6", Tok::Zone, -360},     {"wast", Tok::Zone, -420},
    {"wadt", Tok::DayZone, -420}, {"cct", Tok::Zone, -480},     {"jst", Tok::Zone, -540},
    {"east", Tok::Zone, -600},    {"eadt", Tok::DayZone, -600}, {"gst", Tok::Zone, -600},
    {"nzt", Tok::Zone, -720},     {"nzst", Tok::Zone, -720},    {"nzdt", Tok::DayZone, -720},
    {"idle", Tok::Zone, -720},
};

// Single letters with the signs of the mail standard that introduced them
// (reversed from real military use); there is no "j".
const Entry kMilitaryTable[] = {
    {"a", Tok::Zone, 60},   {"b", Tok::Zone, 120},  {"c", Tok::Zone, 180},  {"d", Tok::Zone, 240},
    {"e", Tok::Zone, 300},  {"f", Tok::Zone, 360},  {"g", Tok::Zone, 420},  {"h", Tok::Zone, 480},
    {"i", Tok::Zone, 540},  {"k", Tok::Zone, 600},  {"l", Tok::Zone, 660},  {"m", Tok::Zone, 720},
    {"n", Tok::Zone, -60},  {"o", Tok::Zone, -120}, {"p", Tok::Zone, -180}, {"q", Tok::Zone, -240},
    {"r", Tok::Zone, -300}, {"s", Tok::Zone, -360}, {"t", Tok::Zone, -420}, {"u", Tok::Zone, -480},
    {"v", Tok::Zone, -540}, {"w", Tok::Zone, -600}, {"x", Tok::Zone, -660}, {"y", Tok::Zone, -720},
    {"z", Tok::Zone, 0},
};

bool isSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <std::size_t N>
std::optional<Token> lookup(const Entry (&table)[N], std::string_view word) {
    for (const Entry& e : table) {
        if (word == e.name) return Token{e.type, e.value, 0};
    }
    return std::nullopt;
}

Token lookupWord(std::string word) {
    word = toLowerAscii(word);
    if (word == "am" || word == "a.m.") return Token{Tok::Meridian, MerAm, 0};
    if (word == "pm" || word == "p.m.") return Token{Tok::Meridian, MerPm, 0};

    // Three letters, or three and a period, abbreviate a month or day; the
    // period stays dropped for the lookups that follow.
    bool abbreviation = false;
    if (word.size() == 3) {
        abbreviation = true;
    } else if (word.size() == 4 && word[3] == '.') {
        abbreviation = true;
        word.resize(3);
    }
    for (const Entry& e : kMonthDayTable) {
        if (abbreviation ? std::strncmp(word.c_str(), e.name, 3) == 0 : word == e.name) {
            return Token{e.type, e.value, 0};
        }
    }
    if (auto t = lookup(kTimezoneTable, word)) return *t;
    if (word == "dst") return Token{Tok::Dst, 0, 0};
    if (auto t = lookup(kUnitsTable, word)) return *t;
    if (word.back() == 's') {
        if (auto t = lookup(kUnitsTable, std::string_view(word).substr(0, word.size() - 1))) {
            return *t;
        }
    }
    if (auto t = lookup(kOtherTable, word)) return *t;
    if (word.size() == 1 && isAlpha(static_cast<unsigned char>(word[0]))) {
        if (auto t = lookup(kMilitaryTable, word)) return *t;
    }
    std::string bare;
    for (char c : word) {
        if (c != '.') bare += c;
    }
    if (bare.size() != word.size()) {
        if (auto t = lookup(kTimezoneTable, bare)) return *t;
    }
    return Token{Tok::Id, 0, 0};
}

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {
        // A zero byte ends the text, as it would end a C string.
        std::size_t nul = text_.find('\0');
        if (nul != std::string_view::npos) text_ = text_.substr(0, nul);
    }

    Token next() {
        for (;;) {
            while (pos_ < text_.size() && isSpace(at(pos_))) ++pos_;
            if (pos_ >= text_.size()) return Token{};
            unsigned char c = at(pos_);
            if (isDigit(c) || c == '-' || c == '+') {
                int sign = 0;
                if (c == '-' || c == '+') {
                    sign = c == '-' ? -1 : 1;
                    ++pos_;
                    // A sign without a digit is dropped.
                    if (pos_ >= text_.size() || !isDigit(at(pos_))) continue;
                }
                i64 number = 0;
                bool tooLong = false;
                while (pos_ < text_.size() && isDigit(at(pos_))) {
                    number = number * 10 + (at(pos_) - '0');
                    if (number > kNumberMax) {
                        tooLong = true;
                        number = 0;
                    }
                    ++pos_;
                }
                if (tooLong) return Token{Tok::Id, 0, 0};
                if (sign < 0) number = -number;
                return Token{sign ? Tok::SNumber : Tok::UNumber, number, 0};
            }
            if (isAlpha(c)) {
                std::string word;
                while (pos_ < text_.size() && (isAlpha(at(pos_)) || at(pos_) == '.')) {
                    if (word.size() < kWordKeep) word += static_cast<char>(at(pos_));
                    ++pos_;
                }
                return lookupWord(std::move(word));
            }
            if (c != '(') {
                ++pos_;
                return Token{Tok::Char, 0, static_cast<char>(c)};
            }
            // A comment in parentheses, nested ones included; unclosed runs to the end.
            std::size_t depth = 0;
            do {
                if (pos_ >= text_.size()) return Token{};
                unsigned char d = at(pos_++);
                if (d == '(') {
                    ++depth;
                } else if (d == ')') {
                    --depth;
                }
            } while (depth > 0);
        }
    }

  private:
    unsigned char at(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Where the grammar's error texts go; nothing is shown.
void grammarError(const char* /*text*/) {}

bool checkedAdd(i64& sum, i64 value) {
    return !__builtin_add_overflow(sum, value, &sum);
}

bool checkedMulAdd(i64& sum, i64 a, i64 b) {
    i64 product = 0;
    return !__builtin_mul_overflow(a, b, &product) && checkedAdd(sum, product);
}

struct Fields {
    i64 year = 0, month = 0, day = 0;
    i64 hour = 0, minutes = 0, seconds = 0;
    Meridian meridian = Mer24;
    i64 timezone = 0;  // minutes west
    DstMode dst = DstMaybe;
    i64 dayOrdinal = 0, dayNumber = 0;
    i64 relSeconds = 0, relMonth = 0;
    int haveDate = 0, haveDay = 0, haveRel = 0, haveTime = 0, haveZone = 0;
};

class Parser {
  public:
    Parser(std::string_view text, Fields& f) : lexer_(text), f_(f) { advance(); }

    // date text: any sequence of items.
    bool parse() {
        while (look_.type != Tok::End) {
            if (!item()) {
                grammarError("parse error");
                return false;
            }
        }
        return true;
    }

  private:
    Token advance() {
        Token current = look_;
        look_ = lexer_.next();
        return current;
    }
    bool lookIs(Tok type) const { return look_.type == type; }
    bool lookIsChar(char c) const { return look_.type == Tok::Char && look_.ch == c; }

    Meridian optionalMeridian() {
        if (lookIs(Tok::Meridian)) return static_cast<Meridian>(advance().value);
        return Mer24;
    }

    static i64 numericZone(i64 offset) { return -(offset % 100 + (offset / 100) * 60); }

    bool item() {
        switch (look_.type) {
            case Tok::UNumber:
                return afterNumber(advance());
            case Tok::SNumber: {
                Token n = advance();
                return relUnitAfterNumber(n) && relTail();
            }
            case Tok::Month: {
                Token m = advance();
                if (!lookIs(Tok::UNumber)) return false;
                f_.month = m.value;
                f_.day = advance().value;
                if (lookIsChar(',')) {
                    advance();
                    if (!lookIs(Tok::UNumber)) return false;
                    f_.year = advance().value;
                }
                ++f_.haveDate;
                return true;
            }
            case Tok::Day: {
                Token d = advance();
                if (lookIsChar(',')) advance();
                f_.dayOrdinal = 1;
                f_.dayNumber = d.value;
                ++f_.haveDay;
                return true;
            }
            case Tok::Zone: {
                f_.timezone = advance().value;
                f_.dst = DstOff;
                if (lookIs(Tok::Dst)) {
                    advance();
                    f_.dst = DstOn;
                }
                ++f_.haveZone;
                return true;
            }
            case Tok::DayZone:
                f_.timezone = advance().value;
                f_.dst = DstOn;
                ++f_.haveZone;
                return true;
            case Tok::MinuteUnit:
                f_.relSeconds += advance().value * 60;  // table values: no overflow
                return relTail();
            case Tok::SecUnit:
                advance();
                f_.relSeconds += 1;
                return relTail();
            case Tok::MonthUnit:
                f_.relMonth += advance().value;
                return relTail();
            default:
                return false;
        }
    }

    // After an unsigned number the next token decides; where the grammar
    // could either continue or end the item here, it continues.
    bool afterNumber(const Token& n) {
        switch (look_.type) {
            case Tok::Meridian:
                setTime(n.value, 0, 0, static_cast<Meridian>(advance().value));
                return true;
            case Tok::Char:
                if (look_.ch == ':') return clockTime(n);
                if (look_.ch == '/') return slashDate(n);
                break;
            case Tok::SNumber: {  // yyyy-mm-dd
                i64 month = advance().value;
                if (!lookIs(Tok::SNumber)) return false;
                f_.year = n.value;
                f_.month = -month;
                f_.day = -advance().value;
                ++f_.haveDate;
                return true;
            }
            case Tok::Month: {
                f_.day = n.value;
                f_.month = advance().value;
                if (lookIs(Tok::SNumber)) {  // 17-jun-1992
                    f_.year = -advance().value;
                } else if (lookIs(Tok::UNumber)) {  // 17 june 1992
                    f_.year = advance().value;
                }
                ++f_.haveDate;
                return true;
            }
            case Tok::Day:
                f_.dayOrdinal = n.value;
                f_.dayNumber = advance().value;
                ++f_.haveDay;
                return true;
            case Tok::MinuteUnit:
            case Tok::SecUnit:
            case Tok::MonthUnit:
                return relUnitAfterNumber(n) && relTail();
            default:
                break;
        }
        loneNumber(n.value);
        return true;
    }

    void setTime(i64 hour, i64 minutes, i64 seconds, Meridian meridian) {
        f_.hour = hour;
        f_.minutes = minutes;
        f_.seconds = seconds;
        f_.meridian = meridian;
        ++f_.haveTime;
    }

    // h:m or h:m:s, with an optional meridian or a numeric zone.
    bool clockTime(const Token& hour) {
        advance();  // ':'
        if (!lookIs(Tok::UNumber)) return false;
        i64 minutes = advance().value;
        i64 seconds = 0;
        bool haveSeconds = false;
        if (lookIsChar(':')) {
            advance();
            if (!lookIs(Tok::UNumber)) return false;
            seconds = advance().value;
            haveSeconds = true;
        }
        if (lookIs(Tok::SNumber)) {
            // A numeric zone; it does not count as a zone item. Without
            // seconds in the text the seconds stay as they were.
            i64 offset = advance().value;
            setTime(hour.value, minutes, haveSeconds ? seconds : f_.seconds, Mer24);
            f_.dst = DstOff;
            f_.timezone = numericZone(offset);
            return true;
        }
        setTime(hour.value, minutes, seconds, optionalMeridian());
        return true;
    }

    // m/d, m/d/y, or y/m/d when the first number is 100 or more.
    bool slashDate(const Token& first) {
        advance();  // '/'
        if (!lookIs(Tok::UNumber)) return false;
        i64 second = advance().value;
        if (lookIsChar('/')) {
            advance();
            if (!lookIs(Tok::UNumber)) return false;
            i64 third = advance().value;
            if (first.value >= 100) {
                f_.year = first.value;
                f_.month = second;
                f_.day = third;
            } else {
                f_.month = first.value;
                f_.day = second;
                f_.year = third;
            }
        } else {
            f_.month = first.value;
            f_.day = second;
        }
        ++f_.haveDate;
        return true;
    }

    // "N unit" with a signed or unsigned N; the unit is the look-ahead.
    bool relUnitAfterNumber(const Token& n) {
        switch (look_.type) {
            case Tok::MinuteUnit:
                return checkedMulAdd(f_.relSeconds, n.value, advance().value * 60);
            case Tok::SecUnit:
                advance();
                return checkedAdd(f_.relSeconds, n.value);
            case Tok::MonthUnit:
                return checkedMulAdd(f_.relMonth, n.value, advance().value);
            default:
                return false;
        }
    }

    // A relative unit just ended: "ago" turns every relative amount so far around.
    bool relTail() {
        if (lookIs(Tok::Ago)) {
            advance();
            f_.relSeconds = -f_.relSeconds;
            f_.relMonth = -f_.relMonth;
        }
        ++f_.haveRel;
        return true;
    }

    // A lone number: the year after a time and a date, else yyyymmdd or a time.
    void loneNumber(i64 n) {
        if (f_.haveTime && f_.haveDate && !f_.haveRel) {
            f_.year = n;
        } else if (n > 10000) {
            ++f_.haveDate;
            f_.day = n % 100;
            f_.month = (n / 100) % 100;
            f_.year = n / 10000;
        } else {
            ++f_.haveTime;
            if (n < 100) {
                f_.hour = n;
                f_.minutes = 0;
            } else {
                f_.hour = n / 100;
                f_.minutes = n % 100;
            }
            f_.seconds = 0;
            f_.meridian = Mer24;
        }
    }

    Lexer lexer_;
    Fields& f_;
    Token look_;
};

std::optional<struct tm> localFields(i64 time) {
    time_t t = static_cast<time_t>(time);
    struct tm fields {};
    if (!localtime_r(&t, &fields)) return std::nullopt;
    return fields;
}

// Seconds into the day, or -1 when the time is not valid.
i64 toSeconds(i64 hours, i64 minutes, i64 seconds, Meridian meridian) {
    if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return -1;
    switch (meridian) {
        case Mer24:
            if (hours < 0 || hours > 23) return -1;
            break;
        case MerAm:
            if (hours < 1 || hours > 12) return -1;
            if (hours == 12) hours = 0;
            break;
        case MerPm:
            if (hours < 1 || hours > 12) return -1;
            if (hours == 12) hours = 0;
            hours += 12;
            break;
    }
    return (hours * 60 + minutes) * 60 + seconds;
}

bool isLeap(i64 year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The calendar fields in the given zone (minutes west) to seconds since 1970,
// or nothing when a field is out of range.
std::optional<i64> convert(i64 month, i64 day, i64 year, i64 hours, i64 minutes, i64 seconds,
                           Meridian meridian, DstMode dst, i64 timezone) {
    if (year < 0) year = -year;
    if (year < 100) year += 1900;
    static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < kEpochYear || year > kLastYear || month < 1 || month > 12 || day < 1) {
        return std::nullopt;
    }
    i64 monthLength = kDaysInMonth[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
    if (day > monthLength) return std::nullopt;
    i64 julian = day - 1;
    for (i64 i = 0; i < month - 1; ++i) julian += kDaysInMonth[i] + (i == 1 && isLeap(year));
    for (i64 y = kEpochYear; y < year; ++y) julian += 365 + (isLeap(y) ? 1 : 0);
    julian *= kSecondsPerDay;
    if (!checkedMulAdd(julian, timezone, 60)) return std::nullopt;
    i64 tod = toSeconds(hours, minutes, seconds, meridian);
    if (tod < 0) return std::nullopt;
    julian += tod;
    if (dst == DstOn) {
        julian -= 60 * 60;
    } else if (dst == DstMaybe) {
        auto fields = localFields(julian);
        if (!fields) return std::nullopt;
        if (fields->tm_isdst > 0) julian -= 60 * 60;
    }
    return julian;
}

// Keeps the local wall-clock hour across a daylight-saving change.
std::optional<i64> dstCorrect(i64 start, i64 future) {
    auto a = localFields(start);
    auto b = localFields(future);
    if (!a || !b) return std::nullopt;
    i64 startHour = (a->tm_hour + 1) % 24;
    i64 futureHour = (b->tm_hour + 1) % 24;
    return (future - start) + (startHour - futureHour) * 60 * 60;
}

std::optional<i64> relativeMonth(i64 start, i64 relMonth, i64 timezone) {
    if (relMonth == 0) return 0;
    auto fields = localFields(start);
    if (!fields) return std::nullopt;
    i64 month = 12 * (static_cast<i64>(fields->tm_year) + 1900) + fields->tm_mon;
    if (!checkedAdd(month, relMonth)) return std::nullopt;
    i64 year = month / 12;
    month = month % 12 + 1;
    // A day the target month lacks (31 January + 1 month) is not a date: the
    // text is refused rather than given a value near 1970.
    auto future = convert(month, fields->tm_mday, year, fields->tm_hour, fields->tm_min,
                          fields->tm_sec, Mer24, DstMaybe, timezone);
    if (!future) return std::nullopt;
    return dstCorrect(start, *future);
}

std::optional<i64> relativeDate(i64 start, i64 ordinal, i64 weekday) {
    auto fields = localFields(start);
    if (!fields) return std::nullopt;
    i64 t = start + kSecondsPerDay * ((weekday - fields->tm_wday + 7) % 7);
    if (!checkedMulAdd(t, 7 * kSecondsPerDay, ordinal <= 0 ? ordinal : ordinal - 1)) {
        return std::nullopt;
    }
    return dstCorrect(start, t);
}

// The local zone's standard offset in minutes west at "now".
std::optional<i64> standardZone(time_t now) {
    auto fields = localFields(now);
    if (!fields) return std::nullopt;
    i64 west = -static_cast<i64>(fields->tm_gmtoff) / 60;
    if (fields->tm_isdst > 0) west += 60;
    return west;
}

time_t parseAt(std::string_view text, time_t now) {
    auto nowFields = localFields(now);
    auto zone = standardZone(now);
    if (!nowFields || !zone) return -1;

    Fields f;
    f.year = nowFields->tm_year + 1900;
    f.month = nowFields->tm_mon + 1;
    f.day = nowFields->tm_mday;
    f.timezone = *zone;

    Parser parser(text, f);
    if (!parser.parse() || f.haveTime > 1 || f.haveZone > 1 || f.haveDate > 1 || f.haveDay > 1) {
        return -1;
    }

    i64 start = 0;
    if (f.haveDate || f.haveTime || f.haveDay) {
        auto converted = convert(f.month, f.day, f.year, f.hour, f.minutes, f.seconds, f.meridian,
                                 f.dst, f.timezone);
        if (!converted || *converted < 0) return -1;
        start = *converted;
    } else {
        start = now;
        if (!f.haveRel) {
            start -= (nowFields->tm_hour * 60L + nowFields->tm_min) * 60L + nowFields->tm_sec;
        }
    }

    if (!checkedAdd(start, f.relSeconds)) return -1;
    auto months = relativeMonth(start, f.relMonth, *zone);
    if (!months || !checkedAdd(start, *months)) return -1;

    if (f.haveDay && !f.haveDate) {
        auto days = relativeDate(start, f.dayOrdinal, f.dayNumber);
        if (!days || !checkedAdd(start, *days)) return -1;
    }

    // -1 is the error value, so a true -1 (the second before 1970) becomes 0.
    return start == -1 ? 0 : static_cast<time_t>(start);
}

}  // namespace

time_t parseDate(std::string_view text) {
    return parseDate(text, DT_time());
}

time_t parseDate(std::string_view text, time_t now) {
    // A site's pages mostly carry one Last-Modified, read within the same
    // second: the last answer is given again for the same text, second and
    // zone (TZ as the local-time calls see it once tzset has run).
    struct Last {
        std::string text;
        time_t now = 0;
        std::string zone;
        bool zoneSet = false;
        time_t value = 0;
        bool valid = false;
    };
    thread_local Last last;
    const char* zone = std::getenv("TZ");
    if (last.valid && last.now == now && last.text == text && last.zoneSet == (zone != nullptr) &&
        (!zone || last.zone == zone))
        return last.value;
    last.value = parseAt(text, now);
    last.text.assign(text);
    last.now = now;
    last.zoneSet = zone != nullptr;
    last.zone = zone ? zone : "";
    last.valid = true;
    return last.value;
}
