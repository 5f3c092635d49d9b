#include "core/stream/recording_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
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

namespace {

// Walks the whole records of a .rvw; firstOnly stops at the first video or
// audio record.
bool WalkRecording(const std::string& path, bool firstOnly, RecordingSpan* out, std::string* why) {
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
        if (firstOnly) break;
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

// What a name's digits may lie from its start: the writer's daylight saving.
constexpr int64_t kNameShifts[] = {0, 3600, -3600, 1800, -1800, 7200, -7200};
// A recording's first record lies this near the second its name took.
constexpr int64_t kNearStart = 600;

// The first second of a recording never changes once written: kept while
// the file is the same one, unchanged, so that listing a large record folder
// again reads no recording twice.
struct KnownFirst {
  dev_t dev;
  ino_t ino;
  timespec mtime;
  uint32_t first;
};
std::mutex g_firstLock;
std::unordered_map<std::string, KnownFirst> g_firstSeconds;

bool FirstSecondOf(const std::string& path, uint32_t* first) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  {
    std::lock_guard<std::mutex> g(g_firstLock);
    auto it = g_firstSeconds.find(path);
    if (it != g_firstSeconds.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
      *first = it->second.first;
      return true;
    }
  }
  if (!ReadRecordingFirstSecond(path, first)) return false;
  std::lock_guard<std::mutex> g(g_firstLock);
  if (g_firstSeconds.size() >= 200000) g_firstSeconds.clear();
  g_firstSeconds[path] = {st.st_dev, st.st_ino, st.st_mtim, *first};
  return true;
}

bool IsCurrentZoneName(const std::string& name, int64_t second) {
  if (second < 0 || second > 0xFFFFFFFFll) return false;
  return RecordingFileName(static_cast<uint32_t>(second)).compare(0, 15, name, 0, 15) == 0;
}

}  // namespace

bool ReadRecordingSpan(const std::string& path, RecordingSpan* out, std::string* why) {
  return WalkRecording(path, false, out, why);
}

bool ReadRecordingFirstSecond(const std::string& path, uint32_t* first) {
  RecordingSpan span;
  if (!WalkRecording(path, true, &span, nullptr)) return false;
  *first = span.first;
  return true;
}

bool RecordingDigitsOfName(const std::string& name, int64_t* digits) {
  // "YYYYMMDD-HHMMSS.rvw", the extension in any case.
  if (name.size() != 19 || name[8] != '-' || name[15] != '.') return false;
  for (size_t i = 0; i < 15; ++i)
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  if (strcasecmp(name.c_str() + 16, "rvw") != 0) return false;
  auto num = [&](size_t at, size_t n) { return std::stoi(name.substr(at, n)); };
  const int month = num(4, 2), day = num(6, 2), hour = num(9, 2), minute = num(11, 2), sec = num(13, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || sec > 60) return false;
  *digits = MakeDvrTime(num(0, 4), month, day, hour, minute, sec);
  return true;
}

RecordingPairing PairRecordings(const std::string& folder, const std::vector<std::string>& rvwNames,
                                const std::vector<int64_t>& sides) {
  RecordingPairing out;
  out.sideOf.assign(rvwNames.size(), -1);
  const std::set<int64_t> sideSet(sides.begin(), sides.end());
  // Each name's possible side seconds, with the shift's rank.
  std::vector<std::vector<std::pair<int64_t, int>>> options(rvwNames.size());
  std::map<int64_t, int> claims;
  for (size_t j = 0; j < rvwNames.size(); ++j) {
    int64_t digits;
    if (!RecordingDigitsOfName(rvwNames[j], &digits)) continue;
    for (int k = 0; k < static_cast<int>(std::size(kNameShifts)); ++k) {
      const int64_t start = digits - kNameShifts[k];
      if (sideSet.count(start)) {
        options[j].emplace_back(start, k);
        ++claims[start];
      }
    }
  }
  struct Choice {
    int64_t score;
    size_t rvw;
    int64_t side;
  };
  std::vector<Choice> choices;
  for (size_t j = 0; j < rvwNames.size(); ++j) {
    if (options[j].empty()) continue;
    bool contested = options[j].size() > 1;
    for (const auto& o : options[j]) contested |= claims[o.first] > 1;
    if (!contested) {
      choices.push_back({0, j, options[j][0].first});
      continue;
    }
    // The recording's own first second tells which start is its; without
    // one, the name this zone gives the second.
    uint32_t first = 0;
    const bool known = FirstSecondOf(JoinRecordingPath(folder, rvwNames[j]), &first);
    for (const auto& [start, rank] : options[j]) {
      int64_t score;
      if (known) {
        const int64_t d = start > first ? start - first : first - start;
        if (d > kNearStart) continue;
        score = d * 16 + rank;
      } else {
        score = (int64_t{1} << 40) + (IsCurrentZoneName(rvwNames[j], start) ? 0 : 1 + rank);
      }
      choices.push_back({score, j, start});
    }
  }
  std::sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& b) {
    return a.score != b.score ? a.score < b.score : a.rvw < b.rvw;
  });
  std::set<int64_t> taken;
  for (const Choice& c : choices) {
    if (out.sideOf[c.rvw] >= 0 || taken.count(c.side)) continue;
    out.sideOf[c.rvw] = c.side;
    taken.insert(c.side);
  }
  return out;
}

bool StartOfLoneRecording(const std::string& folder, const std::string& name, uint32_t* second) {
  int64_t digits;
  if (!RecordingDigitsOfName(name, &digits)) return false;
  uint32_t first = 0;
  if (ReadRecordingFirstSecond(JoinRecordingPath(folder, name), &first)) {
    int64_t best = -1, bestDistance = kNearStart + 1;
    for (int64_t shift : kNameShifts) {
      const int64_t start = digits - shift;
      const int64_t d = start > first ? start - first : first - start;
      if (start >= 0 && start <= 0xFFFFFFFFll && d < bestDistance) best = start, bestDistance = d;
    }
    if (best >= 0) {
      *second = static_cast<uint32_t>(best);
      return true;
    }
  }
  return RecordingSecondOfName(name, second);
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
