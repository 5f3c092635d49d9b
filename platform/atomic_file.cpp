#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/off_process.h"
#include "platform/trace.h"

namespace orva {

namespace {

std::atomic<AtomicWriteHook> g_hook{nullptr};
thread_local WriteCheck* t_checks = nullptr;

std::string Reason(int err) { return std::strerror(err); }

// errno of the failed write, or 0.
int WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// True when the file at path holds size bytes; otherwise the fault is noted.
bool ReadsBack(const std::string& path, size_t size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    NoteWriteFault(path, "written, but it cannot be read again: " + Reason(errno));
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) != size) {
    NoteWriteFault(path, "written, but it reads back " + std::to_string(st.st_size) + " bytes of " +
                             std::to_string(size));
    return false;
  }
  return true;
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

// Writes data into a new temporary file beside path; returns its name, or ""
// with the fault noted against path.
std::string WriteTemp(const std::string& path, const std::string& data, mode_t mode) {
  std::string folder = ParentFolder(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string tmpl = folder + "/." + base + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    NoteWriteFault(path, "cannot be written in " + folder + ": " + Reason(errno));
    return {};
  }
  std::string tmp(name.data());
  int err = WriteAll(fd, data);
  if (!err && !SetMode(fd, mode)) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  bool ok = err == 0;
  if (!ok) NoteWriteFault(path, "cannot be written: " + Reason(err));
  if (ok) {
    AtomicWriteHook hook = g_hook.load();
    if (hook && !hook(tmp)) {
      ok = false;
      NoteWriteFault(path, "cannot be written: " + Reason(errno ? errno : EIO));
    }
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

namespace {

bool ReadWholeFileHere(const std::string& path, std::string* out, uint64_t maxBytes) {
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

bool WriteFileAtomicHere(const std::string& path, const std::string& data) {
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : DefaultFileMode();
  std::string tmp = WriteTemp(path, data, mode);
  if (tmp.empty()) {
    ORVA_TRACE("WriteFileAtomic: cannot write a temporary file for %s", path.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ORVA_TRACE("WriteFileAtomic: rename onto %s failed (%d)", path.c_str(), err);
    ::unlink(tmp.c_str());
    NoteWriteFault(path, "cannot be replaced: " + Reason(err));
    return false;
  }
  SyncFolder(ParentFolder(path));
  return ReadsBack(path, data.size());
}

bool CreateFileExclusiveHere(const std::string& path, const std::string& data) {
  std::string tmp = WriteTemp(path, data, DefaultFileMode());
  if (tmp.empty()) return false;
  bool ok = ::link(tmp.c_str(), path.c_str()) == 0;
  int err = ok ? 0 : errno;
  // File systems without hard links (FAT) take a rename that keeps an existing file.
  if (!ok && err != EEXIST) {
    ok = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    err = ok ? 0 : errno;
  }
  ::unlink(tmp.c_str());
  // Nor that rename (some FUSE file systems): the file is made in place, and
  // removed again when it cannot be written whole.
  if (!ok && (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, DefaultFileMode());
    err = fd < 0 ? errno : WriteAll(fd, data);
    if (fd >= 0) {
      if (!err && ::fsync(fd) != 0) err = errno;
      if (::close(fd) != 0 && !err) err = errno;
      if (err) ::unlink(path.c_str());
    }
    ok = err == 0;
  }
  if (!ok) {
    if (err != EEXIST) NoteWriteFault(path, "cannot be made: " + Reason(err));
    return false;
  }
  SyncFolder(ParentFolder(path));
  return ReadsBack(path, data.size());
}

}  // namespace

// Whole reads and writes run off the process: a disk that hangs holds a
// helper, never the process's end.
bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes) {
  return OffProcess([&] { return ReadWholeFileHere(path, out, maxBytes); });
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  return OffProcess([&] { return WriteFileAtomicHere(path, data); });
}

bool CreateFileExclusive(const std::string& path, const std::string& data) {
  return OffProcess([&] { return CreateFileExclusiveHere(path, data); });
}

void NoteWriteFault(const std::string& path, const std::string& reason) {
  ORVA_TRACE("write fault: %s: %s", path.c_str(), reason.c_str());
  for (WriteCheck* c = t_checks; c; c = c->outer_) {
    if (c->failed_) continue;
    c->failed_ = true;
    c->fault_ = WriteFault{path, reason};
  }
}

WriteCheck::WriteCheck() : outer_(t_checks) { t_checks = this; }

WriteCheck::~WriteCheck() { t_checks = outer_; }

void SetAtomicWriteHook(AtomicWriteHook hook) { g_hook.store(hook); }

FolderLock::FolderLock(const std::string& folder) {
  OffProcess([&] {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
  });
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) OffProcess([&] { return ::close(fd_); });
}

}  // namespace orva
