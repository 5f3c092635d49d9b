// The real reelview program, run as users run it: on recordings that dvrprobe
// made from the simulator, driven headless by its script hook or under Xvfb
// by X input events, and judged by its log, its snapshots and its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <QImage>

#include "tests/e2e/support/sim_fixture.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/wait_for.h"
#include "player/event_log.h"
#include "tests/player/support/panel_fixtures.h"
#include "tests/player/support/reelview_run.h"
#include "tests/player/support/x_close.h"
#include "tests/standins/h264gen/h264gen.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;

namespace {

// dvrsim with `channels`; dvrprobe records `seconds` of the channels in
// `mask` `count` times into dir. The recordings, sorted by name.
std::vector<std::string> Record(int channels, const std::string& mask, int seconds, int count,
                                const e2e::TempDir& dir) {
  e2e::SimProcess sim;
  if (!sim.Start({"--channels", std::to_string(channels), "--port", "0"})) return {};
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> args = e2e::ProbeLogin(sim.port, "admin", "");
    for (const char* a : {"--record", "", "--channels", "", "--out", ""}) args.push_back(a);
    args[args.size() - 5] = std::to_string(seconds);
    args[args.size() - 3] = mask;
    args[args.size() - 1] = dir.path;
    if (e2e::RunProbe(args, (seconds + 20) * 1000).status != 0) return {};
  }
  return dir.Files();
}

std::vector<std::string> Lines(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

std::vector<std::string> Pngs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Per channel, the log's video lines from the channel's first key frame on
// are the files' packets in file order, painted at 352 x 288 from each
// file's first key frame on.
void ExpectEveryPacketInOrder(const std::vector<FilePacket>& packets, const std::vector<VideoLine>& lines,
                              int channels) {
  for (int ch = 0; ch < channels; ++ch) {
    std::vector<FilePacket> want;
    for (const FilePacket& p : packets)
      if (p.channel == ch && (!want.empty() || p.key)) want.push_back(p);
    std::vector<VideoLine> got;
    for (const VideoLine& v : lines)
      if (v.channel == ch && (!got.empty() || v.key)) got.push_back(v);
    ASSERT_EQ(got.size(), want.size()) << "channel " << ch;
    std::map<int, bool> keySeen;  // per file
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].seconds, want[i].seconds) << "channel " << ch << " packet " << i;
      ASSERT_EQ(got[i].stamp, want[i].stamp) << "channel " << ch << " packet " << i;
      if (want[i].key) keySeen[want[i].file] = true;
      if (keySeen[want[i].file]) {
        EXPECT_TRUE(got[i].shown) << "channel " << ch << " packet " << i;
        EXPECT_EQ(got[i].size, "352x288") << "channel " << ch << " packet " << i;
      }
    }
  }
}

// xdotool's output on the display, trailing blanks cut.
std::string Xdotool(const std::string& display, const std::string& args) {
  return ShellOutput("DISPLAY=" + display + " xdotool " + args + " 2>/dev/null");
}

// The 16-cell snapshot: every cell its channel's colour, captions at the
// layout's anchors, the panel grey.
void ExpectSixteenCells(const std::string& path) {
  QImage pic(QString::fromStdString(path));
  ASSERT_FALSE(pic.isNull()) << path;
  ASSERT_EQ(pic.size(), QSize(720, 542)) << path;
  const int anchorX[4] = {88, 280, 440, 624}, anchorY[4] = {95, 124, 335, 364};
  for (int c = 0; c < 16; ++c) {
    const int x0 = (c % 4) * 180, y0 = (c / 4) * 120;
    const h264gen::Rgb rgb = h264gen::ChannelColour(c + 1);
    EXPECT_LE(Distance(pic.pixel(x0 + 150, y0 + 60), rgb.r, rgb.g, rgb.b), 16) << path << " cell " << c + 1;
    EXPECT_GT(CaptionPixels(pic, anchorX[c % 4], anchorY[c / 4]), 10) << path << " caption " << c + 1;
  }
  EXPECT_EQ(pic.pixel(5, 530) & 0xFFFFFF, 0x808080u) << path;
}

