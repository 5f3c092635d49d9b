#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/trace.h"

namespace orva {

namespace {

std::atomic<AtomicWriteHook> g_hook{nullptr};

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

mode_t DefaultFileMode() {
  // The umask, read without changing it (umask(2) is process-wide).
  mode_t mask = 022;
  std::ifstream st("/proc/self/status");
  std::string line;
  while (std::getline(st, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

// Gives fd its mode. A file system without Unix permissions (FAT) refuses
// any mode: the file is written all the same. The file is this process's own
// (just made), so EPERM means the same.
bool SetMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return true;
  return errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP;
}

// Writes data into a new temporary file beside path; returns its name or "".
std::string WriteTemp(const std::string& path, const std::string& data, mode_t mode) {
  std::string folder = ParentFolder(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string tmpl = folder + "/." + base + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  bool ok = WriteAll(fd, data) && SetMode(fd, mode) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  std::string tmp(name.data());
  if (ok) {
    AtomicWriteHook hook = g_hook.load();
    if (hook && !hook(tmp)) ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

}  // namespace

std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes) {
  // Not blocking on a FIFO put in the file's place.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    errno = EFBIG;
    return false;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    if (data.size() > maxBytes) {  // grew while read
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *out = std::move(data);
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : DefaultFileMode();
  std::string tmp = WriteTemp(path, data, mode);
  if (tmp.empty()) {
    ORVA_TRACE("WriteFileAtomic: cannot write a temporary file for %s", path.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ORVA_TRACE("WriteFileAtomic: rename onto %s failed (%d)", path.c_str(), errno);
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolder(ParentFolder(path));
  return true;
}

bool CreateFileExclusive(const std::string& path, const std::string& data) {
  std::string tmp = WriteTemp(path, data, DefaultFileMode());
  if (tmp.empty()) return false;
  bool ok = ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  if (ok) SyncFolder(ParentFolder(path));
  return ok;
}

void SetAtomicWriteHook(AtomicWriteHook hook) { g_hook.store(hook); }

FolderLock::FolderLock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace orva
