// The real orva on a private X server: the smart search from the toolbar, the
// simulator picked from its DVR list, Go, and the picture at the start shown in
// the search's video area.
#include <signal.h>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDate>
#include <sstream>
#include <utility>

#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/dvrsim/sim_media.h"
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

  // orva started and its smart search window shown; its place into dialog.
  void OpenSearch(QPoint* dialog) {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WindowNamed("DX Mode", 60s));
    // The tool row's smart search button (the ninth).
    ASSERT_TRUE(OpenFromToolRow(8, "Smart search", dialog, 60s)) << "no smart search window";
    std::string id;
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Smart search", &id, dialog); }, 20s));
  }
  // The search window open, the DVR picked, Go's picture shown and Search
  // enabled.
  void ReadyToSearch(QPoint* dialog) {
    OpenSearch(dialog);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PickDvr(*dialog, {"Down", "Return"})) << "the DVR was not selected";
    ASSERT_TRUE(GoShowsThePicture(*dialog)) << "Go shows no picture";
    ASSERT_TRUE(WaitFor([&] { return LooksEnabled(*dialog, kSearch); }, 20s)) << "Search stays disabled";
  }
  // The DVR picked from the drop-down (keys: what picks it) until a new
  // login of the search's own session sets playback mode.
  bool PickDvr(QPoint dialog, const std::vector<std::string>& keys) {
    return WaitFor([&] {
      const size_t modes = dvr.Logged(cmd::TA_CMDPKG_SETSTREAMMODE).size();
      Click(dialog + QPoint(60 + 40, 10 + 12));
      std::this_thread::sleep_for(400ms);
      std::vector<std::string> a = {"key"};
      a.insert(a.end(), keys.begin(), keys.end());
      x.XdoTool(a);
      return WaitFor([&] { return dvr.Logged(cmd::TA_CMDPKG_SETSTREAMMODE).size() > modes; }, 5s);
    }, 60s);
  }
  // Go until the picture at the start shows (a late drop-down list takes the
  // first click).
  bool GoShowsThePicture(QPoint dialog) {
    const h264gen::Rgb colour = h264gen::ChannelColour(1);
    const QPoint inPicture = dialog + QPoint(10 + 300, 112 + 60);
    return WaitFor([&] {
      Click(dialog + kGo);
      return WaitFor([&] { return Near(x.Grab().pixel(inPicture), colour); }, 3s);
    }, 60s);
  }
  // A button's label as the screen shows it: dark text when it is enabled,
  // grey when not (the pointer is moved off it first).
  bool LooksEnabled(QPoint dialog, QPoint centre) {
    x.XdoTool({"mousemove", "--sync", std::to_string(dialog.x() + 950), std::to_string(dialog.y() + 590)});
    const QImage part = x.Grab(dialog.x() + centre.x() - 30, dialog.y() + centre.y() - 8, 60, 16);
    int darkest = 255;
    for (int y = 0; y < part.height(); ++y)
      for (int px = 0; px < part.width(); ++px) darkest = std::min(darkest, qGray(part.pixel(px, y)));
    return darkest < 80;
  }
  // Play requests the simulator logged: a search asks for burst after burst.
  size_t SearchSteps() { return dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).size(); }

  static constexpr QPoint kGo{500 + 40, 42 + 14};
  static constexpr QPoint kSearch{790 + 50, 8 + 14};

  ShellProfile profile;
  SimDvr dvr{dvrsim::SimConfig{.channels = 4}};
};

TEST_F(OrvaSearchOnX, SmartSearchFromTheToolbarShowsThePictureAtTheStart) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WindowNamed("DX Mode", 20s));

  // The tool row's smart search button (the ninth).
  QPoint dialog;
  ASSERT_TRUE(OpenFromToolRow(8, "Smart search", &dialog, 20s)) << "no smart search window";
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

