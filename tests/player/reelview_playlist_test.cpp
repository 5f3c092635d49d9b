// Reelview over a folder of short recordings, as event recording leaves
// them: fast play keeps content time at the asked pace in both directions
// across the files, and steps cross from one file into the next and back.
// The real program driven by its script hook, judged by the pictures its log
// says it showed and when it logged them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/protocol/packet.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"

using namespace orva;
using namespace orva::player::test;

namespace {

constexpr uint32_t kStart = 1765500000;  // a DVR second

using Clock = std::chrono::steady_clock;

// Four channels in files of two seconds each.
struct ShortFiles {
  e2e::TempDir dir;
  std::vector<std::string> files;
  ShortFiles(int count, int fps) {
    RecordingWriter w(dir.path, 4, 2, fps);
    w.WriteAll(kStart, 2 * count);
    files = w.Files();
  }
};

// The newest second channel 0 showed, per the log so far (0: none yet).
struct Progress {
  uint32_t newest = 0, oldest = UINT32_MAX;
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

TEST(ReelviewPlaylist, FastPlayOverTwoSecondFilesKeepsThePaceBothWays) {
  const auto made = Clock::now();
  ShortFiles rec(2000, 5);
  ASSERT_EQ(rec.files.size(), 2000u);
  std::printf("2000 files made in %.1f s\n", std::chrono::duration<double>(Clock::now() - made).count());
  const struct {
    const char* what;
    int file;
    std::string presses, speedLine;
    int sign;
  } cases[] = {
      {"x8 forward", 100, "300 cmd 6\n400 cmd 6\n500 cmd 6\n", "cmd 5 8 1", 1},
      {"x8 backward", 1900, "300 cmd 1\n400 cmd 1\n500 cmd 1\n", "cmd 5 8 0", -1},
  };
  e2e::TempDir run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReelviewRun r;
    r.args = {rec.files[c.file]};
    r.cwd = run.path;
    r.script = c.presses;
    const std::string log = run.path + "/log-" + std::to_string(c.sign + 1);
    const pid_t pid = StartReelview(r, log);
    size_t changes = 0;
    const double pace = c.sign * Pace(log, c.speedLine, std::chrono::seconds(10), &changes);
    kill(pid, SIGTERM);
    WaitChild(pid, 20000);
    std::printf("%s: %.2f content seconds a second, %zu file changes in 10 s\n", c.what, pace, changes);
    // The machine is shared: broad slack around 8.
    EXPECT_GE(pace, 4.0);
    EXPECT_LE(pace, 16.0);
  }
}

using Picture = std::pair<uint32_t, uint32_t>;  // seconds, stamp

// Paused while playing a file in the middle of the folder, then stepped back
// past its first picture into the files before and forward again: each press
// shows on every channel the picture next to the one shown before in the
// pressed direction, across the files' edges both ways.
TEST(ReelviewPlaylist, StepsCrossIntoThePreviousAndTheNextFile) {
  ShortFiles rec(4, 5);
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
    ASSERT_GT(got.size(), presses.size()) << "channel " << ch;
    const size_t first = got.size() - presses.size();
    auto index = [&](const Picture& p) {
      return static_cast<int>(std::find(pics.begin(), pics.end(), p) - pics.begin());
    };
    int current = index(got[first - 1]);
    ASSERT_LT(current, static_cast<int>(pics.size())) << "channel " << ch;
    for (size_t i = 0; i < presses.size(); ++i) {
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
