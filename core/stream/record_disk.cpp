#include "core/stream/record_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/off_process.h"

namespace orva {

namespace {

// Opens path's nearest folder that exists (O_PATH); the names below it that
// are missing go to *missing, outermost first. -1 with errno when a folder
// cannot be looked at.
int OpenNearest(const std::string& path, std::vector<std::string>* missing) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> below;
  for (;;) {
    std::string at(absolute ? 1 : 0, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) at.push_back('/');
      at.append(parts[i]);
    }
    if (at.empty()) at.push_back('.');
    const int fd = ::open(at.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      if (missing) missing->assign(below.rbegin(), below.rend());
      return fd;
    }
    if (errno != ENOENT || parts.empty() || parts.back() == "." || parts.back() == "..") return -1;
    below.push_back(parts.back());
    parts.pop_back();
  }
}

// "\040" and its kind in a mount table's fields.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The mount point and mounted folder of the mount fd lies on.
void ReadMount(int fd, uint64_t device, RecordDisk* out) {
  uint64_t id = 0;
  bool haveId = false;
#ifdef STATX_MNT_ID
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    id = sx.stx_mnt_id;
    haveId = true;
  }
#endif
  // The mounts this thread sees (a thread may have a namespace of its own).
  std::ifstream in("/proc/thread-self/mountinfo");
  std::string best;
  for (std::string line; std::getline(in, line);) {
    // id parent major:minor root mount-point ...
    char root[4096], point[4096];
    unsigned long long mountId = 0, parent = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %u:%u %4095s %4095s", &mountId, &parent, &major, &minor, root, point) != 6)
      continue;
    if (haveId) {
      if (mountId != id) continue;
    } else if (makedev(major, minor) != device) {
      continue;
    }
    const std::string p = Unescape(point);
    // Without the mount's id: the last mount of that device wins (it covers the earlier).
    out->mountPoint = p;
    out->mountRoot = Unescape(root);
    if (haveId) return;
  }
}

int DiskOf(int fd, RecordDisk* out) {
  struct stat st;
  struct statfs fs;
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) return errno ? errno : EIO;
  RecordDisk d;
  d.known = true;
  d.device = static_cast<uint64_t>(st.st_dev);
  uint64_t fsid = 0;
  std::memcpy(&fsid, &fs.f_fsid, std::min(sizeof fsid, sizeof fs.f_fsid));
  d.fsid = fsid;
  d.type = static_cast<int64_t>(fs.f_type);
  ReadMount(fd, d.device, &d);
  *out = std::move(d);
  return 0;
}

bool SameDisk(const RecordDisk& a, const RecordDisk& b) {
  const bool sameFs = a.device == b.device || (a.type == b.type && a.fsid != 0 && a.fsid == b.fsid);
  if (!sameFs) return false;
  if (a.mountPoint.empty() || b.mountPoint.empty()) return true;
  return a.mountPoint == b.mountPoint && a.mountRoot == b.mountRoot;
}

int CheckFd(int fd, const RecordDisk& disk) {
  if (!disk.known) return 0;
  RecordDisk now;
  if (const int e = DiskOf(fd, &now)) return e;
  return SameDisk(now, disk) ? 0 : kRecordDiskAway;
}

}  // namespace

// Each look at the record disk runs off the process: one the disk holds keeps
// a helper, never the process's end.

int TakeRecordDisk(const std::string& path, RecordDisk* out) {
  return OffProcess([&] {
    const int fd = OpenNearest(path, nullptr);
    if (fd < 0) return errno;
    const int e = DiskOf(fd, out);
    ::close(fd);
    return e;
  });
}

int CheckRecordDisk(const std::string& path, const RecordDisk& disk) {
  if (!disk.known) return 0;
  return OffProcess([&] {
    const int fd = OpenNearest(path, nullptr);
    if (fd < 0) return errno;
    const int e = CheckFd(fd, disk);
    ::close(fd);
    return e;
  });
}

int CheckRecordDiskOf(int fd, const RecordDisk& disk) {
  return OffProcess([&] { return CheckFd(fd, disk); });
}

namespace {

bool MakeFoldersHere(const std::string& path, const RecordDisk& disk) {
  std::vector<std::string> missing;
  int fd = OpenNearest(path, &missing);
  if (fd < 0) return false;
  // Made below the folder looked at, so the disk cannot change in between.
  if (const int e = CheckFd(fd, disk)) {
    ::close(fd);
    errno = e;
    return false;
  }
  struct stat st;
  if (missing.empty()) {
    const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (!dir) errno = ENOTDIR;
    return dir;
  }
  for (const std::string& part : missing) {
    if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(fd);
    if (next < 0) {
      errno = e;
      return false;
    }
    fd = next;
  }
  ::close(fd);
  return true;
}

}  // namespace

bool MakeFoldersOnDisk(const std::string& path, const RecordDisk& disk) {
  return OffProcess([&] { return MakeFoldersHere(path, disk); });
}

bool DeviceOfNearestFolder(const std::string& path, uint64_t* device) {
  return OffProcess([&] {
    const int fd = OpenNearest(path, nullptr);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok) *device = static_cast<uint64_t>(st.st_dev);
    return ok;
  });
}

namespace {

// path without "." names, doubled and trailing slashes ("/" stays).
std::string Tidy(const std::string& path) {
  std::string out;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") out += "/" + part;
    at = slash + 1;
  }
  if (out.empty()) return path.empty() || path[0] != '/' ? std::string(".") : std::string("/");
  return path[0] == '/' ? out : out.substr(1);
}

}  // namespace

bool SameFileSystem(const RecordDisk& a, const RecordDisk& b) {
  // Another disk can come on the device a pulled one had: its id tells.
  if (a.type == b.type && a.fsid != 0 && b.fsid != 0) return a.fsid == b.fsid;
  return a.device == b.device;
}

std::string MountPointOf(const std::string& path) {
  return OffProcess([&] {
    const int fd = OpenNearest(path, nullptr);
    if (fd < 0) return std::string();
    RecordDisk disk;
    const int e = DiskOf(fd, &disk);
    ::close(fd);
    if (e) {
      errno = e;
      return std::string();
    }
    if (disk.mountPoint.empty()) errno = 0;  // its mount cannot be read
    return disk.mountPoint;
  });
}

std::vector<std::string> MountTableMountPoints() {
  std::vector<std::string> out;
  std::ifstream in("/etc/fstab");
  for (std::string line; std::getline(in, line);) {
    char what[4096], point[4096];
    if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%4095s %4095s", what, point) != 2) continue;
    const std::string p = Unescape(point);
    if (!p.empty() && p[0] == '/') out.push_back(Tidy(p));
  }
  return out;
}

bool PathWithin(const std::string& path, const std::string& folder) {
  const std::string p = Tidy(path), f = Tidy(folder);
  if (f == "/") return p[0] == '/';
  return p.compare(0, f.size(), f) == 0 && (p.size() == f.size() || p[f.size()] == '/');
}

std::string BareMountPoint(const std::string& path, const std::string& at, const std::vector<std::string>& known) {
  std::string bare;
  for (const std::string& m : known) {
    // One that lies within the mount the path lies on now, deeper than it:
    // nothing is mounted there.
    if (m.empty() || Tidy(m) == Tidy(at) || !PathWithin(path, m) || !PathWithin(m, at)) continue;
    if (Tidy(m).size() > bare.size()) bare = Tidy(m);
  }
  return bare;
}

}  // namespace orva
