// The real orva's main window asked (as a user drags it) for 640 x 480,
// 800 x 600 and 1024 x 768: it keeps its minimum size, and every layout
// button, tool button and the device list does at its place what it does at
// full size. Driven by X input, checked on screen grabs and the windows shown.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/emap/emap_file.h"
#include "app/shell/main_layout.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const h264gen::Rgb kMapColour{0xE6, 0xE9, 0xED};

// Cells 0 .. 15 (or all, when fewer) of an n x n wall show channels 1 .. 16.
bool WallShows(const QImage& screen, const QRect& frame, int n) {
  if (screen.size() != QSize(W, H)) return false;
  for (int t = 0; t < std::min(16, n * n); ++t)
    if (!Near(screen.pixel(WallPoint(frame, t, n)), h264gen::ChannelColour(t + 1))) return false;
  return true;
}

// The DVR's channels in one of the layouts.
bool WallShowsAny(const QImage& screen, const QRect& frame) {
  for (int n : {2, 3, 4, 5, 6, 8})
    if (WallShows(screen, frame, n)) return true;
  return false;
}

int WallChannelsShown(const QImage& screen, const QRect& frame, int n) {
  if (screen.size() != QSize(W, H)) return -1;
  int shown = 0;
  for (int t = 0; t < std::min(16, n * n); ++t)
    shown += Near(screen.pixel(WallPoint(frame, t, n)), h264gen::ChannelColour(t + 1));
  return shown;
}

class OrvaSmallWindow : public OrvaOnSimulatorTest, public ::testing::WithParamInterface<QSize> {
 protected:
  void SetUp() override {
    OrvaOnSimulatorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A default e-map without marks: the e-map button shows its plain picture.
    ASSERT_TRUE(MakeEMapFolders());
    CXmlDomFile doc;
    ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"), {}));
    QImage site(720, 480, QImage::Format_RGB32);
    site.fill(QColor(kMapColour.r, kMapColour.g, kMapColour.b));
    ASSERT_TRUE(site.save(QString::fromStdString(MapPicturePath(u"Site")), "BMP"));
    profile.SetOption("EMapDefault=Site");
  }
  void TearDown() override {
    for (pid_t p : others_) {
      kill(p, SIGTERM);
      if (WaitGone(p, 5s)) continue;
      kill(p, SIGKILL);
    }
    OrvaOnSimulatorTest::TearDown();
  }

  // The names of the shown windows, by id.
  std::map<std::string, std::string> Shown() {
    std::map<std::string, std::string> shown;
    std::string ids;
    if (x.XdoTool({"search", "--onlyvisible", "--name", ""}, &ids) != 0) return shown;
    for (const QString& id : QString::fromStdString(ids).split('\n', Qt::SkipEmptyParts)) {
      std::string name;
      if (x.XdoTool({"getwindowname", id.toStdString()}, &name) != 0) continue;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (!name.empty()) shown[id.toStdString()] = name;
    }
    return shown;
  }
  static bool WaitGone(pid_t p, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit * kWaitScale;
    while (kill(p, 0) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  std::vector<pid_t> others_;  // programs orva started (the player)
};

TEST_P(OrvaSmallWindow, EveryControlWorksAtItsPlace) {
  const QSize least = MainMinimumSize(QSize(450, 64));
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  std::string main;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& [id, name] : Shown())
          if (name.find("QEL V1.15") != std::string::npos) main = id;
        return !main.empty();
      },
      20s));
  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), LiveFrameRect(QSize(W, H)), 4); }, 30s))
      << "no live wall at full size";

  const QSize asked = GetParam();
  x.XdoTool({"windowsize", main, std::to_string(asked.width()), std::to_string(asked.height())});
  const QSize want = asked.expandedTo(least);
  QRect window;
  ASSERT_TRUE(WaitFor([&] { return WindowRect(main, &window) && window.size() == want; }, 10s))
      << "the window is " << window.width() << "x" << window.height() << ", its minimum "
      << least.width() << "x" << least.height();
  const QPoint origin = window.topLeft();
  const QSize client = window.size();
  const QRect frame = LiveFrameRect(client).translated(origin);
  auto place = [&](int id, QPoint inside) { return origin + ButtonPlace(id, client) + inside; };

  ASSERT_TRUE(WaitFor([&] { return WallShowsAny(x.Grab(), frame); }, 10s)) << "no wall in the frame";
  for (const LayoutButton& l : kLayoutButtons) {
    Click(place(l.id, {23, 20}));
    EXPECT_TRUE(WaitFor([&] { return WallShows(x.Grab(), frame, l.side); }, 10s))
        << "layout button " << l.id << " did not show " << l.side << " x " << l.side;
  }
  // The e-map button shows the map over the wall; layout 16 brings the wall back.
  Click(place(1009, {23, 20}));
  EXPECT_TRUE(WaitFor([&] { return Near(x.Grab().pixel(frame.center()), kMapColour); }, 10s)) << "no e-map";
  Click(place(1005, {23, 20}));
  EXPECT_TRUE(WaitFor([&] { return WallShows(x.Grab(), frame, 4); }, 10s)) << "no wall after the e-map";

  // Each tool button opens its window (the player its own program).
  for (const ToolWindow& t : kToolWindows) {
    Click(place(t.id, {23, 23}));
    std::string id;
    auto shown = [&] { return !(id = ShownWindow(t.title)).empty(); };
    // The player is a program of its own: on a machine busy with other work
    // its start (the OpenGL driver loaded and probed) takes far longer than
    // a dialog's, and it takes SIGTERM once that start is over.
    const bool player = t.id == 1208;
    ASSERT_TRUE(WaitFor(shown, player ? 60s : 20s)) << "tool button " << t.id << " did not open \"" << t.title << "\"";
    if (player) {
      std::string pid;
      ASSERT_EQ(x.XdoTool({"getwindowpid", id}, &pid), 0);
      others_.push_back(std::stoi(pid));
      kill(others_.back(), SIGTERM);
      EXPECT_TRUE(WaitGone(others_.back(), 60s));
    } else {
      // A key goes to the window with the input focus, which the window takes
      // some time after it shows (on a busy machine, long after): before that
      // the main window would get the Escape.
      ASSERT_TRUE(WaitFor([&] {
        std::string focus;
        return x.XdoTool({"getwindowfocus"}, &focus) == 0 && focus.substr(0, focus.find('\n')) == id;
      }, 10s)) << "\"" << t.title << "\" did not take the focus";
      x.XdoTool({"key", "Escape"});
    }
    EXPECT_TRUE(WaitFor([&] { return !shown(); }, 10s)) << "\"" << t.title << "\" did not close";
  }

  // Disconnect all, then a double-click on the DVR's row connects it again.
  Click(place(IDC_DISCONNECT_ALL, {27, 16}));
  ASSERT_TRUE(WaitFor([&] { return WallChannelsShown(x.Grab(), frame, 4) == 0; }, 10s)) << "still connected";
  const QRect list = DeviceListRect(client).translated(origin);
  Click(list.topLeft() + QPoint(60, 12), 2);
  ASSERT_TRUE(WaitFor([&] { return WallShowsAny(x.Grab(), frame); }, 30s)) << "the device list's row did not connect";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

INSTANTIATE_TEST_SUITE_P(Asked, OrvaSmallWindow, ::testing::Values(QSize(640, 480), QSize(800, 600), QSize(1024, 768)),
                         SizeName);

}  // namespace
}  // namespace orva::testing
