// What the device session needs of a backup streamer: its own connection to the
// DVR that copies a time range into local recordings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orva {

// fn(context, percent) as the backup advances; 100 at the DVR's end mark.
using BackupProgressCallback = void (*)(void* context, int percent);
// fn(context, result) once when the backup ends: 1 done, negative on failure.
using BackupFinishCallback = void (*)(void* context, int result);

// What a backup left behind: why it ended and what its files hold whole.
struct BackupReport {
  int result = 0;      // the finish callback's result; 0 while running or after a stop
  int error = 0;       // errno of a failed create or write, 0 for none
  std::string path;    // the file it hit (or wrote last), or the folder when none was open
  bool removed = false;  // that unfinished file was removed
  bool cutBack = false;  // ... or cut back to its last whole second and kept
  bool uncut = false;    // ... or left as the failed disk has it, not counted as saved
  std::string folder;
  // Recordings holding whole DVR seconds first to last (both included); none when 0.
  int files = 0;
  uint32_t first = 0, last = 0;
  // Stretches of damaged data that were left out.
  uint32_t damaged = 0;
  // Recordings holding seconds with damaged parts left out: set aside under
  // the names kAsideSuffix gives them, which no list of recordings and no
  // later backup into the folder takes for whole. How many, the seconds they
  // hold, and the first one's name.
  int asideFiles = 0;
  uint32_t asideFirst = 0, asideLast = 0;
  std::string aside;
};
// "20240510-100000.rvw" set aside becomes "20240510-100000.damaged.rvw".
constexpr char kAsideSuffix[] = ".damaged.rvw";

class IDvrBackupLink {
 public:
  virtual ~IDvrBackupLink() = default;
  virtual void SetProgressCallback(BackupProgressCallback fn, void* context) = 0;
  virtual void SetFinishCallback(BackupFinishCallback fn, void* context) {}
  // Video and audio channels to ask for, already cut to the user's rights.
  virtual void SetChannelMask(uint32_t mask) {}
  virtual void SetLogin(const std::string& user, const std::string& password) = 0;
  virtual void SetFolder(const std::string& folder) = 0;
  // Range [start, end) in DVR wall-clock seconds; expected size in units of 1024 bytes.
  virtual void PrepareBackup(uint32_t start, uint32_t end, uint32_t expectedSize) = 0;
  // Connects to a dotted IPv4 address and logs in.
  virtual bool Connect(const char* address, uint16_t port) = 0;
  // Asks the DVR to stop (TA_CMDPKG_BACKUPSTOP) and ends the backup: once it
  // returns, no callback runs and the files hold whole seconds only.
  virtual void Stop() = 0;
  // What the backup keeps, and why it failed once its finish callback reported a failure.
  virtual BackupReport Report() const { return {}; }
};

// Makes a session's backup streamers; an empty factory stands for
// MakeBackupLink.
using BackupLinkFactory = std::function<std::unique_ptr<IDvrBackupLink>()>;
// A CTavDVRBackupStreamer.
std::unique_ptr<IDvrBackupLink> MakeBackupLink();

}  // namespace orva
