// Reelview stepping through recordings picture by picture, and following a
// recording while it is being written: the real program driven by its script
// hook, judged by the pictures its log says it showed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/protocol/packet.h"
#include "player/panel/file_player.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"

using namespace orva;
using namespace orva::player::test;

namespace {

constexpr uint32_t kStart = 1765000000;  // a DVR second

// A shown picture: (seconds, stamp).
using Picture = std::pair<uint32_t, uint32_t>;

// Per channel, the pictures of the files in file order.
std::map<int, std::vector<Picture>> PicturesByChannel(const std::vector<std::string>& files) {
  std::map<int, std::vector<Picture>> out;
  for (const FilePacket& p : VideoPackets(files)) out[p.channel].push_back({p.seconds, p.stamp});
  return out;
}

int IndexOf(const std::vector<Picture>& pics, const Picture& p) {
  for (size_t i = 0; i < pics.size(); ++i)
    if (pics[i] == p) return static_cast<int>(i);
  return -1;
}

std::string Describe(const std::vector<Picture>& pics, int index) {
  if (index < 0 || index >= static_cast<int>(pics.size())) return "picture " + std::to_string(index);
  return "picture " + std::to_string(index) + " (" + std::to_string(pics[index].first - kStart) + " s, " +
         std::to_string(pics[index].second % 1000) + " ms)";
}

struct Recorded {
  e2e::TempDir dir;
  std::vector<std::string> files;
};

// A finished recording of `seconds` seconds of `channels` channels.
void WriteFinished(Recorded* r, int channels, int seconds, int fps = 25) {
  RecordingWriter w(r->dir.path, channels, 300, fps);
  w.WriteAll(kStart, seconds);
  r->files = w.Files();
}

TEST(ReelviewStepping, StepBackAtTheStartShowsTheFirstPicture) {
  Recorded rec;
  WriteFinished(&rec, 4, 10);
  ASSERT_EQ(rec.files.size(), 1u);
  const auto pictures = PicturesByChannel(rec.files);
  ASSERT_EQ(pictures.size(), 4u);
  const struct {
    const char* what;
    const char* script;
    size_t steps;
  } cases[] = {
      {"at once", "0 cmd 2\n2500 quit\n", 1},
      {"300 ms after the first paint", "300 cmd 2\n2500 quit\n", 1},
      {"again and again at the first picture", "0 cmd 2\n1000 cmd 2\n2000 cmd 2\n3500 quit\n", 3},
  };
  e2e::TempDir run;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReelviewRun r;
    r.args = {rec.files[0]};
    r.cwd = run.path;
    r.script = c.script;
    const ReelviewResult res = RunReelview(r, run.path + "/log" + std::to_string(n++));
    ASSERT_EQ(res.status, 0);
    size_t steps = 0;
    for (const std::string& l : res.log) steps += l == "cmd 2 1 0";
    EXPECT_EQ(steps, c.steps);
    std::map<int, int> shown;
    for (const VideoLine& v : VideoLines(res.log)) {
      if (!v.shown) continue;
      ++shown[v.channel];
      const std::vector<Picture>& pics = pictures.at(v.channel);
      EXPECT_EQ(IndexOf(pics, {v.seconds, v.stamp}), 0)
          << "channel " << v.channel << " showed " << Describe(pics, IndexOf(pics, {v.seconds, v.stamp}));
    }
    for (int ch = 0; ch < 4; ++ch) EXPECT_GE(shown[ch], 1) << "channel " << ch;
  }
}

