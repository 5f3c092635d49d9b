// The remote playback windows keep times relative to the PC's current time
// (seconds, negative in the past); the session, the wire and the DVR's files
// carry DVR times (the DVR's wall clock read as UTC). These two convert at the
// windows' edge through the local calendar, so a day across a daylight-saving
// change keeps its hours. Relative 0 ("no seek", "no picture") and DVR time 0
// stay 0. Take one `now` per operation.
#pragma once

#include <cstdint>
#include <ctime>

namespace orva {

// The PC's current time.
std::time_t PlaybackNow();
// Moves the clock PlaybackNow reads by seconds (tests: a later "now" without waiting).
void ShiftPlaybackClock(std::time_t seconds);

// The DVR-time form of the local calendar fields of now + relative.
uint32_t ToDvrTime(int32_t relative, std::time_t now);
// The DVR time's fields taken as local time, minus now.
int32_t FromDvrTime(uint32_t dvrTime, std::time_t now);

// A local calendar date and time (fields normalised, so minute 75 is an hour and
// 15 minutes), relative to now.
int32_t RelativeOfLocal(int year, int month, int day, int hour, int minute, int second, std::time_t now);
// The local calendar fields of now + relative.
std::tm LocalOfRelative(int32_t relative, std::time_t now);

}  // namespace orva
