#include "core/stream/recording_format.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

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

RecordingFiles RecordingFilesOf(const std::string& folder, uint32_t startSecond) {
  RecordingFiles f;
  f.rvw = JoinRecordingPath(folder, RecordingFileName(startSecond));
  f.side = JoinRecordingPath(folder, std::to_string(static_cast<int32_t>(startSecond)) + ".ini");
  return f;
}

bool RecordingSecondOfName(const std::string& name, uint32_t* second) {
  // "YYYYMMDD-HHMMSS.rvw", the extension in any case.
  if (name.size() != 19 || name[8] != '-' || name[15] != '.') return false;
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  const std::string ext = name.substr(16);
  if (strcasecmp(ext.c_str(), "rvw") != 0) return false;
  auto num = [&](size_t at, size_t n) { return std::stoi(name.substr(at, n)); };
  const int64_t fields = MakeDvrTime(num(0, 4), num(4, 2), num(6, 2), num(9, 2), num(11, 2), num(13, 2));
  // The breakdown may stand an hour off the fields' universal time (daylight
  // saving): the second whose name this is.
  const std::string stem = name.substr(0, 15);
  for (int64_t shift : {0, -3600, 3600, -7200, 7200}) {
    const int64_t t = fields + shift;
    if (t < 0 || t > 0xFFFFFFFFll) continue;
    if (RecordingFileName(static_cast<uint32_t>(t)).compare(0, 15, stem) == 0) {
      *second = static_cast<uint32_t>(t);
      return true;
    }
  }
  return false;
}

bool ReadRecordingSpan(const std::string& path, RecordingSpan* out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::strerror(errno));
  RecordingSpan span;
  bool any = false;
  uint64_t at = 0;
  uint8_t head[24];
  for (bool first = true;; first = false) {
    ssize_t n = ::pread(fd, head, sizeof head, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 8) break;
    const int kind = GetPacketKind(head);
    const uint32_t length = PacketLength(head);
    const bool known = kind == PKT_QFH || kind == PKT_QCI || kind == PKT_QVR || kind == PKT_QAR ||
                       kind == PKT_QSP || kind == PKT_QGP;
    if (!known || length < MinPacketLength(kind) || static_cast<uint32_t>(n) < std::min<uint32_t>(length, 24))
      break;
    // The record must be whole: its last byte is in the file.
    uint8_t last;
    if (::pread(fd, &last, 1, static_cast<off_t>(at + length - 1)) != 1) break;
    if (kind == PKT_QFH && first && length >= kQfhSize) span.channels = head[14];
    if ((kind == PKT_QVR || kind == PKT_QAR || kind == PKT_QSP) && length >= 12) {
      const uint32_t second = GetLe32(head + (kind == PKT_QSP ? 8 : 16));
      if (kind != PKT_QSP && !any) {
        span.first = span.last = second;
        any = true;
      } else if (any && second > span.last) {
        span.last = second;
      }
    }
    at += length;
  }
  ::close(fd);
  if (!any) return fail("no video or audio record");
  *out = span;
  return true;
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
