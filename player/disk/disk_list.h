// Sorted lists of file names of one folder, and the play list of the
// recordings beside an opened one.
#pragma once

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

}  // namespace orva::player
