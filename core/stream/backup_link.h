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

// What ended a backup that failed.
struct BackupFailure {
  int result = 0;      // the finish callback's negative result; 0 for none
  int error = 0;       // errno of a failed create or write, 0 for none
  std::string path;    // the file it hit, or the folder when no file was open
  bool removed = false;  // that unfinished file was removed
  // DVR seconds [savedFrom, savedTo) kept whole in earlier files; equal when none.
  uint32_t savedFrom = 0, savedTo = 0;
};

class IDvrBackupLink {
 public:
  virtual ~IDvrBackupLink() = default;
  virtual void SetProgressCallback(BackupProgressCallback fn, void* context) = 0;
  virtual void SetFinishCallback(BackupFinishCallback fn, void* context) {}
  // Video and audio channels to ask for, already cut to the user's rights.
  virtual void SetChannelMask(uint32_t mask) {}
  virtual void SetLogin(const std::string& user, const std::string& password) = 0;
  virtual void SetFolder(const std::string& folder) = 0;
  // Range in DVR wall-clock seconds; expected size in units of 1024 bytes.
  virtual void PrepareBackup(uint32_t start, uint32_t end, uint32_t expectedSize) = 0;
  // Connects to a dotted IPv4 address and logs in.
  virtual bool Connect(const char* address, uint16_t port) = 0;
  // Asks the DVR to stop (TA_CMDPKG_BACKUPSTOP).
  virtual void Stop() = 0;
  // Why the backup failed, once its finish callback reported a failure.
  virtual BackupFailure Failure() const { return {}; }
};

// Makes a session's backup streamers; an empty factory stands for
// MakeBackupLink.
using BackupLinkFactory = std::function<std::unique_ptr<IDvrBackupLink>()>;
// A CTavDVRBackupStreamer.
std::unique_ptr<IDvrBackupLink> MakeBackupLink();

}  // namespace orva