TEST(Reelview, PlaysBothRecordingsOfTheFolderInOrderAndSnapshots) {
  e2e::TempDir rec, run;
  const std::vector<std::string> files = Record(16, "0xFFFF", 6, 2, rec);
  ASSERT_EQ(files.size(), 2u);
  const std::vector<FilePacket> packets = VideoPackets(files);
  ASSERT_FALSE(packets.empty());
  const int span = static_cast<int>(packets.back().seconds - packets.front().seconds);
  ReelviewRun r;
  r.args = {files[0]};
  r.cwd = run.path;
  r.script = "3000 cmd 0\n3000 cmd 0\n" + std::to_string((span + 15) * 1000) + " quit\n";
  const ReelviewResult res = RunReelview(r, run.path + "/log");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(Lines(res.log, "open"), std::vector<std::string>{"open " + files[0]});
  EXPECT_EQ(Lines(res.log, "next"), std::vector<std::string>{"next " + files[1]});
  EXPECT_EQ(Lines(res.log, "header"), std::vector<std::string>{"header 16 16 16"});
  ExpectEveryPacketInOrder(packets, VideoLines(res.log), 16);

  const std::vector<std::string> pngs = Pngs(run.path);
  ASSERT_EQ(pngs.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string name = std::filesystem::path(pngs[i]).filename().string();
    ASSERT_EQ(name.size(), std::string("20261214-1000001.png").size()) << name;
    EXPECT_EQ(name[8], '-');
    EXPECT_EQ(name[15], '1' + i) << name;
    ExpectSixteenCells(pngs[i]);
  }
}

TEST(Reelview, EightChannelsUseNineCellsAndMissingChannelsStayEmpty) {
  e2e::TempDir rec8, rec16, run8, run16;
  std::vector<std::string> eight, four;
  std::thread other([&] { four = Record(16, "0xF", 2, 1, rec16); });
  eight = Record(8, "0xFF", 2, 1, rec8);
  other.join();
  ASSERT_EQ(eight.size(), 1u);
  ASSERT_EQ(four.size(), 1u);

  ReelviewRun r;
  r.script = "4500 cmd 0\n5000 quit\n";
  r.args = {eight[0]};
  r.cwd = run8.path;
  ReelviewResult res = RunReelview(r, run8.path + "/log");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(Lines(res.log, "header"), std::vector<std::string>{"header 8 8 9"});
  std::vector<std::string> pngs = Pngs(run8.path);
  ASSERT_EQ(pngs.size(), 1u);
  QImage pic(QString::fromStdString(pngs[0]));
  for (int c = 0; c < 8; ++c) {
    const h264gen::Rgb rgb = h264gen::ChannelColour(c + 1);
    EXPECT_LE(Distance(pic.pixel((c % 3) * 240 + 200, (c / 3) * 160 + 80), rgb.r, rgb.g, rgb.b), 16) << c + 1;
  }
  EXPECT_EQ(pic.pixel(600, 400) & 0xFFFFFF, 0x0000C0u);  // slot 8: no tile, the snapshot's fill

  r.args = {four[0]};
  r.cwd = run16.path;
  res = RunReelview(r, run16.path + "/log");
  ASSERT_EQ(res.status, 0);
  pngs = Pngs(run16.path);
  ASSERT_EQ(pngs.size(), 1u);
  pic = QImage(QString::fromStdString(pngs[0]));
  for (int c = 0; c < 16; ++c) {
    const QRgb p = pic.pixel((c % 4) * 180 + 150, (c / 4) * 120 + 60);
    if (c < 4) {
      const h264gen::Rgb rgb = h264gen::ChannelColour(c + 1);
      EXPECT_LE(Distance(p, rgb.r, rgb.g, rgb.b), 16) << c + 1;
    } else {
      EXPECT_EQ(p & 0xFFFFFF, 0x0000C0u) << c + 1;
    }
  }
}

std::string Strip(int i) { return std::to_string(498 + 32 * i) + " 520"; }

