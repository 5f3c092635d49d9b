// The texts across a DVR's tiles ("Disconnected", "No permission") as the
// screen shows them, on the OpenGL path and on the GDI path, in layouts of 4,
// 16 and 64 cells: whole, centred, inside each cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/tile_text.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class OrvaTileText : public OrvaOnXTest {
 protected:
  // Starts orva on the path, waits until the DVR's 16 tiles show the text in
  // the 16-cell wall, then in 4 and 64 cells.
  void ExpectTextOnEveryTile(bool gdi, const QString& text, const std::function<void()>& after, bool videoFirst) {
    const std::string path = gdi ? "GDI" : "OpenGL";
    std::unique_ptr<ScopedEnv> force;
    if (gdi) force = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    if (videoFirst) {
      ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 30s)) << path << ": no video";
      after();
    }
    struct Layout {
      int side, tiles;
      QPoint button;
    };
    const Layout layouts[] = {{4, 16, {}}, {2, 4, {20 + 23, H - 72 + 20}}, {8, 16, {250 + 23, H - 72 + 20}}};
    std::string why;
    for (const Layout& l : layouts) {
      if (!l.button.isNull()) Click(l.button);
      const bool shown =
          WaitFor([&] { return (why = WallText(x.Grab(), l.side, l.tiles, text)).empty(); },
                  l.button.isNull() ? 30s : 10s);
      EXPECT_TRUE(shown) << path << ", " << l.side * l.side << " cells: " << why;
      if (!shown) x.Grab().save(QString::fromStdString(std::string(::testing::TempDir()) + "tile_text_" + path + ".png"));
    }
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 5s), 0);
    orva = -1;
  }
};

TEST_F(OrvaTileText, DisconnectedAfterTheDvrWentAway) {
  for (bool gdi : {false, true}) {
    SimProcess dvr;
    std::string why;
    ASSERT_TRUE(dvr.Start(&why)) << why;
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr.Port(), "admin", "", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, "Disconnected", [&] { dvr.Kill(); }, true);
  }
}

TEST_F(OrvaTileText, NoPermissionWithAWrongPassword) {
  for (bool gdi : {false, true}) {
    SimProcess dvr;
    std::string why;
    ASSERT_TRUE(dvr.Start(&why, {"--password", "right"})) << why;
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr.Port(), "admin", "wrong", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, "No permission", [] {}, false);
  }
}

// Through a proxy that passes the login and 3000 packets of the data link (the
// seconds a stream needs to show its time advancing with the clock), then
// half a packet and nothing more, or then endless random bytes: the frozen
// pictures give way to "Disconnected" on every tile within the stall time, as
// for a DVR that closed its link. The links of the reconnects bring no
// picture meanwhile (the text stays to be seen; they are lost in their turn),
// until the proxy lets the data through: then the live wall is back and stays.
TEST_F(OrvaTileText, DisconnectedWhenTheLinkStallsOrIsGarbledThenBackOnTheReconnect) {
  SimProcess dvr;
  std::string why;
  ASSERT_TRUE(dvr.Start(&why)) << why;
  SimProcess proxy("linkproxy");
  ASSERT_TRUE(
      proxy.Start(&why, {"--to", std::to_string(dvr.Port()), "--data", "half", "--after", "3000"}))
      << why;
  ShellProfile p;
  ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", proxy.Port(), "admin", "", 16), 0);
  ASSERT_EQ(p.AddGroupOfAll("All"), 0);
  p.SetAutoConnect(1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The stall time, and what a busy machine adds to noticing and drawing it.
  constexpr auto kStall = 10s, kSlack = 10s;
  auto videoOnEveryTile = [&] { return TilesShowingTheirChannel(x.Grab()) == 16; };
  auto diverted = [&] {
    return std::atoi(proxy.Command("diverted").c_str() + std::strlen("ok diverted "));
  };
  int rounds = 0;
  for (const char* rule : {"", "data garble 3000"}) {
    SCOPED_TRACE(*rule ? "then random bytes" : "then half a packet");
    if (*rule) {
      ASSERT_EQ(proxy.Command(rule), "ok");
    }
    ASSERT_TRUE(WaitFor(videoOnEveryTile, 30s)) << "no video";
    // This round's link has taken its rule; the links after it bring nothing.
    ASSERT_EQ(proxy.Command("data silent"), "ok");
    const auto since = std::chrono::steady_clock::now();
    // Random bytes are damage too: its box, over the middle tiles, is answered.
    const bool told = WaitFor(
        [&] {
          for (const std::string& box : Windows("^Damaged data from a DVR$")) {
            x.XdoTool({"windowfocus", "--sync", box});
            x.XdoTool({"key", "Return"});
          }
          return (why = WallText(x.Grab(), 4, 16, "Disconnected")).empty();
        },
        kStall + kSlack);
    if (!told)
      x.Grab().save(
          QString::fromStdString(std::string(::testing::TempDir()) + "tile_text_stalled.png"));
    ASSERT_TRUE(told) << why;
    EXPECT_LE(std::chrono::steady_clock::now() - since, kStall + kSlack);
    // The reconnect after it has met the silent rule before the next one is set.
    ++rounds;
    ASSERT_TRUE(WaitFor([&] { return diverted() >= 2 * rounds; }, kStall + kSlack + 10s))
        << "no reconnect met the silent link";
  }
  // The link of a reconnect passes: the live wall is back and stays.
  ASSERT_EQ(proxy.Command("data pass"), "ok");
  ASSERT_TRUE(WaitFor(videoOnEveryTile, 30s)) << "no video after the reconnect";
  const auto until = std::chrono::steady_clock::now() + kStall + 2s;
  while (std::chrono::steady_clock::now() < until) EXPECT_TRUE(videoOnEveryTile());
  // Half a packet, random bytes and the links that brought nothing.
  EXPECT_GE(diverted(), 4);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
  orva = -1;
}

}  // namespace
}  // namespace orva::testing
