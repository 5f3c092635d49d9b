// The real orva on a private X server as different operators meet it: a DVR
// replaced in one session of the DVR list (the new one is only registered, the
// relay window lets the old one go, Enter presses OK), a damaged user.db (the
// box names the DVR passwords to enter again), and an operator with the right
// for local recordings only (every other right-governed button says so).
// Driven by X input; checked on grabs, box texts and the simulators' logs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/shell/main_layout.h"
#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const std::string kMainTitle = "QEL V1.15";

class EveryOperatorOnX : public OrvaOnSimulatorTest {
 protected:
  void SetUp() override {
    OrvaOnSimulatorTest::SetUp();
    poll = 100ms;
  }
  std::string Window(const std::string& name) {
    const auto ids = Windows(name);
    return ids.empty() ? std::string() : ids.front();
  }
  // Tool-row button k answers with the "No permission" box, which is then closed.
  void RefusedWithABox(int k) {
    Click(ToolButton(k));
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Window("^No permission$")).empty(); }, 30s))
        << "tool button " << kToolRowIds[k] << " said nothing";
    const std::string text = CopyBoxText(x, box, 30s);
    EXPECT_NE(text.find("You do not have the permission for this operation."), std::string::npos)
        << kToolRowIds[k] << ": " << text;
    x.XdoTool({"windowfocus", "--sync", box});
    x.XdoTool({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return Window("^No permission$").empty(); }, 20s));
  }
  // The players started on this test's display (a player's launcher, not the
  // window process it starts).
  std::vector<pid_t> Players() {
    const fs::path exe = fs::path(ORVA_BIN_DIR) / "reelview";
    auto isPlayer = [&](const std::string& pid) {
      std::error_code ignored;
      return fs::read_symlink(fs::path("/proc") / pid / "exe", ignored) == exe;
    };
    std::vector<pid_t> pids;
    const std::string display = "DISPLAY=" + x.Display();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos || !isPlayer(name)) continue;
      std::ifstream status(e.path() / "status");
      std::string line, parent;
      while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) parent = std::to_string(std::atoi(line.c_str() + 5));
      if (isPlayer(parent)) continue;
      std::ifstream in(e.path() / "environ", std::ios::binary);
      std::string var;
      while (std::getline(in, var, '\0'))
        if (var == display) pids.push_back(std::stoi(name));
    }
    return pids;
  }
  // Clicks into a line edit, selects its text and types over it.
  void TypeInto(QPoint edit, const std::string& text) {
    Click(edit);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "20", text});
  }
};

