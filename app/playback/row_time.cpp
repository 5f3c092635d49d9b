/*
 * Converts between calendar fields, seconds relative to a given now, and DVR time, leaving zone
 * and daylight saving rules to the C library.
 */
#include "app/playback/row_time.h"

#include "core/protocol/packet.h"

namespace orva {

int32_t RelativeOfLocalFields(int year, int month, int day, int hour, int minute, int second,
                              time_t now) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies on that date; a fixed 0 would shift
  // summer times.
  t.tm_isdst = -1;
  const time_t local = std::mktime(&t);
  return static_cast<int32_t>(static_cast<int64_t>(local) - static_cast<int64_t>(now));
}

std::tm LocalFieldsOf(int32_t relative, time_t now) {
  const time_t t = now + relative;
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

uint32_t DvrTimeOfRelative(int32_t relative, time_t now) {
  // Zero passes through as the mark for no time, so a moment exactly at now also becomes 0.
  if (relative == 0) return 0;
  const std::tm t = LocalFieldsOf(relative, now);
  return static_cast<uint32_t>(
      MakeDvrTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
}

int32_t RelativeOfDvrTime(uint32_t dvrTime, time_t now) {
  if (dvrTime == 0) return 0;
  const time_t t = static_cast<time_t>(dvrTime);
  std::tm f{};
  gmtime_r(&t, &f);
  return RelativeOfLocalFields(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, now);
}

}  // namespace orva
