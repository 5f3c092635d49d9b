#include "player/disk/disk_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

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

}  // namespace orva::player
