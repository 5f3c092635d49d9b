// The .rvw association in temporary XDG folders: the files written, read
// back and removed, and the mimeapps.list edits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include <QAction>
#include <QMenu>

#include "player/association_menu.h"
#include "player/file_association.h"
#include "tests/platform/support/read_text.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::player {
namespace {

using orva::testing::ReadText;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Asks the shell whether it can find the tool, with all output discarded; status 0 means found.
// The name goes into the command line unquoted, so pass plain program names. Callers use the
// answer to skip checks that need a desktop tool the machine may lack.
bool Installed(const char* tool) {
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Root writes through the mode bits: tests refuse a folder through the write hook.
std::string g_refusedFolder;
// Answers false for a path below g_refusedFolder and true for others. The added slash keeps a
// sibling out: with /x/apps refused, /x/apps/f is refused but /x/apps2/f is not. Set
// g_refusedFolder before installing this hook, since an empty one would match every absolute path.
bool RefuseFolder(const std::string& temp) { return temp.rfind(g_refusedFolder + "/", 0) != 0; }

// Points both XDG variables into a scratch folder, so the tests never touch the user's own
// associations. Member order matters: members initialize in declaration order, so the folder
// exists before the variables name it, and the variables are set before files_ is worked out.
class AssociationTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  ScopedEnv data_{"XDG_DATA_HOME", scratch_.File("data")};
  ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.File("config")};
  RvwAssociationFiles files_ = GetRvwAssociationFiles();

  // Replaces the whole mimeapps.list, creating its folder first. A failed ASSERT in here returns
  // from this helper alone; the calling test is marked failed but runs on.
  void WriteMimeApps(const std::string& text) {
    std::filesystem::create_directories(scratch_.File("config"));
    ASSERT_TRUE(WriteFileAtomic(files_.mimeApps, text));
  }
};

