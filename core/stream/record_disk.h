// The file system that recordings go onto. It is taken when recording begins
// (or when the record path is set), and every recording is made only where the
// record path still lies on it: a disk that is taken away leaves its empty
// mount point behind, and nothing is recorded under that.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace orva {

// errno of a recording that was not made, or was closed, because its folder
// no longer lies on the record disk.
constexpr int kRecordDiskAway = EXDEV;

struct RecordDisk {
  bool known = false;
  uint64_t device = 0;     // st_dev
  uint64_t fsid = 0;       // statfs's id of the file system, 0 when it has none
  int64_t type = 0;        // statfs's type of the file system
  std::string mountPoint;  // where it is mounted; empty when that cannot be read
  std::string mountRoot;   // which of its folders is mounted there
};

// The disk that path lies on: that of path, or of its nearest folder that
// exists. 0, or the errno of a folder that cannot be looked at.
int TakeRecordDisk(const std::string& path, RecordDisk* out);

// Whether path, or its nearest folder that exists, lies on disk now: the same
// file system (its device, or its id where a disk that came back got another
// device), mounted at the same place. 0 when it does; kRecordDiskAway when it
// lies elsewhere; the errno of a folder that cannot be looked at. An unknown
// disk holds every path.
int CheckRecordDisk(const std::string& path, const RecordDisk& disk);

// The same check of an open file or folder.
int CheckRecordDiskOf(int fd, const RecordDisk& disk);

// Makes path's missing folders, only where its nearest folder that exists
// lies on disk. False with errno kRecordDiskAway when it does not, or with the
// failed step's errno.
bool MakeFoldersOnDisk(const std::string& path, const RecordDisk& disk);

// The device of path's nearest folder that exists; false when none can be
// looked at.
bool DeviceOfNearestFolder(const std::string& path, uint64_t* device);

}  // namespace orva
