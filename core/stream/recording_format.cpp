#include "core/stream/recording_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/protocol/packet.h"

namespace orva {

std::array<uint8_t, kQfhSize> BuildQfh(uint8_t modelCode, uint8_t channelCount,
                                       uint8_t maxChannels) {
  std::array<uint8_t, kQfhSize> r{};
  PutMagic(r.data(), PKT_QFH);
  PutLe24(r.data() + 4, kQfhSize);
  r[9] = modelCode;
  r[14] = channelCount;
  r[15] = maxChannels;
  return r;
}

std::array<uint8_t, kQciHeadSize> BuildQciHead(uint32_t blockLength) {
  if (blockLength > kMaxChannelBlock) blockLength = kMaxChannelBlock;
  std::array<uint8_t, kQciHeadSize> r{};
  PutMagic(r.data(), PKT_QCI);
  PutLe24(r.data() + 4, kQciHeadSize + blockLength);
  r[8] = 16;
  return r;
}

std::array<uint8_t, kQspSize> BuildQsp(uint32_t second, uint32_t distanceBack) {
  std::array<uint8_t, kQspSize> r{};
  PutMagic(r.data(), PKT_QSP);
  PutLe24(r.data() + 4, kQspSize);
  PutLe32(r.data() + 8, second);
  PutLe32(r.data() + 12, distanceBack);
  return r;
}

std::string RecordingFileName(uint32_t t) {
  std::tm tm = BreakDownDvrTime(t);
  char name[64];
  std::snprintf(name, sizeof name, "%04u%02u%02u-%02u%02u%02u.rvw",
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
  return name;
}

std::string JoinRecordingPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

int CreateRecordingFile(const std::string& folder, uint32_t t, std::string* path,
                        uint32_t* usedSecond) {
  // A day of names is plenty; beyond that something else is wrong.
  constexpr uint32_t kTries = 86400;
  for (uint32_t i = 0; i < kTries; ++i) {
    std::string p = JoinRecordingPath(folder, RecordingFileName(t + i));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (path) *path = p;
      if (usedSecond) *usedSecond = t + i;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace orva