TEST_F(AssociationTest, OnWritesTheEntriesOffRemovesThemAndKeepsForeignLines) {
  // The default group comes last and ends in a newline, so the new key is expected as the file's
  // final line. The other group and the blank line must survive both switching on and switching
  // off.
  const std::string foreign =
      "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
      "[Default Applications]\nimage/png=viewer.desktop;\n";
  WriteMimeApps(foreign);
  EXPECT_EQ(files_.desktopFile, scratch_.File("data") + "/applications/rvwfile.desktop");
  EXPECT_EQ(files_.mimePackage, scratch_.File("data") + "/mime/packages/rvwfile.xml");
  EXPECT_EQ(IsRvwAssociated(), 0);

  ASSERT_TRUE(SetRvwAssociation(1));
  EXPECT_EQ(IsRvwAssociated(), 1);
  // The running program here is the test binary, so the expected Exec and Icon are built from its
  // path. For /b/t the folder is /b and the icon /b/reelview.png.
  const std::string program = RunningProgramPath();
  const std::string folder = program.substr(0, program.rfind('/'));
  EXPECT_EQ(ReadText(files_.desktopFile),
            "[Desktop Entry]\nType=Application\nName=Reelview\nComment=RVW File Player\n"
            "Exec=\"" + program + "\" %f\nIcon=" + folder + "/reelview.png\n"
            "MimeType=application/x-rvw;\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(ReadText(files_.mimePackage),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"application/x-rvw\">\n"
            "    <comment>Reelview recording</comment>\n"
            "    <glob pattern=\"*.rvw\"/>\n"
            "  </mime-type>\n"
            "</mime-info>\n");
  EXPECT_EQ(ReadText(files_.mimeApps),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
            "[Default Applications]\nimage/png=viewer.desktop;\napplication/x-rvw=rvwfile.desktop;\n");
  // The glob line is looked for in globs2, which update-mime-database generates from the packages
  // folder, so finding it shows that the database was rebuilt and not just the XML written.
  if (Installed("update-mime-database")) {
    EXPECT_NE(ReadText(scratch_.File("data") + "/mime/globs2").find("application/x-rvw:*.rvw"),
              std::string::npos);
  }
  if (Installed("xdg-mime")) {
    // The child process inherits the XDG variables set by the fixture, so the desktop's own tool
    // reads the scratch mimeapps.list.
    FILE* p = ::popen("xdg-mime query default application/x-rvw 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    EXPECT_TRUE(got);
    EXPECT_STREQ(line, "rvwfile.desktop\n");
  }

  // Again on: nothing doubles.
  ASSERT_TRUE(SetRvwAssociation(1));
  EXPECT_EQ(ReadText(files_.mimeApps),
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n"
            "[Default Applications]\nimage/png=viewer.desktop;\napplication/x-rvw=rvwfile.desktop;\n");

  ASSERT_TRUE(SetRvwAssociation(0));
  EXPECT_EQ(IsRvwAssociated(), 0);
  EXPECT_FALSE(Exists(files_.desktopFile));
  EXPECT_FALSE(Exists(files_.mimePackage));
  // Switching off must give back the starting text byte for byte, blank line included.
  EXPECT_EQ(ReadText(files_.mimeApps), foreign);
  // Off with nothing there is no failure.
  EXPECT_TRUE(SetRvwAssociation(0));
}

TEST_F(AssociationTest, OnlyThisProgramsEntryCounts) {
  const std::string program = RunningProgramPath();
  struct Case {
    const char* name;
    std::string exec;
    std::string mimeApps;
    int expected;
  };
  // The first row is the one that counts as associated; each later row spoils one condition. In
  // "another default" rvwfile.desktop is still listed, but vlc.desktop stands first and the first
  // entry is the default, so the answer is 0.
  const Case cases[] = {
      {"this program", program, "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n", 1},
      {"another copy", "/opt/other/reelview",
       "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n", 0},
      {"another default", program, "[Default Applications]\napplication/x-rvw=vlc.desktop;rvwfile.desktop;\n", 0},
      {"line in another group", program, "[Added Associations]\napplication/x-rvw=rvwfile.desktop;\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(scratch_.File("data") + "/applications");
    // The entry is written directly because SetRvwAssociation would put the running program in
    // Exec, and the rows need other paths too. Both files are overwritten on each pass, so no row
    // sees the one before.
    ASSERT_TRUE(WriteFileAtomic(files_.desktopFile, RvwDesktopEntryText(c.exec)));
    WriteMimeApps(c.mimeApps);
    EXPECT_EQ(IsRvwAssociated(), c.expected);
  }
}

TEST_F(AssociationTest, UnwritableApplicationsFolderLeavesItOff) {
  const std::string apps = scratch_.File("data") + "/applications";
  std::filesystem::create_directories(apps);
  // Mode 0555 takes away the write bit, so an ordinary user cannot create files in the folder.
  ASSERT_EQ(::chmod(apps.c_str(), 0555), 0);
  g_refusedFolder = apps;
  if (::geteuid() == 0) SetAtomicWriteHook(RefuseFolder);
  const bool ok = SetRvwAssociation(1);
  // The hook is cleared and the mode restored before any expectation, so later writes and the
  // removal of the scratch folder are not hindered.
  SetAtomicWriteHook(nullptr);
  ::chmod(apps.c_str(), 0755);
  EXPECT_FALSE(ok);
  EXPECT_EQ(IsRvwAssociated(), 0);
  EXPECT_FALSE(Exists(files_.desktopFile));
  // No default names a launcher that is not there.
  EXPECT_EQ(MimeAppsDefault(ReadText(files_.mimeApps), kRvwMimeType), "");
}

TEST_F(AssociationTest, MenuItemShowsTheStateReadBack) {
  // Another copy of the program holds the association: unchecked at start.
  std::filesystem::create_directories(scratch_.File("data") + "/applications");
  ASSERT_TRUE(WriteFileAtomic(files_.desktopFile, RvwDesktopEntryText("/opt/other/reelview")));
  WriteMimeApps("[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n");
  // Declared outside the block because the callbacks of both menus append to it by reference.
  std::vector<int> logged;
  {
    AssociationMenu menu;
    menu.onToggled = [&](int state) { logged.push_back(state); };
    EXPECT_FALSE(menu.IsChecked());
    EXPECT_EQ(menu.GetItem()->text(), "File Association");
    EXPECT_EQ(menu.GetItem()->data().toInt(), kCmdFileAssociation);
    EXPECT_EQ(menu.GetMenu()->actions().size(), 1);
    // Toggling from unchecked takes the association over from the other copy, whose launcher is
    // replaced by one for this program.
    EXPECT_EQ(menu.Toggle(), 1);
    EXPECT_EQ(IsRvwAssociated(), 1);
    menu.GetItem()->trigger();  // chosen from the menu
    EXPECT_FALSE(menu.IsChecked());
    EXPECT_FALSE(Exists(files_.desktopFile));
  }
  // The first menu is gone by now, so this one's state has to come from the files.
  AssociationMenu again;
  EXPECT_FALSE(again.IsChecked());

  // A write that fails leaves the item unchecked although it was clicked.
  const std::string apps = scratch_.File("data") + "/applications";
  ASSERT_EQ(::chmod(apps.c_str(), 0555), 0);
  g_refusedFolder = apps;
  if (::geteuid() == 0) SetAtomicWriteHook(RefuseFolder);
  again.onToggled = [&](int state) { logged.push_back(state); };
  again.GetItem()->trigger();
  SetAtomicWriteHook(nullptr);
  ::chmod(apps.c_str(), 0755);
  EXPECT_FALSE(again.IsChecked());
  // The 1 is from Toggle, the first 0 from the menu choice that switched it off, the last 0 from
  // the refused write: the callback gets the state reached, not the one asked for.
  EXPECT_EQ(logged, (std::vector<int>{1, 0, 0}));
}

TEST(MimeAppsList, SetAndRemoveTheDefault) {
  struct Case {
    const char* name;
    std::string before;
    std::string afterSet;
    std::string afterRemove;
  };
  // Removal is not a full undo. The group header stays even where setting had added it, the
  // missing final newline stays added, and a replaced vlc.desktop does not come back.
  const Case cases[] = {
      {"no file", "", "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n",
       "[Default Applications]\n"},
      {"no group, no final newline", "[Added Associations]\na/b=x.desktop;",
       "[Added Associations]\na/b=x.desktop;\n[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n",
       "[Added Associations]\na/b=x.desktop;\n[Default Applications]\n"},
      {"another default replaced, group end kept",
       "[Default Applications]\na/b=x.desktop;\napplication/x-rvw = vlc.desktop;\n# c\n[Other]\nk=v\n",
       "[Default Applications]\na/b=x.desktop;\napplication/x-rvw=rvwfile.desktop;\n# c\n[Other]\nk=v\n",
       "[Default Applications]\na/b=x.desktop;\n# c\n[Other]\nk=v\n"},
      {"inserted after the group's last key",
       "[Default Applications]\na/b=x.desktop;\n\n[Other]\nk=v\n",
       "[Default Applications]\na/b=x.desktop;\napplication/x-rvw=rvwfile.desktop;\n\n[Other]\nk=v\n",
       "[Default Applications]\na/b=x.desktop;\n\n[Other]\nk=v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result feeds both checks below, so afterRemove is what removal leaves of afterSet, not
    // of before.
    const std::string set = SetMimeAppsDefault(c.before, "application/x-rvw", "rvwfile.desktop");
    EXPECT_EQ(set, c.afterSet);
    EXPECT_EQ(MimeAppsDefault(set, "application/x-rvw"), "rvwfile.desktop");
    EXPECT_EQ(RemoveMimeAppsDefault(set, "application/x-rvw", "rvwfile.desktop"), c.afterRemove);
  }
  // Removing keeps the other applications of a shared list, and foreign lines whole.
  EXPECT_EQ(RemoveMimeAppsDefault("[Default Applications]\napplication/x-rvw=a.desktop;rvwfile.desktop;b.desktop\n",
                                  "application/x-rvw", "rvwfile.desktop"),
            "[Default Applications]\napplication/x-rvw=a.desktop;b.desktop;\n");
  // A line that does not list the given launcher stays as it is.
  EXPECT_EQ(RemoveMimeAppsDefault("[Default Applications]\napplication/x-rvw=vlc.desktop;\n",
                                  "application/x-rvw", "rvwfile.desktop"),
            "[Default Applications]\napplication/x-rvw=vlc.desktop;\n");
}

}  // namespace
}  // namespace orva::player
