/*
 * Tells where a backup can be written and what a folder already holds of a time range. Names alone
 * put the recordings in order; FindHeldSpan then opens those that matter for their last second,
 * while MayHoldPartOf settles the easy case without opening a file. Nothing is cached, so a result
 * describes the folder as it was during the call.
 */
#include "app/playback/backup_folder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/stream/recording_format.h"

namespace orva {

namespace {

// The folder's recordings by the second their names stand for, in time order.
std::vector<std::pair<uint32_t, std::string>> NamedRecordings(const std::string& folder) {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so it reads as holding no
  // recordings.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    uint32_t second;
    if (RecordingSecondOfName(name, &second) && e.is_regular_file(ec)) out.emplace_back(second, name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool BackupFolderFreeBytes(const std::string& folder, uint64_t* bytes) {
  if (folder.empty() || folder[0] != '/') return false;
  std::filesystem::path at(folder);
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    // The root has no relative part and is its own parent, so without this stop the climb would
    // never end.
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return false;
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}

int MakeBackupFolder(const std::string& folder) {
  struct stat st {};
  if (folder.empty()) return ENOENT;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // Each folder on the way, then the folder itself; the first refusal says why.
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    const std::string part = folder.substr(0, pos);
    // EEXIST lets folders already there pass; a file in the way is caught by the next mkdir or the
    // final stat.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    if (pos == std::string::npos) break;
  }
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool MayHoldPartOf(const std::string& folder, uint32_t end) {
  for (const auto& [second, name] : NamedRecordings(folder))
    if (second < end) return true;
  return false;
}

HeldSpan FindHeldSpan(const std::string& folder, uint32_t start, uint32_t end) {
  const auto named = NamedRecordings(folder);
  // An empty name sorts before any other, so each bound lands on the first recording at or after
  // its second, even when several share it.
  const auto inside = std::lower_bound(named.begin(), named.end(), std::make_pair(start, std::string()));
  const auto after = std::lower_bound(named.begin(), named.end(), std::make_pair(end, std::string()));
  HeldSpan held;
  RecordingSpan span;
  // The recording named last before the start may run into the range.
  if (inside != named.begin() && ReadRecordingSpan(JoinRecordingPath(folder, (inside - 1)->second), &span) &&
      span.last >= start) {
    held.kind = HeldSpan::kFromStart;
    held.first = start;
    held.last = span.last;
  }
  // The last one named inside that holds a frame ends what is held.
  for (auto it = after; it != inside; --it) {
    if (!ReadRecordingSpan(JoinRecordingPath(folder, (it - 1)->second), &span)) continue;
    if (held.kind == HeldSpan::kNone) {
      held.first = inside->first;
      held.kind = inside->first == start ? HeldSpan::kFromStart : HeldSpan::kInside;
    }
    // The recording from before the start may run past those named inside, so the later end wins.
    held.last = std::max(held.last, span.last);
    break;
  }
  // `last` is included and end is not: [100, 200) counts as whole once last reaches 199.
  if (held.kind == HeldSpan::kFromStart && held.last + 1 >= end) held.kind = HeldSpan::kWhole;
  return held;
}

}  // namespace orva
