/*
 * Starts orva inside a private mount namespace with an image mounted for it, and holds that
 * namespace open with a second process. Start sets mnt, orva and then keeper; AvailableBytes
 * reaches the disk through the keeper, so it needs a Start that succeeded. EndKeeper also runs
 * from the destructor.
 */
#include "tests/faults/support/orva_on_disk.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orva::testing {

std::string OrvaOnDisk::CannotRun() {
  if (geteuid() != 0) return "loop devices and mount namespaces need root";
  for (const char* tool : {"mkfs.ext4", "nsenter", "unshare", "losetup", "fallocate"})
    if (!InPath(tool)) return std::string(tool) + " is not installed";
  if (RunShell("unshare -m true 2>/dev/null") != 0) return "no private mount namespace here";
  return {};
}

bool OrvaOnDisk::Start(XSession& x, const std::string& program, const std::string& image,
                       const std::string& mountPoint, std::string* why) {
  mnt = mountPoint;
  // exec turns the shell into orva under the same process id, so the id spawned here is the one to
  // watch and to enter.
  orva = x.Spawn("unshare", {"-m", "--propagation", "private", "sh", "-c",
                             "mount -o loop '" + image + "' '" + mnt + "' && exec '" + program + "'"});
  if (orva <= 0) {
    *why = "unshare cannot be started";
    return false;
  }
  // The namespace is made once orva runs in it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    char exe[4096] = {};
    const ssize_t n = ::readlink(("/proc/" + std::to_string(orva) + "/exe").c_str(), exe, sizeof exe - 1);
    // program must be the absolute path with links resolved, since that is what /proc gives; until
    // it matches, the process may still be unshare or the shell.
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) break;
    if (WaitExit(orva, std::chrono::milliseconds(0)) >= 0 || std::chrono::steady_clock::now() > end) {
      *why = "the namespace's mount of " + image + " failed";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  keeper = x.Spawn("nsenter", {"-t", std::to_string(orva), "-m", "sleep", "100000"});
  if (keeper <= 0) {
    *why = "nsenter cannot be started";
    return false;
  }
  return true;
}

uint64_t OrvaOnDisk::AvailableBytes() const {
  struct statvfs v;
  if (::statvfs(Seen().c_str(), &v) != 0) return 0;
  return static_cast<uint64_t>(v.f_bavail) * (v.f_frsize ? v.f_frsize : v.f_bsize);
}

void OrvaOnDisk::EndKeeper() {
  // A keeper never started or already ended is -1, so a second call does nothing.
  if (keeper <= 0) return;
  kill(keeper, SIGKILL);
  WaitExit(keeper, std::chrono::seconds(5));
  keeper = -1;
}

}  // namespace orva::testing