// Paused while playing, then steps both ways: each shows, on every channel,
// the picture next to the one shown before in the pressed direction (the
// first picture stays), also across seconds, where decoding starts at the
// key frame of the second before. Five pictures a second: the steps cross
// seconds wherever the pause falls.
TEST(ReelviewStepping, StepsFromAPausedPictureGoOnePictureThePressedWay) {
  Recorded rec;
  WriteFinished(&rec, 4, 10, 5);
  ASSERT_EQ(rec.files.size(), 1u);
  const auto pictures = PicturesByChannel(rec.files);
  const int presses[] = {2, 5, 2, 5, 2, 2, 2, 2, 2, 5, 5, 5, 5, 5, 5, 5};
  ReelviewRun r;
  e2e::TempDir run;
  r.args = {rec.files[0]};
  r.cwd = run.path;
  r.script = PauseThenPressScript(1800, presses);
  const ReelviewResult res = RunReelview(r, run.path + "/log");
  ASSERT_EQ(res.status, 0);

  // The commands in order: play, pause, the presses.
  std::vector<std::string> commands;
  for (const std::string& l : res.log)
    if (l.rfind("cmd ", 0) == 0) commands.push_back(l);
  ASSERT_EQ(commands.size(), 2 + std::size(presses));
  ASSERT_EQ(commands[1], "cmd 3 1 1");
  for (size_t i = 0; i < std::size(presses); ++i)
    ASSERT_EQ(commands[2 + i], presses[i] == 5 ? "cmd 2 1 1" : "cmd 2 1 0") << "press " << i;
  // Per channel, the pictures shown. A channel shows its pictures in order,
  // but a loaded machine may log one after the next command's line: the
  // presses' pictures are the last ones, one each, and the picture before
  // them is where the pause stopped.
  std::map<int, std::vector<Picture>> shown;
  for (const VideoLine& v : VideoLines(res.log))
    if (v.shown) shown[v.channel].push_back({v.seconds, v.stamp});
  int crossed = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const std::vector<Picture>& pics = pictures.at(ch);
    const std::vector<Picture>& got = shown[ch];
    ASSERT_GT(got.size(), std::size(presses)) << "channel " << ch;
    const size_t first = got.size() - std::size(presses);
    int current = IndexOf(pics, got[first - 1]);
    ASSERT_GE(current, 0) << "channel " << ch;
    for (size_t i = 0; i < std::size(presses); ++i) {
      const int dir = presses[i] == 5 ? 1 : -1;
      const int index = IndexOf(pics, got[first + i]);
      // One picture too many or too few anywhere puts every later one off.
      ASSERT_EQ(index, std::max(current + dir, 0)) << "press " << i << " channel " << ch << ": from "
                                                   << Describe(pics, current) << " to " << Describe(pics, index);
      if (pics[index].first != pics[current].first) ++crossed;
      current = index;
    }
  }
  EXPECT_GE(crossed, 4);
}

// A recording being written: fast forward to its written end, then play.
// Every channel goes on at its frame rate, and the player moves on to the
// next file when the recording rolls over.
TEST(ReelviewGrowing, PlayAfterFastForwardFollowsTheRecordingIntoTheNextFile) {
  e2e::TempDir rec, run;
  RecordingWriter writer(rec.path, 4, 6);
  writer.Start();
  ASSERT_TRUE(orva::testing::WaitFor([&] { return writer.Written() >= 2 * 25; },
                                     std::chrono::seconds(10)));
  const std::string first = writer.Files().at(0);
  ReelviewRun r;
  r.args = {first};
  r.cwd = run.path;
  r.script = "300 cmd 6\n500 cmd 6\n700 cmd 6\n2500 cmd 4\n12000 quit\n";
  const std::string logPath = run.path + "/log";
  const pid_t pid = StartReelview(r, logPath);

  // From the Play command on, when has every channel shown a new picture?
  using Clock = std::chrono::steady_clock;
  auto playAt = [](const std::vector<std::string>& log) {
    const auto fast = std::find(log.begin(), log.end(), "cmd 5 8 1");
    return fast == log.end() ? log.end() : std::find(fast, log.end(), "cmd 1 1 1");
  };
  ASSERT_TRUE(orva::testing::WaitFor([&] {
    const auto log = ReadLines(logPath);
    return playAt(log) != log.end();
  }, std::chrono::seconds(20)));
  const Clock::time_point pressed = Clock::now();
  const bool moving = orva::testing::WaitFor([&] {
    const auto log = ReadLines(logPath);
    std::set<int> channels;
    for (const VideoLine& v : VideoLines(std::vector<std::string>(playAt(log), log.end())))
      if (v.shown) channels.insert(v.channel);
    return channels.size() == 4;
  }, std::chrono::seconds(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  std::printf("every channel moving %.2f s after Play\n", seconds);
  EXPECT_TRUE(moving);
  EXPECT_LE(seconds, 3.0);

  ASSERT_EQ(WaitChild(pid, 30000), 0);
  writer.Stop();
  const std::vector<std::string> files = writer.Files();
  ASSERT_GE(files.size(), 2u);
  const std::vector<std::string> log = ReadLines(logPath);
  EXPECT_NE(std::find(log.begin(), log.end(), "next " + files[1]), log.end());

  // After Play each channel shows every picture of the stream from where it
  // starts, in order, into the second file.
  const auto pictures = PicturesByChannel(files);
  const auto firstFile = PicturesByChannel({files[0]});
  for (int ch = 0; ch < 4; ++ch) {
    const std::vector<Picture>& pics = pictures.at(ch);
    std::vector<int> shown;
    for (const VideoLine& v : VideoLines(std::vector<std::string>(playAt(log), log.end())))
      if (v.shown && v.channel == ch) shown.push_back(IndexOf(pics, {v.seconds, v.stamp}));
    ASSERT_GE(shown.size(), 5u * 25) << "channel " << ch;
    int gaps = 0;
    for (size_t i = 1; i < shown.size(); ++i) gaps += shown[i] != shown[i - 1] + 1;
    EXPECT_EQ(gaps, 0) << "channel " << ch;
    EXPECT_GT(shown.back(), static_cast<int>(firstFile.at(ch).size()) - 1) << "channel " << ch;
  }
}

}  // namespace

// Play after Pause goes on from the picture on screen: whatever was read
// ahead of it (fast play's seconds, the queue of normal play) is dropped, so
// the first picture after Play follows the last one before it, forward and
// after fast backward alike.
TEST(ReelviewStepping, PlayAfterPauseGoesOnFromThePictureShown) {
  Recorded rec;
  WriteFinished(&rec, 4, 150, 10);
  ASSERT_EQ(rec.files.size(), 1u);
  const struct {
    const char* what;
    std::vector<int> presses;  // before the pause, 200 ms apart
  } cases[] = {
      {"x1", {}},
      {"x8", {6, 6, 6}},
      {"x32", {6, 6, 6, 6, 6}},
      {"backward x8 from 60 s in", {}},
  };
  e2e::TempDir run;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool backward = std::string(c.what).rfind("backward", 0) == 0;
    // Backward: 6 s at x32 first (about a minute in), then x8 backward.
    std::string script;
    int at = 0;
    std::vector<int> presses = c.presses;
    if (backward) {
      for (int i = 0; i < 5; ++i, at += 200) script += std::to_string(at) + " cmd 6\n";
      at += 2000;
      presses = {1, 1, 1};
    }
    for (int p : presses) {
      script += std::to_string(at) + " cmd " + std::to_string(p) + "\n";
      at += 200;
    }
    script += std::to_string(at + 4000) + " cmd 3\n" + std::to_string(at + 7000) + " cmd 4\n" +
              std::to_string(at + 10000) + " quit\n";
    ReelviewRun r;
    r.args = {rec.files[0]};
    r.cwd = run.path;
    r.script = script;
    const auto res = RunReelview(r, run.path + "/log" + std::to_string(n++));
    ASSERT_EQ(res.status, 0);
    // The pictures of channel 1 shown before and after the Play command
    // (logged "cmd 1 1 1" after the pause's "cmd 3 1 1").
    bool paused = false, played = false;
    uint32_t before = 0, after = 0;
    for (const std::string& line : res.log) {
      if (line == "cmd 3 1 1") paused = true;
      if (paused && line == "cmd 1 1 1") played = true;
      const auto v = VideoLines({line});
      if (v.empty() || !v[0].shown || v[0].channel != 0) continue;
      if (!played) before = v[0].seconds;
      else if (!after) after = v[0].seconds;
    }
    ASSERT_TRUE(played);
    ASSERT_NE(before, 0u);
    ASSERT_NE(after, 0u) << "no picture after Play";
    EXPECT_GE(after, before) << after - kStart << " s after " << before - kStart << " s";
    EXPECT_LE(after, before + 2) << after - kStart << " s after " << before - kStart << " s";
  }
}

