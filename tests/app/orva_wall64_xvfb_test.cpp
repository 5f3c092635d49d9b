// The real orva with four DVRs of 16 channels on the GDI path: the 8 x 8 wall
// shows every channel in its own tile, scaled into its cell, and keeps
// composing while the pictures stream. Checked on screen grabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tools/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr int W = 1920, H = 1080;  // no window manager: the window is the screen
const QRect kFrame(QPoint(10, 10), QPoint(W - 166 - 1, H - 96 - 1));

// Tile t of the 8 x 8 wall, at a point away from the caption.
QPoint WallPoint(int t) {
  const double fw = kFrame.width() / 8.0, fh = kFrame.height() / 8.0;
  return QPoint(kFrame.left() + static_cast<int>((t % 8) * fw + fw * 0.85),
                kFrame.top() + static_cast<int>((t / 8) * fh + fh * 0.4));
}

// Tiles showing their DVR's channel t % 16 + 1.
int TilesShowingTheirChannel(const QImage& screen) {
  if (screen.size() != QSize(W, H)) return -1;
  int n = 0;
  for (int t = 0; t < 64; ++t) {
    const h264gen::Rgb c = h264gen::ChannelColour(t % 16 + 1);
    const QRgb p = screen.pixel(WallPoint(t));
    n += std::abs(qRed(p) - c.r) < 40 && std::abs(qGreen(p) - c.g) < 40 && std::abs(qBlue(p) - c.b) < 40;
  }
  return n;
}

class OrvaWall64OnX : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x.Start(&why)) GTEST_SKIP() << why;
    for (int i = 0; i < 4; ++i) {
      dvrs.push_back(std::make_unique<SimDvr>());
      ASSERT_EQ(profile.AddDvr("DVR " + std::to_string(i + 1), "127.0.0.1", dvrs.back()->sim.Port(), "admin",
                               "", 16),
                0);
    }
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
  }
  void TearDown() override {
    if (orva > 0 && WaitExit(orva, 0ms) < 0) {
      kill(orva, SIGKILL);
      WaitExit(orva, 5s);
    }
  }
  template <typename Cond>
  bool WaitFor(Cond&& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  ShellProfile profile;
  std::vector<std::unique_ptr<SimDvr>> dvrs;
  XSession x;
  pid_t orva = -1;
};

TEST_F(OrvaWall64OnX, GdiWallShowsAll64ChannelsScaledIntoTheirCells) {
  setenv("ORVA_FORCE_GDI", "1", 1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  unsetenv("ORVA_FORCE_GDI");
  ASSERT_GT(orva, 0);
  int best = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        best = std::max(best, TilesShowingTheirChannel(x.Grab()));
        return best == 64;
      },
      60s))
      << best << " of 64 tiles show their channel";
  // The wall stays composed: a later grab shows it whole again.
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 64; }, 10s));
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
