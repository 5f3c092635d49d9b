// The real orva under TZ=Europe/Berlin on a private X server, playing DVR hour
// 2 of 2026-03-29 (the hour the clocks skip there): the playback bar's
// buttons ask the simulator for the second playing, not an hour later, and a
// backup typed in the skipped hour is refused while one typed as DVR hour 2
// is shown reaches it.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDate>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Playback by time";

class OrvaSpringHourOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    // The DVR recorded hour 2 of the spring day, by its own clock.
    dvr.session->SetRecordDays(1u << 28);
    dvr.session->SetDayFile(2026, 3, 29, DayFile(kDay, {2}));
  }
  void Key(const std::vector<std::string>& keys) {
    std::vector<std::string> a = {"key", "--delay", "60"};
    a.insert(a.end(), keys.begin(), keys.end());
    x.XdoTool(a);
  }
  int TilesPainted(QPoint dialog) {
    const QImage screen = x.Grab();
    const QPoint video = dialog + QPoint(282, 40);
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      const QPoint p = video + QPoint(static_cast<int>((t % 4) * 180 + 180 * 0.92),
                                      static_cast<int>((t / 4) * 120 + 120 * 0.45));
      if (screen.rect().contains(p)) n += Near(screen.pixel(p), h264gen::ChannelColour(t + 1)) ? 1 : 0;
    }
    return n;
  }
  // The times of the play-control requests that carry one, in order.
  std::vector<uint32_t> PlayTimes() {
    std::vector<uint32_t> out;
    for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL))
      if (c.payload.size() >= 12 && GetLe32(c.payload.data() + 4) != 0) out.push_back(GetLe32(c.payload.data() + 4));
    return out;
  }

  // A time in the skipped hour refused: the message in the trace, then its
  // box shown and closed with Return.
  void SkippedHourRefused(const std::string& trace) {
    const std::string box = "box The time 2026/03/29 02:00:00 does not exist on this computer's clock: daylight saving "
                            "skips that hour. Nothing was asked of the DVR. / Error\n";
    EXPECT_TRUE(WaitFor([&] { return ReadText(trace).find(box) != std::string::npos; }, 20s)) << ReadText(trace);
    std::string boxId;
    ASSERT_TRUE(WaitFor([&] { return !(boxId = ShownWindow("^Error$")).empty(); }, 20s)) << "no message box";
    x.XdoTool({"windowfocus", "--sync", boxId});
    x.XdoTool({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return ShownWindow("^Error$").empty(); }, 10s)) << "the box stayed";
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static constexpr uint32_t kDay = 1774742400;  // 2026-03-29 00:00:00 on the DVR's clock
  ShellProfile profile;
  SimDvr dvr;
};

