// Listings of the record folder: DVR folders by name, side files by the number
// in their name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva {

// Names of the real folders (no symbolic links, no "." or "..") in path, sorted.
std::vector<std::string> ListSubfolders(const std::string& path);

struct SideFileName {
  std::string name;  // "<decimal>.ini"
  int64_t number = 0;
};
// The side files "<decimal>.ini" (".INI" too) of a DVR folder, in rising number
// order (names of equal number by name).
std::vector<SideFileName> ListSideFiles(const std::string& folder);

}  // namespace orva
