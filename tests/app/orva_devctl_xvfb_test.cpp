// The real orva on a private X server: the PTZ and relay windows opened from the
// wall's menu and worked with the mouse; the wire read from the simulator's log.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// The middle of tile t of the 4 x 4 wall in the frame (10, 10)-(W-166, H-96).
QPoint TileCentre(int t) {
  const double fw = (W - 166 - 10) / 4.0, fh = (H - 96 - 10) / 4.0;
  return QPoint(10 + static_cast<int>((t % 4 + 0.5) * fw), 10 + static_cast<int>((t / 4 + 0.5) * fh));
}

class OrvaDevctlOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    poll = 100ms;
    ASSERT_EQ(profile.AddDvr("Shop", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
  }
  // The first window whose title is the text; 0 when there is none.
  std::string Window(const std::string& title) {
    std::string out;
    if (x.XdoTool({"search", "--name", "^" + title + "$"}, &out) != 0) return {};
    return out.substr(0, out.find('\n'));
  }
  // The window's top-left corner on the screen.
  QPoint Origin(const std::string& id) {
    std::string out;
    x.XdoTool({"getwindowgeometry", "--shell", id}, &out);
    int px = 0, py = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("X=", 0) == 0) px = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) py = std::stoi(line.substr(2));
    }
    return QPoint(px, py);
  }
  // The wall's menu on tile t, then the item at that position by keyboard.
  void MenuItem(int t, int position) {
    Click(TileCentre(t) + QPoint(7 * ++menus_, 5), 1, "3");  // a move: --sync waits for one
    std::this_thread::sleep_for(400ms);
    for (int i = 0; i <= position; ++i) x.XdoTool({"key", "Down"});
    x.XdoTool({"key", "Return"});
  }
  std::string OpenByMenu(int position, const std::string& title) {
    std::string id;
    for (int attempt = 0; attempt < 3 && id.empty(); ++attempt) {
      MenuItem(2, position);
      WaitFor([&] { return !(id = Window(title)).empty(); }, 5s);
    }
    return id;
  }
  ShellProfile profile;
  SimDvr dvr{dvrsim::SimConfig{.ptzMask = 1u << 2}};  // channel 3 has a PTZ camera
  int menus_ = 0;
};

