#include "core/stream/recording_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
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

namespace {

// Recordings this process named after an earlier one rather than after their
// start (the repeated autumn hour): folder and start second to name.
std::mutex g_movedLock;
std::map<std::pair<std::string, uint32_t>, std::string> g_movedNames;

void NoteName(const std::string& folder, uint32_t start, const std::string& name) {
  std::lock_guard<std::mutex> g(g_movedLock);
  const auto key = std::make_pair(folder, start);
  if (name == RecordingFileName(start)) g_movedNames.erase(key);
  else g_movedNames[key] = name;
}

// The latest names this process gave recordings, per folder: a recording of
// this process's own is told by its side file or its note, another writer's
// by its name. Bounded: an older one forgotten counts as another writer's,
// which only moves a start past a second its side file would take anyway.
constexpr size_t kMadeHereKept = 4096;
std::set<std::pair<std::string, std::string>> g_madeHere;
std::deque<std::pair<std::string, std::string>> g_madeHereOrder;

void NoteMadeHere(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> g(g_movedLock);
  auto key = std::make_pair(folder, name);
  if (!g_madeHere.insert(key).second) return;
  g_madeHereOrder.push_back(std::move(key));
  if (g_madeHereOrder.size() > kMadeHereKept) {
    g_madeHere.erase(g_madeHereOrder.front());
    g_madeHereOrder.pop_front();
  }
}

bool MadeHere(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> g(g_movedLock);
  return g_madeHere.count(std::make_pair(folder, name)) > 0;
}

}  // namespace

RecordingFiles RecordingFilesOf(const std::string& folder, uint32_t startSecond) {
  RecordingFiles f;
  std::string name = RecordingFileName(startSecond);
  {
    std::lock_guard<std::mutex> g(g_movedLock);
    auto it = g_movedNames.find(std::make_pair(folder, startSecond));
    if (it != g_movedNames.end()) name = it->second;
  }
  f.rvw = JoinRecordingPath(folder, name);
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
// audio record. wholeEnd: where the whole records end, whatever they hold.
bool WalkRecording(const std::string& path, bool firstOnly, RecordingSpan* out, std::string* why,
                   uint64_t* wholeEnd = nullptr, uint64_t* seekFreeEnd = nullptr) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::strerror(errno));
  RecordingSpan span;
  bool any = false;
  uint64_t at = 0;
  uint64_t seekFree = 0;  // the end of the last record that is not a seek point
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
    // The seconds of video and audio records; a seek point names the second
    // of the record after it, which a file that rolled over does not hold.
    if (kind == PKT_QVR || kind == PKT_QAR) {
      const uint32_t second = GetLe32(head + 16);
      if (!any) {
        span.first = span.last = second;
        any = true;
        if (firstOnly) break;
      } else if (second > span.last) {
        span.last = second;
      }
    }
    at += length;
    if (kind != PKT_QSP) seekFree = at;
  }
  ::close(fd);
  span.end = at;
  if (wholeEnd) *wholeEnd = at;
  if (seekFreeEnd) *seekFreeEnd = seekFree;
  if (!any) return fail("no video or audio record");
  *out = span;
  return true;
}

int64_t DigitsOf(uint32_t t) {
  int64_t d = 0;
  RecordingDigitsOfName(RecordingFileName(t), &d);
  return d;
}

// What a name's digits may lie from its start: the writer's daylight saving.
constexpr int64_t kNameShifts[] = {0, 3600, -3600, 1800, -1800, 7200, -7200};
// A recording's first record lies this near the second its name took.
constexpr int64_t kNearStart = 600;
// How far a name moved past an earlier recording's may lie from its start.
constexpr int64_t kMaxNameAhead = 2 * 86400;
constexpr int64_t kMaxNameBehind = 7200;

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

namespace {

// Whether the bytes of a file from at to its end are what a failed write
// leaves: the start of a record whose length runs past the end, a piece of a
// header after whole records, or zeros. Anything else is damage, never cut.
bool IsTornTail(const std::string& path, uint64_t at, uint64_t size) {
  // No record is larger; a longer tail is more than a torn record.
  constexpr uint64_t kLongestTail = 16u << 20;
  const uint64_t tail = size - at;
  if (tail > kLongestTail) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(tail));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) return false;
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) return true;
  if (tail < 8) return at > 0;
  const int kind = GetPacketKind(bytes.data());
  const uint32_t length = PacketLength(bytes.data());
  const bool known = kind == PKT_QFH || kind == PKT_QCI || kind == PKT_QVR || kind == PKT_QAR ||
                     kind == PKT_QSP || kind == PKT_QGP;
  return known && length >= MinPacketLength(kind) && length > tail;
}

}  // namespace