TEST_F(OrvaSpringHourOnX, BarButtonsAskForTheSecondPlaying) {
  const std::string trace = profile.folder() + "/orva-trace.txt";
  {
    ScopedEnv tz("TZ", "Europe/Berlin"), traced("ORVA_TRACE", "1");
    orva = x.Spawn("sh", {"-c", "exec \"$0\" 2>\"$1\"", std::string(ORVA_BIN_DIR) + "/orva", trace});
  }
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WindowNamed("QEL V1.15", 60s)) << "no main window";
  QPoint dialog;
  ASSERT_TRUE(OpenFromToolRow(5, kTitle, &dialog, 40s)) << "no playback dialog";

  // The DVR from the drop-down.
  ASSERT_TRUE(WaitFor([&] {
    if (!WindowAt(kTitle, &dialog)) return false;
    Click(dialog + QPoint(10 + 60, 10 + 12));
    std::this_thread::sleep_for(400ms);
    x.XdoTool({"key", "Down", "Return"});
    return WaitFor([&] { return !dvr.Logged(0x5959).empty(); }, 5s);
  }, 60s)) << "the DVR was not selected";

  // March 29 on the calendar: back to March 2026 (each month's recorded days
  // asked), the month's end, two days back; its hours asked of the DVR.
  auto asked = [&](uint16_t code, const std::string& text) {
    int n = 0;
    for (const auto& c : dvr.Logged(code))
      n += text.empty() || std::string(c.payload.begin(), c.payload.end()).find(text) != std::string::npos;
    return n;
  };
  const int pages = asked(cmd::TA_CMDPKG_QUERYRECORDDAYS, "");
  Click(dialog + QPoint(10 + 131, 45 + 120));
  const QDate today = QDate::currentDate();
  const int back = (today.year() - 2026) * 12 + today.month() - 3;
  ASSERT_GT(back, 0);
  Key(std::vector<std::string>(static_cast<size_t>(back), "Prior"));
  ASSERT_TRUE(WaitFor([&] { return asked(cmd::TA_CMDPKG_QUERYRECORDDAYS, "") >= pages + back; }, 30s));
  Key({"End", "Left", "Left"});
  // Again onto the day should the month's days have come after it was chosen.
  ASSERT_TRUE(WaitFor([&] {
    if (WaitFor([&] { return asked(cmd::TA_CMDPKG_DOWNLOADFILE, "DL20260329") > 0; }, 3s)) return true;
    Key({"Left", "Right"});
    return false;
  }, 60s)) << "the day's hours were not asked";
  const bool playing = WaitFor([&] {
    Click(dialog + QPoint(10 + 100, 245 + 26), 2);
    return WaitFor([&] { return TilesPainted(dialog) >= 12; }, 3s);
  }, 90s);
  ASSERT_TRUE(playing) << "DVR hour 2 does not play";
  const std::vector<uint32_t> first = PlayTimes();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), kDay + 2 * 3600) << "the hour row plays DVR 02:00";

  // Each button while hour 2 plays: the request it sends names a second of hour 2.
  const QPoint bar = dialog + QPoint(282 + 16, 600 - 50 + 16);
  const struct {
    int k;
    const char* what;
  } buttons[] = {{2, "reverse"}, {4, "play"}, {1, "step back"}, {0, "rewind"}};
  for (const auto& b : buttons) {
    const size_t before = PlayTimes().size();
    Click(bar + QPoint(32 * b.k, 0));
    ASSERT_TRUE(WaitFor([&] { return PlayTimes().size() > before; }, 20s)) << b.what << " asked nothing";
    const uint32_t asked = PlayTimes()[before];
    EXPECT_GE(asked, kDay + 2 * 3600) << b.what;
    EXPECT_LT(asked, kDay + 3 * 3600) << b.what << " asked " << FormatDvrTime(asked);
    // Playing on again between presses.
    if (b.k != 4) {
      const size_t again = PlayTimes().size();
      Click(bar + QPoint(32 * 4, 0));
      WaitFor([&] { return PlayTimes().size() > again; }, 20s);
    }
  }

  // A backup typed in the hour the clocks skip is refused with a message and
  // asks nothing; typed 03:00:00 to 03:00:10 (DVR hour 2 as shown) it asks
  // the DVR for 02:00:00 to 02:00:10, the end second included (up to 02:00:11).
  const QPoint stop = bar + QPoint(32 * 3, 0);
  Click(stop);
  QPoint backup;
  ASSERT_TRUE(WaitFor([&] {
    if (WindowAt("^Backup$", &backup)) return true;
    Click(dialog + QPoint(60, 600 - 26));
    return false;
  }, 20s)) << "no backup dialog";
  std::string backupId;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^Backup$", &backupId, &backup); }, 10s));
  auto type = [&](QPoint p, const std::string& text) {
    Click(p);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "30", text});
  };
  const QPoint startHour = backup + QPoint(286 + 15, 14 + 12), endHour = backup + QPoint(286 + 15, 48 + 12);
  const QPoint endSecond = backup + QPoint(394 + 15, 48 + 12), calculate = backup + QPoint(264 + 48, 214 + 14);
  // The rows open on the day chosen; hour, minute and second typed.
  type(startHour, "2");
  type(backup + QPoint(340 + 15, 14 + 12), "0");
  type(backup + QPoint(394 + 15, 14 + 12), "0");
  type(endHour, "3");
  type(backup + QPoint(340 + 15, 48 + 12), "0");
  Click(calculate);
  ASSERT_NO_FATAL_FAILURE(SkippedHourRefused(trace));
  EXPECT_TRUE(dvr.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).empty());

  type(startHour, "3");
  type(endSecond, "10");
  Click(calculate);
  ASSERT_TRUE(WaitFor([&] { return !dvr.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).empty(); }, 20s));
  const auto query = dvr.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).front();
  ASSERT_GE(query.payload.size(), 12u);
  EXPECT_EQ(GetLe32(query.payload.data() + 4), kDay + 2 * 3600);
  EXPECT_EQ(GetLe32(query.payload.data() + 8), kDay + 2 * 3600 + 11);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// The smart search typed in the skipped hour is refused with a message and
