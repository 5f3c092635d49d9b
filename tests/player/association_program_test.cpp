// The association as users switch it: the real reelview driven by its
// script hook (cmd 32772) in temporary XDG folders, and the right-button menu.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>

#include "platform/atomic_file.h"
#include "player/file_association.h"
#include "player/shell/player_window.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/read_text.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"

namespace orva::player {
namespace {

using orva::testing::ReadText;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

// build/bin/reelview with its links resolved, as /proc/self/exe names it.
std::string ProgramPath() {
  // The launcher's Exec line is compared with this path, so links must be resolved as the program
  // resolves its own. If that fails, as for a program not built, the plain path is returned and no
  // exception is thrown.
  const std::string path = std::string(ORVA_BIN_DIR) + "/reelview";
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved.string();
}

// The members are initialised in the order they are declared: data_ and config_ need scratch_, and
// the two file paths need those in turn, so keep the order. The folders persist between the runs
// of one test, which is how a second run finds what the first one wrote.
class AssociationProgramTest : public ::testing::Test {
 protected:
  std::string program_ = ProgramPath();
  ScratchFolder scratch_;
  std::string data_ = scratch_.File("data");
  std::string config_ = scratch_.File("config");
  std::string desktop_ = data_ + "/applications/rvwfile.desktop";
  std::string mimeApps_ = config_ + "/mimeapps.list";

  // The launcher starts this reelview and is the type's default.
  bool SwitchedOn() {
    // Both halves are needed: a launcher that names another copy of the program counts as off even
    // when it is the type's default.
    return ReadText(desktop_).find("Exec=\"" + program_ + "\" %f\n") != std::string::npos &&
           ReadText(mimeApps_).find("application/x-rvw=rvwfile.desktop;") != std::string::npos;
  }

