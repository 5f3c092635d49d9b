// The real orva as an operator runs it: on a private X server (OpenGL), seeded
// as the demo seeds it, driven by X input and checked on screen grabs and its
// exit status.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// The 16 cells of the 4 x 4 wall in full screen: each cell of the screen is
// mostly its channel's colour, to the screen's edges. Empty when it holds.
std::string FullScreenWallFault(const QImage& screen) {
  if (screen.size() != QSize(W, H)) return "no screen grab";
  const int cw = W / 4, ch = H / 4;
  for (int t = 0; t < 16; ++t) {
    const h264gen::Rgb colour = h264gen::ChannelColour(t + 1);
    const QRect cell((t % 4) * cw, (t / 4) * ch, cw, ch);
    int near = 0, all = 0;
    for (int y = cell.top() + 2; y < cell.bottom() - 1; y += 3)
      for (int x = cell.left() + 2; x < cell.right() - 1; x += 3, ++all) near += Near(screen.pixel(x, y), colour);
    if (near * 10 < all * 7) return "cell " + std::to_string(t) + " is not its channel's picture";
    // The cell's pixels next to the screen's edges: video, not chrome or a black band.
    const int mx = cell.left() + cw * 92 / 100, my = cell.top() + ch * 45 / 100;
    const QPoint edges[] = {{1, my}, {W - 2, my}, {mx, 1}, {mx, H - 2}};
    for (const QPoint& e : edges)
      if (cell.contains(e) && !Near(screen.pixel(e), colour))
        return "cell " + std::to_string(t) + " does not reach the screen's edge at " + std::to_string(e.x()) + "," +
               std::to_string(e.y());
  }
  return "";
}

// Pixels that differ outside the wall's frame, and whether the wall shows
// every channel where the window puts it: empty when the two grabs match so.
std::string WindowDiffers(const QImage& before, const QImage& now) {
  if (now.size() != before.size()) return "no screen grab";
  const QRect frame(QPoint(10, 10), QPoint(W - 167, H - 97));
  int differ = 0;
  QPoint first;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!frame.contains(x, y) && now.pixel(x, y) != before.pixel(x, y) && differ++ == 0) first = QPoint(x, y);
  if (differ)
    return std::to_string(differ) + " pixels outside the wall differ, the first at " + std::to_string(first.x()) +
           "," + std::to_string(first.y());
  if (TilesShowingTheirChannel(now) != 16) return "the wall does not show its 16 channels in place";
  return "";
}

class OrvaOnX : public OrvaOnSimulatorTest {
 protected:
  bool WallShowsAllChannels(std::chrono::milliseconds limit = 30s) {
    return WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, limit);
  }
  // The window whose title holds the text, as xdotool finds it.
  bool WindowNamed(const std::string& text) {
    std::string out;
    return x.XdoTool({"search", "--name", text}, &out) == 0 && !out.empty();
  }
  void TypeIntoWindow(const std::string& title, const std::string& text) {
    ASSERT_TRUE(FocusAndType(x, title, text)) << "no window named " << title;
  }
};

TEST_F(OrvaOnX, LiveWallDisconnectAllAndSigterm) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return WindowNamed("QEL V1.15 DX Mode V.17.15.133.531"); }, 20s));
  ASSERT_TRUE(WallShowsAllChannels()) << "the 16 tiles do not show their channels' colours";
  // Disconnect all (button 1221): no channel colour stays on the wall.
  x.XdoTool({"mousemove", "--sync", std::to_string(W - 88), std::to_string(H - 50), "click", "1"});
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 0; }, 10s));
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

TEST_F(OrvaOnX, LoginByKeyboardAndAWrongName) {
  profile.SetLoginEnable(1);
  const std::string login = QString::fromStdU16String(u"Login").toStdString();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  TypeIntoWindow(login, "admin");
  EXPECT_TRUE(WallShowsAllChannels()) << "no live wall after the login";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  TypeIntoWindow(login, "nobody");
  // The error box, then the program ends with status 1.
  TypeIntoWindow("Error", "");
  EXPECT_EQ(WaitExit(orva, 10s), 1);
  orva = -1;
}

// Full screen from the wall's menu, then back by "Normal Screen"; again, back
// by Esc; on the OpenGL and the GDI path. In full screen the wall covers the
// screen; back, the window is as it was outside the tiles' video.
TEST_F(OrvaOnX, FullScreenAndBackOnBothPaths) {
  for (const bool gdi : {false, true}) {
    const std::string path = gdi ? "GDI" : "OpenGL";
    std::unique_ptr<ScopedEnv> force;
    if (gdi) force = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WallShowsAllChannels()) << path << ": the 16 tiles do not show their channels' colours";
    // The window settles (device list, buttons) with the wall running.
    QImage before = x.Grab();
    ASSERT_TRUE(WaitFor(
        [&] {
          const QImage now = x.Grab();
          const bool same = WindowDiffers(before, now).empty();
          before = now;
          return same;
        },
        10s));
    std::string why;
    auto check = [&](auto&& fault, const std::string& what) {
      const bool ok = WaitFor(
          [&] {
            why = fault(x.Grab());
            return why.empty();
          },
          10s);
      EXPECT_TRUE(ok) << path << ", " << what << ": " << why;
      if (!ok) x.Grab().save(QString::fromStdString(::testing::TempDir() + "full_screen_" + path + ".png"));
      return ok;
    };
    // The first item of the wall's menu ("Full Screen", then "Normal Screen"),
    // clicked once the menu shows at the pointer.
    auto menuFirstItem = [&] {
      const QPoint at = TilePoint(5);
      Click(at, 1, "3");
      auto light = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
      ASSERT_TRUE(WaitFor([&] { return light(x.Grab(at.x() + 3, at.y() + 3, 1, 1).pixel(0, 0)); }, 10s))
          << path << ": no menu";
      Click(at + QPoint(40, 8));
    };
    auto asBefore = [&](const QImage& now) { return WindowDiffers(before, now); };
    menuFirstItem();
    if (check(FullScreenWallFault, "full screen")) {
      menuFirstItem();
      check(asBefore, "after Normal Screen");
    }
    menuFirstItem();
    if (check(FullScreenWallFault, "full screen again")) {
      x.XdoTool({"key", "Escape"});
      check(asBefore, "after Esc");
    }
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 5s), 0);
    orva = -1;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orva::testing
