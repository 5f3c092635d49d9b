// The .rvw file association of Reelview, kept in the user's own XDG folders:
// a shared-mime-info package for the type, a launcher that opens it, and the
// type's default application in mimeapps.list.
#pragma once

#include <string>

namespace orva::player {

// Command of the right-button menu's "File Association" item.
constexpr int kCmdFileAssociation = 32772;

constexpr const char* kRvwMimeType = "application/x-rvw";
constexpr const char* kRvwDesktopId = "rvwfile.desktop";

struct RvwAssociationFiles {
  std::string mimePackage;  // $XDG_DATA_HOME/mime/packages/rvwfile.xml
  std::string desktopFile;  // $XDG_DATA_HOME/applications/rvwfile.desktop
  std::string mimeApps;     // $XDG_CONFIG_HOME/mimeapps.list
};
RvwAssociationFiles GetRvwAssociationFiles();

// The running program, /proc/self/exe resolved; empty when unreadable.
std::string RunningProgramPath();

// File texts for a program path.
std::string RvwMimePackageText();
std::string RvwDesktopEntryText(const std::string& program);

// 1 when the type's default is rvwfile.desktop and its Exec starts this very
// program file, else 0.
int IsRvwAssociated();

// on = 1 writes the three entries, any other value removes them; then the
// desktop's databases of those folders are updated. False (and traced) when
// a write or delete failed.
bool SetRvwAssociation(int on);

}  // namespace orva::player
