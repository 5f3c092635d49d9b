/*
 * Scans record folders and reads and writes the side files in them. ListSideFiles sets the rising
 * numeric order that the rest relies on: ReadFolderRecordings joins it with the recording names
 * through PairRecordings, and PortOfRecordFolder walks it from the end to meet the newest first.
 * SideFileBytes builds the text that RewriteSideFileInPlace puts over an existing file. A folder
 * that cannot be opened counts as empty throughout.
 */
#include "app/local/record_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

// The entry passed to fn may be overwritten by the next readdir, so callers copy the name out. The
// unique_ptr closes the folder on every way out.
template <typename Fn>
void ForEachEntry(const std::string& path, Fn fn) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return;
  while (dirent* e = ::readdir(dir.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    fn(e);
  }
}

bool IsRealFolder(const std::string& path, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  // Some file systems report no entry type; only then is lstat asked, which does not follow a
  // link.
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> ListSubfolders(const std::string& path) {
  std::vector<std::string> out;
  ForEachEntry(path, [&](const dirent* e) {
    if (IsRealFolder(path + "/" + e->d_name, e)) out.emplace_back(e->d_name);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ListDvrFolders(const std::string& path) {
  std::vector<std::string> out;
  for (std::string& name : ListSubfolders(path)) {
    bool holds = !ListSideFiles(path + "/" + name).empty();
    if (!holds) {
      // The second scan runs only when there is no side file, so a folder with nothing but
      // recordings is still listed.
      ForEachEntry(path + "/" + name, [&](const dirent* e) {
        int64_t digits;
        holds = holds || RecordingDigitsOfName(e->d_name, &digits);
      });
    }
    if (holds) out.push_back(std::move(name));
  }
  return out;
}

std::vector<SideFileName> ListSideFiles(const std::string& folder) {
  std::vector<SideFileName> out;
  ForEachEntry(folder, [&](const dirent* e) {
    const size_t n = std::strlen(e->d_name);
    // At least one digit before the four characters of the suffix, and at most 18: the largest
    // such number, 18 nines, still fits int64_t, so the sum below cannot overflow.
    if (n < 5 || n > 4 + 18 || ::strcasecmp(e->d_name + n - 4, ".ini") != 0) return;
    int64_t number = 0;
    for (size_t i = 0; i + 4 < n; ++i) {
      const char c = e->d_name[i];
      if (c < '0' || c > '9') return;
      number = number * 10 + (c - '0');
    }
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return;
    out.push_back({e->d_name, number});
  });
  // For equal numbers the name decides, as readdir has no fixed order: "07.ini" comes before
  // "7.ini", and ReadFolderRecordings gives the recording to the first.
  std::sort(out.begin(), out.end(), [](const SideFileName& a, const SideFileName& b) {
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  return out;
}

FolderRecordings ReadFolderRecordings(const std::string& folder) {
  FolderRecordings out;
  const std::vector<SideFileName> sides = ListSideFiles(folder);
  std::vector<std::string> names;
  ForEachEntry(folder, [&](const dirent* e) {
    int64_t digits;
    // A link stands for its recording: its pair is kept or goes with it.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return;
    if (RecordingDigitsOfName(e->d_name, &digits)) names.emplace_back(e->d_name);
  });
  std::sort(names.begin(), names.end());
  std::vector<int64_t> seconds;
  for (const SideFileName& s : sides) seconds.push_back(s.number);
  // sideOf runs parallel to names, so names must keep its order from here on. An entry is the
  // number of the side file, not its index, and is negative when there is none.
  const RecordingPairing pairing = PairRecordings(folder, names, seconds);
  std::map<int64_t, std::string> rvwOf;
  for (size_t j = 0; j < names.size(); ++j) {
    if (pairing.sideOf[j] >= 0) rvwOf[pairing.sideOf[j]] = JoinRecordingPath(folder, names[j]);
    else out.lone.push_back(names[j]);
  }
  std::set<int64_t> seen;
  for (const SideFileName& s : sides) {
    FolderRecordings::Pair p;
    p.side = JoinRecordingPath(folder, s.name);
    p.start = s.number;
    // Of two names for one number ("7.ini", "07.ini") only the first has the recording.
    if (seen.insert(s.number).second) {
      auto it = rvwOf.find(s.number);
      if (it != rvwOf.end()) p.rvw = it->second;
    }
    out.sides.push_back(std::move(p));
  }
  return out;
}

std::string SideFileBytes(const RecordInfo& info) {
  auto number = [](int64_t v) { return FromUtf8(std::to_string(v)); };
  // A field that fills its whole array has no terminator; the search then stops at the array's
  // end.
  auto field = [](const char16_t* f, size_t n) { return std::u16string(f, std::find(f, f + n, u'\0')); };
  const std::u16string text = u"[Version 1]\r\n[RecordData]\r\nStartTime=" + number(info.StartTime) +
                              u"\r\nEndTime=" + number(info.EndTime) + u"\r\n[DVR]\r\nIP=" +
                              field(info.Address, std::size(info.Address)) + u"\r\nName=" +
                              field(info.Name, std::size(info.Name)) + u"\r\nPort=" + number(info.Port) +
                              u"\r\nChannels=" + number(info.Channels) + u"\r\n";
  // The byte order mark FF FE, then each unit with its low byte first: "S" (U+0053) becomes 53 00.
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

bool RewriteSideFileInPlace(const std::string& side, const RecordInfo& info) {
  const std::string bytes = SideFileBytes(info);
  FolderLock folderLock(ParentFolder(side));
  // Without O_CREAT a missing file makes the open fail, and O_NOFOLLOW does the same for a link.
  // The folder lock taken above is held until the function returns.
  const int fd = ::open(side.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The new bytes go in before the file is cut to their length, so a longer old text loses its
  // tail only once the new one is written. A short write counts as failure and stops the chain.
  bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
            ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fdatasync(fd) == 0;
  if (!ok) ORVA_TRACE("record: cannot write %s in place: %s", side.c_str(), std::strerror(errno));
  // close stands first so that the descriptor is released after a failed write too; the trace
  // comes before it because close may change errno.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

int32_t PortOfRecordFolder(const std::string& folder, CTAVQELSetting* store) {
  const std::vector<SideFileName> sides = ListSideFiles(folder);
  // The newest few: side files rebuilt from a recording name no port.
  const size_t newest = std::min<size_t>(sides.size(), 32);
  for (auto it = sides.rbegin(); it != sides.rbegin() + static_cast<std::ptrdiff_t>(newest); ++it) {
    RecordInfo info{};
    ReadRecordSide(store, JoinRecordingPath(folder, it->name), &info);
    if (info.Port > 0) return info.Port;
  }
  return 0;
}

void ReadRecordSide(CTAVQELSetting* store, const std::string& side, RecordInfo* out) {
  const std::u16string path = FromUtf8(side);
  // The length counts UTF-16 units, and staying below kPathSize leaves room for the terminator. On
  // this branch store must not be null.
  if (path.size() < static_cast<size_t>(CTAVQELSetting::kPathSize)) {
    store->ReadRecordInfo(path.c_str(), out);
    return;
  }
  CTAVQELSetting::ReadRecordFile(path.c_str(), out);
}

}  // namespace orva
