// Reelview over a folder of short recordings, rolled over or closed one by
// one as event recording leaves them: fast play keeps content time at the
// asked pace in both directions across the files and shows pictures, and
// steps cross from one file into the next and back.
// The real program driven by its script hook, judged by the pictures its log
// says it showed and when it logged them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <QImage>

#include "core/protocol/packet.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"
#include "tests/standins/h264gen/h264gen.h"
#include "player/panel/file_player.h"

using namespace orva;
using namespace orva::player;
using namespace orva::player::test;

namespace {

constexpr uint32_t kStart = 1765500000;  // a DVR second

using Clock = std::chrono::steady_clock;

// Four channels in files of two seconds each: rolled over one into the next
// as a long recording is (each file ends with the seek point of the next
// one's first second), or closed one by one as event recordings are.
struct ShortFiles {
  e2e::TempDir dir;
  std::vector<std::string> files;
  ShortFiles(int count, int fps, bool events) {
    RecordingWriter w(dir.path, 4, 2, fps);
    if (events) w.WriteEvents(kStart, count, 2);
    else w.WriteAll(kStart, 2 * count);
    files = w.Files();
  }
};

// The newest second channel 0 showed, per the log so far (0: none yet).
struct Progress {
  uint32_t newest = 0;
  size_t changes = 0;
};

Progress Read(const std::string& log) {
  Progress p;
  for (const std::string& l : ReadLines(log)) {
    if (l.rfind("next ", 0) == 0) ++p.changes;
  }
  for (const VideoLine& v : VideoLines(ReadLines(log))) {
    if (!v.shown || v.channel != 0) continue;
    p.newest = v.seconds;  // the last one logged
  }
  return p;
}

// Content seconds per wall second over `span` once the speed is set.
double Pace(const std::string& log, const std::string& speedLine, std::chrono::seconds span, size_t* changes) {
  if (!orva::testing::WaitFor(
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto lines = ReadLines(log);
            return std::find(lines.begin(), lines.end(), speedLine) != lines.end();
          },
          std::chrono::seconds(60)))
    return -1;
  // Two seconds to leave the speed change behind.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Progress a = Read(log);
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const Progress b = Read(log);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  *changes = b.changes - a.changes;
  return (static_cast<double>(b.newest) - static_cast<double>(a.newest)) / wall;
}

// The tiles of a 4-cell snapshot, each against its channel's picture colour.
void ExpectFourPictures(const std::string& path) {
  QImage pic(QString::fromStdString(path));
  ASSERT_FALSE(pic.isNull()) << path;
  ASSERT_EQ(pic.size(), QSize(720, 542)) << path;
  for (int c = 0; c < 4; ++c) {
    const h264gen::Rgb rgb = h264gen::ChannelColour(c + 1);
    EXPECT_LE(Distance(pic.pixel((c % 2) * 360 + 300, (c / 2) * 240 + 120), rgb.r, rgb.g, rgb.b), 16)
        << path << " tile " << c + 1;
  }
}

std::string Presses(int button, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::to_string(300 + 100 * i) + " cmd " + std::to_string(button) + "\n";
  return s;
}