// Delete the connected DVR and add another in the same session of the DVR
// list, closed by Enter: the added DVR's simulator sees no connection until
// the user double-clicks its row; the open relay window no longer offers the
// removed DVR.
TEST_F(EveryOperatorOnX, ADvrReplacedInOneSessionIsOnlyRegisteredAndTheRelayWindowLetsTheOldGo) {
  SimDvr other;
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";

  // "Relay Control" from the wall's menu (fifth item), chosen once the menu is up.
  auto orvaWindows = [&] {
    std::string out;
    x.XdoTool({"search", "--onlyvisible", "--pid", std::to_string(orva)}, &out);
    return std::count(out.begin(), out.end(), '\n');
  };
  const auto before = orvaWindows();
  Click(TilePoint(5) + QPoint(-20, 5), 1, "3");
  ASSERT_TRUE(WaitFor([&] { return orvaWindows() > before; }, 30s)) << "no menu on the wall";
  for (int i = 0; i <= 4; ++i) x.XdoTool({"key", "Down"});
  x.XdoTool({"key", "Return"});
  std::string relay;
  ASSERT_TRUE(WaitFor([&] { return !(relay = Window("^Relay Control$")).empty(); }, 30s)) << "no relay window";
  QPoint at;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Relay Control", &relay, &at); }, 20s));
  const QRect firstList(at + QPoint(12, 16), QSize(150, 24));
  auto listPicture = [&] { return x.Grab(firstList.x(), firstList.y(), firstList.width(), firstList.height()); };
  const QImage empty = listPicture();
  // The DVR chosen in the first list: its name shows there.
  x.XdoTool({"windowfocus", "--sync", relay});
  const auto closed = orvaWindows();
  Click(firstList.center());
  ASSERT_TRUE(WaitFor([&] { return orvaWindows() > closed; }, 30s)) << "the relay list did not open";
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return listPicture() != empty; }, 20s)) << "the DVR did not show in the relay list";

  // The DVR list: its one DVR is selected at opening; Delete, Add, the new DVR's fields, Enter.
  Click(ToolButton(1));
  std::string dialog;
  QPoint o;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("DVR Settings", &dialog, &o); }, 30s)) << "no DVR list";
  Click(o + QPoint(110 + 43, 340 + 13));  // Delete
  Click(o + QPoint(16 + 43, 340 + 13));   // Add
  const auto field = [&](int i) { return o + QPoint(336 + 98, 36 + i * 32 + 12); };
  TypeInto(field(0), "Other");
  TypeInto(field(1), "127.0.0.1");
  TypeInto(field(2), std::to_string(other.sim.Port()));
  TypeInto(field(3), "admin");
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return Window("DVR Settings").empty(); }, 30s)) << "Enter did not press OK";

  // The removed DVR's session ends and its channels leave the wall.
  ASSERT_TRUE(WaitFor([&] { return dvr.sim.OpenConnections() == 0; }, 60s)) << "the removed DVR stays connected";
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 0; }, 60s));
  // The relay window lists it no more: its first list is empty again.
  EXPECT_TRUE(WaitFor([&] { return listPicture() == empty; }, 20s)) << "the relay window still offers the removed DVR";
  // The added DVR is only registered: nothing reaches its simulator while it waits.
  const auto until = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(other.sim.GoodLogins(), 0) << "the added DVR was connected uninvited";
    ASSERT_TRUE(other.sim.Commands().empty()) << "the added DVR was spoken to uninvited";
    std::this_thread::sleep_for(200ms);
  }
  // Its row (the first: DVRs come before groups) connects it on a double-click.
  const QRect list = DeviceListRect(QSize(W, H));
  Click(list.topLeft() + QPoint(60, 12), 2);
  EXPECT_TRUE(WaitFor([&] { return other.sim.GoodLogins() > 0; }, 60s)) << "the row's double-click did not connect";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

// user.db damaged: the box at start says which DVR passwords must be entered
// again, and that the accounts are lost.
TEST_F(EveryOperatorOnX, ADamagedUserFileNamesTheDvrPasswordsToEnterAgain) {
  ASSERT_EQ(profile.AddDvr("Shop", "127.0.0.1", 9, "admin", "secret", 4), 0);
  ASSERT_EQ(profile.AddDvr("Gate", "127.0.0.1", 9, "admin", "secret", 4), 0);
  const fs::path file = fs::path(profile.folder()) / "reg" / "user.db";
  DamageRegistryFile(file, 53);

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The box: the window of the main window's title that is not the screen's size.
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& id : Windows(kMainTitle)) {
      std::string geometry;
      if (x.XdoTool({"getwindowgeometry", id}, &geometry) == 0 &&
          geometry.find("Geometry: " + std::to_string(W) + "x") == std::string::npos)
        box = id;
    }
    return !box.empty();
  }, 60s)) << "no box at start";
  const std::string text = CopyBoxText(x, box, 30s);
  ASSERT_FALSE(text.empty()) << "the box's text could not be read";
  EXPECT_NE(text.find(file.string() + " is damaged"), std::string::npos) << text;
  EXPECT_NE(text.find("The DVR passwords kept in it are lost. Enter the passwords of these DVRs again in the DVR "
                      "list: \"DVR Simulator\", \"Shop\", \"Gate\"."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("The accounts kept in it are lost"), std::string::npos) << text;
  x.XdoTool({"windowfocus", "--sync", box});
  x.XdoTool({"key", "Return"});
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

// An operator with the right for local recordings only: each button of the
// other rights answers with a box that says why (the smart search follows
// playback by time: the DVR gets no play request); the allowed one opens.
TEST_F(EveryOperatorOnX, ButtonsWithoutTheRightSaySo) {
  profile.AddAccount("op", "pw", 1u << 3);
  profile.SetLoginEnable(1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(FocusAndType(x, "Login", "op\tpw")) << "no login dialog";
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";
  // Tool row positions 0 .. 8: 1200, 1201, 1202, 1203, 1204, 1206, 1207, 1208, 1209.
  for (int k : {0, 1, 2, 4, 5, 6, 8}) RefusedWithABox(k);
  EXPECT_TRUE(Window("Smart search").empty());
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenRecordManager(&id, &at)) << "the allowed button did not open its window";
  EXPECT_TRUE(Window("^No permission$").empty());
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
  EXPECT_TRUE(dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).empty());
}

