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

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const QRect kFrame(QPoint(10, 10), QPoint(W - 166 - 1, H - 96 - 1));

// Tile t of the 8 x 8 wall, at a point away from the caption.
QPoint WallPoint(int t) {
  const double fw = kFrame.width() / 8.0, fh = kFrame.height() / 8.0;
  return QPoint(kFrame.left() + static_cast<int>((t % 8) * fw + fw * 0.85),
                kFrame.top() + static_cast<int>((t / 8) * fh + fh * 0.4));
}

// Tiles showing their DVR's channel t % 16 + 1.
int WallTilesShowingTheirChannel(const QImage& screen) {
  if (screen.size() != QSize(W, H)) return -1;
  int n = 0;
  for (int t = 0; t < 64; ++t) {
    const h264gen::Rgb c = h264gen::ChannelColour(t % 16 + 1);
    n += Near(screen.pixel(WallPoint(t)), c) ? 1 : 0;
  }
  return n;
}

class OrvaWall64OnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    for (int i = 0; i < 4; ++i) {
      dvrs.push_back(std::make_unique<SimDvr>());
      ASSERT_EQ(profile.AddDvr("DVR " + std::to_string(i + 1), "127.0.0.1", dvrs.back()->sim.Port(), "admin",
                               "", 16),
                0);
    }
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
  }

  ShellProfile profile;
  std::vector<std::unique_ptr<SimDvr>> dvrs;
};

TEST_F(OrvaWall64OnX, GdiWallShowsAll64ChannelsScaledIntoTheirCells) {
  setenv("ORVA_FORCE_GDI", "1", 1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  unsetenv("ORVA_FORCE_GDI");
  ASSERT_GT(orva, 0);
  int best = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        best = std::max(best, WallTilesShowingTheirChannel(x.Grab()));
        return best == 64;
      },
      60s))
      << best << " of 64 tiles show their channel";
  // The wall stays composed: a later grab shows it whole again.
  EXPECT_TRUE(WaitFor([&] { return WallTilesShowingTheirChannel(x.Grab()) == 64; }, 10s));
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
