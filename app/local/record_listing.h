// Listings of the record folder: DVR folders by name, side files by the number
// in their name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/setting_records.h"

namespace orva {

class CTAVQELSetting;

// Names of the real folders (no symbolic links, no "." or "..") in path, sorted.
std::vector<std::string> ListSubfolders(const std::string& path);
// The DVR folders of a record path: its real folders that hold a recording
// or a side file ("lost+found" and other folders of the disk are none), sorted.
std::vector<std::string> ListDvrFolders(const std::string& path);

struct SideFileName {
  std::string name;  // "<decimal>.ini"
  int64_t number = 0;
};
// The side files "<decimal>.ini" (".INI" too) of a DVR folder, in rising number
// order (names of equal number by name).
std::vector<SideFileName> ListSideFiles(const std::string& folder);

// The recordings of a DVR folder: each side file with the .rvw it pairs with,
// found whatever the zone and season of writing and of reading.
struct FolderRecordings {
  struct Pair {
    std::string side;  // path of "<start>.ini"
    std::string rvw;   // path of its recording; empty when it has none
    int64_t start = 0;
  };
  std::vector<Pair> sides;         // in rising number order
  std::vector<std::string> lone;  // names of the .rvw files without a side file
};
FolderRecordings ReadFolderRecordings(const std::string& folder);

// The bytes of a side file that holds info: UTF-16LE with its mark.
std::string SideFileBytes(const RecordInfo& info);

// Writes info over the side file that is there, in its place: no new file is
// made, so a full disk takes it. False when there is none or the write fails.
bool RewriteSideFileInPlace(const std::string& side, const RecordInfo& info);

// The port that the newest side file of a DVR folder names (of its newest 32
// that name one); 0 when none does.
int32_t PortOfRecordFolder(const std::string& folder, CTAVQELSetting* store);

// Reads a side file through the store, or, when its path is longer than the
// store's path field takes, directly (the same keys): never as zeros for its
// length alone.
void ReadRecordSide(CTAVQELSetting* store, const std::string& side, RecordInfo* out);

}  // namespace orva
