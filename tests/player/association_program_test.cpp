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
#include "tests/platform/support/scratch_folder.h"

namespace orva::player {
namespace {

using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

std::string Read(const std::string& path) {
  std::string s;
  ReadWholeFile(path, &s);
  return s;
}

class AssociationProgramTest : public ::testing::Test {
 protected:
  std::string program_ = std::filesystem::canonical(std::string(ORVA_BIN_DIR) + "/reelview").string();
  ScratchFolder scratch_;
  std::string data_ = scratch_.File("data");
  std::string config_ = scratch_.File("config");
  std::string desktop_ = data_ + "/applications/rvwfile.desktop";
  std::string mimeApps_ = config_ + "/mimeapps.list";

  // Runs reelview offscreen with the script; returns its log.
  std::string Run(const std::string& script) {
    const std::string scriptFile = scratch_.File("script.txt"), log = scratch_.File("log.txt");
    EXPECT_TRUE(WriteFileAtomic(scriptFile, script));
    ::unlink(log.c_str());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", QString::fromStdString(data_));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config_));
    env.insert("REELVIEW_SCRIPT", QString::fromStdString(scriptFile));
    env.insert("REELVIEW_LOG", QString::fromStdString(log));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QString::fromStdString(scratch_.path()));
    p.start(QString::fromStdString(program_), {});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return Read(log);
  }
};

TEST_F(AssociationProgramTest, CommandSwitchesItOnAndOff) {
  std::filesystem::create_directories(config_);
  ASSERT_TRUE(WriteFileAtomic(mimeApps_, "[Default Applications]\ntext/plain=editor.desktop;\n"));
  EXPECT_EQ(Run("100 cmd 32772\n200 quit\n"), "assoc 1\n");
  const std::string folder = program_.substr(0, program_.rfind('/'));
  EXPECT_EQ(Read(desktop_),
            "[Desktop Entry]\nType=Application\nName=Reelview\nComment=RVW File Player\n"
            "Exec=\"" + program_ + "\" %f\nIcon=" + folder + "/reelview.png\n"
            "MimeType=application/x-rvw;\nNoDisplay=true\nTerminal=false\n");
  EXPECT_EQ(Read(data_ + "/mime/packages/rvwfile.xml"), RvwMimePackageText());
  EXPECT_EQ(Read(mimeApps_),
            "[Default Applications]\ntext/plain=editor.desktop;\napplication/x-rvw=rvwfile.desktop;\n");
  EXPECT_TRUE(std::filesystem::exists(folder + "/reelview.png"));

  // Started again it reads checked: the command switches it off.
  EXPECT_EQ(Run("100 cmd 32772\n200 quit\n"), "assoc 0\n");
  EXPECT_FALSE(std::filesystem::exists(desktop_));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/mime/packages/rvwfile.xml"));
  EXPECT_EQ(Read(mimeApps_), "[Default Applications]\ntext/plain=editor.desktop;\n");

  // Another copy's entry reads unchecked at start: the command switches it on.
  std::filesystem::create_directories(data_ + "/applications");
  ASSERT_TRUE(WriteFileAtomic(desktop_, RvwDesktopEntryText("/opt/other/reelview")));
  ASSERT_TRUE(WriteFileAtomic(mimeApps_, "[Default Applications]\napplication/x-rvw=rvwfile.desktop;\n"));
  EXPECT_EQ(Run("100 cmd 32772\n200 cmd 32772\n300 quit\n"), "assoc 1\nassoc 0\n");
}

TEST_F(AssociationProgramTest, FailedWriteLeavesItUnchecked) {
  // No folder can be made where a file stands.
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(WriteFileAtomic(data_ + "/applications", "not a folder"));
  EXPECT_EQ(Run("100 cmd 32772\n200 cmd 32772\n300 quit\n"), "assoc 0\nassoc 0\n");
  EXPECT_FALSE(std::filesystem::exists(mimeApps_));
}

TEST_F(AssociationProgramTest, RightButtonShowsTheMenuAtThePointer) {
  ScopedEnv data("XDG_DATA_HOME", data_);
  ScopedEnv config("XDG_CONFIG_HOME", config_);
  CPlayerWindow window("", {}, true);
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

}  // namespace
}  // namespace orva::player