  // Runs reelview offscreen with the script; returns its log.
  std::string Run(const std::string& script) {
    // An earlier run's log is deleted before the start, so the text returned belongs to this run
    // alone.
    const std::string scriptFile = scratch_.File("script.txt"), log = scratch_.File("log.txt");
    // EXPECT is used throughout because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(WriteFileAtomic(scriptFile, script));
    ::unlink(log.c_str());
    QProcess p;
    // Starts from the inherited environment and replaces only what matters here. The two XDG
    // folders keep the run away from the associations of the user who runs the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", QString::fromStdString(data_));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_));
    env.insert("REELVIEW_SCRIPT", QString::fromStdString(scriptFile));
    env.insert("REELVIEW_LOG", QString::fromStdString(log));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(scratch_.path()));
    p.start(QString::fromStdString(program_), {});
    // The script has to end with quit, or this waits out its whole minute and fails.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return ReadText(log);
  }
};

TEST_F(AssociationProgramTest, CommandSwitchesItOnAndOff) {
  std::filesystem::create_directories(config_);
  // An entry for another type, which has to survive switching on and off unchanged.
  ASSERT_TRUE(WriteFileAtomic(mimeApps_, "[Default Applications]\ntext/plain=editor.desktop;\n"));
  EXPECT_EQ(Run("100 cmd 32772\n200 quit\n"), "assoc 1\n");
  const std::string folder = program_.substr(0, program_.rfind('/'));
  EXPECT_EQ(ReadText(desktop_),
            "[Desktop Entry]\nType=Application\nName=Reelview\nComment=RVW File Player\n"
            "Exec=\"" + program_ + "\" %f\nIcon=" + folder + "/reelview.png\n"
            "MimeType=application/x-rvw;\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(ReadText(data_ + "/mime/packages/rvwfile.xml"), RvwMimePackageText());
  EXPECT_EQ(ReadText(mimeApps_),
            "[Default Applications]\ntext/plain=editor.desktop;\napplication/x-rvw=rvwfile.desktop;\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/reelview.png"));

  // Started again it reads checked: the command switches it off.
  EXPECT_EQ(Run("100 cmd 32772\n200 quit\n"), "assoc 0\n");
  EXPECT_FALSE(std::filesystem::exists(desktop_));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/mime/packages/rvwfile.xml"));
  // Only the line that was added is gone, so the file is back to the text it started with.
  EXPECT_EQ(ReadText(mimeApps_), "[Default Applications]\ntext/plain=editor.desktop;\n");

  // Another copy's entry reads unchecked at start: the command switches it on.
  std::filesystem::create_directories(data_ + "/applications");
  // The type's default is already rvwfile.desktop, but the launcher names /opt/other/reelview. The
  // first command therefore switches on (assoc 1) and only the second switches off (assoc 0).
  ASSERT_TRUE(WriteFileAtomic(desktop_, RvwDesktopEntryText("/opt/other/reelview")));
  ASSERT_TRUE(WriteFileAtomic(mimeApps_, "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n"));
  EXPECT_EQ(Run("100 cmd 32772\n200 cmd 32772\n300 quit\n"), "assoc 1\nassoc 0\n");
}

TEST_F(AssociationProgramTest, FailedWriteLeavesItUnchecked) {
  // No folder can be made where a file stands.
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(WriteFileAtomic(data_ + "/applications", "not a folder"));
  // After a failed switch the state stays off, so the second command tries to switch on again and
  // fails alike; had the first been taken as done, the second would be a switch off.
  EXPECT_EQ(Run("100 cmd 32772\n200 cmd 32772\n300 quit\n"), "assoc 0\nassoc 0\n");
  // The default must not be set when its launcher could not be written.
  EXPECT_FALSE(std::filesystem::exists(mimeApps_));
}

TEST_F(AssociationProgramTest, RightButtonShowsTheMenuAtThePointer) {
  // Set before the window is made, so that it reads its state from the scratch folders. They hold
  // no launcher, hence the unchecked item.
  ScopedEnv data("XDG_DATA_HOME", data_);
  ScopedEnv config("XDG_CONFIG_HOME", config_);
  CPlayerWindow window("", {}, true);
  // Off the origin, so that window and screen coordinates differ: local 100, 120 is 140, 150 on
  // the screen, and a menu placed by the local point would fail the check.
  window.setPosition(40, 30);
  ASSERT_NE(window.ContextMenu(), nullptr);
  QMenu* menu = window.ContextMenu()->GetMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_TRUE(menu->actions()[0]->isCheckable());
  EXPECT_FALSE(menu->actions()[0]->isChecked());
  const QPointF local(100, 120);
  QMouseEvent press(QEvent::MouseButtonPress, local, window.mapToGlobal(local), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->pos(), window.mapToGlobal(local).toPoint());
  menu->hide();
}

// Runs a command; its standard output, trimmed.
std::string Output(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  // A command that does not start or finish in time gives the same empty text as one that prints
  // nothing. The WaitFor loops below take both as "not yet" and ask again.
  if (!p.waitForFinished(10000)) return {};
  return p.readAllStandardOutput().trimmed().toStdString();
}

TEST_F(AssociationProgramTest, UserSwitchesItFromTheMenuUnderX) {
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbServer x;
  std::string why;
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.Start(&why)) << why;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // An inherited platform such as offscreen would keep the player's window off the X server, where
  // xdotool has to find it. The same environment serves both, so they share the private display.
  env.remove("QT_QPA_PLATFORM");
  env.insert("DISPLAY", QString::fromStdString(x.Display()));
  env.insert("XDG_DATA_HOME", QString::fromStdString(data_));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_));
  // Declared after the X server, so it is destroyed first; if an ASSERT ends the test early, the
  // QProcess destructor kills the player.
  QProcess player;
  player.setProcessEnvironment(env);
  player.setWorkingDirectory(QString::fromStdString(scratch_.path()));
  player.start(QString::fromStdString(program_), {});
  ASSERT_TRUE(player.waitForStarted());

  std::string window;
  ASSERT_TRUE(orva::testing::WaitFor(
      [&] {
        window = Output("xdotool", {"search", "--onlyvisible", "--name", "Reelviewer"}, env);
        return !window.empty();
      },
      std::chrono::seconds(30)));
  // The search prints one window number a line, and the first is used.
  window = window.substr(0, window.find('\n'));
  // Right button in the video area, then the menu's one item below the pointer.
  Output("xdotool", {"mousemove", "--window", QString::fromStdString(window), "200", "150", "click", "3"}, env);
  ASSERT_TRUE(orva::testing::WaitFor(
      [&] {
        // The output is trimmed, so a line break in it means at least two windows: the player's
        // own and the menu.
        return Output("xdotool", {"search", "--onlyvisible", "--class", "reelview"}, env).find('\n') !=
               std::string::npos;
      },
      std::chrono::seconds(10)))
      << "no menu window appeared";
  // The menu opens with its corner at the pointer, so a small step right and down lands on its
  // item.
  Output("xdotool", {"mousemove_relative", "30", "10", "click", "1"}, env);
  // The player writes the files in its own process some time after the click, so they are polled
  // for.
  EXPECT_TRUE(orva::testing::WaitFor([&] { return SwitchedOn(); }, std::chrono::seconds(10)));
  // The test made neither the config folder nor this file, so the section header must come from
  // the player too.
  EXPECT_EQ(ReadText(mimeApps_), "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n");

  // Asked to end first and killed only if it does not, so that no player outlives the test.
  player.terminate();
  if (!player.waitForFinished(10000)) {
    player.kill();
    player.waitForFinished(5000);
  }
}

}  // namespace
}  // namespace orva::player
