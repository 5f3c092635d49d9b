#include "app/local/record_space_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/local/record_listing.h"
#include "config/multi_language.h"
#include "config/setting_records.h"
#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

std::mutex g_sourceLock;
FreeSpaceSource g_source;

// Recordings closed for a full disk in this run: by the file itself, so any
// spelling of its path finds it, and by path for one not seen.
std::mutex g_keptLock;
std::set<std::string> g_kept;
std::set<std::pair<dev_t, ino_t>> g_keptFiles;

bool KeptForFullDisk(const std::string& rvw) {
  struct stat st;
  const bool seen = ::stat(rvw.c_str(), &st) == 0;
  std::lock_guard<std::mutex> g(g_keptLock);
  return g_kept.count(rvw) != 0 || (seen && g_keptFiles.count({st.st_dev, st.st_ino}) != 0);
}

bool MeasureFreeSpace(const std::string& folder, float* gigabytes) {
  if (const char* forced = std::getenv("ORVA_FREE_SPACE")) {
    if (std::strcmp(forced, "fail") == 0) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(forced, &end);
    if (end == forced || *end != 0 || errno != 0 || v < 0) return false;
    *gigabytes = static_cast<float>(v);
    return true;
  }
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) return false;
  *gigabytes = FreeSpaceFromBlocks(vfs.f_bavail, vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  return true;
}

CTAVQELSetting* StoreOr(CTAVQELSetting* store) {
  if (store) return store;
  if (CTAVQELSetting* published = GetSettingStore()) return published;
  static std::unique_ptr<CTAVQELSetting> own = std::make_unique<CTAVQELSetting>();
  return own.get();
}

struct Candidate {
  std::string folder;
  std::string side;
  int32_t startTime = 0;
  int64_t written = 0;
};

// Before: written earlier, or at once and of a smaller StartTime.
bool RecordedBefore(const Candidate& a, const Candidate& b) {
  return a.written != b.written ? a.written < b.written : a.startTime < b.startTime;
}

// A folder's pairs in the order they were recorded (written); stable, so
// pairs written at once keep their name order.
std::vector<FolderRecordings::Pair> InOrderRecorded(const FolderRecordings& found) {
  std::vector<std::pair<int64_t, FolderRecordings::Pair>> timed;
  for (const FolderRecordings::Pair& p : found.sides) timed.emplace_back(RecordingWrittenAt(p.side, p.rvw), p);
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderRecordings::Pair> out;
  for (auto& t : timed) out.push_back(std::move(t.second));
  return out;
}

// The first usable side file of one DVR folder, in the order recorded.
bool OldestOfFolder(const std::string& folder, const std::vector<SideFileName>& sides,
                    const CleanupPass& pass, CTAVQELSetting* store, Candidate* out) {
  for (const SideFileName& s : sides) {
    std::string side = folder + "/" + s.name;
    if (pass.passedOver.count(side)) continue;
    RecordInfo info{};
    ReadRecordSide(store, side, &info);
    if (info.StartTime <= 0) continue;  // unreadable or no start
    out->folder = folder;
    out->side = std::move(side);
    out->startTime = info.StartTime;
    const auto written = pass.writtenAt.find(out->side);
    out->written = written != pass.writtenAt.end() ? written->second : 0;
    return true;
  }
  return false;
}

