/*
 * Makes this program the user's default for .rvw files, undoes that, and tells whether it holds.
 * The state lives in three files and nowhere in memory, so each query reads them again.
 * SetRvwAssociation goes through Register or Unregister and then has the desktop tools rebuild
 * their databases from the changed folders. The launcher text comes from one builder for both
 * writing and checking, which is what lets IsRvwAssociated compare the two.
 */
#include "player/file_association.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

// POSIX leaves this declaration to the program; RunTool passes the environment on to its child.
extern char** environ;

namespace orva::player {

namespace {

// "/opt/rv/reelview" gives "/opt/rv". A path without a slash comes back whole, because npos as a
// length takes everything.
std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

DesktopEntry RvwDesktopEntry(const std::string& program) {
  DesktopEntry e;
  e.name = "Reelview";
  e.comment = "RVW File Player";
  e.exec = {program};
  e.quoteExec = true;
  e.execFieldCode = "%f";
  e.icon = Folder(program) + "/reelview.png";
  e.mimeTypes = {kRvwMimeType};
  // Keeps the launcher out of the application menus while it can still open files.
  e.noDisplay = true;
  return e;
}

// Removes a file; a missing one counts as removed.
bool RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  ORVA_TRACE("file association: cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// Runs a desktop database tool when it is installed, without a shell, and
// waits for it; its output is dropped.
void RunTool(const char* tool, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Local copies, because argv needs writable char pointers and both parameters are const.
  std::string arg0 = tool, arg1 = folder;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;  // not installed
  int status = 0;
  // Waits again when a signal interrupts it, so the child is reaped. The tool's exit status is not
  // looked at.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Stands in for the shell's association-changed notification.
void NotifyAssociationChanged() {
  const std::string data = DataHome();
  RunTool("update-mime-database", data + "/mime");
  RunTool("update-desktop-database", data + "/applications");
}

bool WriteWhole(const std::string& path, const std::string& text) {
  // Cleared first so that an old error is not traced as the cause; a failure that sets no errno is
  // reported as EIO.
  errno = 0;
  if (MakeFolders(Folder(path)) && WriteFileAtomic(path, text)) return true;
  ORVA_TRACE("file association: cannot write %s: %s\n", path.c_str(),
             std::strerror(errno ? errno : EIO));
  return false;
}

// Stops at the first write that fails and leaves the files written before it in place.
bool Register(const RvwAssociationFiles& f, const std::string& program) {
  if (program.empty()) {
    ORVA_TRACE("file association: the program path cannot be read\n");
    return false;
  }
  // The launcher first: the default line never names a launcher that is not there.
  if (!WriteWhole(f.desktopFile, RvwDesktopEntryText(program))) return false;
  if (!WriteWhole(f.mimePackage, RvwMimePackageText())) return false;
  std::string list;
  ReadWholeFile(f.mimeApps, &list);
  return WriteWhole(f.mimeApps, SetMimeAppsDefault(list, kRvwMimeType, kRvwDesktopId));
}

bool Unregister(const RvwAssociationFiles& f) {
  bool ok = RemoveFile(f.desktopFile);
  // The call stands left of && so that the package is removed even when removing the launcher
  // failed.
  ok = RemoveFile(f.mimePackage) && ok;
  std::string list;
  // A list that cannot be read leaves ok as it is, and an unchanged one is not rewritten.
  if (ReadWholeFile(f.mimeApps, &list)) {
    const std::string changed = RemoveMimeAppsDefault(list, kRvwMimeType, kRvwDesktopId);
    if (changed != list) ok = WriteWhole(f.mimeApps, changed) && ok;
  }
  return ok;
}

}  // namespace

RvwAssociationFiles GetRvwAssociationFiles() {
  const std::string data = DataHome();
  return RvwAssociationFiles{data + "/mime/packages/rvwfile.xml",
                             data + "/applications/" + kRvwDesktopId,
                             ConfigHome() + "/mimeapps.list"};
}

std::string RunningProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length has to come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string RvwMimePackageText() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"application/x-rvw\">\n"
         "    <comment>Reelview recording</comment>\n"
         "    <glob pattern=\"*.rvw\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

std::string RvwDesktopEntryText(const std::string& program) {
  return FormatDesktopEntry(RvwDesktopEntry(program));
}

int IsRvwAssociated() {
  const RvwAssociationFiles f = GetRvwAssociationFiles();
  std::string list;
  if (!ReadWholeFile(f.mimeApps, &list) || MimeAppsDefault(list, kRvwMimeType) != kRvwDesktopId)
    return 0;
  const std::string program = RunningProgramPath();
  std::string entry, exec, expected;
  if (program.empty() || !ReadWholeFile(f.desktopFile, &entry) ||
      !FindDesktopFileValue(entry, "Desktop Entry", "Exec", &exec))
    return 0;
  // Both Exec values pass through the same reader, so quoting cannot make them differ. A launcher
  // written for /opt/a/reelview gives 0 when /opt/b/reelview asks, even though the default line
  // still names it.
  FindDesktopFileValue(RvwDesktopEntryText(program), "Desktop Entry", "Exec", &expected);
  return exec == expected ? 1 : 0;
}

bool SetRvwAssociation(int on) {
  const RvwAssociationFiles f = GetRvwAssociationFiles();
  const bool ok = on == 1 ? Register(f, RunningProgramPath()) : Unregister(f);
  if (!ok) ORVA_TRACE("file association: switching %s failed\n", on == 1 ? "on" : "off");
  // Runs after a failure too, since some of the files may have changed by then. The call returns
  // only when both tools have ended.
  NotifyAssociationChanged();
  return ok;
}

}  // namespace orva::player
