// The file system that recordings go onto. It is taken when recording begins
// (or when the record path is set), and every recording is made only where the
// record path still lies on it: a disk that is taken away leaves its empty
// mount point behind, and nothing is recorded under that.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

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

// Whether a and b are one file system (its device, or its id where it came
// back on another device), wherever mounted.
bool SameFileSystem(const RecordDisk& a, const RecordDisk& b);

// The mount point that path, or its nearest folder that exists, lies on;
// empty with errno when it cannot be looked at, with errno 0 when the mount
// table does not tell.
std::string MountPointOf(const std::string& path);

// The mount points the system's mount table (/etc/fstab) names.
std::vector<std::string> MountTableMountPoints();

// Whether folder is path itself or one of its parents, name by name.
bool PathWithin(const std::string& path, const std::string& folder);

// The mount point of the record path that is bare now: the deepest of the
// known mount points (and those of the mount table) that the path lies
// within, deeper than the mount the path lies on now (at), so its disk is not
// there. Empty when the path lies on the disk mounted where it should.
std::string BareMountPoint(const std::string& path, const std::string& at, const std::vector<std::string>& known);

}  // namespace orva
