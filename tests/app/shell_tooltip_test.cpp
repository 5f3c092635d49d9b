// The main window's tooltips: the camera-name tooltip over the wall's tiles,
// the texts of the child controls, and the start-up's named messages and
// progress window.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QToolTip>
#include <set>

#include "app/shell/main_layout.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "config/credential_migration.h"
#include "config/dialogs/polling_dlg.h"
#include "controls/bmp_button.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class ShellTooltip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(profile.AddDvr("A", "127.0.0.1", dvr.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
    CTAVQELSetting store;
    MigrateStoredCredentials(store);
    store.LoadCipherKey();
    store.SetValue(SETTING_CAMERA_NAME, 0, 0, u"Gate");
    store.SetValue(SETTING_CAMERA_NAME, 1, 0, u"Door");
    store.SetValue(SETTING_CAMERA_NAME, 3, 0, u"Door");
  }
  // The centre of tile t of the 4-cell wall, in the main window's client coordinates.
  QPoint TileCentre(int t) {
    const QRect f = w.dlg().Wall().FrameRect();
    return QPoint(f.left() + f.width() * (1 + 2 * (t % 2)) / 4, f.top() + f.height() * (1 + 2 * (t / 2)) / 4);
  }
  ShellProfile profile;
  SimDvr dvr;
  ShellWindow w;
};

TEST_F(ShellTooltip, CameraNamesFollowTheTileUnderTheMouse) {
  ASSERT_TRUE(w.Start());
  ASSERT_EQ(w.dlg().Grid()->GetTileCount(), 4);
  CTAVQELDlg& d = w.dlg();
  // Off at the start: nothing over the wall.
  d.Wall().OnWallMouseMove(TileCentre(0));
  EXPECT_FALSE(d.Wall().CameraTipActive());
  d.Wall().ToggleCameraNameTooltip();
  ASSERT_TRUE(d.Wall().CameraNameTooltipOn());
  struct Step {
    QPoint at;
    bool active;
    QString text;
  } steps[] = {
      {TileCentre(0), true, "Gate"},
      {TileCentre(1), true, "Door"},
      {TileCentre(3), true, "Door"},
      {TileCentre(2), true, ""},  // a tile without a name shows nothing
      {QPoint(2, 2), false, ""},  // off the frame
      {TileCentre(0), true, "Gate"},
  };
  for (const Step& s : steps) {
    d.Wall().OnWallMouseMove(s.at);
    EXPECT_EQ(d.Wall().CameraTipActive(), s.active) << s.at.x() << "," << s.at.y();
    if (s.active) { EXPECT_EQ(d.Wall().CameraTipText(), s.text) << s.at.x() << "," << s.at.y(); }
  }
  // Resting on a named tile shows the tip; the next tile's name replaces it at once.
  ASSERT_TRUE(PumpUntil([] { return QToolTip::isVisible(); }, 3s));
  EXPECT_EQ(QToolTip::text(), "Gate");
  d.Wall().OnWallMouseMove(TileCentre(1));
  EXPECT_EQ(QToolTip::text(), "Door");
  // Twice toggled: off again, and the tip goes.
  d.Wall().ToggleCameraNameTooltip();
  EXPECT_FALSE(d.Wall().CameraNameTooltipOn());
  d.Wall().OnWallMouseMove(TileCentre(1));
  EXPECT_FALSE(d.Wall().CameraTipActive());
  QToolTip::hideText();
}

TEST_F(ShellTooltip, ChildControlTexts) {
  ASSERT_TRUE(w.Start());
  CTAVQELDlg& d = w.dlg();
  struct Row {
    int id;
    QString text;
  } rows[] = {
      {IDC_LIVE_FRAME, "Gate"},  // camera 0 of the DVR at list position 0
      {1003, shell::LangText(7)},
      {1006, shell::LangText(148)},
      {1200, shell::LangText(12)},
      {1209, shell::LangText(99)},
      {1205, shell::LangText(181)},
      {1222, shell::LangText(4)},  // not recording
      {1221, shell::LangText(6)},
      {1250, shell::LangText(20) + " 1"},
      {1265, shell::LangText(20) + " 16"},
      {4242, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(d.Wall().ToolTipText(r.id), r.text.left(79)) << r.id;
  // A button's tooltip request shows that text.
  MFCBmpButtonEx* b = d.Button(1252);
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), b->mapToGlobal(QPoint(2, 2)));
  QCoreApplication::sendEvent(b, &help);
  EXPECT_EQ(QToolTip::text(), shell::LangText(20) + " 3");
  QToolTip::hideText();
}

TEST(ShellStartup, NamedMessagesAndAHiddenProgressWindow) {
  RegisterNamedMessages();
  std::set<uint32_t> numbers;
  for (const char* name : kNamedMessages) {
    const uint32_t n = RegisterWindowMessage(QString::fromLatin1(name));
    EXPECT_GE(n, kFirstRegisteredMessage) << name;
    numbers.insert(n);
  }
  EXPECT_EQ(numbers.size(), std::size(kNamedMessages));
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  CTavProgressDlg* progress = w.dlg().Workers().ProgressWindow();
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(progress->parentWidget(), &w.dlg());
  // The download rate moves its bar.
  PostMessage(&w.dlg(), RegisterWindowMessage("WM_NETUPDATEAPP_DOWNLOAD_RATE"), 42);
  ASSERT_TRUE(PumpUntil([&] { return progress->GetPos() == 42; }));
}

}  // namespace
}  // namespace orva::testing
