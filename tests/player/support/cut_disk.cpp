/*
 * Puts a folder behind a mount that a test can later make fail or hang, and starts programs on
 * that mount. Each Wrapper() gives the front of a command line: with the program's own arguments
 * appended, a shell in a new mount namespace makes the mount and then turns into the program. The
 * test stays outside that namespace, so it works through what it can still reach: the image's loop
 * device for one disk, the process number left in a file for the other.
 */
#include "tests/player/support/cut_disk.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orva::player::test {

namespace {

// Within single quotes the shell takes every character as it is except the quote itself, so each
// one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

bool CutDisk::Make(const std::string& folder, const std::string& scratch, std::string* why) {
  image_ = scratch + "/disk.ext4";
  mnt_ = scratch + "/mnt";
  std::filesystem::create_directories(mnt_);
  if (!Run("command -v mkfs.ext4 && command -v losetup")) return *why = "mkfs.ext4 or losetup is not installed", false;
  uint64_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size();
  // A quarter more than the files' bytes, in whole MiB rounded down, plus 16: 100 MiB of files
  // give 125 + 16 = 141M, and an empty folder still gets 16M.
  const std::string size = std::to_string((bytes + bytes / 4) / (1 << 20) + 16) + "M";
  if (!Run("mkfs.ext4 -q -F -d " + Quoted(folder) + " " + Quoted(image_) + " " + size))
    return *why = "mkfs.ext4 cannot make an image of a folder here", false;
  // A trial of the mount that Wrapper() will make; it goes away with the namespace when this shell
  // ends.
  if (!Run("unshare -m --propagation private sh -c " + Quoted("mount -o loop,ro " + Quoted(image_) + " " + Quoted(mnt_))))
    return *why = "no private mount namespace or loop device here", false;
  return true;
}

std::vector<std::string> CutDisk::Wrapper() const {
  // The word after the script becomes $0, so the last "sh" fills that place and the appended
  // program is the first of "$@". Through exec the program keeps the process number that the spawn
  // returned.
  return {"unshare", "-m", "--propagation", "private", "sh", "-c",
          "mount -o loop,ro " + Quoted(image_) + " " + Quoted(mnt_) + " && exec \"$@\"", "sh"};
}

bool CutDisk::Cut() {
  // The device is looked up first, and without one the image is left whole. Truncating alone does
  // not change the device's size; losetup -c makes it take the new one.
  return Run("dev=$(losetup -j " + Quoted(image_) + " | cut -d: -f1) && [ -n \"$dev\" ] && truncate -s 0 " +
             Quoted(image_) + " && losetup -c \"$dev\"");
}

StallingDisk::StallingDisk(const std::string& folder, const std::string& scratch, const std::string& option)
    : folder_(folder), mnt_(scratch + "/fmnt"), pidFile_(scratch + "/fusedisk.pid"), option_(option) {
  std::filesystem::create_directories(mnt_);
}

StallingDisk::~StallingDisk() {
  // A stopped process acts on SIGTERM only once it is continued, so SIGCONT goes with it.
  if (pid_ > 0) {
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
  }
}

bool StallingDisk::Usable(std::string* why) const {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return *why = "no /dev/fuse here", false;
  if (!Run("unshare -m --propagation private true")) return *why = "no private mount namespace here", false;
  return true;
}

std::vector<std::string> StallingDisk::Wrapper() const {
  const char* dir = std::getenv("ORVA_BIN_DIR");
  const std::string bin = std::string(dir && *dir ? dir : ORVA_BIN_DIR) + "/fusedisk";
  return {"unshare", "-m", "--propagation", "private", "sh", "-c",
          Quoted(bin) + " shared " + (option_.empty() ? std::string() : Quoted(option_) + " ") + Quoted(folder_) +
              " " + Quoted(mnt_) + " " + Quoted(pidFile_) +
              " & while [ ! -e " + Quoted(pidFile_) + " ]; do sleep 0.02; done; exec \"$@\"",
          "sh"};
}

bool StallingDisk::Stall() {
  // The file may exist before its number is written; such a round reads nothing and tries again.
  // Once the number is known, later calls skip the wait.
  for (int i = 0; i < 1000 && pid_ <= 0; ++i) {
    if (FILE* f = std::fopen(pidFile_.c_str(), "r")) {
      int p = 0;
      if (std::fscanf(f, "%d", &p) == 1) pid_ = p;
      std::fclose(f);
    }
    if (pid_ <= 0) ::usleep(20000);
  }
  return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
}

void StallingDisk::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

pid_t SpawnReading(const std::vector<std::string>& argv, int* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Made before the fork: the child of a process with threads may not allocate.
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execvp(a[0], a.data());
    _exit(127);
  }
  // With this copy of the write end left open, ReadLine would never see the end of the output.
  close(fds[1]);
  *out = fds[0];
  return pid;
}

bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    // A last line without a newline still counts: "a\nb" gives a, then b, then false. A read error
    // is taken as the end.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace orva::player::test