// Removes the .rvw unless the recorder holds it; true when it is gone.
bool RemoveRecording(const std::string& rvw, std::string* reason) {
  int fd = ::open(rvw.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return true;  // absent already
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK ? kHeldByRecorder : std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Held by us until it is gone, so the recorder cannot take it meanwhile.
  const bool gone = ::unlink(rvw.c_str()) == 0 || errno == ENOENT;
  if (!gone) *reason = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return gone;
}

// Unreadable recordings already named in the trace.
std::mutex g_tracedLock;
std::set<std::string> g_traced;

void TraceUnreadable(const std::string& rvw, const std::string& why) {
  std::lock_guard<std::mutex> g(g_tracedLock);
  if (g_traced.insert(rvw).second)
    ORVA_TRACE("record: %s left without a side file (%s)", rvw.c_str(), why.c_str());
}

// The side file of one recording from its records; the caller holds the
// recording's lock.
bool RebuildSideFile(const std::string& folderName, const std::string& rvw, uint32_t start,
                     const std::string& side) {
  RecordingSpan span;
  std::string why;
  if (!ReadRecordingSpan(rvw, &span, &why)) {
    TraceUnreadable(rvw, why);
    return false;
  }
  // Made whole in one step, so a disk with room for one small file takes it,
  // and a failure leaves no side file behind.
  RecordInfo info{};
  info.StartTime = static_cast<int32_t>(start);
  info.EndTime = static_cast<int32_t>(std::max(start, span.last));
  const std::u16string address = FromUtf8(folderName);
  std::copy_n(address.data(), std::min(address.size(), std::size(info.Address) - 1), info.Address);
  info.Channels = span.channels;
  if (!CreateFileExclusive(side, SideFileBytes(info))) {
    ORVA_TRACE("record: cannot write %s: %s", side.c_str(), std::strerror(errno));
    return false;
  }
  ORVA_TRACE("record: side file %s rebuilt for %s", side.c_str(), rvw.c_str());
  return true;
}

}  // namespace

