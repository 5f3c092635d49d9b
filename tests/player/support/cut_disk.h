// Storage that fails under a program while its mount stays listed: a folder
// copied into an ext4 image that the program's own private mount namespace
// loop-mounts; Cut() truncates the image and shrinks its loop device, so
// every read the page cache does not hold fails with EIO, as between pulling
// a stick and the desktop noticing, or on a dying disk.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orva::player::test {

class CutDisk {
 public:
  // Makes scratch/disk.ext4 holding the folder's files, to be mounted at
  // scratch/mnt; false with the reason when this machine cannot (no
  // mkfs.ext4, no private mount namespace, no loop device).
  bool Make(const std::string& folder, const std::string& scratch, std::string* why);
  // The program and first arguments that start a program (its path and
  // arguments follow) with the image mounted read-only at root().
  std::vector<std::string> Wrapper() const;
  const std::string& root() const { return mnt_; }
  // Cuts the image under its loop device (the device found by the image).
  bool Cut();

 private:
  std::string image_, mnt_;
};

// A folder served read-only at scratch/fmnt by the fusedisk stand-in (shared) inside
// the program's own mount namespace; Stall() stops the stand-in, so every
// read of the mount hangs (a stick behind a FUSE driver that stalls).
class StallingDisk {
 public:
  // option: "" (read-only), or fusedisk's --writable[=noflags|norename].
  StallingDisk(const std::string& folder, const std::string& scratch, const std::string& option = "");
  ~StallingDisk();  // lets the stand-in go and ends it
  // False with the reason when this machine has no FUSE or no private mounts.
  bool Usable(std::string* why) const;
  std::vector<std::string> Wrapper() const;
  const std::string& root() const { return mnt_; }
  // Waits (up to 20 s) for the stand-in to be up, then stops it.
  bool Stall();
  // Lets a stalled stand-in go on (the hung reads then finish).
  void Resume();

 private:
  std::string folder_, mnt_, pidFile_, option_;
  pid_t pid_ = -1;
};

// Starts argv with its standard output and error on a pipe (*out, read end).
pid_t SpawnReading(const std::vector<std::string>& argv, int* out);
// The next line of fd (without its end), false at the end.
bool ReadLine(int fd, std::string* line);

}  // namespace orva::player::test