TEST(Reelview, StripButtonsDriveTheStream) {
  e2e::TempDir rec, run;
  const std::vector<std::string> files = Record(4, "0xF", 4, 2, rec);
  ASSERT_EQ(files.size(), 2u);

  // Pause, play, play again, then fast forward seven times.
  ReelviewRun r;
  r.args = {files[0]};
  r.cwd = run.path;
  r.script = "1500 click " + Strip(3) + "\n2000 click " + Strip(4) + "\n2400 click " + Strip(4) + "\n";
  for (int i = 0; i < 7; ++i) r.script += std::to_string(2800 + 300 * i) + " click " + Strip(6) + "\n";
  r.script += "7000 quit\n";
  ReelviewResult res = RunReelview(r, run.path + "/ff");
  ASSERT_EQ(res.status, 0);
  const std::vector<std::string> cmds = {"cmd 1 1 1", "cmd 3 1 1", "cmd 1 1 1", "cmd 5 2 1",
                                         "cmd 5 4 1", "cmd 5 8 1", "cmd 5 16 1", "cmd 5 32 1",
                                         "cmd 5 64 1", "cmd 5 2 1"};
  EXPECT_EQ(Lines(res.log, "cmd"), cmds);
  // Once fast forward runs (from the second press on, when nothing of the
  // normal play is on its way any more): key frames only, each channel's
  // seconds rising. Recordings made back to back repeat the packets where
  // they meet, so equal times are allowed.
  auto first = std::find(res.log.begin(), res.log.end(), "cmd 5 4 1");
  ASSERT_NE(first, res.log.end());
  std::map<int, VideoLine> last;
  int fast = 0;
  for (const VideoLine& v : VideoLines(std::vector<std::string>(first, res.log.end()))) {
    EXPECT_TRUE(v.key) << v.channel << " " << v.seconds;
    EXPECT_GE(v.seconds, last[v.channel].seconds) << v.channel;
    EXPECT_GE(v.stamp, last[v.channel].stamp) << v.channel;
    last[v.channel] = v;
    ++fast;
  }
  EXPECT_GT(fast, 0);

  // Fast backward from the second recording falls into the end of the first.
  r.args = {files[1]};
  r.script = "1500 click " + Strip(1) + "\n6000 quit\n";
  res = RunReelview(r, run.path + "/fb");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(Lines(res.log, "cmd"), (std::vector<std::string>{"cmd 1 1 1", "cmd 5 2 0"}));
  EXPECT_EQ(Lines(res.log, "next"), std::vector<std::string>{"next " + files[0]});
  const std::vector<FilePacket> firstFile = VideoPackets({files[0]});
  auto next = std::find(res.log.begin(), res.log.end(), "next " + files[0]);
  int earlier = 0;
  for (const VideoLine& v : VideoLines(std::vector<std::string>(next, res.log.end())))
    earlier += v.seconds <= firstFile.back().seconds;
  EXPECT_GT(earlier, 0);

  // Step forward after pause: each press brings one frame per channel, nothing comes between.
  r.args = {files[0]};
  r.script = "1500 click " + Strip(3) + "\n3000 click " + Strip(5) + "\n4500 click " + Strip(5) +
             "\n6000 click " + Strip(5) + "\n7500 quit\n";
  res = RunReelview(r, run.path + "/step");
  ASSERT_EQ(res.status, 0);
  std::vector<int> perStep;
  for (const std::string& l : res.log) {
    if (l == "cmd 2 1 1") perStep.push_back(0);
    else if (!perStep.empty() && l.rfind("video ", 0) == 0) ++perStep.back();
  }
  ASSERT_EQ(perStep.size(), 3u);
  for (int n : perStep) {
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 4);
  }
}

