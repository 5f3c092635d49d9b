// The real orva as an operator runs it: on a private X server (OpenGL), seeded
// as the demo seeds it, driven by X input and checked on screen grabs and its
// exit status.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace orva::testing
