// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <cstdint>
#include <string>

namespace orva {

// Reads a regular file. False when it cannot be opened or read, or (errno
// EFBIG) when it holds more than maxBytes.
bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxBytes = UINT64_MAX);

// Replaces the file's contents: a temporary file in the same folder is written,
// synced and renamed over the old one, then the folder is synced. A crash leaves
// either the old or the new contents. An existing file keeps its mode.
bool WriteFileAtomic(const std::string& path, const std::string& data);

// Creates a file that must not exist yet, all or nothing (temporary file linked
// into place). False when it exists already or cannot be written.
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
