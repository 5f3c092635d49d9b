// Local calendar fields typed into a dialog's edits as playback times (seconds
// relative to now) and back.
#pragma once

#include <cstdint>
#include <ctime>

namespace orva {

// The local date and time of the fields minus now; fields out of their range
// are normalised (minute 75 is an hour and 15 minutes on).
int32_t RelativeOfLocalFields(int year, int month, int day, int hour, int minute, int second,
                              time_t now);
// The local calendar time of now + relative.
std::tm LocalFieldsOf(int32_t relative, time_t now);
// The DVR time of now + relative (its local fields read as universal time); 0 stays 0.
uint32_t DvrTimeOfRelative(int32_t relative, time_t now);
// Back: the DVR time's fields as local time minus now; 0 stays 0.
int32_t RelativeOfDvrTime(uint32_t dvrTime, time_t now);

}  // namespace orva