TEST(ReelviewPlaylist, FastPlayOverTwoSecondFilesKeepsThePaceAndShowsPictures) {
  const auto made = Clock::now();
  ShortFiles rolled(2000, 5, false), events(2000, 5, true);
  ASSERT_EQ(rolled.files.size(), 2000u);
  ASSERT_EQ(events.files.size(), 2000u);
  std::printf("4000 files made in %.1f s\n", std::chrono::duration<double>(Clock::now() - made).count());
  const struct {
    const char* what;
    const ShortFiles& rec;
    int file;
    int button, presses, speed;
  } cases[] = {
      {"rolled x8 forward", rolled, 100, kCmdFastForward, 3, 8},
      {"rolled x8 backward", rolled, 1900, kCmdFastBackward, 3, 8},
      {"events x8 forward", events, 100, kCmdFastForward, 3, 8},
      {"events x8 backward", events, 1900, kCmdFastBackward, 3, 8},
      {"events x16 backward", events, 1900, kCmdFastBackward, 4, 16},
      {"events x32 backward", events, 1900, kCmdFastBackward, 5, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int sign = c.button == kCmdFastForward ? 1 : -1;
    e2e::TempDir run;
    ReelviewRun r;
    r.args = {c.rec.files[c.file]};
    r.cwd = run.path;
    // A snapshot well inside the fast play.
    r.script = Presses(c.button, c.presses) + "6000 cmd 0\n";
    const std::string log = run.path + "/log";
    const pid_t pid = StartReelview(r, log);
    size_t changes = 0;
    const std::string speedLine = "cmd 5 " + std::to_string(c.speed) + (sign > 0 ? " 1" : " 0");
    const double pace = sign * Pace(log, speedLine, std::chrono::seconds(6), &changes);
    std::string snapshot;
    const bool saved = orva::testing::WaitFor(
        [&] {
          for (const std::string& l : ReadLines(log))
            if (l.rfind("snapshot ", 0) == 0) snapshot = run.path + "/" + l.substr(9);
          return !snapshot.empty() && QImage(QString::fromStdString(snapshot)).size() == QSize(720, 542);
        },
        std::chrono::seconds(20));
    kill(pid, SIGTERM);
    WaitChild(pid, 20000);
    std::printf("%s: %.2f content seconds a second, %zu file changes in 6 s\n", c.what, pace, changes);
    // The machine is shared: within a factor of two of the speed asked.
    EXPECT_GE(pace, c.speed / 2.0);
    EXPECT_LE(pace, c.speed * 2.0);
    ASSERT_TRUE(saved) << "no snapshot";
    ExpectFourPictures(snapshot);
  }
}

using Picture = std::pair<uint32_t, uint32_t>;  // seconds, stamp

// Paused while playing a file in the middle of the folder, then stepped back
// past its first picture into the files before and forward again: each press
// shows on every channel the picture next to the one shown before in the
// pressed direction, across the files' edges both ways.
TEST(ReelviewPlaylist, StepsCrossIntoThePreviousAndTheNextFile) {
  ShortFiles rec(4, 5, false);
  ASSERT_EQ(rec.files.size(), 4u);
  std::map<int, std::vector<Picture>> pictures;
  std::map<Picture, int> fileOf;
  for (const FilePacket& p : VideoPackets(rec.files)) {
    pictures[p.channel].push_back({p.seconds, p.stamp});
    fileOf[{p.seconds, p.stamp}] = p.file;
  }
  std::vector<int> presses(12, 2);
  presses.insert(presses.end(), 12, 5);
  ReelviewRun r;
  e2e::TempDir run;
  r.args = {rec.files[2]};
  r.cwd = run.path;
  r.script = PauseThenPressScript(1500, presses);
  const ReelviewResult res = RunReelview(r, run.path + "/log");
  ASSERT_EQ(res.status, 0);
  std::map<int, std::vector<Picture>> shown;
  for (const VideoLine& v : VideoLines(res.log))
    if (v.shown) shown[v.channel].push_back({v.seconds, v.stamp});
  int back = 0, forward = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const std::vector<Picture>& pics = pictures.at(ch);
    const std::vector<Picture>& got = shown[ch];
    ASSERT_GE(got.size(), presses.size()) << "channel " << ch;
    const size_t first = got.size() - presses.size();
    auto index = [&](const Picture& p) {
      return static_cast<int>(std::find(pics.begin(), pics.end(), p) - pics.begin());
    };
    // A start slower than the pause (a busy machine) shows nothing before it:
    // the first press's picture is then where the steps are counted from.
    const size_t from = first == 0 ? 1 : 0;
    int current = index(got[first + from - 1]);
    ASSERT_LT(current, static_cast<int>(pics.size())) << "channel " << ch;
    for (size_t i = from; i < presses.size(); ++i) {
      const int dir = presses[i] == 5 ? 1 : -1;
      const int next = index(got[first + i]);
      ASSERT_EQ(next, std::max(current + dir, 0))
          << "press " << i << " channel " << ch << ": from " << current << " (file "
          << fileOf[pics[current]] << ") to " << next;
      if (fileOf[pics[next]] != fileOf[pics[current]]) ++(dir < 0 ? back : forward);
      current = next;
    }
  }
  EXPECT_GE(back, 4);
  EXPECT_GE(forward, 4);
}

}  // namespace
