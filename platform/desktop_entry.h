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

// The Exec value for argv: each argument quoted where the format requires it,
// or every argument with quoteAll.
std::string DesktopExecLine(const std::vector<std::string>& argv, bool quoteAll = false);

struct DesktopEntry {
  std::string name;
  std::string comment;
  std::vector<std::string> exec;  // program and arguments
  bool autostart = false;
  bool quoteExec = false;             // quote every argument of exec
  std::string execFieldCode{};        // "%f" and the like, after the arguments
  std::string icon{};                 // icon name or absolute path; none when empty
  std::vector<std::string> mimeTypes{};
  bool noDisplay = false;
};

// The file text of an entry.
std::string FormatDesktopEntry(const DesktopEntry& entry);

// Writes the entry (replacing an older file whole) and makes it executable, as
// desktops require of trusted launchers. Returns 0 or an errno value.
int WriteDesktopEntry(const std::string& path, const DesktopEntry& entry);

// The value of key in [group] of a desktop-entry style file (also
// mimeapps.list), as written (escapes kept); false when absent.
bool FindDesktopFileValue(std::string_view text, std::string_view group, std::string_view key,
                          std::string* value);

// mimeapps.list: the default applications of a MIME type. Set makes desktopId
// the only default of mimeType in [Default Applications] (the group is added
// when missing); Remove takes desktopId out of that list and drops the line
// when nothing is left. Every other line stays as it was.
std::string SetMimeAppsDefault(std::string_view text, std::string_view mimeType,
                               std::string_view desktopId);
std::string RemoveMimeAppsDefault(std::string_view text, std::string_view mimeType,
                                  std::string_view desktopId);
// The first desktop id of mimeType's default line; empty when there is none.
std::string MimeAppsDefault(std::string_view text, std::string_view mimeType);

// Value name -> file name of its autostart entry (unsafe characters replaced).
std::string AutostartEntryPath(std::string_view valueName);

}  // namespace orva
