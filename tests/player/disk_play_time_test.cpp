// The player's Disk Play at a time inside an index file, driven as a user
// does (Disk, Disk Play, the day in the calendar, the minute's up arrow, OK)
// through the real reelview's script: the first picture it shows is of the
// second asked for, and play goes on from there.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <fstream>

#include "player/disk/calendar.h"
#include "player/disk/spin_box.h"
#include "player/panel/file_player.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/reelview_run.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;
using orva::testing::ScopedEnv;
using orva::testing::ScratchFolder;

namespace {

POINT Centre(RECT r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

TEST(DiskPlayTime, FirstPictureIsOfTheSecondAskedInsideAnIndexFile) {
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char start[48];
  std::snprintf(start, sizeof start, "%04d-%02d-%02dT08:00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const uint32_t eight = orva::testing::DiskTime(start);

  // Where the calendar's day and the minute's up arrow are: the panel laid
  // out as the program lays it out.
  POINT day, minuteUp;
  {
    PanelFixture f;
    auto* cal = static_cast<CTavUICalendar*>(f.panel->calendar);
    cal->SetMonth(tm.tm_mon + 1, tm.tm_year + 1900);
    day = Centre(cal->GetDayRect(tm.tm_mday));
    minuteUp = Centre(static_cast<CTavUISpinBox*>(f.panel->spinBoxes[1])->GetUpRect());
  }

  for (int minutes : {15, 7}) {
    SCOPED_TRACE(minutes);
    ScratchFolder scratch;
    auto o = orva::testing::DiskOptions(scratch.File("disk"), start, 4000, 4, 2);
    o.fileMinutes = minutes;
    const auto g = diskgen::GenerateDisk(o);
    ASSERT_TRUE(g.ok);
    ASSERT_GT(g.files.size(), 2u);
    // Three minutes into the second index file: the seek used to start at the
    // file after it.
    const uint32_t wanted = g.files[1].first + 180;
    ASSERT_EQ((wanted - eight) % 60, 0u);
    const int clicks = static_cast<int>((wanted - eight) / 60);
    ASSERT_LT(clicks, 60);

    { std::ofstream(scratch.File("mountinfo")); }
    ScopedEnv mounts("REELVIEW_MOUNTINFO", scratch.File("mountinfo"));
    ScopedEnv disks("REELVIEW_DISK", scratch.File("disk"));
    ReelviewRun r;
    r.cwd = scratch.path();
    r.display = x.Display();
    // Steps at milliseconds from the start.
    int at = 300;
    r.script = std::to_string(at) + " cmd " + std::to_string(kCmdDvrDisk) + "\n";
    r.script += std::to_string(at += 200) + " cmd " + std::to_string(kCmdDiskPlay) + "\n";
    r.script += std::to_string(at += 200) + " click " + std::to_string(day.x) + " " + std::to_string(day.y) + "\n";
    for (int i = 0; i < clicks; ++i)
      r.script += std::to_string(at += 50) + " click " + std::to_string(minuteUp.x) + " " + std::to_string(minuteUp.y) + "\n";
    r.script += std::to_string(at += 200) + " cmd " + std::to_string(kCmdTimeOk) + "\n";
    const std::string log = scratch.File("log");
    const pid_t pid = StartReelview(r, log);
    std::vector<VideoLine> seen, shown;
    const bool played = orva::testing::WaitFor(
        [&] {
          seen.clear();
          shown.clear();
          for (const VideoLine& v : VideoLines(ReadLines(log))) {
            if (v.channel != 0) continue;
            seen.push_back(v);
            if (v.shown) shown.push_back(v);
          }
          return shown.size() >= 6;
        },
        std::chrono::seconds(120));
    kill(pid, SIGTERM);
    WaitChild(pid, 20000);
    if (!played) {
      std::string tail;
      for (const auto& l : ReadLines(log)) tail += l.substr(0, 120) + "\n";
      FAIL() << "no pictures of the disk shown:\n" << tail.substr(tail.size() > 3000 ? tail.size() - 3000 : 0);
    }
    // The pictures begin with the key frame of the second asked and go on
    // from there (the old seek began at the next index file, minutes later;
    // the frames that came before the window had laid its view out were
    // dropped, the key frame first). The first picture is on the screen for
    // one frame's time only, so the log tells which it was.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(seen.front().seconds, wanted) << diskgen::FormatDiskTime(seen.front().seconds);
    EXPECT_EQ(shown.front().seconds, wanted) << diskgen::FormatDiskTime(shown.front().seconds);
    EXPECT_TRUE(shown.front().key);
    EXPECT_EQ(shown.front().stamp, diskgen::FrameStamp(o, wanted, 0));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].seconds, seen[i - 1].seconds);
  }
}
