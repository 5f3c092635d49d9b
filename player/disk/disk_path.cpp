/*
 * Builds disk names from a time and finds names on the disk whatever their ASCII case.
 * ResolveDiskPath works left to right, handing the path resolved so far to ResolveName, which
 * scans the directory only when lstat on the exact name fails. No state is kept, so each lookup
 * reads the disk anew.
 */
#include "player/disk/disk_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <vector>
#include <algorithm>

namespace orva::player {

namespace {
// Bytes above 127 pass through unchanged, whatever the locale.
inline int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ResolveName(const std::string& folder, const std::string& name) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as the exact name.
  if (::lstat((WithSlash(dir) + name).c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::vector<std::string> hits;
  while (dirent* e = ::readdir(d)) {
    if (EqualNoCase(e->d_name, name)) hits.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (hits.empty()) return name;
  // readdir promises no order; sorting makes the pick repeatable, with IMG1245.IDX ahead of
  // img1245.idx.
  std::sort(hits.begin(), hits.end());
  return hits.front();
}

std::string ResolveDiskPath(const std::string& root, std::initializer_list<std::string> parts) {
  std::string path = root;
  bool first = true;
  for (const auto& part : parts) {
    if (!first || (!path.empty() && path.back() != '/')) path = WithSlash(path);
    // A part not found is appended as given, so the result may name nothing.
    path += ResolveName(path, part);
    first = false;
  }
  return path;
}

std::string NameOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string WithSlash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string DayName(const char* prefix, uint32_t t) {
  time_t v = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&v, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%04d%02d%02d", prefix, tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return buf;
}

std::string StemName(const char* prefix, uint32_t t) {
  time_t v = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&v, &tm);
  char buf[32];
  // Seconds are dropped: 1328013900 to 1328013959 all give 1245 after the prefix.
  std::snprintf(buf, sizeof buf, "%s%02d%02d", prefix, tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace orva::player
