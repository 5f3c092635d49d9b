// Names a file that holds only part of what it should as cut ("X.avi"
// becomes "X.cut.avi", then "X.cut-2.avi" ... while taken; no file is
// replaced), also on storage that refuses such a rename.
#pragma once

#include <cstdint>
#include <string>

namespace orva::player {

struct CutNaming {
  enum How {
    kRenamed,  // the file is now under its cut name
    kCopied,   // the rename was refused: the file was copied under its cut name, then removed
    kRemoved,  // neither renamed nor copied: the part was removed
    kLeft,     // none of these: it keeps its whole name
  };
  How how = kLeft;
  std::string from;
  std::string to;        // the cut name (renamed or copied)
  int renameError = 0;   // why the rename was refused
  int copyError = 0;     // why the copy failed (removed, left)
  int removeError = 0;   // why the file could not be removed (left)
};

// Renames path to its cut name. File systems that take no rename flags (the
// FUSE drivers of NTFS, FAT32 and exFAT sticks) get a plain rename to a name
// looked up as free. When mayCopy and the rename is refused, the file is
// copied under its cut name (read back for its size) and removed; when even
// that fails it is removed. mayCopy is false for a file still being written.
CutNaming NameAsCut(const std::string& path, bool mayCopy);

// Grows with every piece of a copy NameAsCut makes: a close that waits for
// its jobs sees the copy move on.
uint64_t CutCopyProgress();

}  // namespace orva::player
