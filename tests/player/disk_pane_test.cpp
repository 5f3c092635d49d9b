/*
 * These tests drive the player panel's disk functions the way a user does, with commands and mouse
 * clicks, and check which controls show, what is logged and which messages the host gets. A small
 * generated disk in a scratch folder stands in for the DVR's, reached through environment
 * variables. Play goes from the disk button to the calendar, then to the time pane, then to a
 * running stream. Backup goes from a folder choice to a time range and channels, then a
 * calculation, then the export. Each step shows or hides the buttons of the next, so the order of
 * the commands matters.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/protocol/packet.h"
#include "player/disk/calendar.h"
#include "player/disk/daily_log_bar.h"
#include "player/disk/spin_box.h"
#include "player/panel/panel_texts.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"

using namespace orva;
using namespace orva::player;
using orva::player::test::PanelFixture;
using orva::testing::ScopedEnv;
namespace fs = std::filesystem;

namespace {

// A panel with a disk of 30 seconds from ten o'clock today, four channels at two frames a second.
// The recording has to be of today because the tests click today's cell in the calendar.
struct DiskPanel {
  DiskPanel() : noMounts("REELVIEW_MOUNTINFO", f.scratch.File("mountinfo")), disk("REELVIEW_DISK", f.scratch.File("disk")) {
    { std::ofstream(f.scratch.File("mountinfo")); }
    auto o = orva::testing::DiskOptions(f.scratch.File("disk"), orva::testing::TodayAtTen().c_str(), 30, 4, 2);
    EXPECT_TRUE(diskgen::GenerateDisk(o).ok);
  }
  // Must stay the first member: the two environment settings below take their paths from its
  // scratch folder while they are constructed.
  PanelFixture f;
  ScopedEnv noMounts, disk;
  CTavUIFilePlayer* p() { return f.panel.get(); }
  void Cmd(int id) { CTavUIFilePlayer::DispatchPanelCommand(p(), id); }
};

}  // namespace

TEST(DiskPane, NoDiskIsReported) {
  PanelFixture f;
  // Neither path exists, so a real disk mounted on the test machine cannot turn up in the search.
  ScopedEnv table("REELVIEW_MOUNTINFO", "/nonexistent");
  ScopedEnv none("REELVIEW_DISK", f.scratch.File("nothing"));
  CTavUIFilePlayer::DispatchPanelCommand(f.panel.get(), kCmdDvrDisk);
  EXPECT_EQ(f.LogLines("status "), std::vector<std::string>{"status No DVR Disk!"});
  EXPECT_FALSE(f.panel->TextButton(kCmdDiskPlay)->IsVisible());
}

TEST(DiskPane, DayAndTimeChosenOnTheCalendarPlayTheDisk) {
  DiskPanel d;
  d.Cmd(kCmdDvrDisk);
  EXPECT_EQ(d.f.LogLines("status "),
            std::vector<std::string>{"status Found DVR Disk! " + d.f.scratch.File("disk") + "/"});
  EXPECT_TRUE(d.p()->TextButton(kCmdDiskPlay)->IsVisible());
  EXPECT_TRUE(d.p()->TextButton(kCmdDiskBackup)->IsVisible());
  d.Cmd(kCmdDiskPlay);
  auto* cal = static_cast<CTavUICalendar*>(d.p()->calendar);
  ASSERT_TRUE(cal->IsVisible());
  EXPECT_FALSE(d.p()->TextButton(kCmdDiskPlay)->IsVisible());
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_mon counts from 0, the calendar's months from 1.
  EXPECT_EQ(cal->GetMonth(), tm.tm_mon + 1);
  // A day without recordings is ignored; today's opens the time pane at the
  // day's first recorded second.
  const int other = tm.tm_mday == 1 ? 2 : 1;
  // The day tried here is the 1st, or the 2nd when today is the 1st, so it is never the one
  // recorded day.
  RECT r = cal->GetDayRect(other);
  d.f.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_FALSE(d.p()->TimePane()->IsVisible());
  r = cal->GetDayRect(tm.tm_mday);
  d.f.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(d.p()->TimePane()->IsVisible());
  EXPECT_FALSE(cal->IsEnabled());
  // Boxes 0, 1 and 2 hold the hour, the minute and the second.
  auto spin = [&](int i) { return static_cast<CTavUISpinBox*>(d.p()->spinBoxes[i])->GetValue(); };
  EXPECT_EQ(spin(0), 10);
  EXPECT_EQ(spin(1), 0);
  EXPECT_EQ(spin(2), 0);
  auto* bar = static_cast<CTavUIDailyLogSlideBar*>(d.p()->dayBar);
  // Ten hours make 1200 cells, so a cell is 30 seconds; 1200 / 5.14 is 233.46, cut to 233.
  EXPECT_EQ(bar->GetCursorColumn(), 233);  // 1200 cells / 5.14
  // Sets 23:59:59, the last second of the day, to check that the bar's cursor follows the spin
  // boxes up to its far end.
  for (int i = 0; i < 3; ++i) static_cast<CTavUISpinBox*>(d.p()->spinBoxes[i])->SetValue(i ? 59 : 23, false);
  EXPECT_EQ(bar->GetCursorColumn(), 559);
  for (int i = 0; i < 3; ++i) static_cast<CTavUISpinBox*>(d.p()->spinBoxes[i])->SetValue(i ? 0 : 10, false);
  // Cancel goes back to the calendar.
  d.Cmd(kCmdTimeCancel);
  EXPECT_FALSE(d.p()->TimePane()->IsVisible());
  EXPECT_TRUE(cal->IsEnabled());
  // r still holds today's cell, so this opens the time pane a second time after the cancel.
  d.f.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(d.p()->TimePane()->IsVisible());
  d.Cmd(kCmdTimeOk);
  EXPECT_FALSE(d.p()->TimePane()->IsVisible());
  EXPECT_FALSE(cal->IsVisible());
  // The stream's header is logged some time after OK returns, so the test polls for it; the
  // assertion keeps front() below from reading an empty list.
  ASSERT_TRUE(orva::testing::WaitFor([&] { return !d.f.LogLines("header ").empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(d.f.LogLines("header ").front(), "header 4 4 4");
  EXPECT_EQ(d.p()->PlayState(), kCmdPlay);
}

TEST(DiskPane, BackupOfTheChosenChannelsAfterACalculation) {
  DiskPanel d;
  d.Cmd(kCmdDvrDisk);
  // Cancelling the folder chooser keeps the disk buttons.
  d.f.host.answers.push_back(std::nullopt);
  d.Cmd(kCmdDiskBackup);
  EXPECT_TRUE(d.p()->TextButton(kCmdDiskPlay)->IsVisible());
  EXPECT_FALSE(d.p()->TextButton(kCmdCalculate)->IsVisible());

  const std::string out = d.f.scratch.File("out");
  fs::create_directories(out);
  // Queues the folder that the chooser will hand back for the next backup command.
  d.f.host.answers.push_back(out);
  d.Cmd(kCmdDiskBackup);
  EXPECT_EQ(d.p()->diskMode, 1);
  EXPECT_FALSE(d.p()->TextButton(kCmdDiskPlay)->IsVisible());
  EXPECT_TRUE(d.p()->TextButton(kCmdCalculate)->IsVisible());
  // The disk has four channels, so the first four of the sixteen boxes show; the index is printed
  // when one fails.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.p()->BackupChannelBox(i)->IsVisible(), i < 4) << i;
  // The range starts out as the whole day, 00:00:00 to 23:59:59, both ends included: 86400 - 1.
  EXPECT_EQ(d.p()->backupEnd - d.p()->backupStart, 86399u);
  EXPECT_FALSE(d.p()->TextButton(kCmdBackup)->IsVisible());
  // A start before the end is taken.
  auto choose = [&](int command, int hour) {
    // The command opens the calendar for the start or the end, today's cell opens the time pane,
    // and OK hands the time over. Just the hour is set; minute and second stay at the zeros the
    // pane opened with.
    d.Cmd(command);
    auto* cal = static_cast<CTavUICalendar*>(d.p()->calendar);
    time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const RECT r = cal->GetDayRect(tm.tm_mday);
    d.f.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    static_cast<CTavUISpinBox*>(d.p()->spinBoxes[0])->SetValue(hour, false);
    d.Cmd(kCmdTimeOk);
  };
  const uint32_t start = d.p()->backupStart, end = d.p()->backupEnd;
  // An end that is not after the start is refused with a message, never dropped unsaid.
  choose(kCmdEndTime, 0);
  EXPECT_EQ(d.p()->backupEnd, end);
  const std::string day = FormatDvrTime(start).substr(0, 10);
  ASSERT_FALSE(d.f.host.messages.empty());
  EXPECT_EQ(d.f.host.messages.back(), "Error!|The End Time " + day + " 00:00:00 must be after the Start Time " + day +
                                          " 00:00:00!");
  choose(kCmdStartTime, 9);
  EXPECT_EQ(d.p()->backupStart, start + 9 * 3600);
  // Counted first, so that the next refusal is shown to add exactly one message.
  const size_t told = d.f.host.messages.size();
  // 08:00:00 would have been fine against the old start but lies before the new one of 09:00:00;
  // the end stays at 23:59:59.
  choose(kCmdEndTime, 8);
  EXPECT_EQ(d.p()->backupEnd, end);
  ASSERT_EQ(d.f.host.messages.size(), told + 1);
  EXPECT_EQ(d.f.host.messages.back(), "Error!|The End Time " + day + " 08:00:00 must be after the Start Time " + day +
                                          " 09:00:00!");
  EXPECT_TRUE(d.p()->TextButton(kCmdCalculate)->IsVisible());
  d.Cmd(kCmdCalculate);
  EXPECT_TRUE(d.p()->TextButton(kCmdBackup)->IsVisible());
  // A new channel choice needs a new calculation.
  d.Cmd(kCmdBackupChannel);
  EXPECT_FALSE(d.p()->TextButton(kCmdBackup)->IsVisible());
  d.Cmd(kCmdCalculate);
  ASSERT_TRUE(d.p()->TextButton(kCmdBackup)->IsVisible());
  d.Cmd(kCmdBackup);
  EXPECT_TRUE(d.p()->ProgressBox()->IsVisible());
  // The export goes on after the command returns; its OK button appearing is the sign that it is
  // done, and only then are the status and the folder read.
  ASSERT_TRUE(orva::testing::WaitFor([&] { return d.p()->TextButton(kCmdProgressOk)->IsVisible(); },
                                     std::chrono::seconds(20)));
  const auto status = d.f.LogLines("status ");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), "status " + PanelText(false, 18).toStdString());
  int files = 0;
  // The comparison adds 1 for a matching file and 0 for others.
  for (const auto& e : fs::directory_iterator(out)) files += e.path().extension() == ".rvw";
  EXPECT_EQ(files, 1);
  d.Cmd(kCmdProgressOk);
  // Confirming the finished backup must leave neither the streamer nor the exporter behind.
  EXPECT_EQ(d.p()->diskStreamer, nullptr);
  EXPECT_EQ(d.p()->diskExporter, nullptr);
}
