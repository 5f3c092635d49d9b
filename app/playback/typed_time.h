// Dates and times an operator types: a value that does not exist (31
// November, 29 February of a common year, hour 24, minute 60) is refused
// with a reason naming the field, never carried into a neighbouring day or
// hour by the calendar conversion.
#pragma once

#include <QString>
#include <cstdint>
#include <ctime>

namespace orva {

struct TypedTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The years a DVR's clock counts in the playback windows.
constexpr int kFirstTypedYear = 1971, kLastTypedYear = 2037;

// Empty when every field exists; else the refusal naming the first field
// that does not ("There is no 31 November.").
QString RefuseTypedTime(const TypedTime& t);
// The same for a date alone, and for a minute and second alone.
QString RefuseTypedDate(int year, int month, int day);
QString RefuseTypedMinuteSecond(int minute, int second);

// The typed time relative to now. False, with the refusal, when a field does
// not exist (said after `row`, the label of the fields typed) or the local
// clock never shows that time (the hour daylight saving skips, named whole).
bool TypedRelative(const TypedTime& t, std::time_t now, const QString& row, int32_t* relative, QString* refusal);

}  // namespace orva
