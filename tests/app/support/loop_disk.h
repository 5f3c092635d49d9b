// A record disk for the real orva: an ext4 image loop-mounted in a private
// mount namespace (of orva, or of a process that keeps it), which the test
// reads through /proc/PID/root and fails as an operator or the hardware would:
// pulled, lazily detached, filled, mounted again.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace orva::testing {

// Runs a shell command line; its exit status (-1 when it did not exit).
inline int RunShell(const std::string& line) {
  const int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An ext4 image of megabytes at path; 0 once made.
inline int MakeExt4Image(const std::string& path, int megabytes) {
  return RunShell("truncate -s " + std::to_string(megabytes) + "M '" + path + "' && mkfs.ext4 -q -F '" + path +
                  "' 2>/dev/null");
}

// The disk mounted at mnt in the mount namespace of process ns.
struct NsDisk {
  pid_t ns = -1;
  std::string mnt;

  // A command line's prefix that runs it in that namespace.
  std::string In() const { return "nsenter -t " + std::to_string(ns) + " -m "; }
  // The mount point as the test's own namespace reaches it.
  std::string Seen() const { return "/proc/" + std::to_string(ns) + "/root" + mnt; }
  // Shut down with its log written first, so every write fails from here
  // (as `xfs_io -x -c 'shutdown -f'`); false when it does not.
  bool ShutDown() const {
    const int fd = ::open(Seen().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    uint32_t logFlush = 1;
    const int shut = ::ioctl(fd, _IOR('X', 125, uint32_t), &logFlush);
    ::close(fd);
    return shut == 0;
  }
  // Lazily unmounted: what has it open keeps it, the path is bare at once.
  int Detach() const { return RunShell(In() + "umount -l '" + mnt + "'"); }
  // A pulled disk: shut down, then detached; 0 when both took.
  int Pull() const {
    if (!ShutDown()) return -1;
    return Detach();
  }
  // The image mounted (again) at the path through a loop device.
  int Mount(const std::string& image) const { return RunShell(In() + "mount -o loop '" + image + "' '" + mnt + "'"); }
  // Another writer fills the file system that holds file.
  int Fill(const std::string& file) const { return RunShell(In() + "dd if=/dev/zero of='" + file + "' bs=1M 2>/dev/null"); }
};

}  // namespace orva::testing