// The script hook runs every line, in order, however close their times:
// twenty Step presses 150 ms apart are twenty steps.
TEST(ReelviewStepping, EveryStepLineOfTheScriptIsTaken) {
  Recorded rec;
  WriteFinished(&rec, 4, 30, 10);
  std::string script = "500 cmd 3\n";
  for (int i = 0; i < 20; ++i) script += std::to_string(2000 + 150 * i) + " cmd 5\n";
  script += "7000 quit\n";
  e2e::TempDir run;
  ReelviewRun r;
  r.args = {rec.files[0]};
  r.cwd = run.path;
  r.script = script;
  const auto res = RunReelview(r, run.path + "/log");
  ASSERT_EQ(res.status, 0);
  int steps = 0;
  for (const std::string& line : res.log) steps += line == "cmd 2 1 1";
  EXPECT_EQ(steps, 20);
}

// Step Backward from the first pictures of a recording into the one before
// it, three hours earlier: the status line names the recording whose
// pictures are shown, not the later one that the reading went on into.
TEST(ReelviewStepping, StepBackIntoThePreviousRecordingNamesItOnTheStatusLine) {
  e2e::TempDir dir;
  RecordingWriter w(dir.path, 1, 300, 5);
  w.WriteAll(kStart, 6);
  w.WriteAll(kStart + 3 * 3600, 6);
  const std::vector<std::string> files = w.Files();
  ASSERT_EQ(files.size(), 2u);
  ReelviewRun r;
  r.args = {files[1]};
  r.cwd = dir.path;
  const int step = orva::player::kCmdStepBackward;
  const int back[] = {step, step, step, step};
  r.script = PauseThenPressScript(0, back);
  const ReelviewResult res = RunReelview(r, dir.path + "/log");
  ASSERT_EQ(res.status, 0);
  uint32_t last = 0;
  for (const VideoLine& v : VideoLines(res.log))
    if (v.shown) last = v.seconds;
  ASSERT_LT(last, kStart + 6) << "the steps did not reach the earlier recording";
  // What the status line says last: the recording opened, the next one
  // read, or what it was changed to.
  std::string status;
  for (const std::string& l : res.log)
    for (const char* head : {"open ", "next ", "status "})
      if (l.rfind(head, 0) == 0) status = l.substr(std::string(head).size());
  EXPECT_EQ(status, files[0]);
}