CutBack CutRecordingToWhole(const std::string& path, RecordingSpan* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return CutBack::kFailed;
  if (::access(path.c_str(), R_OK) != 0) return CutBack::kFailed;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return CutBack::kEmpty;
  RecordingSpan span;
  std::string why;
  // Where the whole records end, also when none of them is a picture or sound.
  uint64_t end = 0, seekFree = 0;
  const bool any = WalkRecording(path, false, &span, &why, &end, &seekFree);
  if (end < size && !IsTornTail(path, end, size)) return CutBack::kDamaged;
  if (!any) return CutBack::kEmpty;
  // A seek point names the second of the record after it: one that no
  // record followed (the disk went between them) goes with the torn tail.
  if (seekFree < end) end = seekFree;
  span.end = end;
  *out = span;
  if (end >= size) return CutBack::kWhole;
  if (::truncate(path.c_str(), static_cast<off_t>(end)) != 0) return CutBack::kFailed;
  return CutBack::kCut;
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

namespace {

// One pass of the pairing. With verify, a name whose first record is known
// pairs first with the side second nearest that record (a name moved past an
// earlier one's in the repeated autumn hour lies away from its start by more
// than a daylight-saving shift); the names' digit shifts decide the rest.
RecordingPairing PairPass(const std::string& folder, const std::vector<std::string>& rvwNames,
                          const std::vector<int64_t>& sides, bool verify) {
  RecordingPairing out;
  out.sideOf.assign(rvwNames.size(), -1);
  const std::set<int64_t> sideSet(sides.begin(), sides.end());
  // Each name's possible side seconds, with the shift's rank.
  std::vector<std::vector<std::pair<int64_t, int>>> options(rvwNames.size());
  std::vector<int64_t> digitsOf(rvwNames.size(), -1);
  std::map<int64_t, int> claims;
  for (size_t j = 0; j < rvwNames.size(); ++j) {
    int64_t digits;
    if (!RecordingDigitsOfName(rvwNames[j], &digits)) continue;
    digitsOf[j] = digits;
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
    if (digitsOf[j] < 0) continue;
    uint32_t first = 0;
    bool known = false;
    if (verify) {
      known = FirstSecondOf(JoinRecordingPath(folder, rvwNames[j]), &first);
      if (known) {
        auto it = sideSet.lower_bound(static_cast<int64_t>(first) - kNearStart);
        for (; it != sideSet.end() && *it <= static_cast<int64_t>(first) + kNearStart; ++it) {
          const int64_t ahead = digitsOf[j] - *it;
          if (ahead < -kMaxNameBehind || ahead > kMaxNameAhead) continue;
          int rank = static_cast<int>(std::size(kNameShifts));
          for (int k = 0; k < static_cast<int>(std::size(kNameShifts)); ++k)
            if (kNameShifts[k] == ahead) rank = k;
          const int64_t d = *it > first ? *it - first : first - *it;
          choices.push_back({d * 16 + rank, j, *it});
        }
      }
    }
    if (options[j].empty()) continue;
    bool contested = options[j].size() > 1;
    for (const auto& o : options[j]) contested |= claims[o.first] > 1;
    // Behind every verified choice.
    const int64_t base = verify ? (int64_t{1} << 40) : 0;
    if (!contested) {
      choices.push_back({base, j, options[j][0].first});
      continue;
    }
    // The recording's own first second tells which start is its; without
    // one, the name this zone gives the second.
    if (!verify) known = FirstSecondOf(JoinRecordingPath(folder, rvwNames[j]), &first);
    for (const auto& [start, rank] : options[j]) {
      int64_t score;
      if (known) {
        const int64_t d = start > first ? start - first : first - start;
        if (d > kNearStart) continue;
        score = base + d * 16 + rank;
      } else {
        score = base + (int64_t{1} << 41) + (IsCurrentZoneName(rvwNames[j], start) ? 0 : 1 + rank);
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

}  // namespace

RecordingPairing PairRecordings(const std::string& folder, const std::vector<std::string>& rvwNames,
                                const std::vector<int64_t>& sides) {
  RecordingPairing out = PairPass(folder, rvwNames, sides, false);
  // A name and a side second both left over: a name may have been moved (or
  // taken another's side second); the recordings' first records settle it.
  std::set<int64_t> paired;
  bool nameLeft = false;
  int64_t digits;
  for (size_t j = 0; j < rvwNames.size(); ++j) {
    if (out.sideOf[j] >= 0) paired.insert(out.sideOf[j]);
    else nameLeft |= RecordingDigitsOfName(rvwNames[j], &digits);
  }
  bool sideLeft = false;
  for (int64_t s : sides) sideLeft |= !paired.count(s);
  if (nameLeft && sideLeft) out = PairPass(folder, rvwNames, sides, true);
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
    // A name moved past an earlier recording's (later than this zone's name
    // of its first second by more than a taken name's few seconds): its
    // records tell its start.
    const bool moved = digits > DigitsOf(first) + 60 && digits - static_cast<int64_t>(first) <= kMaxNameAhead;
    if (best >= 0 && (bestDistance == 0 || !moved)) {
      *second = static_cast<uint32_t>(best);
      return true;
    }
    if (moved) {
      *second = first;
      return true;
    }
  }
  return RecordingSecondOfName(name, second);
}

namespace {

// "YYYYMMDD-HHMMSS.rvw" spelling digits (seconds read as universal time).
std::string NameOfDigits(int64_t digits) {
  const std::time_t v = static_cast<std::time_t>(digits);
  std::tm tm{};
  gmtime_r(&v, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.rvw", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return name;
}

// The latest digits the convention gives a second of the two hours before t
// (the name of a second just before a change back to standard time).
int64_t LatestDigitsBefore(uint32_t t) {
  int64_t latest = -1;
  const int64_t from = static_cast<int64_t>(t) - 7200;
  if (t == 0) return latest;
  latest = DigitsOf(t - 1);
  // Changes fall on whole minutes: the last second of each minute.
  for (int64_t m = (from / 60 + 1) * 60 - 1; m < static_cast<int64_t>(t) - 1; m += 60)
    if (m >= 0) latest = std::max(latest, DigitsOf(static_cast<uint32_t>(m)));
  return latest;
}

// The digits a new recording starting at t must follow: the latest name in
// folder, among those the convention could give a second of the hours before
// t, whose recording started before t. -1 when none.
int64_t LatestEarlierName(const std::string& folder, uint32_t t, int64_t own) {
  const int64_t latest = LatestDigitsBefore(t);
  if (latest < own) return -1;  // no earlier second is named at or after t's
  int64_t out = -1;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    int64_t digits;
    if (!RecordingDigitsOfName(e->d_name, &digits)) continue;
    if (digits < own || digits > latest + kMaxNameBehind || digits <= out) continue;
    uint32_t first = 0;
    if (FirstSecondOf(JoinRecordingPath(folder, e->d_name), &first) && first < t) out = digits;
  }
  ::closedir(d);
  return out;
}

int OpenNew(const std::string& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether a recording already stands for second in folder, so that a new one
// must not take its side file: the side file is there, or this process gave
// the second to a recording it named after an earlier one (its side file may
// not be written yet). With byName, also a recording named after the second
// that started near it and is another writer's (made before it wrote its
// side file) or this writer's previous one (whose side file may still be
// on its way); one of the other pass of a repeated hour started far from it.
bool SecondTaken(const std::string& folder, uint32_t second, bool byName, const std::string& previousName) {
  const RecordingFiles files = RecordingFilesOf(folder, second);
  if (Exists(files.side)) return true;
  bool noted = false;
  {
    std::lock_guard<std::mutex> g(g_movedLock);
    noted = g_movedNames.count(std::make_pair(folder, second)) > 0;
  }
  if (noted && Exists(files.rvw)) return true;
  if (!byName) return false;
  const std::string name = RecordingFileName(second);
  if (name != previousName && MadeHere(folder, name)) return false;
  const std::string own = JoinRecordingPath(folder, name);
  if (!Exists(own)) return false;
  uint32_t first = 0;
  if (!FirstSecondOf(own, &first)) return true;  // nothing recorded into it yet
  const int64_t d = static_cast<int64_t>(first) - static_cast<int64_t>(second);
  return d > -kNearStart && d < kNearStart;
}

}  // namespace

int CreateRecordingFile(const std::string& folder, uint32_t t, std::string* path,
                        uint32_t* usedSecond, const std::string& previousName) {
  // A day of names is plenty; beyond that something else is wrong.
  constexpr uint32_t kTries = 86400;
  const int64_t own = DigitsOf(t);
  // The name must sort after the writer's previous one, and after those of
  // recordings that started before t where the convention repeats an hour.
  int64_t after = LatestEarlierName(folder, t, own);
  int64_t previous;
  if (RecordingDigitsOfName(previousName, &previous)) after = std::max(after, previous);
  // A name moved a day or more past its start (a clock set back by days or
  // years) would lead it further than a reader pairs it across: the
  // recording is named after its start.
  if (after < own || after - own >= kMaxNameAhead - 86400) {
    for (uint32_t i = 0; i < kTries; ++i) {
      if (SecondTaken(folder, t + i, false, previousName)) continue;
      std::string p = JoinRecordingPath(folder, RecordingFileName(t + i));
      int fd = OpenNew(p);
      if (fd >= 0) {
        NoteName(folder, t + i, RecordingFileName(t + i));
        NoteMadeHere(folder, RecordingFileName(t + i));
        if (path) *path = p;
        if (usedSecond) *usedSecond = t + i;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  }
  // The first free name after that one; the start stays the true one (the
  // next second no other recording stands for).
  uint32_t start = t;
  while (SecondTaken(folder, start, true, previousName) && start - t < kTries) ++start;
  for (uint32_t i = 1; i <= kTries; ++i) {
    const std::string name = NameOfDigits(after + i);
    std::string p = JoinRecordingPath(folder, name);
    int fd = OpenNew(p);
    if (fd >= 0) {
      NoteName(folder, start, name);
      NoteMadeHere(folder, name);
      if (path) *path = p;
      if (usedSecond) *usedSecond = start;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace orva