// The DVR drops its links while the search runs: the box, then the search
// stands stopped with Search and Go usable; one press of Go connects anew,
// asks for the start picture, shows it and enables Search, as picking the DVR
// does; the search then runs on the new connection.
TEST_F(OrvaSearchOnX, ASearchWhoseLinkDropsEndsStoppedAndGoStartsAgain) {
  QPoint dialog;
  ASSERT_NO_FATAL_FAILURE(ReadyToSearch(&dialog));

  // Search: Go greys out and steps reach the simulator.
  const size_t steps = SearchSteps();
  Click(dialog + kSearch);
  ASSERT_TRUE(WaitFor([&] { return !LooksEnabled(dialog, kGo); }, 20s)) << "the search did not start";
  ASSERT_TRUE(WaitFor([&] { return SearchSteps() > steps; }, 20s));
  const uint64_t firstLink = dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).back().connection;

  dvr.sim.CloseAll();
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = ShownWindow("^Error$")).empty(); }, 30s)) << "no box after the drop";
  const std::string text = CopyBoxText(x, box);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.find("Connect error"), std::string::npos) << text;
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return ShownWindow("^Error$").empty(); }, 20s)) << "the box stayed";
  EXPECT_TRUE(WaitFor([&] { return LooksEnabled(dialog, kGo) && LooksEnabled(dialog, kSearch); }, 20s))
      << "Go and Search stay disabled after the drop";

  const h264gen::Rgb colour = h264gen::ChannelColour(1);
  const QPoint inPicture = dialog + QPoint(10 + 300, 112 + 60);
  // One press of Go: a play request on a new connection, the picture, Search enabled.
  Click(dialog + kGo);
  auto newPlay = [&] {
    for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL))
      if (c.connection != firstLink) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(newPlay, 30s)) << "Go after the drop sent no play request";
  EXPECT_TRUE(WaitFor([&] { return Near(x.Grab().pixel(inPicture), colour); }, 20s)) << "no picture after Go";
  ASSERT_TRUE(WaitFor([&] { return LooksEnabled(dialog, kSearch); }, 20s)) << "Search stays disabled after Go";
  const size_t again = SearchSteps();
  Click(dialog + kSearch);
  EXPECT_TRUE(WaitFor([&] { return SearchSteps() > again + 2; }, 20s)) << "the second search did not reach the DVR";
  EXPECT_NE(dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).back().connection, firstLink);
  EXPECT_FALSE(LooksEnabled(dialog, kGo));

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// A start the DVR has no picture for within the bounds (the end before the
// start): the box says so under the search's own caption.
TEST_F(OrvaSearchOnX, NoPictureAtTheStartIsToldUnderTheSearchsCaption) {
  // The DVR recorded today from 12:00 on: asked for 10:00, it plays 12:00.
  const QDate today = QDate::currentDate();
  const auto noon = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 12));
  dvrsim::MediaOptions media;
  media.recorded = {{noon, noon + 3600}};
  dvrsim::RegisterMediaHandlers(dvr.sim, media);
  QPoint dialog;
  OpenSearch(&dialog);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PickDvr(dialog, {"Down", "Return"})) << "the DVR was not selected";
  // Start 10:00:00, end 11:59:59 of today.
  Click(dialog + QPoint(10 + 10, 78 + 12));  // the end row's check box
  for (const auto& [at, text] : {std::pair{QPoint(385 + 15, 44 + 12), "10"}, {QPoint(385 + 15, 78 + 12), "11"}}) {
    Click(dialog + at);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "30", text});
  }
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", "Smart search"}, &out) == 0) {
      std::istringstream ids(out);
      for (std::string id; std::getline(ids, id);) {
        std::string geometry;
        if (x.XdoTool({"getwindowgeometry", id}, &geometry) == 0 && geometry.find("1010x600") == std::string::npos)
          box = id;
      }
    }
    if (box.empty()) Click(dialog + kGo);
    return !box.empty();
  }, 60s)) << "no box under the caption Smart search";
  const std::string text = CopyBoxText(x, box);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.find("Smart search\n"), std::string::npos) << text;
  EXPECT_NE(text.find("The DVR has no picture at the start time."), std::string::npos) << text;
  EXPECT_EQ(text.find("E-map"), std::string::npos) << text;
  x.XdoTool({"key", "Return"});
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// A smart search running when orva is ended by a Ctrl-C, a closed terminal
// (SIGHUP), a Ctrl-\ (SIGQUIT) or the display's end (0): orva closes as on
// SIGTERM, by its own exit (0; 131 after SIGQUIT), never killed.
class OrvaSearchEndings : public OrvaSearchOnX, public ::testing::WithParamInterface<int> {};

TEST_P(OrvaSearchEndings, ASearchRunningClosesAsOnSigterm) {
  const int sig = GetParam();
  QPoint dialog;
  ASSERT_NO_FATAL_FAILURE(ReadyToSearch(&dialog));
  // The search runs: steps reach the simulator.
  const size_t steps = SearchSteps();
  Click(dialog + kSearch);
  ASSERT_TRUE(WaitFor([&] { return SearchSteps() > steps + 2; }, 20s)) << "the search did not run";
  ASSERT_NO_FATAL_FAILURE(EndOrvaBy(sig));
}

INSTANTIATE_TEST_SUITE_P(Ways, OrvaSearchEndings, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM   ? "Sigterm"
                                              : i.param == SIGINT  ? "Sigint"
                                              : i.param == SIGHUP  ? "Sighup"
                                              : i.param == SIGQUIT ? "Sigquit"
                                                                   : "DisplayEnd");
                         });

}  // namespace
}  // namespace orva::testing
