// Sorted lists of file names of one folder, and the play list of the
// recordings beside an opened one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::player {

// Names and folders live in buffers of this many UTF-16 units, terminator included.
constexpr int kNameUnits = 260;

// Number of UTF-16 units of a UTF-8 text (a stray byte counts as one unit).
int Utf16Length(std::string_view text);

struct DiskFileEntry {
  int id = 0;
  std::string name;  // without folder
};

// Ordered list of file names; ids are the positions after the last scan.
struct DiskFileList {
  std::vector<DiskFileEntry> entries;
  int current = -1;
  bool found = false;
  std::string folder;  // the scanned folder, ending in '/', or empty for the current folder

  void Clear();
  int Count() const { return static_cast<int>(entries.size()); }
  // The entry with that id, or null.
  const DiskFileEntry* Entry(int id) const;
};

// Windows file-name matching: '?' is one character, '*' any run (also
// empty); ASCII letters compare without regard to case.
bool MatchFilePattern(std::string_view pattern, std::string_view name);

// Case-insensitive (ASCII) order of two names; equal names compare by bytes.
bool NameLess(const std::string& a, const std::string& b);

// The folder part of a path, up to and including its last '/'; empty without one.
std::string FolderOf(const std::string& path);

// The play list: every plain file of the path's folder matching
// "????????-??????.rvw", sorted by name; the entry whose name equals the
// path's own name exactly becomes current and sets the found flag. False when
// the path's name is not in the list.
bool ListSiblingRecordings(DiskFileList* list, const std::string& path);

// ---- Lists of a DVR disk ----

// Sorted scan: the plain files of the path's folder (path up to its last '/')
// that match pattern, sorted by name; current 0 and found set when any. With
// otherKinds, entries of every other kind (a FIFO, a device, a folder) are
// listed too, for the reader to refuse and name.
bool ScanFolderFiles(DiskFileList* list, const std::string& path, std::string_view pattern,
                     bool otherKinds = false);
// Puts the "IMG????.ID2" names of the path's folder into a list of
// "IMG????.IDX" names: an equal stem (ignoring case) is replaced, others are
// inserted in stem order.
bool MergeLayout2Indexes(DiskFileList* list, const std::string& path);
// Makes the entry of name's stem current: 0 exact, 1 the next later stem,
// 2 the last entry, -1 for an empty list.
int LocateIndexFile(const std::string& name, DiskFileList* list);
std::string GetListFolder(const DiskFileList& list);
// The list's folder joined with the current entry's name ("" without one).
std::string GetCurrentFilePath(const DiskFileList& list);

// The data folders "DA????????" of a disk root.
struct DiskFolderList {
  std::vector<DiskFileEntry> entries;
  int current = -1;
  std::string folder;  // the disk root, ending in '/'

  void Clear();
  int Count() const { return static_cast<int>(entries.size()); }
  const DiskFileEntry* Entry(int id) const;
};

bool ListDataFolders(DiskFolderList* list, const std::string& root);
// Makes the entry of that name (ignoring case) current; false and no change
// when there is none.
bool FindDataFolder(const std::string& name, DiskFolderList* list);

struct MonthRecord {
  int year = 0;
  int month = 0;          // 1..12
  uint32_t dayMask = 0;   // bit d: day d has recordings
};

// Whether root (ending in '/') holds the disk marker.
bool IsDvrDiskRoot(const std::string& root);
// Candidate roots in probing order: the folders of REELVIEW_DISK
// (':'-separated), then one root per block device from the mount table
// (/proc/self/mountinfo, or the file REELVIEW_MOUNTINFO names).
std::vector<std::string> CandidateDiskRoots();

// The disks found and the recorded days of the first one.
class DvrDiskList {
 public:
  // Probes every candidate root and keeps those with the disk marker.
  void FindDvrDisks();
  // Uses these roots (those with the marker) instead of a scan.
  void UseRoots(const std::vector<std::string>& candidates);
  void ScanDayFiles();
  void AddRecordDay(int year, int month, int day);
  // The whole day file of that day into out. True when it holds at least one
  // byte; false with out emptied when it is empty or larger than 1 MiB; false
  // with out untouched when it cannot be opened.
  bool ReadDayFile(int year, int month, int day, std::vector<uint8_t>* out) const;

  const std::vector<std::string>& roots() const { return roots_; }
  int selected() const { return selected_; }
  // The selected disk's root, "" without one.
  std::string SelectedRoot() const;
  // The selected disk can still be read: its marker reads, and a disk found
  // by the scan is still among the candidates (its mount left the table when
  // it was taken away).
  bool SelectedStillThere() const;
  const std::vector<MonthRecord>& months() const { return months_; }
  const DiskFileList& dayFiles() const { return dayFiles_; }

 private:
  void Select();

  std::vector<std::string> roots_;
  int selected_ = -1;
  bool scanned_ = false;  // the roots came from FindDvrDisks
  DiskFileList dayFiles_;
  std::vector<MonthRecord> months_;
};

}  // namespace orva::player
