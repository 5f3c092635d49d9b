// The real orva on a private X server: the smart search from the toolbar, the
// simulator picked from its DVR list, Go, and the picture at the start shown in
// the search's video area.
#include <signal.h>

#include <gtest/gtest.h>

#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class OrvaSearchOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 4), 0);
  }
  bool Logged(uint16_t code, int sub) {
    for (const auto& c : dvr.Logged(code))
      if (c.sub == sub) return true;
    return false;
  }

  ShellProfile profile;
  SimDvr dvr{dvrsim::SimConfig{.channels = 4}};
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
  auto shown = [&] { return Near(x.Grab().pixel(inPicture), colour); };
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
