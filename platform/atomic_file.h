// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <cstdint>
#include <string>

namespace orva {

// Reads a regular file. False when it cannot be opened or read, or (errno
// EFBIG) when it holds more than maxBytes.
bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes = UINT64_MAX);

// A write that did not reach its file: the path and the system's reason.
struct WriteFault {
  std::string path;
  std::string reason;
  std::string Text() const { return path + ": " + reason; }
};

// Tells every WriteCheck open on this thread that a write failed; each keeps
// the first fault it is told.
void NoteWriteFault(const std::string& path, const std::string& reason);

// Watches the writes of the calling thread while it lives: a writer that
// reports done checks that nothing it wrote failed. Checks nest.
class WriteCheck {
 public:
  WriteCheck();
  ~WriteCheck();
  WriteCheck(const WriteCheck&) = delete;
  WriteCheck& operator=(const WriteCheck&) = delete;
  bool ok() const { return !failed_; }
  const WriteFault& fault() const { return fault_; }

 private:
  friend void NoteWriteFault(const std::string& path, const std::string& reason);
  WriteCheck* outer_ = nullptr;
  bool failed_ = false;
  WriteFault fault_;
};

// Replaces the file's contents: a temporary file in the same folder is written,
// synced and renamed over the old one, then the folder is synced, and the file
// is read again: true only when it holds the size written. A crash leaves
// either the old or the new contents; a failure leaves the old file whole and
// is noted (NoteWriteFault) with the failed step's reason. An existing file
// keeps its mode (where the file system keeps modes at all).
bool WriteFileAtomic(const std::string& path, const std::string& data);

// Creates a file that must not exist yet, all or nothing (temporary file linked
// into place). False when it exists already or cannot be written (noted).
bool CreateFileExclusive(const std::string& path, const std::string& data);

// Test hook: called after the temporary file is synced and before it is put in
// place; returning false makes the write fail there.
using AtomicWriteHook = bool (*)(const std::string& tempPath);
void SetAtomicWriteHook(AtomicWriteHook hook);

// Holds an exclusive advisory lock on a folder, serialising read-modify-write
// cycles of files in it across threads and processes.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string ParentFolder(const std::string& path);

}  // namespace orva
