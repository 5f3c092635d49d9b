/*
 * Answers questions about files and disk space through POSIX calls, and turns a Windows-style
 * shortcut request into a desktop entry. Paths arrive as UTF-16 and are converted to UTF-8 for the
 * system.
 */
#include "core/util/file_util.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "core/util/path_buffer.h"
#include "core/util/text_util.h"
#include "platform/desktop_entry.h"
#include "platform/text_codec.h"

namespace orva {

HRESULT HresultFromErrno(int err) {
  uint32_t code;
  switch (err) {
    case 0: return S_OK;
    case ENOENT: code = 3; break;   // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS: code = 5; break;    // ERROR_ACCESS_DENIED
    case ENOSPC: code = 112; break; // ERROR_DISK_FULL
    case ENAMETOOLONG: code = 206; break;
    default: return E_FAIL;
  }
  // Puts the code in the low 16 bits: ENOSPC gives 112, which is 0x70, so the result is
  // 0x80070070.
  return static_cast<HRESULT>(0x80070000u | code);
}

float GetDiskFreeGB(const char16_t* folder) {
  if (!folder || !folder[0]) return 0.0f;
  struct statvfs vfs {};
  if (::statvfs(ToUtf8(U16View(folder)).c_str(), &vfs) != 0) return 0.0f;
  // Blocks the user may use, not those kept for root.
  uint64_t bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // The shift drops any part of a megabyte: 1,610,612,736 bytes are 1536 MB and give 1.5.
  return static_cast<float>(static_cast<double>(bytes >> 20) / 1024.0);
}

bool FileExists(const char16_t* path) {
  if (!path || !path[0]) return false;
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return ::stat(ToUtf8(U16View(path)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

HRESULT CreateShortcut(const char16_t* target, const char* linkPath, const char16_t* arguments,
                       const char16_t* description) {
  if (!target || !target[0] || !linkPath || !linkPath[0]) return E_INVALIDARG;
  CPathBuffer link;
  MultiByteToWide(linkPath, link, CPathBuffer::kSize, kCodePageAnsi);
  std::string path = ToUtf8(U16View(link));
  const std::string lnk = ".lnk";
  // The path must be longer than the suffix, so a bare ".lnk" keeps its name. Case is folded, so
  // ".LNK" is replaced too.
  if (path.size() > lnk.size()) {
    std::u16string tail = FoldCase(FromUtf8(path.substr(path.size() - lnk.size())));
    if (tail == u".lnk") path = path.substr(0, path.size() - lnk.size()) + ".desktop";
  }
  DesktopEntry entry;
  size_t slash = path.find_last_of('/');
  std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // "/home/a/Viewer.lnk" has become "/home/a/Viewer.desktop" here and gives the name "Viewer".
  // Without ".desktop" in it, the whole file name is used.
  entry.name = file.substr(0, file.rfind(".desktop"));
  entry.comment = ToUtf8(U16View(description));
  entry.exec.push_back(ToUtf8(U16View(target)));
  // Each argument becomes its own exec element after the target, which must stay first.
  for (auto& arg : SplitWindowsCommandLine(ToUtf8(U16View(arguments)))) entry.exec.push_back(arg);
  return HresultFromErrno(WriteDesktopEntry(path, entry));
}

bool IsWow64() { return false; }

}  // namespace orva
