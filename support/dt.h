// Dates: the current time, Julian day numbers and free-form date texts.
#pragma once

#include <ctime>
#include <functional>
#include <string_view>

// The current time in seconds since 1970; tests may replace the clock.
time_t DT_time();
void DT_setClock(std::function<time_t()> clock);  // empty restores the real clock

int DT_gregtojd(int year, int month, int day);
void DT_jdtogreg(int julianDay, int& year, int& month, int& day);
int DT_timetojd(time_t time);
void DT_timetogreg(time_t time, int& year, int& month, int& day);
void DT_timetohms(time_t time, int& hours, int& minutes, int& seconds);

// Seconds since 1970 UTC for a free-form date text, -1 when not accepted.
// "now" supplies the parts the text leaves out (the current time by default).
time_t parseDate(std::string_view text);
time_t parseDate(std::string_view text, time_t now);
