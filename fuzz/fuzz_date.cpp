// parseDate on a free-form text, against a fixed "now" and the clock.
#include "fuzz/fuzz_common.h"
#include "support/dt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::setUp();
    const std::string_view text = fuzz::asText(data, size);
    (void)parseDate(text, 784887151);  // 1994-11-15 08:12:31 UTC
    (void)parseDate(text, 0);
    const time_t value = parseDate(text, 4102444800);  // 2100-01-01
    if (value != -1 && value >= 0) {
        int year, month, day, hours, minutes, seconds;
        DT_timetogreg(value, year, month, day);
        DT_timetohms(value, hours, minutes, seconds);
    }
    return 0;
}
