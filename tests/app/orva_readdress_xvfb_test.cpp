// The real orva on a private X server with two simulator programs: a
// connected DVR given another port in the DVR list dialog moves to the DVR
// at that port, and a removed one is let go, as each simulator's own list of
// connections shows.
#include <signal.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// The DVR list dialog's controls, from its top-left corner.
const QPoint kPortEdit(434, 112);
const QPoint kDeleteButton(153, 353);
const QPoint kOkButton(409, 385);

// The connections a simulator lists ("<id> command admin", "<id> data admin").
std::vector<std::string> Connections(SimProcess& sim) {
  std::istringstream lines(sim.Command("status"));
  std::vector<std::string> out;
  std::string line;
  if (!std::getline(lines, line) || line.rfind("ok status", 0) != 0) return {"no answer: " + line};
  while (std::getline(lines, line))
    if (!line.empty()) out.push_back(line);
  return out;
}
std::string Listed(SimProcess& sim) {
  std::string out;
  for (const std::string& c : Connections(sim)) out += "[" + c + "]";
  return out.empty() ? "none" : out;
}
// One session: its command link and its data link, both logged in; the
// connections' numbers in *ids.
bool OneSession(SimProcess& sim, std::string* ids = nullptr) {
  auto c = Connections(sim);
  if (c.size() != 2) return false;
  auto role = [](const std::string& l) { return l.substr(l.find(' ') + 1); };
  if (role(c[0]) == "data admin") std::swap(c[0], c[1]);
  if (role(c[0]) != "command admin" || role(c[1]) != "data admin") return false;
  if (ids) *ids = c[0].substr(0, c[0].find(' ')) + "," + c[1].substr(0, c[1].find(' '));
  return true;
}

class ReaddressOnX : public OrvaOnXTest {
 protected:
  // Opens the DVR list dialog from the tool row; its top-left corner.
  QPoint OpenDvrList() {
    std::string id;
    QPoint at;
    EXPECT_TRUE(OpenFromToolRow(1, "DVR Settings", &at, 20s, &id)) << "no DVR list dialog";
    x.XdoTool({"windowfocus", "--sync", id});
    return at;
  }
  bool DialogGone() {
    std::string out;
    return x.XdoTool({"search", "--onlyvisible", "--name", "DVR Settings"}, &out) != 0 || out.empty();
  }
  // The middle of the device list's first row: above the first grey line
  // across the list.
  bool FirstDeviceRow(QPoint* at) {
    const int left = W - 154, right = W - 34;
    const QImage s = x.Grab();
    const QRgb grey = qRgb(160, 160, 160);
    for (int y = 20; y < H; ++y)
      if (s.pixel(left + 4, y) == grey && s.pixel((left + right) / 2, y) == grey && s.pixel(right - 2, y) == grey) {
        *at = QPoint((left + right) / 2, y - 8);
        return true;
      }
    return false;
  }

  ShellProfile profile;
  SimProcess first, second;
};

TEST_F(ReaddressOnX, ANewPortMovesTheSessionAndARemovedDvrIsLetGo) {
  std::string why;
  ASSERT_TRUE(first.Start(&why)) << why;
  ASSERT_TRUE(second.Start(&why)) << why;
  ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", first.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
  profile.SetAutoConnect(1);

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 30s))
      << "the 16 tiles do not show their channels' colours";
  ASSERT_TRUE(OneSession(first)) << Listed(first);
  ASSERT_TRUE(Connections(second).empty()) << Listed(second);

  // The port of the connected DVR becomes the second simulator's; OK.
  QPoint at = OpenDvrList();
  Click(at + kPortEdit);
  x.XdoTool({"key", "ctrl+a"});
  x.XdoTool({"type", std::to_string(second.Port())});
  Click(at + kOkButton);
  const auto ok = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return DialogGone(); }, 10s)) << "the dialog did not close";

  // Within 5 s the first simulator has no connection from orva, and the
  // wall shows the channels it can only have from the second one.
  EXPECT_TRUE(WaitFor([&] { return Connections(first).empty(); }, 5s)) << Listed(first);
  EXPECT_TRUE(WaitFor([&] { return OneSession(second); }, 5s)) << Listed(second);
  EXPECT_LT(std::chrono::steady_clock::now() - ok, 5s * kWaitScale);
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 10s))
      << "the wall does not show the second simulator's channels";

  // A double-click on the DVR's row connects it anew, in its own slot: a
  // new session in place of the old one.
  std::string before, now;
  ASSERT_TRUE(OneSession(second, &before)) << Listed(second);
  QPoint row;
  ASSERT_TRUE(FirstDeviceRow(&row)) << "no row in the device list";
  Click(row, 2);
  EXPECT_TRUE(WaitFor([&] { return OneSession(second, &now) && now != before; }, 10s)) << Listed(second);
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 10s));

  // For a minute: one session, to the second simulator only.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end && !HasFailure()) {
    EXPECT_TRUE(Connections(first).empty()) << Listed(first);
    EXPECT_TRUE(OneSession(second)) << Listed(second);
    std::this_thread::sleep_for(2s);
  }

  // The DVR deleted from the list: its session ends and its tiles go blank.
  at = OpenDvrList();
  Click(at + kDeleteButton);
  Click(at + kOkButton);
  ASSERT_TRUE(WaitFor([&] { return DialogGone(); }, 10s)) << "the dialog did not close";
  EXPECT_TRUE(WaitFor([&] { return Connections(second).empty(); }, 5s)) << Listed(second);
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 0; }, 5s))
      << "the removed DVR's pictures stay on the wall";
  EXPECT_TRUE(Connections(first).empty()) << Listed(first);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
  orva = -1;
}

}  // namespace
}  // namespace orva::testing
