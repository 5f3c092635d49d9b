#include "player/disk/disk_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "player/disk/disk_file.h"
#include "player/disk/disk_path.h"

namespace orva::player {

namespace {

// Written in two parts so that no "??-" trigraph forms.
constexpr std::string_view kRecordingPattern = "????????" "-??????.rvw";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence starting at s[i]; 1 for a stray byte.
size_t CharLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool Match(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && p[pi] == '?') {
      ++pi;
      ni += CharLength(n, ni);
    } else if (pi < p.size() && Lower(p[pi]) == Lower(n[ni])) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      // Let the last star take one more character.
      pi = starP + 1;
      starN += CharLength(n, starN);
      ni = starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

int Utf16Length(std::string_view text) {
  int units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = CharLength(text, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

void DiskFileList::Clear() {
  entries.clear();
  current = -1;
  found = false;
}

const DiskFileEntry* DiskFileList::Entry(int id) const {
  if (id < 0 || id >= Count()) return nullptr;
  return &entries[static_cast<size_t>(id)];
}

bool MatchFilePattern(std::string_view pattern, std::string_view name) { return Match(pattern, name); }

bool NameLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ListSiblingRecordings(DiskFileList* list, const std::string& path) {
  if (!list) return false;
  list->Clear();
  list->folder = FolderOf(path);
  const std::string own = path.substr(list->folder.size());
  const std::string dir = list->folder.empty() ? std::string(".") : list->folder;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (!MatchFilePattern(kRecordingPattern, name)) continue;
      struct stat st;
      if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), NameLess);
  for (size_t i = 0; i < names.size(); ++i) {
    list->entries.push_back(DiskFileEntry{static_cast<int>(i), names[i]});
    if (list->current < 0 && names[i] == own) list->current = static_cast<int>(i);
  }
  list->found = list->current >= 0;
  return list->found;
}

// ---- Lists of a DVR disk ----

namespace {

enum class Kinds { kFolders, kFiles, kAll };

// Names of the folder's entries of those kinds matching pattern, sorted by name.
std::vector<std::string> ListNames(const std::string& folder, std::string_view pattern, Kinds kinds) {
  std::vector<std::string> names;
  const std::string dir = folder.empty() ? std::string(".") : folder;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || !MatchFilePattern(pattern, name)) continue;
      struct stat st;
      if (::stat((WithSlash(dir) + name).c_str(), &st) != 0) continue;
      const bool wanted = kinds == Kinds::kFolders ? S_ISDIR(st.st_mode)
                          : kinds == Kinds::kFiles ? S_ISREG(st.st_mode)
                                                   : true;
      if (!wanted) continue;
      names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

std::string Stem(const std::string& name) {
  return name.size() > 4 ? name.substr(0, name.size() - 4) : name;
}

// -1, 0, 1 ignoring ASCII case.
int CompareStem(const std::string& a, const std::string& b) {
  if (EqualNoCase(a, b)) return 0;
  std::string x = a, y = b;
  for (auto& c : x) c = Lower(c);
  for (auto& c : y) c = Lower(c);
  return x < y ? -1 : 1;
}

void Renumber(std::vector<DiskFileEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) entries[i].id = static_cast<int>(i);
}

std::string DecodeOctal(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() &&
        s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

bool ScanFolderFiles(DiskFileList* list, const std::string& path, std::string_view pattern, bool otherKinds) {
  if (!list) return false;
  list->Clear();
  list->folder = FolderOf(path);
  for (const auto& name : ListNames(list->folder, pattern, otherKinds ? Kinds::kAll : Kinds::kFiles)) {
    list->entries.push_back(DiskFileEntry{0, name});
  }
  Renumber(list->entries);
  if (list->entries.empty()) return false;
  list->current = 0;
  list->found = true;
  return true;
}

bool MergeLayout2Indexes(DiskFileList* list, const std::string& path) {
  if (!list) return false;
  list->folder = FolderOf(path);
  const auto names = ListNames(list->folder, "IMG????.ID2", Kinds::kFiles);
  for (const auto& name : names) {
    const std::string stem = Stem(name);
    auto& e = list->entries;
    size_t i = 0;
    for (; i < e.size(); ++i) {
      const int c = CompareStem(Stem(e[i].name), stem);
      if (c == 0) {
        e[i].name = name;
        break;
      }
      if (c > 0) {
        e.insert(e.begin() + static_cast<long>(i), DiskFileEntry{0, name});
        break;
      }
    }
    if (i == e.size()) e.push_back(DiskFileEntry{0, name});
  }
  if (!names.empty()) {
    Renumber(list->entries);
    list->current = 0;
    list->found = true;
  }
  return !list->entries.empty();
}

int LocateIndexFile(const std::string& name, DiskFileList* list) {
  if (!list || list->entries.empty()) return -1;
  const std::string stem = Stem(name);
  for (const auto& e : list->entries) {
    if (CompareStem(Stem(e.name), stem) == 0) {
      list->current = e.id;
      return 0;
    }
  }
  for (const auto& e : list->entries) {
    if (CompareStem(Stem(e.name), stem) > 0) {
      list->current = e.id;
      return 1;
    }
  }
  list->current = list->entries.back().id;
  return 2;
}

std::string GetListFolder(const DiskFileList& list) { return list.folder; }

std::string GetCurrentFilePath(const DiskFileList& list) {
  const DiskFileEntry* e = list.Entry(list.current);
  return e ? list.folder + e->name : std::string();
}

void DiskFolderList::Clear() {
  entries.clear();
  current = -1;
}

const DiskFileEntry* DiskFolderList::Entry(int id) const {
  if (id < 0 || id >= Count()) return nullptr;
  return &entries[static_cast<size_t>(id)];
}

bool ListDataFolders(DiskFolderList* list, const std::string& root) {
  if (!list) return false;
  list->Clear();
  list->folder = WithSlash(root);
  for (const auto& name : ListNames(list->folder, "DA????????", Kinds::kFolders)) {
    list->entries.push_back(DiskFileEntry{0, name});
  }
  Renumber(list->entries);
  if (list->entries.empty()) return false;
  list->current = 0;
  return true;
}

bool FindDataFolder(const std::string& name, DiskFolderList* list) {
  if (!list) return false;
  for (const auto& e : list->entries) {
    if (EqualNoCase(e.name, name)) {
      list->current = e.id;
      return true;
    }
  }
  return false;
}

bool IsDvrDiskRoot(const std::string& root) {
  const std::string path = ResolveDiskPath(WithSlash(root), {kDiskMarkerName});
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[kDiskMarkerLength];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  return got == kDiskMarkerLength && std::memcmp(buf, kDiskMarkerText, kDiskMarkerLength) == 0;
}

std::vector<std::string> CandidateDiskRoots() {
  std::vector<std::string> roots;
  if (const char* env = std::getenv("REELVIEW_DISK")) {
    std::stringstream ss(env);
    std::string part;
    while (std::getline(ss, part, ':')) {
      if (!part.empty()) roots.push_back(WithSlash(part));
    }
  }
  const char* table = std::getenv("REELVIEW_MOUNTINFO");
  std::ifstream in(table && *table ? table : "/proc/self/mountinfo");
  std::set<std::string> devices;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    std::string w;
    while (ls >> w) f.push_back(w);
    if (f.size() < 10) continue;
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    const std::string& device = f[2];
    const std::string& fstype = f[dash + 1];
    const std::string& source = f[dash + 2];
    // Block devices only: pseudo file systems have major 0, network and
    // automount ones have no /dev source; none of them is probed.
    if (device.rfind("0:", 0) == 0 || source.rfind("/dev/", 0) != 0 || fstype == "autofs") continue;
    if (devices.count(device) || DecodeOctal(f[3]) != "/") continue;
    devices.insert(device);
    roots.push_back(WithSlash(DecodeOctal(f[4])));
  }
  return roots;
}

void DvrDiskList::FindDvrDisks() {
  UseRoots(CandidateDiskRoots());
  scanned_ = true;
}

void DvrDiskList::UseRoots(const std::vector<std::string>& candidates) {
  scanned_ = false;
  roots_.clear();
  selected_ = -1;
  for (const auto& root : candidates) {
    if (IsDvrDiskRoot(root)) roots_.push_back(WithSlash(root));
  }
  Select();
}

void DvrDiskList::Select() {
  if (roots_.empty()) return;
  selected_ = 0;
  months_.clear();
  ScanDayFiles();
}

std::string DvrDiskList::SelectedRoot() const {
  return selected_ >= 0 && selected_ < static_cast<int>(roots_.size()) ? roots_[selected_] : "";
}

bool DvrDiskList::SelectedStillThere() const {
  const std::string root = SelectedRoot();
  if (root.empty()) return false;
  if (scanned_) {
    const auto candidates = CandidateDiskRoots();
    if (std::find(candidates.begin(), candidates.end(), root) == candidates.end()) return false;
  }
  return IsDvrDiskRoot(root);
}

void DvrDiskList::ScanDayFiles() {
  const std::string root = SelectedRoot();
  if (root.empty()) return;
  const std::string folder = WithSlash(ResolveDiskPath(root, {"DLFILES"}));
  ScanFolderFiles(&dayFiles_, folder, "DL????????");
  for (const auto& e : dayFiles_.entries) {
    const std::string& n = e.name;
    if (n.size() != 10) continue;
    bool digits = true;
    for (size_t i = 2; i < 10; ++i) digits = digits && n[i] >= '0' && n[i] <= '9';
    if (!digits) continue;
    const int y = std::atoi(n.substr(2, 4).c_str());
    const int m = std::atoi(n.substr(6, 2).c_str());
    const int d = std::atoi(n.substr(8, 2).c_str());
    if (y && m && d) AddRecordDay(y, m, d);
  }
}

void DvrDiskList::AddRecordDay(int year, int month, int day) {
  const uint32_t bit = 1u << (static_cast<unsigned>(day) % 32);
  for (auto& r : months_) {
    if (r.year == year && r.month == month) {
      r.dayMask |= bit;
      return;
    }
  }
  months_.push_back(MonthRecord{year, month, bit});
}

bool DvrDiskList::ReadDayFile(int year, int month, int day, std::vector<uint8_t>* out) const {
  if (!out || SelectedRoot().empty()) return false;
  char name[32];
  std::snprintf(name, sizeof name, "DL%04d%02d%02d", year, month, day);
  const std::string folder = dayFiles_.folder.empty()
                                 ? WithSlash(ResolveDiskPath(SelectedRoot(), {"DLFILES"}))
                                 : dayFiles_.folder;
  const std::string path = folder + ResolveName(folder, name);
  // A FIFO or device is never waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxDayFileSize) {
    ::close(fd);
    out->clear();
    return false;
  }
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  data.resize(got);
  *out = std::move(data);
  return !out->empty();
}

}  // namespace orva::player