// asks nothing; typed 03:00:00 (DVR 02:00:00 as shown) it steps the DVR from
// the second before DVR hour 2 and shows the picture at the start.
TEST_F(OrvaSpringHourOnX, SmartSearchTypedInTheSkippedHour) {
  const std::string trace = profile.folder() + "/orva-trace.txt";
  {
    ScopedEnv tz("TZ", "Europe/Berlin"), traced("ORVA_TRACE", "1");
    orva = x.Spawn("sh", {"-c", "exec \"$0\" 2>\"$1\"", std::string(ORVA_BIN_DIR) + "/orva", trace});
  }
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WindowNamed("DX Mode", 60s));
  QPoint dialog;
  ASSERT_TRUE(OpenFromToolRow(8, "Smart search", &dialog, 30s)) << "no smart search window";
  std::string id;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Smart search", &id, &dialog); }, 10s));
  const bool picked = WaitFor([&] {
    Click(dialog + QPoint(60 + 40, 10 + 12));
    std::this_thread::sleep_for(400ms);
    x.XdoTool({"key", "Down", "Return"});
    return WaitFor([&] {
      for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_SETSTREAMMODE))
        if (c.sub == kStreamModePlayback) return true;
      return false;
    }, 3s);
  }, 45s);
  ASSERT_TRUE(picked) << "the DVR was not selected";

  // The start row: 2026, March, the 29th, hour 2.
  auto type = [&](QPoint p, const std::string& text) {
    Click(p);
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "30", text});
  };
  type(dialog + QPoint(100 + 25, 44 + 12), "2026");
  Click(dialog + QPoint(200 + 25, 44 + 12));
  std::vector<std::string> keys = {"key", "--delay", "60", "Home", "Down", "Down", "Return"};
  x.XdoTool(keys);
  Click(dialog + QPoint(290 + 25, 44 + 12));
  keys = {"key", "--delay", "60", "Home"};
  for (int d = 1; d < 29; ++d) keys.push_back("Down");
  keys.push_back("Return");
  x.XdoTool(keys);
  const QPoint hour = dialog + QPoint(385 + 15, 44 + 12), go = dialog + QPoint(500 + 40, 42 + 14);
  type(hour, "2");
  type(dialog + QPoint(420 + 15, 44 + 12), "0");
  type(dialog + QPoint(455 + 15, 44 + 12), "0");
  const size_t before = PlayTimes().size();
  Click(go);
  ASSERT_NO_FATAL_FAILURE(SkippedHourRefused(trace));
  EXPECT_EQ(PlayTimes().size(), before) << "the refused start asked the DVR";

  // Typed as DVR hour 2 is shown: the DVR is stepped from 01:59:59 and the
  // picture at the start shows.
  type(hour, "3");
  const h264gen::Rgb colour = h264gen::ChannelColour(1);
  const QPoint inPicture = dialog + QPoint(10 + 300, 112 + 60);
  const bool painted = WaitFor([&] {
    Click(go);
    return WaitFor([&] { return Near(x.Grab().pixel(inPicture), colour); }, 3s);
  }, 60s);
  EXPECT_TRUE(painted) << "the search's video area does not show channel 1";
  const std::vector<uint32_t> asked = PlayTimes();
  ASSERT_GT(asked.size(), before);
  EXPECT_EQ(asked[before], kDay + 2 * 3600 - 1);
  EXPECT_EQ(ReadText(trace).find("The DVR has no picture at the start time"), std::string::npos);

  x.XdoTool({"key", "Escape"});
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