TEST_F(OrvaDevctlOnX, PtzAndRelaysFromTheWallsMenu) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return !Window("QEL V1.15 DX Mode V.17.15.133.531").empty(); }, 20s));
  ASSERT_TRUE(WaitFor([&] { return !dvr.Logged(cmd::TA_CMDPKG_SETVIDEOCHANNELS).empty(); }, 20s));
  std::this_thread::sleep_for(500ms);
  // Tile 2 selected, then "PTZ Control" (third item).
  Click(TileCentre(2));
  const std::string ptz = OpenByMenu(2, "PTZ Control");
  ASSERT_FALSE(ptz.empty()) << "no PTZ window";
  std::this_thread::sleep_for(300ms);
  // Button 21 (up) lies at (48, 72) of the dialog, 28 x 28; held for a moment.
  const QPoint up = Origin(ptz) + QPoint(48 + 14, 72 + 14);
  x.XdoTool({"mousemove", "--sync", std::to_string(up.x()), std::to_string(up.y())});
  x.XdoTool({"mousedown", "1"});
  std::this_thread::sleep_for(200ms);
  x.XdoTool({"mouseup", "1"});
  auto released = [&] {
    const auto sent = dvr.Logged(cmd::TA_CMDPKG_PTZCTRL);
    return sent.size() >= 2 && sent.back().payload.size() == 8 && sent.back().payload[5] == 0 &&
           sent[sent.size() - 2].payload[5] == 1;
  };
  ASSERT_TRUE(WaitFor(released, 10s)) << "no PTZ packets";
  const auto sent = dvr.Logged(cmd::TA_CMDPKG_PTZCTRL);
  std::string log;
  for (const auto& c : sent) log += ::testing::PrintToString(c.payload) + "\n";
  SCOPED_TRACE(log);
  // The press and its release: the up action on channel 2, byte 5 1 then 0.
  bool pair = false;
  for (size_t i = 0; i + 1 < sent.size() && !pair; ++i) {
    const auto& a = sent[i].payload;
    const auto& b = sent[i + 1].payload;
    pair = a.size() == 8 && b.size() == 8 && a[0] == 11 && a[2] == 0x10 + 2 && a[5] == 1 && b[0] == 11 && b[5] == 0;
  }
  EXPECT_TRUE(pair);

  // "Relay Control" (fifth item): the DVR in the first list, output 0.
  const std::string relay = OpenByMenu(4, "Relay Control");
  ASSERT_FALSE(relay.empty()) << "no relay window";
  std::this_thread::sleep_for(300ms);
  const QPoint o = Origin(relay);
  Click(o + QPoint(12 + 75, 16 + 12));  // the first list
  std::this_thread::sleep_for(300ms);
  x.XdoTool({"key", "Return"});
  std::this_thread::sleep_for(300ms);
  const QPoint output0 = o + QPoint(162 + 10 + 15, 16 - 5 + 16);
  const QPoint away = o + QPoint(300, 80);
  auto picture = [&] {
    x.XdoTool({"mousemove", "--sync", std::to_string(away.x()), std::to_string(away.y())});
    std::this_thread::sleep_for(200ms);
    return x.Grab().copy(QRect(output0 - QPoint(12, 12), QSize(24, 24)));
  };
  const QImage off = picture();
  Click(output0);
  ASSERT_TRUE(WaitFor([&] { return !dvr.Logged(cmd::TA_CMDPKG_B3CMD).empty(); }, 10s)) << "no relay command";
  EXPECT_EQ(dvr.Logged(cmd::TA_CMDPKG_B3CMD)[0].param, 0);
  EXPECT_EQ(dvr.session->RelayStates(), 1);
  // The state the DVR reported back lights the button.
  EXPECT_TRUE(WaitFor([&] { return picture() != off; }, 10s)) << "the output's button did not change";

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// "Display" in the PTZ window shows the channel alone with the on-video pad:
// its cross at the video's centre, and a press at the video's right edge pans.
TEST_F(OrvaDevctlOnX, PtzDisplayBringsUpTheOnVideoPad) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return !Window("QEL V1.15 DX Mode V.17.15.133.531").empty(); }, 60s));
  ASSERT_TRUE(WaitFor([&] { return !dvr.Logged(cmd::TA_CMDPKG_SETVIDEOCHANNELS).empty(); }, 30s));
  std::this_thread::sleep_for(500ms);
  Click(TileCentre(2));
  const std::string ptz = OpenByMenu(2, "PTZ Control");
  ASSERT_FALSE(ptz.empty()) << "no PTZ window";
  std::this_thread::sleep_for(300ms);

  // The wall's frame (10, 10)-(W-166, H-96) shows the 1440 x 960 pad; its
  // cross is drawn around pad point (721, 481).
  const QRect frame(QPoint(10, 10), QPoint(W - 166 - 1, H - 96 - 1));
  auto onScreen = [&](double px, double py) {
    return QPoint(frame.left() + static_cast<int>(px * frame.width() / 1440),
                  frame.top() + static_cast<int>(py * frame.height() / 960));
  };
  const QPoint cross = onScreen(721, 481);
  auto white = [](QRgb p) { return qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220; };
  const h264gen::Rgb channel3 = h264gen::ChannelColour(3);
  // Channel 3 alone (a point of the wall's far corner shows it) with the cross
  // at the centre, where the 4 x 4 grid's lines no longer run.
  auto padShown = [&] {
    const QImage screen = x.Grab();
    if (!Near(screen.pixel(onScreen(1300, 850)), channel3)) return false;
    if (white(screen.pixel(onScreen(721 + 60, 482))) || white(screen.pixel(onScreen(721, 481 + 60)))) return false;
    int ink = 0;
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -8; dx <= 8; ++dx) ink += white(screen.pixel(cross + QPoint(dx, dy))) ? 1 : 0;
    return ink >= 10;
  };
  // The window out of the video's way (no window manager places it).
  x.XdoTool({"windowmove", "--sync", ptz, std::to_string(W - 150), "600"});
  ASSERT_TRUE(WaitFor([&] { return Origin(ptz).x() == W - 150; }, 5s));
  const QPoint display = Origin(ptz) + QPoint(80 + 32, 8 + 11);
  bool shown = false;
  for (int press = 0; press < 3 && !shown; ++press) {
    Click(display);
    shown = WaitFor(padShown, 5s);
  }
  ASSERT_TRUE(shown) << "no single tile with the pad's cross after Display";

  // A press at the right edge, level with the centre: pan right at full speed.
  const size_t before = dvr.Logged(cmd::TA_CMDPKG_PTZCTRL).size();
  const QPoint edge(frame.right() - 1, cross.y());
  x.XdoTool({"mousemove", "--sync", std::to_string(edge.x()), std::to_string(edge.y())});
  x.XdoTool({"mousedown", "1"});
  std::this_thread::sleep_for(150ms);
  x.XdoTool({"mouseup", "1"});
  ASSERT_TRUE(WaitFor([&] { return dvr.Logged(cmd::TA_CMDPKG_PTZCTRL).size() >= before + 2; }, 10s))
      << "the press on the video sent nothing";
  const auto sent = dvr.Logged(cmd::TA_CMDPKG_PTZCTRL);
  const std::vector<uint8_t>& press = sent[before].payload;
  ASSERT_EQ(press.size(), 8u);
  EXPECT_EQ(press[0], 14);  // right
  EXPECT_EQ(press[2], 0x10 + 2);  // channel 3's byte of parameter 2817
  EXPECT_EQ(press[5], 1);
  EXPECT_GE(press[6], 15);
  EXPECT_EQ(press[7], 0);
  EXPECT_EQ(sent[before + 1].payload.at(5), 0);  // the release

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
