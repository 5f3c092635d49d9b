#include "app/playback/playback_time.h"

#include <atomic>
#include <cstdio>

#include "core/protocol/packet.h"

namespace orva {

namespace {
std::atomic<std::time_t> clockShift{0};
}  // namespace

std::time_t PlaybackNow() { return std::time(nullptr) + clockShift.load(std::memory_order_relaxed); }

void ShiftPlaybackClock(std::time_t seconds) { clockShift.fetch_add(seconds, std::memory_order_relaxed); }

std::tm LocalOfRelative(int32_t relative, std::time_t now) {
  const std::time_t t = now + relative;
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// A DVR time is shown as the local time of t plus the zone's standard offset
// (BreakDownDvrTime); that instant, relative to now, is the window's value.
uint32_t ToDvrTime(int32_t relative, std::time_t now) {
  if (relative == 0) return 0;
  tzset();
  const int64_t t = static_cast<int64_t>(now) + relative - timezone;
  return t < 0 || t > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(t);
}

uint32_t DvrDayStart(int32_t dayOffset, std::time_t now) {
  if (dayOffset == 0) return 0;
  const std::tm l = LocalOfRelative(dayOffset, now);
  const int64_t t = MakeDvrTime(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday);
  return t < 0 || t > 0xFFFFFFFFll ? 0 : static_cast<uint32_t>(t);
}

int32_t RelativeOfLocal(int year, int month, int day, int hour, int minute, int second, std::time_t now) {
  std::tm l{};
  l.tm_year = year - 1900;
  l.tm_mon = month - 1;
  l.tm_mday = day;
  l.tm_hour = hour;
  l.tm_min = minute;
  l.tm_sec = second;
  l.tm_isdst = -1;  // decided from the date
  const std::time_t t = std::mktime(&l);
  return static_cast<int32_t>(t - now);
}

bool RelativeOfShown(int year, int month, int day, int hour, int minute, int second, std::time_t now,
                     int32_t* relative) {
  // The fields as typed, normalised on a calendar without daylight saving.
  const std::time_t plain = static_cast<std::time_t>(MakeDvrTime(year, month, day, hour, minute, second));
  std::tm norm{};
  gmtime_r(&plain, &norm);
  const int32_t r = RelativeOfLocal(year, month, day, hour, minute, second, now);
  const std::tm got = LocalOfRelative(r, now);
  if (got.tm_year != norm.tm_year || got.tm_mon != norm.tm_mon || got.tm_mday != norm.tm_mday ||
      got.tm_hour != norm.tm_hour || got.tm_min != norm.tm_min || got.tm_sec != norm.tm_sec)
    return false;
  *relative = r;
  return true;
}

std::string TypedTimeText(int year, int month, int day, int hour, int minute, int second) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

int32_t FromDvrTime(uint32_t dvrTime, std::time_t now) {
  if (dvrTime == 0) return 0;
  tzset();
  const auto r = static_cast<int32_t>(static_cast<int64_t>(dvrTime) + timezone - static_cast<int64_t>(now));
  return r == 0 ? -1 : r;  // a picture of this very second is still a picture
}

}  // namespace orva
