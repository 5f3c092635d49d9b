// The remote playback windows keep times relative to the PC's current time
// (seconds, negative in the past); the session, the wire and the DVR's files
// carry DVR times (the DVR's wall clock read as UTC). A DVR time t stands for
// the instant whose local time is shown for it everywhere (BreakDownDvrTime:
// the DVR clock, one hour more while the zone keeps daylight saving), so the
// two convert one to one: every DVR second has its own relative time and back,
// across both daylight-saving changes. Relative 0 ("no seek", "no picture")
// and DVR time 0 stay 0. Take one `now` per operation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace orva {

// The PC's current time.
std::time_t PlaybackNow();
// Moves the clock PlaybackNow reads by seconds (tests: a later "now" without waiting).
void ShiftPlaybackClock(std::time_t seconds);

// The DVR time shown as the local time of now + relative.
uint32_t ToDvrTime(int32_t relative, std::time_t now);
// The instant the DVR time is shown as, minus now.
int32_t FromDvrTime(uint32_t dvrTime, std::time_t now);
// The DVR's own day (its midnight) of the local date of now + dayOffset: what
// day-file requests ask for.
uint32_t DvrDayStart(int32_t dayOffset, std::time_t now);

// A local calendar date and time (fields normalised, so minute 75 is an hour and
// 15 minutes), relative to now.
int32_t RelativeOfLocal(int year, int month, int day, int hour, int minute, int second, std::time_t now);
// As RelativeOfLocal for a typed time; false when the local clock never shows
// those fields (the hour skipped in spring), so the time is refused, not moved.
bool RelativeOfShown(int year, int month, int day, int hour, int minute, int second, std::time_t now,
                     int32_t* relative);
// The refusal of a typed time the clock never shows; %1 is the time typed.
constexpr int kTextNoSuchTime = 9652;
// "YYYY/MM/DD hh:mm:ss" of typed fields, for the refusal of one RelativeOfShown refuses.
std::string TypedTimeText(int year, int month, int day, int hour, int minute, int second);
// The local calendar fields of now + relative.
std::tm LocalOfRelative(int32_t relative, std::time_t now);

}  // namespace orva
