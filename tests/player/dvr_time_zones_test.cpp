// One recording's DVR time as the programs print or show it, in zones with and
// without daylight saving: rvw2avi, the player's ToAVI status, dvrdisk's disk
// start and backup names, the name the recording got, and the start of
// Reelview's Disk Backup pane in a snapshot of its window. Each zone's expected text is the DVR clock plus the hour its
// daylight saving adds (the civil time of a DVR that keeps standard time).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <QImage>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "media/render/gdi_engine.h"
#include "media/render/text_painter.h"
#include "media/widgets/ui_button.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

struct ZoneCase {
  const char* tz;
  const char* start;  // the recording's first second on the DVR clock
  int shownAhead;     // seconds the shown time lies ahead of the DVR clock
};

const ZoneCase kZones[] = {
    {"UTC", "2026-07-01T12:00:00", 0},
    {"Europe/Berlin", "2026-07-01T12:00:00", 3600},
    {"Europe/Berlin", "2026-01-15T12:00:00", 0},
    {"Australia/Sydney", "2026-12-15T15:26:20", 3600},
    {"America/New_York", "2026-07-01T12:00:00", 3600},
};

// t + ahead spelled by gmtime: what the programs should print for DVR time t.
std::string Spelled(uint32_t t, int ahead, const char* format) {
  const time_t v = static_cast<time_t>(t) + ahead;
  std::tm tm{};
  gmtime_r(&v, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

uint32_t DvrClock(const char* text) {
  int y, mo, d, h, mi, s;
  EXPECT_EQ(std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6);
  return static_cast<uint32_t>(MakeDvrTime(y, mo, d, h, mi, s));
}

// seconds of channel 0 at 10 frames a second from DVR time first, named by a
// recorder of its own in folder (as one backup or export). Returns the path.
std::string WriteRecordingAt(const std::string& folder, uint32_t first, int seconds) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, 2, 2);
  std::string path;
  EXPECT_TRUE(rec.CreateInFolder(folder, first, qfh.data(), nullptr, nullptr, 0, &path));
  rec.CompleteHeaderBlock();
  for (int k = 0; k < seconds * 10; ++k) {
    SamplePtr s = test::TenPerSecondPicture(first, k);
    EXPECT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
  }
  rec.Close();
  return path;
}

// Twenty seconds from DVR time first, cut at three fifths. Returns the path
// and the last second whose frame is whole before the cut.
std::string WriteDamagedRecording(const std::string& folder, uint32_t first, uint32_t* lastWhole) {
  const std::string path = WriteRecordingAt(folder, first, 20);
  // The last whole record before the cut.
  const auto bytes = ReadFileBytes(path);
  const size_t cut = bytes.size() * 3 / 5;
  *lastWhole = 0;
  for (size_t at = 0; at + 24 <= bytes.size();) {
    const uint32_t len = GetLe24(bytes.data() + at + 4);
    if (len < 8) break;
    if (GetPacketKind(bytes.data() + at) == PKT_QVR && at + len <= cut) *lastWhole = GetLe32(bytes.data() + at + 16);
    at += len;
  }
  fs::resize_file(path, cut);
  return path;
}

// The text after `marker` up to the next character in `stops`.
std::string After(const std::string& text, const std::string& marker, const char* stops) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return "(no \"" + marker + "\" in: " + text + ")";
  const size_t from = at + marker.size();
  return text.substr(from, text.find_first_of(stops, from) - from);
}

// Seconds the current zone's clock lies ahead of its standard time at the
// DVR time t of a DVR that keeps standard time: its daylight saving then.
int AheadAt(uint32_t t) {
  // Standard time is the smaller of winter's and summer's offsets.
  long standard = 0;
  for (int month : {0, 6}) {
    std::tm probe{};
    probe.tm_year = 126;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    const time_t v = mktime(&probe);
    std::tm local{};
    localtime_r(&v, &local);
    standard = month == 0 ? local.tm_gmtoff : std::min(standard, local.tm_gmtoff);
  }
  const time_t instant = static_cast<time_t>(t) - standard;
  std::tm local{};
  localtime_r(&instant, &local);
  return static_cast<int>(local.tm_gmtoff - standard);
}