TEST(Reelview, MissingFilesOddNamesResizeAndSnapshotFolders) {
  e2e::TempDir rec, run, alone, chosen;
  const std::vector<std::string> files = Record(16, "0xFFFF", 2, 2, rec);
  ASSERT_EQ(files.size(), 2u);

  ReelviewRun r;
  r.cwd = run.path;
  r.args = {rec.path + "/20260101-000000.rvw"};
  r.script = "1000 quit\n";
  ReelviewResult res = RunReelview(r, run.path + "/missing");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(Lines(res.log, "msg"), std::vector<std::string>{"msg Error!|Can't open file!"});

  // A name off the pattern plays alone, even beside other recordings.
  std::filesystem::copy_file(files[0], alone.path + "/my clip.rvw");
  std::filesystem::copy_file(files[1], alone.path + "/20300101-000000.rvw");
  r.args = {alone.path + "/my", "clip.rvw"};  // the arguments are joined by one blank
  r.script = "8000 quit\n";
  res = RunReelview(r, run.path + "/alone");
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(Lines(res.log, "open"), std::vector<std::string>{"open " + alone.path + "/my clip.rvw"});
  EXPECT_TRUE(Lines(res.log, "next").empty());
  EXPECT_FALSE(VideoLines(res.log).empty());

  // A resized window: the snapshot is still the 720 x 542 picture.
  r.args = {files[0]};
  r.script = "1000 resize 1440 1084\n5000 cmd 0\n5500 quit\n";
  res = RunReelview(r, run.path + "/resize");
  ASSERT_EQ(res.status, 0);
  const std::vector<std::string> pngs = Pngs(run.path);
  ASSERT_EQ(pngs.size(), 1u);
  ExpectSixteenCells(pngs[0]);

  // A current folder that takes no files: cancel saves nothing, a chosen folder takes it.
  const std::string gone = run.path + "/gone";
  std::filesystem::create_directory(gone);
  r.cwd = gone;
  r.removeCwd = true;
  r.args = {};
  r.script = "500 answer cancel\n1000 cmd 0\n1500 answer " + chosen.path + "\n2000 cmd 0\n2500 quit\n";
  res = RunReelview(r, run.path + "/folder");
  ASSERT_EQ(res.status, 0);
  const std::vector<std::string> shots = Lines(res.log, "snapshot");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].substr(9, chosen.path.size()), chosen.path);
  EXPECT_EQ(Pngs(chosen.path).size(), 1u);
}

