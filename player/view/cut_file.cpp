/*
 * Gives a partial file its cut name by falling back through weaker methods: a rename that refuses
 * to replace, a plain rename after a look-up and, if the caller allows it, a copy followed by
 * removal of the source. Both loops walk the numbered names from 1 to 99 and go on to the next
 * only when a name is taken. The result carries the errno of the steps that failed.
 */
#include "player/view/cut_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace orva::player {

namespace {

constexpr int kMaxTries = 99;

// Counts successful write calls, not bytes. Relaxed order is enough because no other data is
// published through it.
std::atomic<uint64_t> g_copied{0};

std::string CutName(const std::string& stem, const std::string& tail, int n) {
  return stem + (n == 1 ? std::string(".cut") : ".cut-" + std::to_string(n)) + tail;
}

// Uses lstat, so a dangling symlink also counts as taken. error is written only on false: 0 means
// the name is free, another value that the look-up itself failed.
bool Taken(const std::string& path, int* error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  *error = errno == ENOENT ? 0 : errno;
  return false;
}

// Copies from into a new file to (never replacing one); the copy is synced
// and must read back at from's size. 0, or the errno of what failed (the
// copy made is removed then).
int CopyNew(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  // O_EXCL gives EEXIST for a name in use, which NameAsCut takes as its cue to try the next
  // number.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int error = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as EIO, since done would otherwise never advance and the loop
      // would spin.
      if (w <= 0) {
        error = w < 0 ? errno : EIO;
        break;
      }
      done += w;
      g_copied.fetch_add(1, std::memory_order_relaxed);
    }
    if (error) break;
  }
  // EINVAL means the target does not support syncing, so the copy still counts.
  if (!error && ::fsync(out) != 0 && errno != EINVAL) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  struct stat back;
  if (!error && (::stat(to.c_str(), &back) != 0 || back.st_size != st.st_size)) error = errno ? errno : EIO;
  if (error) ::unlink(to.c_str());
  return error;
}

}  // namespace

uint64_t CutCopyProgress() { return g_copied.load(std::memory_order_relaxed); }

CutNaming NameAsCut(const std::string& path, bool mayCopy) {
  CutNaming r;
  r.from = path;
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // The dot must come after the last slash: "a.b/X" has no extension and becomes "a.b/X.cut".
  const bool ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = ext ? path.substr(0, dot) : path, tail = ext ? path.substr(dot) : std::string();
  int error = 0;
  bool noFlags = false;  // the file system takes no rename flags
  for (int n = 1; n <= kMaxTries; ++n) {
    const std::string to = CutName(stem, tail, n);
    if (!noFlags) {
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        r.how = CutNaming::kRenamed;
        r.to = to;
        return r;
      }
      error = errno;
      if (error == EEXIST) continue;
      // Only errors that can mean unsupported flags lead on to the plain rename, with the same n;
      // noFlags then spares later names the attempt.
      if (error != EINVAL && error != ENOSYS && error != ENOTSUP) break;
      noFlags = true;
    }
    int why = 0;
    if (Taken(to, &why)) continue;
    if (why) {
      error = why;
      break;
    }
    if (::rename(path.c_str(), to.c_str()) == 0) {
      r.how = CutNaming::kRenamed;
      r.to = to;
      return r;
    }
    error = errno;
    break;
  }
  r.renameError = error ? error : EEXIST;
  if (!mayCopy) return r;
  // A file already gone has nothing to name.
  int why = 0;
  if (!Taken(path, &why) && !why) {
    r.removeError = ENOENT;
    return r;
  }
  // Stands if all 99 names turn out to be taken.
  r.copyError = EEXIST;
  for (int n = 1; n <= kMaxTries; ++n) {
    const std::string to = CutName(stem, tail, n);
    const int e = CopyNew(path, to);
    if (e == EEXIST) continue;
    r.copyError = e;
    if (!e) r.to = to;
    break;
  }
  // Runs after a failed copy too; how is then kRemoved, and copyError keeps the reason.
  if (::unlink(path.c_str()) != 0) {
    r.removeError = errno;
    // The copy stays; the whole name stays too.
    r.how = CutNaming::kLeft;
    return r;
  }
  r.how = r.to.empty() ? CutNaming::kRemoved : CutNaming::kCopied;
  return r;
}

}  // namespace orva::player
