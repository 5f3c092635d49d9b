#include "platform/desktop_entry.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

// Escapes a value of type string: backslash and control characters.
std::string EscapeValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

bool NeedsQuotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string DesktopExecLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    std::string a;
    if (NeedsQuotes(arg)) {
      a += '"';
      for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') a += '\\';
        a += c;
      }
      a += '"';
    } else {
      a = arg;
    }
    // A literal percent sign is doubled (field codes start with one).
    for (char c : a) {
      line += c;
      if (c == '%') line += '%';
    }
  }
  return line;
}

std::string FormatDesktopEntry(const DesktopEntry& e) {
  std::string s = "[Desktop Entry]\nType=Application\n";
  s += "Name=" + EscapeValue(e.name) + "\n";
  if (!e.comment.empty()) s += "Comment=" + EscapeValue(e.comment) + "\n";
  s += "Exec=" + EscapeValue(DesktopExecLine(e.exec)) + "\n";
  s += "Terminal=false\n";
  if (e.autostart) s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

int WriteDesktopEntry(const std::string& path, const DesktopEntry& entry) {
  if (!MakeFolders(ParentFolder(path))) return errno ? errno : ENOENT;
  errno = 0;
  if (!WriteFileAtomic(path, FormatDesktopEntry(entry))) return errno ? errno : EIO;
  if (::chmod(path.c_str(), 0755) != 0) return errno;
  return 0;
}

std::string AutostartEntryPath(std::string_view valueName) {
  std::string name;
  for (char c : valueName) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    name += ok ? c : '_';
  }
  if (name.empty()) name = "_";
  return AutostartFolder() + "/" + name + ".desktop";
}

}  // namespace orva
