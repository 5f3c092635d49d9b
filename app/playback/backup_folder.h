// What a backup folder already holds of a range: a backup of the same span
// goes on after it instead of writing the span a second time.
#pragma once

#include <cstdint>
#include <string>

namespace orva {

struct HeldSpan {
  enum Kind {
    kNone,       // nothing of the range
    kFromStart,  // the range from its start up to `last`
    kWhole,      // the whole range
    kInside,     // recordings that begin inside the range, after its start
  };
  Kind kind = kNone;
  // The DVR seconds held: `first` as the first recording's name gives it, `last`
  // the last second of the last recording.
  uint32_t first = 0, last = 0;
};

// Makes the folder and the folders on its way; 0, or the errno that says why
// it cannot be made (ENOTDIR for a file in its place).
int MakeBackupFolder(const std::string& folder);

// The bytes the user may write where the folder is or will be made: on the
// file system of its nearest folder that exists. False when that cannot be
// measured (never read as 0 free).
bool BackupFolderFreeBytes(const std::string& folder, uint64_t* bytes);

// True when the folder holds a recording named before end: only then can it
// hold part of [start, end). Reads names only.
bool MayHoldPartOf(const std::string& folder, uint32_t end);
// What the folder's recordings hold of [start, end): the one named last before
// start and the last one named inside are read, which takes a while for big files.
HeldSpan FindHeldSpan(const std::string& folder, uint32_t start, uint32_t end);

}  // namespace orva
