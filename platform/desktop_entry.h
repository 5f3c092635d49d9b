// Freedesktop launcher (.desktop) files, standing in for shell links and the
// run-at-logon entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva {

// Splits a Windows command line into arguments (quotes and backslashes as the
// C runtime of that system reads them).
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

// The Exec value for argv: each argument quoted where the format requires it.
std::string DesktopExecLine(const std::vector<std::string>& argv);

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::vector<std::string> exec;  // program and arguments
  bool autostart = false;
};

// The file text of an entry.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Writes the entry (replacing an older file whole) and makes it executable, as
// desktops require of trusted launchers. Returns 0 or an errno value.
int WriteDesktopEntry(const std::string& path, const DesktopEntry& entry);

// Value name -> file name of its autostart entry (unsafe characters replaced).
std::string AutostartEntryPath(std::string_view valueName);

}  // namespace orva
