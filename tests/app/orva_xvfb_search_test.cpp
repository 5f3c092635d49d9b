// The real orva on a private X server: the smart search from the toolbar, the
// simulator picked from its DVR list, Go, and the picture at the start shown in
// the search's video area.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "core/protocol/packet.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tools/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr int W = 1920, H = 1080;  // no window manager: the main window is the screen

template <typename Cond>
bool WaitFor(Cond&& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class OrvaSearchOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x.Start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 4), 0);
  }
  void TearDown() override {
    if (orva > 0 && WaitExit(orva, 0ms) < 0) {
      kill(orva, SIGKILL);
      WaitExit(orva, 5s);
    }
  }
  void Click(QPoint p) {
    x.XdoTool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
  }
  bool WindowAt(const std::string& title, QPoint* at) {
    std::string id, geometry;
    if (x.XdoTool({"search", "--name", title}, &id) != 0 || id.empty()) return false;
    id = id.substr(0, id.find('\n'));
    if (x.XdoTool({"getwindowgeometry", id}, &geometry) != 0) return false;
    const size_t p = geometry.find("Position: ");
    int px = 0, py = 0;
    if (p == std::string::npos || std::sscanf(geometry.c_str() + p, "Position: %d,%d", &px, &py) != 2) return false;
    *at = QPoint(px, py);
    return true;
  }
  bool Logged(uint16_t code, int sub) {
    for (const auto& c : dvr.Logged(code))
      if (c.sub == sub) return true;
    return false;
  }

  ShellProfile profile;
  SimDvr dvr{dvrsim::SimConfig{.channels = 4}};
  XSession x;
  pid_t orva = -1;
};

TEST_F(OrvaSearchOnX, SmartSearchFromTheToolbarShowsThePictureAtTheStart) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    return x.XdoTool({"search", "--name", "DX Mode"}, &out) == 0 && !out.empty();
  }, 20s));

  // The tool row's smart search button (the ninth).
  QPoint dialog;
  ASSERT_TRUE(WaitFor([&] {
    if (WindowAt("Smart search", &dialog)) return true;
    Click(QPoint(W - 636 + 46 * 8 + 23, H - 76 + 23));
    return false;
  }, 20s)) << "no smart search window";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(WindowAt("Smart search", &dialog));

  // The DVR from the drop-down: the search's own session sets playback mode.
  bool picked = WaitFor([&] {
    Click(dialog + QPoint(60 + 40, 10 + 12));
    std::this_thread::sleep_for(400ms);
    x.XdoTool({"key", "Down", "Return"});
    return WaitFor([&] { return Logged(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback); }, 3s);
  }, 45s);
  ASSERT_TRUE(picked) << "the DVR was not selected";

  // Go: today 0:00:00 is asked for, and the picture at the start fills the video area's corner.
  const h264gen::Rgb colour = h264gen::ChannelColour(1);
  const QPoint inPicture = dialog + QPoint(10 + 300, 112 + 60);
  auto shown = [&] {
    const QRgb p = x.Grab().pixel(inPicture);
    return std::abs(qRed(p) - colour.r) < 40 && std::abs(qGreen(p) - colour.g) < 40 &&
           std::abs(qBlue(p) - colour.b) < 40;
  };
  // A late drop-down list takes the first click; Go is clicked until the picture shows.
  const bool painted = WaitFor([&] {
    Click(dialog + QPoint(500 + 40, 42 + 14));
    return WaitFor(shown, 3s);
  }, 60s);
  EXPECT_FALSE(dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).empty());
  EXPECT_FALSE(WindowAt("Error", &dialog)) << "a connection error was shown";
  EXPECT_TRUE(painted) << "the search's video area does not show channel 1";

  x.XdoTool({"key", "Escape"});
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
