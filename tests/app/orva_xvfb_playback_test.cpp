// The real orva on a private X server: playback by time from the toolbar, a
// day and hour the simulator serves, the hour double-clicked, and the tiles of
// the playback dialog painted from the DVR's recordings.
#include <signal.h>

#include <gtest/gtest.h>

#include <QDate>
#include <sstream>

#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tools/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class OrvaPlaybackOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    // Today on the DVR's clock: one recorded hour.
    const QDate today = QDate::currentDate();
    const auto midnight = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day()));
    dvr.session->SetRecordDays(1u << (today.day() - 1));
    dvr.session->SetDayFile(today.year(), today.month(), today.day(), DayFile(midnight, {9}));
  }
  void Click(int px, int py, int times = 1) {
    x.XdoTool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "--repeat",
               std::to_string(times), "--delay", "80", "1"});
  }
  // Tiles of the dialog's 4 x 4 video showing their channel's colour.
  int TilesPainted(QPoint dialog) {
    const QImage screen = x.Grab();
    const QPoint video = dialog + QPoint(282, 40);
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      const QPoint p = video + QPoint(static_cast<int>((t % 4) * 180 + 180 * 0.92), static_cast<int>((t / 4) * 120 + 120 * 0.45));
      if (screen.rect().contains(p)) n += Near(screen.pixel(p), h264gen::ChannelColour(t + 1)) ? 1 : 0;
    }
    return n;
  }

  ShellProfile profile;
  SimDvr dvr;
};

TEST_F(OrvaPlaybackOnX, PlaybackByTimeFromTheToolbar) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    return x.XdoTool({"search", "--name", "QEL V1.15"}, &out) == 0 && !out.empty();
  }, 60s)) << "no main window";

  // The tool row's playback-by-time button.
  const std::string title = "Playback by time";
  QPoint dialog;
  ASSERT_TRUE(WaitFor([&] {
    if (WindowAt(title, &dialog)) return true;
    Click(W - 636 + 46 * 5 + 23, H - 76 + 23);
    return false;
  }, 40s)) << "no playback dialog";

  // The DVR from the drop-down, then the listed hour double-clicked until the
  // tiles show their channels (the dialog's place is read anew each time).
  bool picked = false;
  const bool painted = WaitFor([&] {
    if (!WindowAt(title, &dialog)) return false;
    if (!picked) {
      const QPoint combo = dialog + QPoint(10 + 60, 10 + 12);
      Click(combo.x(), combo.y());
      std::this_thread::sleep_for(400ms);
      x.XdoTool({"key", "Down", "Return"});
      picked = WaitFor([&] { return !dvr.Logged(0x5959).empty(); }, 5s);
      return false;
    }
    const QPoint firstHour = dialog + QPoint(10 + 100, 245 + 26);
    Click(firstHour.x(), firstHour.y(), 2);
    return WaitFor([&] { return TilesPainted(dialog) >= 12; }, 3s);
  }, 60s);
  EXPECT_TRUE(picked) << "the DVR was not selected";
  EXPECT_TRUE(painted) << "the playback tiles do not show their channels";
  // The play asked for 09:00 of the day.
  const QDate today = QDate::currentDate();
  bool playFromNine = false;
  for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL))
    if (c.payload.size() >= 12)
      playFromNine |= GetLe32(c.payload.data() + 4) ==
                      static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 9));
  EXPECT_TRUE(playFromNine);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
