// Paths on a DVR disk. The disk's names may reach us in either case (vfat
// mount options change it, copies keep it), so every path is built from its
// parts and each part is looked up by its exact name first, then by the
// entry that equals it ignoring ASCII case.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "player/disk/disk_list.h"

namespace orva::player {

// Equality ignoring ASCII case.
bool EqualNoCase(const std::string& a, const std::string& b);

// The entry of folder named name: name itself when it exists, else the first
// entry (in name order) that equals it ignoring ASCII case, else name.
std::string ResolveName(const std::string& folder, const std::string& name);
// root + each part resolved in turn; the root keeps its trailing "/".
std::string ResolveDiskPath(const std::string& root, std::initializer_list<std::string> parts);

// Name part of a path.
std::string NameOf(const std::string& path);
// path with a "/" appended when it does not end in one.
std::string WithSlash(const std::string& path);

// "DA20120131" / "SN20120131" / "DL20120131" for the date of disk time t (split as UTC).
std::string DayName(const char* prefix, uint32_t t);
// "IMG1245" / "SND1245" for the hour and minute of disk time t.
std::string StemName(const char* prefix, uint32_t t);

}  // namespace orva::player
