/*
 * Builds and edits freedesktop text files: launcher entries and the default-application lines of
 * mimeapps.list. The functions that read or edit such text share one path: SplitLines cuts it,
 * IsGroupHeader tracks the current group and SplitKeyValue picks out key lines. The mimeapps
 * functions take and return text, so loading and saving are up to their caller. For a launcher,
 * DesktopExecLine quotes the arguments, FormatDesktopEntry escapes the result a second time, and
 * WriteDesktopEntry puts it on disk.
 */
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
  // An empty argument must be written as "" or it would vanish between two spaces. The percent
  // sign is missing from the set below because DesktopExecLine doubles it, quoted or not.
  if (arg.empty()) return true;
  for (char c : arg) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// One line of a desktop-entry style file, its end of line included.
struct Line {
  std::string_view text;  // without the end of line
  // Joining full over all lines gives back the text byte for byte, CR LF ends and a missing last
  // line feed included; the editors rely on this to copy lines through. Both members are views, so
  // the text must outlive them.
  std::string_view full;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view body = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    lines.push_back(Line{body, text.substr(pos, next - pos)});
    pos = next;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsGroupHeader(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  if (name) *name = line.substr(1, line.size() - 2);
  return true;
}

// Splits "key = value"; false for comments, blanks and headers.
bool SplitKeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return false;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// The entries of a ";"-separated list value (empty entries dropped).
std::vector<std::string> SplitList(std::string_view value) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The bound is inclusive because pos equals the size after the last ';' of "a;b;". That pass
  // finds an empty item, drops it and moves pos past the end, which stops the loop.
  while (pos <= value.size()) {
    size_t end = value.find(';', pos);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view item = Trim(value.substr(pos, end - pos));
    if (!item.empty()) out.emplace_back(item);
    pos = end + 1;
  }
  return out;
}

constexpr std::string_view kDefaultApplications = "Default Applications";

}  // namespace

bool FindDesktopFileValue(std::string_view text, std::string_view group, std::string_view key,
                          std::string* value) {
  bool inGroup = false;
  for (const Line& l : SplitLines(text)) {
    std::string_view name;
    if (IsGroupHeader(l.text, &name)) {
      inGroup = name == group;
      continue;
    }
    std::string_view k, v;
    if (inGroup && SplitKeyValue(l.text, &k, &v) && k == key) {
      if (value) *value = std::string(v);
      return true;
    }
  }
  return false;
}

std::string MimeAppsDefault(std::string_view text, std::string_view mimeType) {
  std::string value;
  if (!FindDesktopFileValue(text, kDefaultApplications, mimeType, &value)) return {};
  const auto list = SplitList(value);
  // Only the first line for the type counts: if it lists nothing, the answer is empty even when a
  // later line names an id.
  return list.empty() ? std::string() : list.front();
}

