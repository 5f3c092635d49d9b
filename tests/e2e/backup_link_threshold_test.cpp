// The backup's own link at its thresholds, through the link proxy in front of
// the simulator: a link that repeats one picture without end, a slow steady
// line, a drip and silence, each run by dvrprobe as a user runs it, its memory
// read from /proc while it runs; and dvrprobe --record of a damaged live
// stream, which takes the live guard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "tests/e2e/support/playview_fixture.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"
#include "tests/standins/linkproxy/link_proxy.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;
using orva::linkproxy::LinkProxy;
using orva::linkproxy::Mode;
using orva::linkproxy::Rule;

namespace {

// 2024-03-01 10:00:00 as DVR time.
constexpr uint32_t kStart = 1709287200;

dvrsim::SimConfig Config() {
  dvrsim::SimConfig c;
  c.password = "4321";
  c.channels = 4;
  c.fps = 5;
  return c;
}

// The resident memory of a process in kB, from /proc; 0 once it is gone.
uint64_t ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

struct Watched {
  int status = -1;
  std::string err;
  double seconds = 0;
  // Resident memory sampled every 100 ms: the first sample after `settle`
  // and the largest after it.
  uint64_t settledKb = 0, peakKb = 0;
};

// Runs build/bin/PROGRAM (dvrprobe with DVRPROBE_STALL_MS set) to its end,
// sampling its memory; its standard error (and output) go to errFile.
Watched RunWatched(const std::vector<std::string>& args, const std::string& stallMs, const std::string& errFile,
                   std::chrono::milliseconds settle, std::chrono::seconds limit,
                   const std::string& program = "dvrprobe") {
  Watched w;
  std::vector<std::string> all = {std::string(ORVA_BIN_DIR) + "/" + program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(fd, 2);
    dup2(program == "dvrprobe" ? null : fd, 1);
    setenv("DVRPROBE_STALL_MS", stallMs.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return w;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - began > limit * orva::testing::kWaitScale) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (now - began >= settle) {
      const uint64_t kb = ResidentKb(pid);
      if (w.settledKb == 0) w.settledKb = kb;
      w.peakKb = std::max(w.peakKb, kb);
    }
    std::this_thread::sleep_for(100ms);
  }
  w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  w.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  w.err = text.str();
  return w;
}

// The last line of standard error that is not progress: the reason.
std::string Reason(const std::string& err) {
  std::istringstream lines(err);
  std::string line, reason;
  while (std::getline(lines, line))
    if (line.rfind("progress ", 0) != 0 && line.rfind("received ", 0) != 0) reason = line;
  return reason;
}

// Every video second of the files, per channel.
std::map<int, std::set<uint32_t>> SecondsPerChannel(const std::vector<std::string>& files) {
  std::map<int, std::set<uint32_t>> out;
  for (const VideoFrame& v : ReadVideoFrames(files)) out[v.channel].insert(v.second);
  return out;
}

// What a second of the simulator's four channels weighs, in bytes.
uint64_t SecondBytes() {
  return uint64_t{dvrsim::SimBackupSize(Config(), 0xF, 0xF, kStart, kStart + 10)} * 1024 / 10;
}

// The memory a backup may hold whatever its link sends: what waits to be
// written (32 MB), a packet being cut (at most 16 MB), and the program's own
// (some 40 MB): 100 MB in all.
constexpr uint64_t kBackupMemoryKb = 100 * 1024;
// What a sanitizer's quarantine and shadow add to any of these bounds.
constexpr uint64_t kSanitizerKb = orva::testing::kSanitizerExtraMb * 1024;

struct LinkCase {
  const char* name;
  Rule rule;
  int status;
  const char* reason;  // the reason line; null for none
};

TEST(BackupLinkThresholds, EachEndsWithItsTrueReasonInBoundedMemory) {
  const uint64_t second = SecondBytes();
  ASSERT_GT(second, 10000u);
  // A line that brings a DVR second in 2.5 s: each second takes longer than
  // the stall time, bytes never stop.
  const int64_t slow = static_cast<int64_t>(second * 2 / 5);
  const LinkCase cases[] = {
      {"one picture repeated without end", Rule{Mode::kLoop, 0, 0, 0}, 3,
       "dvrprobe: backup failed: the DVR sent the same second over and over"},
      {"a slow steady line", Rule{Mode::kRate, 0, slow, 0}, 0, nullptr},
      {"a byte every 0.2 s", Rule{Mode::kDrip, 0, 200, 0}, 3,
       "dvrprobe: backup failed: the DVR sent too slowly (under 1 kB/s over the slow window)"},
      {"silence", Rule{Mode::kSilent, 0, 0, 0}, 3, "dvrprobe: backup failed: no data from the DVR"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSim s(Config());
    LinkProxy proxy(s.Port());
    std::string why;
    ASSERT_TRUE(proxy.Start(&why)) << why;
    proxy.SetBackupRule(c.rule);
    TempDir dir;
    auto args = ProbeLogin(proxy.Port(), "admin", "4321");
    args.insert(args.end(), {"--backup", std::to_string(kStart), std::to_string(kStart + 3), "--out", dir.path});
    const Watched w = RunWatched(args, "1500", dir.path + "/err.txt", 1s, 40s);
    EXPECT_EQ(w.status, c.status) << w.err;
    if (c.reason) {
      EXPECT_EQ(Reason(w.err), c.reason) << w.err;
    }
    // Memory flat and bounded: within 16 MB of what it held after a second.
    EXPECT_LE(w.peakKb, kBackupMemoryKb + kSanitizerKb) << w.err;
    EXPECT_LE(w.peakKb, w.settledKb + 16 * 1024 + kSanitizerKb) << "grew from " << w.settledKb << " kB";
    const auto files = dir.Files();
    if (c.status == 0) {
      // Every second of every channel, though each took longer than the stall time.
      EXPECT_GE(w.seconds, 5.0);
      const auto seconds = SecondsPerChannel(files);
      ASSERT_EQ(seconds.size(), 4u);
      for (const auto& [channel, got] : seconds)
        EXPECT_EQ(got, (std::set<uint32_t>{kStart, kStart + 1, kStart + 2})) << "channel " << channel;
      EXPECT_NE(w.err.find("progress 100%"), std::string::npos) << w.err;
    } else {
      // Limits: repeats and silence after the stall time, a drip after the slow window.
      EXPECT_LT(w.seconds, 15.0);
      for (const auto& f : files) {
        uint64_t tail = 0;
        ReadRecords(f, &tail);
        EXPECT_EQ(tail, 0u) << f;
      }
    }
  }
}

// The Backup window (playview) over a backup link that repeats one picture
// without end: its memory stays flat, and its box says what the DVR did.
TEST(BackupLinkThresholds, PlayviewOverARepeatingLinkKeepsItsMemoryAndTellsTheRepeat) {
  PlayviewProfile profile;
  dvrsim::SimConfig config = Config();
  config.password = "";  // playview logs in as admin without a password
  StreamSim s(config);
  LinkProxy proxy(s.Port());
  std::string why;
  ASSERT_TRUE(proxy.Start(&why)) << why;
  proxy.SetBackupRule(Rule{Mode::kLoop, 0, 0, 0});
  TempDir out;
  const std::string err = out.path + "/playview.txt";
  const Watched w = RunWatched(PlayviewArgs(proxy.Port(), {"backup", "--from", "2024-03-01 10:00:00", "--to",
                                                           "2024-03-01 10:00:30", "--out", out.path}),
                               "", err, 3s, 60s, "playview");
  EXPECT_EQ(w.status, 3) << w.err;
  EXPECT_NE(w.err.find("box Backup failed: the DVR sent the same second over and over"), std::string::npos) << w.err;
  EXPECT_EQ(w.err.find("stopped sending"), std::string::npos) << w.err;
  // The 15 s rule ends it: memory within 48 MB of what it held after 3 s.
  EXPECT_LE(w.peakKb, w.settledKb + 48 * 1024 + kSanitizerKb) << "grew from " << w.settledKb << " kB";
}

// dvrprobe --record of a live stream gone wrong takes the live guard: no
// recording named far from the real time, none growing from one picture.
TEST(RecordGuard, DamagedLiveStreamIsKeptWithinWhatCamerasSend) {
  const struct {
    const char* name;
    Rule rule;
  } cases[] = {
      {"copies of a picture, each a second later", Rule{Mode::kRunaway, 0, 0, 0}},
      {"one picture as fast as it is read", Rule{Mode::kLoop, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSim s(Config());
    LinkProxy proxy(s.Port());
    std::string why;
    ASSERT_TRUE(proxy.Start(&why)) << why;
    proxy.SetRule(true, Rule{c.rule.mode, 40, 0, 0});
    TempDir dir;
    auto args = ProbeLogin(proxy.Port(), "admin", "4321");
    args.insert(args.end(), {"--record", "5", "--channels", "0xF", "--out", dir.path});
    const auto from = std::time(nullptr);
    const Watched w = RunWatched(args, "1500", dir.path + "/err.txt", 1s, 40s);
    const auto to = std::time(nullptr);
    EXPECT_NE(w.err.find("left out packet(s) no camera sends"), std::string::npos) << w.err;
    const auto files = dir.Files();
    EXPECT_LE(files.size(), 2u);
    uint64_t bytes = 0;
    for (const auto& f : files) {
      uint32_t named = 0;
      ASSERT_TRUE(RecordingSecondOfName(std::filesystem::path(f).filename().string(), &named)) << f;
      EXPECT_GE(int64_t{named}, int64_t{from} - 2) << f;
      EXPECT_LE(int64_t{named}, int64_t{to} + 2) << f;
      bytes += std::filesystem::file_size(f);
    }
    // Four CIF channels at five pictures a second: well under 1 MB a second.
    EXPECT_LE(bytes, uint64_t{w.seconds > 0 ? static_cast<uint64_t>(w.seconds) + 2 : 10} << 20);
  }
}

}  // namespace