namespace {

// Opens rvw for a look unless a recorder holds it; -1 when it is held, gone
// or no plain file. The shared lock keeps deleters off while we look.
int HoldIfFree(const std::string& rvw) {
  const int fd = ::open(rvw.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A side file last written before its recording (a program killed while it
// recorded) gets the EndTime of the recording's last second.
void BringEndUpToDate(const FolderRecordings::Pair& p) {
  struct stat side, rvw;
  if (::stat(p.side.c_str(), &side) != 0 || ::stat(p.rvw.c_str(), &rvw) != 0) return;
  if (rvw.st_mtim.tv_sec < side.st_mtim.tv_sec ||
      (rvw.st_mtim.tv_sec == side.st_mtim.tv_sec && rvw.st_mtim.tv_nsec <= side.st_mtim.tv_nsec))
    return;
  const int fd = HoldIfFree(p.rvw);
  if (fd < 0) return;
  RecordingSpan span;
  const std::u16string path = FromUtf8(p.side);
  const int32_t start = ReadIniInt(path.c_str(), u"RecordData", u"StartTime");
  const int32_t end = ReadIniInt(path.c_str(), u"RecordData", u"EndTime");
  if (start > 0 && ReadRecordingSpan(p.rvw, &span) && static_cast<int64_t>(end) < span.last &&
      static_cast<int64_t>(span.last) < INT32_MAX) {
    ProfileWriteBatch batch;
    WriteIniInt(path.c_str(), u"RecordData", u"EndTime", static_cast<int32_t>(span.last));
    if (batch.Commit()) ORVA_TRACE("record: %s ends at %u as its recording does", p.side.c_str(), span.last);
    else ORVA_TRACE("record: cannot write %s", p.side.c_str());
  }
  ::close(fd);
}

// The newest recording of a folder that no recorder holds (one started since
// may hold a newer one): a record torn at its end (its disk failed, or the
// program was killed, before all of it reached the disk) is cut off, and its
// side file ends with what it holds; one that holds nothing is removed with
// its side file. False when a recorder holds it.
bool MakeNewestWhole(const FolderRecordings::Pair& p) {
  const int fd = HoldIfFree(p.rvw);
  if (fd < 0) return false;
  RecordingSpan span;
  struct stat before;
  const bool timed = ::fstat(fd, &before) == 0;
  const CutBack cut = CutRecordingToWhole(p.rvw, &span);
  if (cut == CutBack::kEmpty) {
    ORVA_TRACE("record: %s holds nothing recorded; removed with its side file", p.rvw.c_str());
    ::unlink(p.rvw.c_str());
    ::unlink(p.side.c_str());
  } else if (cut == CutBack::kCut || cut == CutBack::kWhole) {
    if (cut == CutBack::kCut) {
      ORVA_TRACE("record: %s cut back to its last whole record", p.rvw.c_str());
      // Cut, it was still recorded when it was: the guard's order stays.
      if (timed) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, p.rvw.c_str(), times, 0);
      }
    }
    // Its side file, last written before its end reached the disk, names
    // what the disk kept.
    const std::u16string path = FromUtf8(p.side);
    const int32_t start = ReadIniInt(path.c_str(), u"RecordData", u"StartTime");
    const int32_t end = ReadIniInt(path.c_str(), u"RecordData", u"EndTime");
    if (start > 0 && static_cast<int64_t>(span.last) >= start && static_cast<int64_t>(span.last) < INT32_MAX &&
        (cut == CutBack::kCut || static_cast<int64_t>(end) < span.last)) {
      ProfileWriteBatch batch;
      WriteIniInt(path.c_str(), u"RecordData", u"EndTime", static_cast<int32_t>(span.last));
      if (batch.Commit()) ORVA_TRACE("record: %s ends at %u as its recording does", p.side.c_str(), span.last);
      else ORVA_TRACE("record: cannot write %s", p.side.c_str());
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

int RecoverSideFiles(const std::string& recordPath, bool ends) {
  int made = 0;
  for (const std::string& name : ListSubfolders(recordPath)) {
    const std::string folder = JoinRecordingPath(recordPath, name);
    const FolderRecordings found = ReadFolderRecordings(folder);
    if (ends) {
      // The one recorded last may have been torn; its name need not sort
      // last, and a recording started since may be newer.
      const std::vector<FolderRecordings::Pair> recorded = InOrderRecorded(found);
      for (auto it = recorded.rbegin(); it != recorded.rend(); ++it)
        if (!it->rvw.empty() && MakeNewestWhole(*it)) break;
    }
    if (ends)
      for (const FolderRecordings::Pair& p : found.sides)
        if (!p.rvw.empty()) BringEndUpToDate(p);
    for (const std::string& file : found.lone) {
      const std::string rvw = JoinRecordingPath(folder, file);
      // Only a recording that no recorder holds; held by us while we look.
      const int fd = HoldIfFree(rvw);
      if (fd < 0) continue;
      uint32_t start = 0;
      struct stat st;
      RecordingSpan span;
      // At the start, one torn at its end (its disk went before its side
      // file was written) is cut back first; one that holds nothing goes.
      const CutBack cut = ends ? CutRecordingToWhole(rvw, &span) : CutBack::kWhole;
      if (cut == CutBack::kEmpty) {
        ORVA_TRACE("record: %s holds nothing recorded; removed", rvw.c_str());
        ::unlink(rvw.c_str());
      } else if (!StartOfLoneRecording(folder, file, &start)) {
        TraceUnreadable(rvw, "its name stands for no second");
      } else {
        if (cut == CutBack::kCut) ORVA_TRACE("record: %s cut back to its last whole record", rvw.c_str());
        const std::string side = RecordingFilesOf(folder, start).side;
        // That name is another recording's: never a second side file.
        if (::lstat(side.c_str(), &st) == 0) {
          TraceUnreadable(rvw, "its start's side file is another recording's");
        } else if (RebuildSideFile(name, rvw, start, side)) {
          ++made;
        }
      }
      ::close(fd);
    }
  }
  return made;
}

float FreeSpaceFromBlocks(uint64_t availableBlocks, uint64_t blockSize) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(availableBlocks) * blockSize;
  const uint64_t megabytes = static_cast<uint64_t>(bytes >> 20);
  return static_cast<float>(megabytes) * 0.0009765625f;
}

void SetFreeSpaceSource(FreeSpaceSource source) {
  std::lock_guard<std::mutex> g(g_sourceLock);
  g_source = std::move(source);
}

bool GetFreeSpaceGB(const std::string& folder, float* gigabytes) {
  if (!gigabytes) return false;
  struct stat st;
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  FreeSpaceSource source;
  {
    std::lock_guard<std::mutex> g(g_sourceLock);
    source = g_source;
  }
  return source ? source(folder, gigabytes) : MeasureFreeSpace(folder, gigabytes);
}

bool DeleteOldestRecording(const std::string& recordPath, CleanupPass* pass,
                           const CleanupObserver& observer, CTAVQELSetting* store) {
  CleanupPass local;
  if (!pass) pass = &local;
  store = StoreOr(store);
  for (;;) {
    Candidate best;
    bool found = false;
    if (!pass->listed) {
      pass->listed = true;
      for (const std::string& name : ListSubfolders(recordPath)) {
        const std::string folder = JoinRecordingPath(recordPath, name);
        std::vector<SideFileName>& sides = pass->sideFiles[folder];
        for (const FolderRecordings::Pair& p : InOrderRecorded(ReadFolderRecordings(folder))) {
          sides.push_back({p.side.substr(folder.size() + 1), p.start});
          pass->recordingOf[p.side] = p.rvw;
          pass->writtenAt[p.side] = RecordingWrittenAt(p.side, p.rvw);
        }
      }
    }
    for (const auto& [folder, sides] : pass->sideFiles) {
      Candidate c;
      if (!OldestOfFolder(folder, sides, *pass, store, &c)) continue;
      // One recorded at the same moment does not replace the earlier folder's.
      if (!found || RecordedBefore(c, best)) {
        best = std::move(c);
        found = true;
      }
    }
    if (!found) return false;

    CleanupEvent ev;
    ev.side = best.side;
    // Its own recording; none for a side file left without one.
    const auto paired = pass->recordingOf.find(best.side);
    if (paired != pass->recordingOf.end()) ev.rvw = paired->second;
    // Done with for this pass whatever happens.
    pass->passedOver.insert(best.side);
    if (!ev.rvw.empty() && (pass->keep.count(ev.rvw) || KeptForFullDisk(ev.rvw))) continue;
    if (!DeleteRecordingPair(best.side, ev.rvw, &ev.reason)) {
      if (observer) observer(ev);
      continue;
    }
    ev.deleted = true;
    if (observer) observer(ev);
    return true;
  }
}

int64_t RecordingWrittenAt(const std::string& side, const std::string& rvw) {
  struct stat st;
  if (::stat((rvw.empty() ? side : rvw).c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool DeleteRecordingPair(const std::string& side, const std::string& rvw, std::string* reason) {
  std::string why;
  if (!rvw.empty() && !RemoveRecording(rvw, &why)) {
    if (reason) *reason = why;
    return false;
  }
  // The side file only once its recording is gone.
  ::unlink(side.c_str());
  return true;
}

namespace {

// Space a file takes on its disk, in bytes; 0 when it is gone.
double DiskBytes(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<double>(st.st_blocks) * 512.0;
}

// True while a recorder writes the file (it holds its lock).
bool HeldByRecorder(const std::string& rvw) {
  const int fd = ::open(rvw.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// What the recordings of the record path could free, and what they need.
struct SpacePlan {
  double deletable = 0;         // bytes of the recordings that may go
  uint64_t deletableFiles = 0;  // files (inodes) of the recordings that may go
  uint64_t folders = 0;         // DVR folders holding recordings
  double room = 0;              // the largest recording of each folder, summed
  std::set<std::string> newest;  // the newest recording of each folder
};

SpacePlan PlanSpace(const std::string& recordPath) {
  SpacePlan plan;
  for (const std::string& name : ListSubfolders(recordPath)) {
    const std::string folder = JoinRecordingPath(recordPath, name);
    double largest = 0;
    std::string newest;
    int64_t newestAt = INT64_MIN;
    const FolderRecordings found = ReadFolderRecordings(folder);
    for (const FolderRecordings::Pair& p : InOrderRecorded(found)) {
      if (p.rvw.empty()) continue;
      const double bytes = DiskBytes(p.rvw);
      largest = std::max(largest, bytes);
      newest = p.rvw;
      newestAt = RecordingWrittenAt(p.side, p.rvw);
      if (!KeptForFullDisk(p.rvw) && !HeldByRecorder(p.rvw)) {
        plan.deletable += bytes + DiskBytes(p.side);
        plan.deletableFiles += p.side.empty() ? 1 : 2;
      }
    }
    // A recording without its side file yet (the one being written when the
    // disk ran out of files, its side file owed) may be the newest: then the
    // one closed before it is no longer the newest and may go.
    for (const std::string& name : found.lone) {
      const std::string rvw = JoinRecordingPath(folder, name);
      const int64_t at = RecordingWrittenAt({}, rvw);
      if (at == 0 || at < newestAt) continue;
      newest = rvw;
      newestAt = at;
    }
    plan.room += largest;
    if (!newest.empty()) {
      plan.newest.insert(newest);
      ++plan.folders;
    }
  }
  return plan;
}

constexpr double kBytesPerGB = 1024.0 * 1024.0 * 1024.0;

// The free files (inodes) of the disk of folder; false when it cannot be
// told or the file system counts none.
bool FreeFiles(const std::string& folder, uint64_t* free) {
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0 || vfs.f_files == 0) return false;
  *free = vfs.f_favail;
  return true;
}

// Whether the disk of folder has fewer free files (inodes) than need.
bool FilesShort(const std::string& folder, uint64_t need = kRecordMinFreeFiles) {
  uint64_t free = 0;
  return FreeFiles(folder, &free) && free < need;
}

}  // namespace

void KeepRecordingClosedForFullDisk(const std::string& rvw) {
  struct stat st;
  const bool seen = ::stat(rvw.c_str(), &st) == 0;
  std::lock_guard<std::mutex> g(g_keptLock);
  g_kept.insert(rvw);
  if (seen) g_keptFiles.insert({st.st_dev, st.st_ino});
}

GuardResult RunRecordSpaceGuard(const std::string& recordPath, double gigabytes,
                                const CleanupObserver& observer, int maxDeletions,
                                CTAVQELSetting* store) {
  GuardResult result;
  CleanupPass pass;
  RecoverSideFiles(recordPath);
  float free = 0;
  if (!GetFreeSpaceGB(recordPath, &free)) {
    result.status = GuardResult::kQueryFailed;
    return result;
  }
  result.freeGB = free;
  bool filesShort = FilesShort(recordPath);
  result.filesShort = filesShort;
  FreeFiles(recordPath, &result.freeFiles);
  if (gigabytes <= free && !filesShort) return result;
  const SpacePlan plan = PlanSpace(recordPath);
  // Deleting all that may go would not reach the recycle size: keep the
  // newest, and make only the room the next files need.
  double goal = gigabytes;
  if (free * kBytesPerGB + plan.deletable < gigabytes * kBytesPerGB) {
    result.status = GuardResult::kUnreachable;
    pass.keep = plan.newest;
    goal = plan.room / kBytesPerGB;
  }
  // Alike for files: when deleting all that may go would not free
  // kRecordMinFreeFiles (another program holds the inodes), the newest of
  // each folder is kept and only the files of the next recordings are made.
  uint64_t needFiles = kRecordMinFreeFiles;
  uint64_t freeFiles = 0;
  if (filesShort && FreeFiles(recordPath, &freeFiles) && freeFiles + plan.deletableFiles < kRecordMinFreeFiles) {
    result.filesUnreachable = true;
    pass.keep.insert(plan.newest.begin(), plan.newest.end());
    needFiles = kRecordFilesPerFolder * std::max<uint64_t>(plan.folders, 1);
    filesShort = FilesShort(recordPath, needFiles);
  }
  bool newestLetGo = false;
  while ((goal > free || filesShort) && result.deleted < maxDeletions) {
    if (!DeleteOldestRecording(recordPath, &pass, observer, store)) {
      // Out of files, the newest of a folder (one whose DVR stopped for want
      // of files: the recorder holds no newer) goes too, oldest first, rather
      // than no new recording can be made there.
      if (filesShort && result.filesUnreachable && !newestLetGo && result.status != GuardResult::kUnreachable) {
        newestLetGo = true;
        pass.keep.clear();
        pass.passedOver.clear();
        continue;
      }
      if (result.status != GuardResult::kUnreachable) result.status = GuardResult::kNothingToDelete;
      return result;
    }
    ++result.deleted;
    if (goal <= free) ++result.deletedForFiles;
    if (newestLetGo) result.newestDeleted = true;
    filesShort = FilesShort(recordPath, needFiles);
    if (!GetFreeSpaceGB(recordPath, &free)) {
      result.status = GuardResult::kQueryFailed;
      return result;
    }
  }
  return result;
}

}  // namespace orva