// The picture of a panel's button caption, cut from a picture of its surface.
QImage CaptionOf(const QImage& surface, CTavUITextButton* button) {
  const orva::CGDIEngine* c = button->GetCaptionLayer();
  return surface.copy(c->GetX(), c->GetY(), c->GetWidth(), c->GetHeight()).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST(DvrTimeZones, EveryProgramShowsARecordingsTimeAlike) {
  for (const ZoneCase& z : kZones) {
    SCOPED_TRACE(std::string(z.tz) + " " + z.start);
    ScopedEnv tz("TZ", z.tz);
    tzset();
    const uint32_t first = DvrClock(z.start);
    ScratchFolder dir;
    uint32_t stop = 0;
    const std::string rvw = WriteDamagedRecording(dir.path(), first, &stop);
    ASSERT_GT(stop, first);

    // The recording's name.
    EXPECT_EQ(fs::path(rvw).filename().string(), Spelled(first, z.shownAhead, "%Y%m%d-%H%M%S.rvw"));

    // rvw2avi.
    const auto r = RunTool("rvw2avi", {rvw}, {std::string("TZ=") + z.tz}, 60000);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(After(r.err, "the conversion stopped at ", ","), Spelled(stop, z.shownAhead, "%Y-%m-%d %H:%M:%S"));

    // The player's ToAVI, in the zone it inherits.
    {
      ScratchFolder run;
      player::test::ReelviewRun rr;
      rr.cwd = run.path();
      rr.script = "100 answer " + rvw + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
      const std::string log = run.File("log");
      const pid_t pid = player::test::StartReelview(rr, log);
      const std::string marker = "status AVI conversion stopped early at ";
      std::string line;
      const bool ended = WaitFor(
          [&] {
            for (const auto& l : player::test::ReadLines(log))
              if (l.rfind(marker, 0) == 0) line = l;
            return !line.empty();
          },
          std::chrono::seconds(90));
      kill(pid, SIGTERM);
      player::test::WaitChild(pid, 10000);
      ASSERT_TRUE(ended);
      EXPECT_EQ(line, marker + Spelled(stop, z.shownAhead, "%Y/%m/%d %H:%M:%S") + ": the file is damaged!");
    }

    // dvrdisk: a DVR disk recorded from the same second; its start as listed,
    // and a backup typed as shown names its file as shown.
    ScratchFolder disk, out;
    ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), z.start, 60, 1, 2)).ok);
    const auto list = RunTool("dvrdisk", {"--root", disk.path(), "--list"}, {std::string("TZ=") + z.tz});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(After(list.out, "\"disk_start\":\"", "\""), Spelled(first, z.shownAhead, "%Y-%m-%dT%H:%M:%S"));
    const std::string from = Spelled(first + 10, z.shownAhead, "%Y-%m-%dT%H:%M:%S");
    const std::string to = Spelled(first + 19, z.shownAhead, "%Y-%m-%dT%H:%M:%S");
    const auto backup = RunTool("dvrdisk", {"--root", disk.path(), "--backup", from, to, "--channels", "0x1", "--out",
                                            out.path()},
                                {std::string("TZ=") + z.tz});
    ASSERT_EQ(backup.status, 0) << backup.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{Spelled(first + 10, z.shownAhead, "%Y%m%d-%H%M%S.rvw")});
    uint32_t got = 0;
    ASSERT_TRUE(ReadRecordingFirstSecond(out.File(names.empty() ? "" : names[0]), &got));
    EXPECT_EQ(got, first + 10);

    // Reelview's Disk Backup pane opens on today's DVR day: its start is the
    // first second of a disk recorded from then, as dvrdisk lists it.
    {
      const time_t now = time(nullptr);
      std::tm today{};
      localtime_r(&now, &today);
      char dayStart[64];
      std::snprintf(dayStart, sizeof dayStart, "%04d-%02d-%02dT00:00:00", today.tm_year + 1900, today.tm_mon + 1,
                    today.tm_mday);
      const uint32_t day = DvrClock(dayStart);
      const int ahead = AheadAt(day);
      ScratchFolder run;
      ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(run.File("disk"), dayStart, 60, 1, 2)).ok);
      { std::ofstream(run.File("mountinfo")); }
      ScopedEnv mounts("REELVIEW_MOUNTINFO", run.File("mountinfo"));
      ScopedEnv disks("REELVIEW_DISK", run.File("disk"));
      const auto listed = RunTool("dvrdisk", {"--root", run.File("disk"), "--list"}, {std::string("TZ=") + z.tz});
      ASSERT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(After(listed.out, "\"disk_start\":\"", "\""), Spelled(day, ahead, "%Y-%m-%dT%H:%M:%S"));

      // What the pane should show: the same text drawn by the button's painter
      // over a panel in the same state.
      const QString shown = QString::fromStdString(Spelled(day, ahead, "%Y/%m/%d %H:%M:%S"));
      fs::create_directories(run.File("out"));
      player::test::PanelFixture alone;
      CTavUIFilePlayer::DispatchPanelCommand(alone.panel.get(), kCmdDvrDisk);
      alone.host.answers.push_back(run.File("out"));
      CTavUIFilePlayer::DispatchPanelCommand(alone.panel.get(), kCmdDiskBackup);
      CTavUITextButton* startButton = alone.panel->TextButton(kCmdStartTime);
      ASSERT_TRUE(startButton && startButton->GetCaptionLayer());
      orva::CGDIEngine* caption = startButton->GetCaptionLayer();
      RECT r{0, 0, caption->GetWidth(), caption->GetHeight()};
      caption->DrawText(shown, &r, 0xFFFFFF, kDtCenter | kDtVCenter | kDtSingleLine);
      QImage reference;
      ASSERT_TRUE(alone.surface.RenderToLayer({}, &reference));
      const QImage want = CaptionOf(reference, startButton);
      int lit = 0;
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) lit += qGray(want.pixel(x, y)) > 128;
      EXPECT_GT(lit, 50) << "the reference has the text";

      // The real player: Disk, Disk Backup (into out), then a snapshot a second.
      player::test::ReelviewRun rr;
      rr.cwd = run.path();
      rr.script = "100 cmd " + std::to_string(kCmdDvrDisk) + "\n200 answer " + run.File("out") + "\n300 cmd " +
                  std::to_string(kCmdDiskBackup) + "\n";
      for (int ms = 1000; ms <= 90000; ms += 1000) rr.script += std::to_string(ms) + " cmd 0\n";
      const std::string log = run.File("log");
      const pid_t pid = player::test::StartReelview(rr, log);
      QImage got;
      size_t seen = 0;
      const bool alike = WaitFor(
          [&] {
            const auto lines = player::test::ReadLines(log);
            for (; seen < lines.size(); ++seen) {
              if (lines[seen].rfind("snapshot ", 0) != 0) continue;
              QImage pic;
              const std::string file = lines[seen].substr(9);
              if (!pic.load(QString::fromStdString(file[0] == '/' ? file : run.path() + "/" + file))) return false;
              got = CaptionOf(pic, startButton);
              if (got == want) return true;
            }
            return false;
          },
          std::chrono::seconds(100));
      kill(pid, SIGTERM);
      player::test::WaitChild(pid, 10000);
      EXPECT_TRUE(alike) << "the pane's start is not " << shown.toStdString()
                         << (got.isNull() ? " (no snapshot)" : "");
      if (!alike && !got.isNull()) got.save(QString::fromStdString(run.File("got.png")));
    }
  }
}

