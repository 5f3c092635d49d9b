// The real orva on X screens smaller than its comfortable size (1024 x 768,
// 1280 x 720, 1024 x 600): the window lies inside the screen, and every layout button,
// tool button, the device list and REC do at their places what they do on a
// large screen. Driven by X input; checked on grabs, the windows shown, the
// recordings written and the simulator's log.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_layout.h"
#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// How many of cells 0 .. 15 (or all, when fewer) of an n x n wall show channels 1 .. 16.
int WallChannelsShown(const QImage& screen, QSize size, const QRect& frame, int n) {
  if (screen.size() != size) return -1;
  int shown = 0;
  for (int t = 0; t < std::min(16, n * n); ++t)
    shown += Near(screen.pixel(WallPoint(frame, t, n)), h264gen::ChannelColour(t + 1));
  return shown;
}
bool WallShows(const QImage& screen, QSize size, const QRect& frame, int n) {
  return WallChannelsShown(screen, size, frame, n) == std::min(16, n * n);
}

std::map<std::string, uintmax_t> Recordings(const std::string& root) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.path().extension() == ".rvw") out[e.path().string()] = e.file_size(ec);
  return out;
}

class OrvaSmallScreen : public OrvaOnSimulatorTest, public ::testing::WithParamInterface<QSize> {
 protected:
  OrvaSmallScreen() {
    screen = std::to_string(GetParam().width()) + "x" + std::to_string(GetParam().height()) + "x24";
  }
  void TearDown() override {
    for (pid_t p : others_) {
      kill(p, SIGTERM);
      if (WaitFor([&] { return kill(p, 0) != 0; }, 5s)) continue;
      kill(p, SIGKILL);
    }
    OrvaOnSimulatorTest::TearDown();
  }
  std::vector<pid_t> others_;  // programs orva started (the player)
};

TEST_P(OrvaSmallScreen, TheWindowFitsAndEveryControlWorks) {
  const QSize size = GetParam();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  std::string main;
  ASSERT_TRUE(WaitFor([&] { return !(main = ShownWindow("QEL V1.15")).empty(); }, 60s)) << "no main window";
  // The window keeps to the screen: nothing of it lies off-screen.
  QRect window;
  ASSERT_TRUE(WaitFor([&] { return WindowRect(main, &window) && window.size() == size; }, 20s))
      << "the window is " << window.width() << "x" << window.height() << " at " << window.x() << ","
      << window.y() << " on a screen of " << size.width() << "x" << size.height();
  EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(window));
  const QPoint origin = window.topLeft();
  const QSize client = window.size();
  const QRect frame = LiveFrameRect(client).translated(origin);
  auto place = [&](int id, QPoint inside) { return origin + ButtonPlace(id, client) + inside; };
  // Every control's place is whole inside the screen.
  for (const MainButton& b : MainButtons())
    EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(QRect(place(b.id, {}), QSize(46, 46)))) << b.id;
  EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(DeviceListRect(client).translated(origin)));

  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), size, frame, 4); }, 60s)) << "no live wall";
  for (const LayoutButton& l : kLayoutButtons) {
    Click(place(l.id, {23, 20}));
    EXPECT_TRUE(WaitFor([&] { return WallShows(x.Grab(), size, frame, l.side); }, 20s))
        << "layout button " << l.id << " did not show " << l.side << " x " << l.side;
  }
  // The e-map button without a default map says so in a box.
  Click(place(1009, {23, 20}));
  std::string box;
  EXPECT_TRUE(WaitFor([&] { return !(box = ShownWindow("E-map")).empty(); }, 20s)) << "the e-map button said nothing";
  if (!box.empty()) {
    x.XdoTool({"windowfocus", "--sync", box});
    x.XdoTool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return ShownWindow("E-map").empty(); }, 20s));
  }

  for (const ToolWindow& t : kToolWindows) {
    Click(place(t.id, {23, 23}));
    std::string id;
    ASSERT_TRUE(WaitFor([&] { return !(id = ShownWindow(t.title)).empty(); }, 60s))
        << "tool button " << t.id << " did not open \"" << t.title << "\"";
    // The window lies whole on the screen, its buttons along its bottom too.
    QRect shown;
    EXPECT_TRUE(WaitFor([&] { return WindowRect(id, &shown) && QRect(QPoint(0, 0), size).contains(shown); }, 20s))
        << "\"" << t.title << "\" is " << shown.width() << "x" << shown.height() << " at " << shown.x() << ","
        << shown.y() << " on a screen of " << size.width() << "x" << size.height();
    if (t.id == 1208) {
      std::string pid;
      ASSERT_EQ(x.XdoTool({"getwindowpid", id}, &pid), 0);
      others_.push_back(std::stoi(pid));
      kill(others_.back(), SIGTERM);
      // Not this test's child: gone once no signal reaches it.
      EXPECT_TRUE(WaitFor([&] { return kill(others_.back(), 0) != 0; }, 20s));
    } else {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Escape"});
    }
    EXPECT_TRUE(WaitFor([&] { return ShownWindow(t.title).empty(); }, 20s)) << "\"" << t.title << "\" did not close";
  }

  // REC records every channel: a recording appears and grows; a second click ends it.
  const std::string root = profile.folder() + "/data/oRVA/Record";
  const QRect rec(place(IDC_RECORD_ALL, {}), QSize(54, 32));
  auto recPicture = [&] { return x.Grab(rec.x(), rec.y(), rec.width(), rec.height()); };
  const QImage recOff = recPicture();
  Click(place(IDC_RECORD_ALL, {27, 16}));
  std::map<std::string, uintmax_t> first;
  ASSERT_TRUE(WaitFor([&] { return !(first = Recordings(root)).empty(); }, 60s)) << "REC wrote no recording";
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& [path, bytes] : Recordings(root))
      if (first.count(path) && bytes > first[path]) return true;
    return false;
  }, 60s)) << "the recording does not grow";
  // Away first: a click where the pointer already is gets lost.
  x.XdoTool({"mousemove", "--sync", std::to_string(frame.center().x()), std::to_string(frame.center().y())});
  Click(place(IDC_RECORD_ALL, {27, 16}));
  x.XdoTool({"mousemove", "--sync", std::to_string(frame.center().x()), std::to_string(frame.center().y())});
  ASSERT_TRUE(WaitFor([&] { return recPicture() == recOff; }, 30s)) << "REC did not go off";

  // Disconnect all, then a double-click on the DVR's row logs in again.
  Click(place(IDC_DISCONNECT_ALL, {27, 16}));
  ASSERT_TRUE(WaitFor([&] { return WallChannelsShown(x.Grab(), size, frame, 4) == 0; }, 20s)) << "still connected";
  const int logins = dvr.sim.GoodLogins();
  const QRect list = DeviceListRect(client).translated(origin);
  Click(list.topLeft() + QPoint(60, 12), 2);
  EXPECT_TRUE(WaitFor([&] { return dvr.sim.GoodLogins() > logins; }, 60s)) << "the row's double-click sent no login";
  // Its channels in whichever layout the connect chose.
  EXPECT_TRUE(WaitFor([&] {
    const QImage screen = x.Grab();
    for (int n : {2, 3, 4, 5, 6, 8})
      if (WallShows(screen, size, frame, n)) return true;
    return false;
  }, 60s)) << "the device list's row did not connect";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, OrvaSmallScreen, ::testing::Values(QSize(1024, 768), QSize(1280, 720), QSize(1024, 600)),
                         SizeName);

}  // namespace
}  // namespace orva::testing
