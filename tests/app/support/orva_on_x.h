// A test of the real orva on a private X server: the session, the orva
// process (killed when the test leaves it running), polling and X input.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/platform/support/wait_for.h"

namespace orva::testing {

// A screen or window size as a test's name: 1024x768.
inline std::string SizeName(const ::testing::TestParamInfo<QSize>& i) {
  return std::to_string(i.param.width()) + "x" + std::to_string(i.param.height());
}

// The layout buttons and the side of the square wall each shows.
struct LayoutButton {
  int id, side;
};
inline constexpr LayoutButton kLayoutButtons[] = {{1003, 2}, {1004, 3}, {1006, 5}, {1007, 6}, {1008, 8}, {1005, 4}};
// The tool buttons and the title of the window each opens (1208: the player,
// a program of its own).
struct ToolWindow {
  int id;
  const char* title;
};
inline constexpr ToolWindow kToolWindows[] = {
    {1200, "Accounts and Options"}, {1201, "DVR Settings"},      {1202, "Groups"},     {1203, "Local recordings"},
    {1204, "Snapshots"},            {1206, "Playback by time"},  {1207, "Playback by event"},
    {1208, "Reelviewer"},           {1209, "Smart search"},      {1205, "E-Map"}};

class OrvaOnXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPath("Xvfb") || !InPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // A server that does not come up fails the test: a skip would hide it.
    std::string why;
    ASSERT_TRUE(x.Start(&why, screen)) << why;
  }
  void TearDown() override {
    if (orva > 0 && WaitExit(orva, std::chrono::milliseconds(0)) < 0) {
      kill(orva, SIGKILL);
      WaitExit(orva, std::chrono::seconds(5));
    }
  }
  // Ends orva by the signal (0: the end of its display) and checks that it
  // closes by its own exit within 20 s: 0, or 131 (128 + SIGQUIT) after SIGQUIT.
  void EndOrvaBy(int sig) {
    if (sig) kill(orva, sig);
    else x.EndServer();
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(orva, &status, WNOHANG) == orva; }, std::chrono::seconds(20)))
        << "not ended";
    orva = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), sig == SIGQUIT ? 128 + SIGQUIT : 0);
  }
  // Polls the condition every `poll` until it holds; false after the limit
  // (stretched by kWaitScale).
  template <typename Cond>
  bool WaitFor(Cond&& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit * kWaitScale;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(poll);
    }
    return true;
  }
  // The top-left corner of the shown window whose title holds the text, once
  // it stays in place.
  bool FindWindow(const std::string& title, std::string* id, QPoint* origin) {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", title}, &out) != 0 || out.empty()) return false;
    *id = out.substr(0, out.find('\n'));
    QPoint first, second;
    if (!WindowPlace(*id, &first)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!WindowPlace(*id, &second) || first != second) return false;
    *origin = second;
    return true;
  }
  // The top-left corner of the first shown window whose title holds the text,
  // once it stays put (a window not yet shown still stands at 0,0).
  bool WindowAt(const std::string& title, QPoint* at) {
    std::string id;
    return FindWindow(title, &id, at);
  }
  bool WindowPlace(const std::string& id, QPoint* place) {
    std::string geometry;
    if (x.XdoTool({"getwindowgeometry", id}, &geometry) != 0) return false;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(QString::fromStdString(geometry));
    if (!m.hasMatch()) return false;
    *place = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
  }
  // The window's place and size as xdotool reports them.
  bool WindowRect(const std::string& id, QRect* r) {
    std::string out;
    if (x.XdoTool({"getwindowgeometry", id}, &out) != 0) return false;
    const QString s = QString::fromStdString(out);
    const auto p = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(s);
    const auto g = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(s);
    if (!p.hasMatch() || !g.hasMatch()) return false;
    *r = QRect(p.captured(1).toInt(), p.captured(2).toInt(), g.captured(1).toInt(), g.captured(2).toInt());
    return true;
  }
  // The id of the first shown window whose title holds the text; empty when
  // none shows.
  std::string ShownWindow(const std::string& title) {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", title}, &out) != 0 || out.empty()) return {};
    return out.substr(0, out.find('\n'));
  }
  // Waits for a window, shown or not, whose title holds the text (orva's main
  // window: its version or its mode); false after the limit.
  bool WindowNamed(const std::string& title, std::chrono::milliseconds limit) {
    return WaitFor([&] {
      std::string out;
      return x.XdoTool({"search", "--name", title}, &out) == 0 && !out.empty();
    }, limit);
  }
  // Clicks tool-row button k until the window whose title holds the text
  // shows and stays put; its place into at (and its id into id). False after
  // the limit.
  bool OpenFromToolRow(int k, const std::string& title, QPoint* at, std::chrono::milliseconds limit,
                       std::string* id = nullptr) {
    std::string shown;
    return WaitFor([&] {
      if (FindWindow(title, id ? id : &shown, at)) return true;
      Click(ToolButton(k));
      return false;
    }, limit);
  }
  // Opens the record manager from the toolbar (button 1203); false when it
  // does not show within 20 s.
  bool OpenRecordManager(std::string* id, QPoint* at) {
    Click(ToolButton(3));
    return WaitFor([&] { return FindWindow("Local recordings", id, at); }, std::chrono::seconds(20));
  }
  // The first rows of the record manager's lists (at 20 and 290), below their
  // headers: a DVR's folder and its first recording.
  static QPoint FirstDvrRow() { return QPoint(60, 20 + 27); }
  static QPoint FirstRecordingRow() { return QPoint(60, 290 + 27); }
  // Clicks the first DVR's folder until its first recording is listed (20 s at most).
  bool FirstRecordingListed(QPoint at) {
    return WaitFor([&] {
      Click(at + FirstDvrRow());
      return ListRowHasText(x.Grab(), at + FirstRecordingRow());
    }, std::chrono::seconds(20));
  }
  // Moves onto the point (--sync: a move onto the pointer's own place swallows
  // the click) and clicks the button `times` times.
  void Click(QPoint p, int times = 1, const std::string& button = "1") {
    std::vector<std::string> a = {"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click"};
    if (times > 1) a.insert(a.end(), {"--repeat", std::to_string(times), "--delay", "60"});
    a.push_back(button);
    x.XdoTool(a);
  }

  // The shown windows whose title matches (xdotool's pattern), by id.
  std::vector<std::string> Windows(const std::string& title) {
    std::string out;
    std::vector<std::string> ids;
    if (x.XdoTool({"search", "--onlyvisible", "--name", title}, &out) != 0) return ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }
  // The REC button (record all), where the controls are laid out: how it
  // looks, a click that leaves it (its look then shows its state, not the
  // hover), and a toggle that waits for the look of its state. normalRec: its
  // look while off, taken by the test.
  QPoint RecButton() const { return QPoint(contentWidth - 88, H - 100); }
  QImage RecLook() { return x.Grab(RecButton().x() - 20, RecButton().y() - 16, 40, 32); }
  void ClickRecAndLeave() {
    x.XdoTool({"mousemove", "--sync", std::to_string(RecButton().x()), std::to_string(RecButton().y()), "click",
               "1", "mousemove", "--sync", "5", "5"});
  }
  bool ToggleRec(bool on) {
    ClickRecAndLeave();
    return WaitFor([&] { return (RecLook() == normalRec) != on; }, std::chrono::seconds(10));
  }
  // The width the controls are laid out in: the right edge of what is drawn
  // (the wall keeps its canvas width when the screen is wider).
  int LaidOutWidth() {
    const QImage screen = x.Grab();
    for (int xx = screen.width() - 1; xx > 0; --xx)
      for (int y = 0; y < screen.height(); y += 8)
        if ((screen.pixel(xx, y) & 0xFFFFFF) != 0) return xx + 1;
    return W;
  }
  // Waits until the skin's REC button is drawn, in more than one colour (with
  // laidOut, where the controls are laid out: contentWidth follows what is
  // drawn); then takes normalRec with the pointer away. False after the limit.
  bool MainWindowShown(std::chrono::milliseconds limit, bool laidOut = false) {
    const bool shown = WaitFor([&] {
      if (laidOut) contentWidth = LaidOutWidth();
      const QImage look = RecLook();
      for (int y = 0; y < look.height(); ++y)
        for (int xx = 0; xx < look.width(); ++xx)
          if (look.pixel(xx, y) != look.pixel(0, 0)) return true;
      return false;
    }, limit);
    if (!shown) return false;
    x.XdoTool({"mousemove", "--sync", "5", "5"});
    normalRec = RecLook();
    return true;
  }
  // Waits until orva has a data link to each DVR (pointers to SimDvr).
  template <typename Dvrs>
  bool EachAdmitted(const Dvrs& dvrs, std::chrono::milliseconds limit) {
    return WaitFor([&] {
      return std::all_of(std::begin(dvrs), std::end(dvrs), [](const auto& d) { return d->sim.AdmittedDataLinks() >= 1; });
    }, limit);
  }

  XSession x;
  QImage normalRec;
  int contentWidth = W;  // where the controls are laid out
  std::string screen = "1920x1080x24";  // the X screen, set before SetUp
  pid_t orva = -1;
  std::chrono::milliseconds poll{200};
};

// The real orva against one simulated DVR of 16 channels, seeded as the main
// job seeds it: the DVR "DVR Simulator", a group of all and auto-connect.
class OrvaOnSimulatorTest : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
  }

  ShellProfile profile;
  SimDvr dvr;
};

}  // namespace orva::testing