// A time typed in the hour the clocks skip is refused, never moved.
TEST(DvrTimeZones, DvrdiskRefusesATimeTheClocksSkip) {
  ScratchFolder disk, out;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(disk.path(), "2026-03-29T01:30:00", 3 * 3600, 1, 1)).ok);
  const auto r = RunTool("dvrdisk",
                         {"--root", disk.path(), "--backup", "2026-03-29T02:00:00", "2026-03-29T02:00:10", "--channels",
                          "0x1", "--out", out.path()},
                         {"TZ=Europe/Berlin"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("2026-03-29T02:00:00 is no time of this zone's clock"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(out.path()));
  // DVR hour 2 is shown (and typed) as 03:00 to 04:00 there.
  const auto ok = RunTool("dvrdisk",
                          {"--root", disk.path(), "--backup", "2026-03-29T03:00:00", "2026-03-29T03:00:10", "--channels",
                           "0x1", "--out", out.path()},
                          {"TZ=Europe/Berlin"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out.path())) names.push_back(e.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{"20260329-030000.rvw"});
  uint32_t got = 0;
  ASSERT_TRUE(ReadRecordingFirstSecond(out.File(names[0]), &got));
  EXPECT_EQ(got, static_cast<uint32_t>(MakeDvrTime(2026, 3, 29, 2, 0, 0)));
}

// Three short backups of the night the clocks go back, DVR 01:35, 02:10 and
// 02:40 (shown 02:35 summer time, 02:10 and 02:40 standard time), one after
// the other into one folder: Reelview plays the folder in that order.
TEST(DvrTimeZones, ReelviewPlaysTheRepeatedHourInTheOrderRecorded) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  ScratchFolder dir, run;
  std::vector<uint32_t> recorded;
  std::vector<std::string> paths;
  for (int minutes : {95, 130, 160}) {
    recorded.push_back(static_cast<uint32_t>(MakeDvrTime(2026, 10, 25)) + minutes * 60);
    paths.push_back(WriteRecordingAt(dir.path(), recorded.back(), 2));
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u) << "no name reused";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(dir.File(names[i]), paths[i]) << "in name order as recorded";

  player::test::ReelviewRun rr;
  rr.args = {paths[0]};
  rr.cwd = run.path();
  const std::string log = run.File("log");
  const pid_t pid = player::test::StartReelview(rr, log);
  // Until the last recording's last second was played.
  std::vector<std::string> lines;
  const bool played = WaitFor(
      [&] {
        lines = player::test::ReadLines(log);
        for (const auto& v : player::test::VideoLines(lines))
          if (v.seconds == recorded[2] + 1) return true;
        return false;
      },
      std::chrono::seconds(120));
  kill(pid, SIGTERM);
  player::test::WaitChild(pid, 10000);
  ASSERT_TRUE(played);
  lines = player::test::ReadLines(log);
  std::vector<std::string> opened;
  for (const auto& l : lines)
    if (l.rfind("open ", 0) == 0 || l.rfind("next ", 0) == 0) opened.push_back(l.substr(5));
  EXPECT_EQ(opened, paths);
  // What it played, second by second, rose through the three recordings.
  std::vector<uint32_t> seconds;
  for (const auto& v : player::test::VideoLines(lines))
    if (seconds.empty() || v.seconds != seconds.back()) seconds.push_back(v.seconds);
  EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
  ASSERT_FALSE(seconds.empty());
  EXPECT_EQ(seconds.front(), recorded[0]);
  EXPECT_EQ(seconds.back(), recorded[2] + 1);
}