std::string SetMimeAppsDefault(std::string_view text, std::string_view mimeType,
                               std::string_view desktopId) {
  const std::string line = std::string(mimeType) + "=" + std::string(desktopId) + ";\n";
  const auto lines = SplitLines(text);
  std::string out;
  bool inGroup = false, sawGroup = false, written = false;
  // Where the line goes when the group has no line for the type: after the
  // group's last key line.
  size_t insertAt = std::string::npos;
  for (const Line& l : lines) {
    std::string_view name;
    if (IsGroupHeader(l.text, &name)) {
      inGroup = name == kDefaultApplications;
      if (inGroup) sawGroup = true;
      out += l.full;
      if (!out.empty() && out.back() != '\n') out += '\n';
      if (inGroup && !written) insertAt = out.size();
      continue;
    }
    std::string_view k, v;
    if (inGroup && SplitKeyValue(l.text, &k, &v)) {
      if (k == mimeType) {
        // The first line of the type is replaced where it stands; further ones, also in a repeated
        // group, are dropped so that one default remains.
        if (!written) out += line;
        written = true;
        continue;
      }
      out += l.full;
      if (out.back() != '\n') out += '\n';
      // Comments and blank lines do not move insertAt: in a group that ends with a key line and a
      // blank line, the new line goes between the two.
      if (!written) insertAt = out.size();
      continue;
    }
    out += l.full;
  }
  if (written) return out;
  if (sawGroup) {
    out.insert(insertAt, line);
    return out;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "[" + std::string(kDefaultApplications) + "]\n" + line;
  return out;
}

std::string RemoveMimeAppsDefault(std::string_view text, std::string_view mimeType,
                                  std::string_view desktopId) {
  std::string out;
  bool inGroup = false;
  for (const Line& l : SplitLines(text)) {
    std::string_view name;
    if (IsGroupHeader(l.text, &name)) {
      inGroup = name == kDefaultApplications;
      out += l.full;
      continue;
    }
    std::string_view k, v;
    if (inGroup && SplitKeyValue(l.text, &k, &v) && k == mimeType) {
      auto list = SplitList(v);
      const size_t before = list.size();
      std::erase(list, std::string(desktopId));
      if (list.size() == before) {
        out += l.full;
        continue;
      }
      if (list.empty()) continue;
      // Taking a.desktop out of "text/plain=a.desktop;b.desktop;" gives "text/plain=b.desktop;",
      // the remaining ids in their old order.
      std::string rest = std::string(mimeType) + "=";
      for (const auto& id : list) rest += id + ";";
      out += rest + "\n";
      continue;
    }
    out += l.full;
  }
  return out;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    // A quote switches this mode and is not copied, so quoting may begin in mid-argument. A bare
    // "" still yields an empty argument, since arg is pushed either way.
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Backslashes are special only before a quote, where each pair gives one. Three and a
        // quote give one backslash and a literal quote; two give one backslash and leave the quote
        // to the next pass, which switches the mode. In C:\dir they stay as they are.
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
        // Inside quotes a doubled quote is a literal one and quoting goes on: "a""b" gives a"b.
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

std::string DesktopExecLine(const std::vector<std::string>& argv, bool quoteAll) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    std::string a;
    if (quoteAll || NeedsQuotes(arg)) {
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
  std::string exec = DesktopExecLine(e.exec, e.quoteExec);
  // Joined on after DesktopExecLine, which would double the percent sign and turn the field code
  // into literal text.
  if (!e.execFieldCode.empty()) exec += " " + e.execFieldCode;
  // This is the second layer of escaping: the argument a\b is quoted as "a\\b" and then becomes
  // "a\\\\b". A reader undoes the value escapes first and the quoting after that.
  s += "Exec=" + EscapeValue(exec) + "\n";
  if (!e.icon.empty()) s += "Icon=" + EscapeValue(e.icon) + "\n";
  if (!e.mimeTypes.empty()) {
    s += "MimeType=";
    for (const auto& t : e.mimeTypes) s += EscapeValue(t) + ";";
    s += "\n";
  }
  if (e.noDisplay) s += "NoDisplay=true\n";
  s += "Terminal=false\n";
  if (e.autostart) s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

int WriteDesktopEntry(const std::string& path, const DesktopEntry& entry) {
  if (!MakeFolders(ParentFolder(path))) return errno ? errno : ENOENT;
  // Cleared so that a failed write which sets no errno is reported as EIO, not as some older
  // error.
  errno = 0;
  if (!WriteFileAtomic(path, FormatDesktopEntry(entry))) return errno ? errno : EIO;
  if (::chmod(path.c_str(), 0755) != 0) return errno;
  return 0;
}

std::string AutostartEntryPath(std::string_view valueName) {
  std::string name;
  for (char c : valueName) {
    // Slashes and dots are replaced too, so the name cannot lead out of the autostart folder. "My
    // App" becomes My_App.desktop; a character of several UTF-8 bytes gives one underscore per
    // byte.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    name += ok ? c : '_';
  }
  if (name.empty()) name = "_";
  return AutostartFolder() + "/" + name + ".desktop";
}

}  // namespace orva