// The player button double- and triple-clicked opens one player each time; the
// local recordings window opened after the clicks proves orva has handled them.
TEST_F(EveryOperatorOnX, ThePlayerDoubleOrTripleClickedOpensOnce) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";
  for (int clicks : {2, 3}) {
    Click(ToolButton(7), clicks);
    ASSERT_TRUE(WaitFor([&] { return !Window("Reelviewer").empty(); }, 60s)) << "no player after " << clicks;
    std::string id;
    QPoint at;
    ASSERT_TRUE(OpenRecordManager(&id, &at));
    x.XdoTool({"windowfocus", "--sync", id});
    x.XdoTool({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return Window("Local recordings").empty(); }, 20s));
    const std::vector<pid_t> players = Players();
    EXPECT_EQ(players.size(), 1u) << clicks << " clicks";
    for (pid_t p : players) kill(p, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return Players().empty() && Window("Reelviewer").empty(); }, 30s));
  }
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

// An account with no rights watches no recording: the player and the smart
// search say so as the playback buttons do, and nothing starts or plays; the
// e-map editor, which plays nothing, opens.
TEST_F(EveryOperatorOnX, AnAccountWithoutRightsWatchesNoRecording) {
  profile.AddAccount("none", "pw", 0);
  profile.SetLoginEnable(1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(FocusAndType(x, "Login", "none\tpw")) << "no login dialog";
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";
  for (int k : {5, 6, 7, 8}) RefusedWithABox(k);
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenFromToolRow(9, "^E-Map$", &at, 60s, &id)) << "the e-map editor did not open";
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  EXPECT_TRUE(Window("Reelviewer").empty());
  EXPECT_TRUE(Window("Smart search").empty());
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
  EXPECT_TRUE(dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).empty());
}

// The language switched to the second one and back in Accounts and Options
// while ORVA runs: Playback by time shows its calendar as before the switch
// (the same first day of the week, the same day marked), grab for grab; in
// between it speaks the second language.
TEST_F(EveryOperatorOnX, ALanguageSwitchedAndBackLeavesTheCalendarAsItWas) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";
  // The calendar of the playback window once it stays the same.
  auto calendar = [&](const std::string& title, QImage* shown) {
    QPoint at;
    std::string id;
    if (!OpenFromToolRow(5, title, &at, 60s, &id)) return false;
    QImage last;
    const bool steady = WaitFor([&] {
      const QImage now = x.Grab(at.x() + 10, at.y() + 45, 262, 190);
      const bool same = !now.isNull() && now == last;
      last = now;
      return same;
    }, 20s);
    *shown = last;
    x.XdoTool({"windowfocus", "--sync", id});
    x.XdoTool({"key", "Escape"});
    return steady && WaitFor([&] { return Window(title).empty(); }, 20s);
  };
  auto switchTo = [&](const std::string& title, const char* key) {
    QPoint at;
    std::string id;
    if (!OpenFromToolRow(0, title, &at, 60s, &id)) return false;
    Click(at + QPoint(130 + 100, 304 + 12));  // the language box
    std::this_thread::sleep_for(500ms);
    x.XdoTool({"key", key, "Return"});
    std::this_thread::sleep_for(500ms);
    Click(at + QPoint(412 + 42, 418 + 13));  // OK
    return WaitFor([&] { return Window(title).empty(); }, 20s);
  };
  QImage before, between, after;
  ASSERT_TRUE(calendar("^Playback by time$", &before));
  ASSERT_TRUE(switchTo("^Accounts and Options$", "Down")) << "the language was not switched";
  ASSERT_TRUE(calendar("^依時間回放$", &between)) << "the second language did not come";
  ASSERT_TRUE(switchTo("^帳號與選項$", "Up")) << "the language was not switched back";
  ASSERT_TRUE(calendar("^Playback by time$", &after));
  EXPECT_NE(before, between);
  EXPECT_TRUE(after == before) << "the calendar after the switch and back differs from the one before";
  if (after != before) {
    before.save(QString::fromStdString(::testing::TempDir() + "calendar_before.png"));
    after.save(QString::fromStdString(::testing::TempDir() + "calendar_after.png"));
  }
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

}  // namespace
}  // namespace orva::testing
