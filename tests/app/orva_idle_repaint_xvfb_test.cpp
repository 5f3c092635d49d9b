// The real orva on a private X server while no video plays: the record
// manager's and the smart search's video areas show their own empty state,
// not what the wall left under them, and the wall shows nothing of a dialog
// that closed over it. Both drawing paths where the window has both.
#include <signal.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// Pixels of the area (every other one) that show one of the 16 channels' colours.
int ChannelPixels(const QImage& screen, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) {
      const QRgb p = screen.pixel(x, y);
      for (int c = 1; c <= 16; ++c)
        if (Near(p, h264gen::ChannelColour(c))) {
          ++n;
          break;
        }
    }
  return n;
}

std::string PathName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gdi" : "OpenGl"; }

class IdleRepaintOnX : public OrvaOnSimulatorTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) gdi = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
    OrvaOnSimulatorTest::SetUp();
  }
  // orva with the live wall showing the channels.
  void StartWithLiveWall() {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) >= 12; }, 30s)) << "no live video";
  }
  // The dialog's video area shows none of the wall's channels; then the
  // dialog and orva close.
  void ExpectNoWallPixelsThenClose(const QRect& area, const std::string& dialog) {
    int left = -1;
    EXPECT_TRUE(WaitFor([&] { return (left = ChannelPixels(x.Grab(), area)) == 0; }, 10s))
        << left << " pixels of the video area show the wall's channels";
    x.XdoTool({"windowfocus", "--sync", dialog});
    x.XdoTool({"key", "Escape"});
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 10s), 0);
  }
  std::unique_ptr<ScopedEnv> gdi;
};

TEST_P(IdleRepaintOnX, RecordManagerWithNothingPlayingShowsNoneOfTheWallsPictures) {
  StartWithLiveWall();
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
  // The 16-tile area (295, 57), 720 x 480, lies over the live wall's tiles.
  const QRect area(at + QPoint(300, 62), QSize(710, 470));
  ExpectNoWallPixelsThenClose(area, id);
}

TEST_P(IdleRepaintOnX, SmartSearchBeforeADvrIsChosenShowsNoneOfTheWallsPictures) {
  // With GDI the smart search does not open: it needs the OpenGL path.
  if (GetParam()) GTEST_SKIP() << "the smart search runs on the OpenGL path only";
  StartWithLiveWall();
  QPoint dialog;
  ASSERT_TRUE(OpenFromToolRow(8, "Smart search", &dialog, 20s)) << "no smart search window";
  std::string id;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Smart search", &id, &dialog); }, 10s));
  // The video area (10, 112), 720 x 480.
  const QRect area(dialog + QPoint(14, 116), QSize(712, 472));
  ExpectNoWallPixelsThenClose(area, id);
}

INSTANTIATE_TEST_SUITE_P(Paths, IdleRepaintOnX, ::testing::Values(false, true), PathName);

class WallAfterDialogOnX : public OrvaOnXTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) gdi = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
    OrvaOnXTest::SetUp();
  }
  bool WindowSize(const std::string& id, QSize* size) {
    std::string geometry;
    if (x.XdoTool({"getwindowgeometry", id}, &geometry) != 0) return false;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(QString::fromStdString(geometry));
    if (!m.hasMatch()) return false;
    *size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
  }
  std::unique_ptr<ScopedEnv> gdi;
  ShellProfile profile;  // no DVR: nothing connects, nothing plays
};

TEST_P(WallAfterDialogOnX, ADialogClosedOverTheIdleWallLeavesNothingOfItASecondLater) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  QPoint main;
  ASSERT_TRUE(WaitFor([&] { return WindowAt("QEL V1.15", &main); }, 20s)) << "no main window";
  const QRect frame(10, 10, W - 176, H - 106);
  // The idle wall, once two grabs agree.
  QImage before = x.Grab();
  ASSERT_TRUE(WaitFor([&] {
    const QImage now = x.Grab();
    const bool same = now.copy(frame) == before.copy(frame);
    before = now;
    return same;
  }, 20s));

  // The DVR list dialog over the wall, until it is painted.
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenFromToolRow(1, "DVR Settings", &at, 20s, &id)) << "no DVR list dialog";
  QSize size;
  ASSERT_TRUE(WindowSize(id, &size));
  const QRect over = QRect(at, size).intersected(frame);
  ASSERT_GT(over.width() * over.height(), 10000) << "the dialog does not lie over the wall";
  QImage shown;
  auto changed = [&](const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = over.top(); y <= over.bottom(); ++y)
      for (int x0 = over.left(); x0 <= over.right(); ++x0) n += a.pixel(x0, y) != b.pixel(x0, y);
    return n;
  };
  ASSERT_TRUE(WaitFor([&] {
    shown = x.Grab();
    return changed(shown, before) > over.width() * over.height() / 4;
  }, 10s)) << "the dialog was not painted";

  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return ShownWindow("DVR Settings").empty(); }, 10s)) << "the dialog did not close";
  // Nothing plays: only the answer to the window system's expose redraws the
  // wall (within a second on a quiet machine; the wait takes the wait scale).
  int left = 0;
  EXPECT_TRUE(WaitFor([&] {
    const QImage after = x.Grab();
    left = 0;
    for (int y = over.top(); y <= over.bottom(); ++y)
      for (int x0 = over.left(); x0 <= over.right(); ++x0) {
        const QRgb d = shown.pixel(x0, y);
        left += after.pixel(x0, y) == d && d != before.pixel(x0, y);
      }
    return left == 0;
  }, 1s)) << left << " pixels of the closed dialog still on the wall";

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, WallAfterDialogOnX, ::testing::Values(false, true), PathName);

}  // namespace
}  // namespace orva::testing
