#include "app/playback/playback_time.h"

#include <atomic>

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

uint32_t ToDvrTime(int32_t relative, std::time_t now) {
  if (relative == 0) return 0;
  const std::tm l = LocalOfRelative(relative, now);
  const int64_t t = MakeDvrTime(l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec);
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

int32_t FromDvrTime(uint32_t dvrTime, std::time_t now) {
  if (dvrTime == 0) return 0;
  const std::time_t t = dvrTime;
  std::tm f{};
  gmtime_r(&t, &f);
  const int32_t r =
      RelativeOfLocal(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, now);
  return r == 0 ? -1 : r;  // a picture of this very second is still a picture
}

}  // namespace orva