// Snapshots into a full and into a read-only folder, each a private tmpfs
// mount: the user is told the picture was not saved, where it should have
// gone and why, the log says the same, and no picture is left there.
TEST(Reelview, SnapshotThatCannotBeSavedSaysWhereAndWhy) {
  e2e::TempDir run, shots;
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs tmpfs \"$0\"' " + shots.path + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no private mounts here";
  // The folder is mounted and made current, reelview runs, then the folder's
  // names are listed to a file outside it.
  const std::string mountAndRun =
      "opts=$1 dir=$2 list=$3; shift 3; mount -t tmpfs -o \"$opts\" tmpfs \"$dir\" && cd \"$dir\" || exit 99; "
      "dd if=/dev/zero of=fill bs=4k count=1024 2>/dev/null; \"$@\"; s=$?; ls -A > \"$list\"; exit $s";
  struct Case {
    const char* name;
    const char* options;
    std::string script, messageStart, messageEnd;
    std::vector<std::string> left;
    std::string savedIn;  // where the next snapshot went, after the choice offered again
  };
  const std::string chosen = run.path + "/chosen";
  std::filesystem::create_directory(chosen);
  const Case cases[] = {
      // The folder test's empty file still fits; the picture does not. The
      // next snapshot offers the folder choice and saves into the folder chosen.
      {"full", "size=64k", "1000 cmd 0\n1200 answer " + chosen + "\n1500 cmd 0\n2000 quit\n",
       "msg Error!|The snapshot was not saved: " + shots.path + "/", ".png could not be written (No space left on device).",
       {"fill"}, chosen},
      // The current folder fails the test, and so does the same folder chosen.
      {"read-only", "ro", "500 answer " + shots.path + "\n1000 cmd 0\n1500 quit\n",
       "msg Error!|The snapshot was not saved: " + shots.path + " could not be written (Read-only file system).", "",
       {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReelviewRun r;
    r.cwd = run.path;
    r.script = c.script;
    r.wrapper = {"unshare", "-m", "sh", "-c", mountAndRun, "sh", c.options, shots.path, run.path + "/list"};
    const ReelviewResult res = RunReelview(r, run.path + "/log-" + c.name);
    ASSERT_EQ(res.status, 0);
    const std::vector<std::string> msgs = Lines(res.log, "msg");
    ASSERT_EQ(msgs.size(), 1u) << (msgs.empty() ? "" : msgs.back());
    const std::string& m = msgs[0];
    EXPECT_EQ(m.substr(0, c.messageStart.size()), c.messageStart) << m;
    EXPECT_GE(m.size(), c.messageStart.size() + c.messageEnd.size()) << m;
    EXPECT_EQ(m.substr(m.size() - c.messageEnd.size()), c.messageEnd) << m;
    const std::vector<std::string> saved = Lines(res.log, "snapshot");
    if (c.savedIn.empty()) {
      EXPECT_TRUE(saved.empty());
    } else {
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(saved[0].substr(9, c.savedIn.size() + 1), c.savedIn + "/");
      EXPECT_EQ(Pngs(c.savedIn).size(), 1u);
    }
    EXPECT_EQ(ReadLines(run.path + "/list"), c.left);
  }
}

// The pipeline in this process: released while its delivery threads paint
// and ask the file streamer for more, again and again.
TEST(ReelviewPipeline, ReleaseWhileDelivering) {
  e2e::TempDir rec;
  const std::vector<std::string> files = Record(16, "0xFFFF", 2, 2, rec);
  ASSERT_EQ(files.size(), 2u);
  PanelFixture f;
  CTavUIFilePlayer* p = f.panel.get();
  for (int round = 0; round < 3; ++round) {
    p->OpenCommandLineFile(files[round % 2]);
    ASSERT_NE(p->Streamer(), nullptr);
    ASSERT_TRUE(orva::testing::WaitFor(
        [&] {
          CChannelManager* v = p->ChannelView();
          return v && v->VideoTile(round)->FrameTime() != 0;
        },
        std::chrono::seconds(20)));
    CTavUIFilePlayer::DispatchPanelCommand(p, kCmdFastForward);
    p->ReleasePlaybackPipeline();
    EXPECT_EQ(p->Streamer(), nullptr);
    EXPECT_EQ(p->ChannelView(), nullptr);
  }
  // The first recording plays into the second: the play list moves on. A
  // round above may have reached its end before it was released, so only
  // what this opening logs counts.
  const size_t before = f.LogLines("next").size();
  p->OpenCommandLineFile(files[0]);
  EXPECT_EQ(p->PlayList().current, 0);
  ASSERT_TRUE(orva::testing::WaitFor([&] { return f.LogLines("next").size() > before; }, std::chrono::seconds(30)));
  const std::vector<std::string> next = f.LogLines("next");
  EXPECT_EQ(std::vector<std::string>(next.begin() + static_cast<std::ptrdiff_t>(before), next.end()),
            std::vector<std::string>{"next " + files[1]});
  EXPECT_EQ(p->PlayList().current, 1);
}

TEST(Reelview, AWindowThatCannotBeMadeEndsWithAnError) {
  e2e::TempDir run;
  ReelviewRun r;
  r.cwd = run.path;
  r.display = ":65000";  // no such X server
  r.timeoutMs = 20000;
  EXPECT_EQ(RunReelview(r, run.path + "/log").status, 1);
}

// The OpenGL path under a private Xvfb, clicked through X input events.
TEST(Reelview, XvfbWindowTakesXClicks) {
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
#ifndef ORVA_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#endif
  XvfbServer x;
  std::string why;
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.Start(&why)) << why;
  e2e::TempDir rec, run;
  const std::vector<std::string> files = Record(16, "0xFFFF", 6, 2, rec);
  ASSERT_EQ(files.size(), 2u);
  const std::vector<FilePacket> packets = VideoPackets(files);

  ReelviewRun r;
  r.args = {files[0]};
  r.cwd = run.path;
  r.display = x.Display();
  const std::string logPath = run.path + "/log";
  const pid_t pid = StartReelview(r, logPath);
  auto xdotool = [&](const std::string& args) { return Xdotool(x.Display(), args); };
  std::string window;
  ASSERT_TRUE(orva::testing::WaitFor([&] { return !(window = xdotool("search --name Reelviewer")).empty(); },
                               std::chrono::seconds(20)));
  window = window.substr(0, window.find('\n'));
  // Every channel painted before the snapshots are taken.
  ASSERT_TRUE(orva::testing::WaitFor(
      [&] {
        std::set<int> painted;
        for (const VideoLine& v : VideoLines(ReadLines(logPath)))
          if (v.shown) painted.insert(v.channel);
        return painted.size() == 16;
      },
      std::chrono::seconds(30)));
  for (int i = 0; i < 2; ++i) {
    xdotool("mousemove --window " + window + " " + Strip(0) + " click 1");
    ASSERT_TRUE(orva::testing::WaitFor([&] { return Pngs(run.path).size() == static_cast<size_t>(i + 1); },
                                 std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // two clicks, not a double click
  }
  // Until the last packet of the second recording has been shown, then closed as users close it.
  const FilePacket lastPacket = packets.back();
  EXPECT_TRUE(orva::testing::WaitFor(
      [&] {
        for (const VideoLine& v : VideoLines(ReadLines(logPath)))
          if (v.seconds == lastPacket.seconds && v.stamp == lastPacket.stamp && v.channel == lastPacket.channel)
            return true;
        return false;
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(CloseWindow(x.Display(), std::stoul(window)));
  ASSERT_EQ(WaitChild(pid, 20000), 0);
  const std::vector<std::string> log = ReadLines(logPath);
  EXPECT_EQ(Lines(log, "header"), std::vector<std::string>{"header 16 16 16"});
  ExpectEveryPacketInOrder(packets, VideoLines(log), 16);
  const std::vector<std::string> pngs = Pngs(run.path);
  ASSERT_EQ(pngs.size(), 2u);
  for (const std::string& p : pngs) ExpectSixteenCells(p);
}

// A recording that cannot be opened, as a user meets it: the error box on the
// screen over the player; closing the box answers it and the player goes on
// and ends on its close box. A FIFO (which nothing writes) and a directory
// named like a recording are refused at once, as a missing file is.
TEST(Reelview, ErrorBoxShowsAndClosingItLeavesThePlayerRunning) {
  if (!FindInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
#ifndef ORVA_HAVE_X11
  GTEST_SKIP() << "built without Xlib";
#endif
  XvfbServer x;
  std::string why;
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.Start(&why)) << why;
  e2e::TempDir run;
  const std::string fifo = run.path + "/fifo/20261215-100000.rvw", dir = run.path + "/dir/x.rvw";
  std::filesystem::create_directories(run.path + "/fifo");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
  } cases[] = {{"missing", run.path + "/20260101-000000.rvw"}, {"FIFO", fifo}, {"directory", dir}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReelviewRun r;
    r.args = {c.path};
    r.cwd = run.path;
    r.display = x.Display();
    const std::string logPath = run.path + "/log" + std::to_string(n++);
    const pid_t pid = StartReelview(r, logPath);
    const std::string& d = x.Display();
    const auto find = [&](const std::string& name) {
      const std::string ids = Xdotool(d, "search --onlyvisible --name '" + name + "'");
      return ids.substr(0, ids.find('\n'));
    };
    std::string box, window;
    ASSERT_TRUE(orva::testing::WaitFor([&] { return !(box = find("^Error!$")).empty(); },
                                       std::chrono::seconds(60)))
        << "no error box";
    ASSERT_TRUE(orva::testing::WaitFor([&] { return !(window = find("Reelviewer")).empty(); },
                                       std::chrono::seconds(20)));
    ASSERT_TRUE(CloseWindow(d, std::stoul(box)));
    EXPECT_TRUE(orva::testing::WaitFor([&] { return find("^Error!$").empty(); },
                                       std::chrono::seconds(10)))
        << "the box stayed after its close";
    // The player is still there and ends as users close it.
    EXPECT_FALSE(find("Reelviewer").empty());
    ASSERT_TRUE(CloseWindow(d, std::stoul(window)));
    EXPECT_EQ(WaitChild(pid, 20000), 0);
    const std::vector<std::string> log = ReadLines(logPath);
    EXPECT_EQ(Lines(log, "msg"), std::vector<std::string>{"msg Error!|Can't open file!"});
    EXPECT_TRUE(Lines(log, "header").empty());
  }
}

}  // namespace
