// A record disk that hangs (the file system frozen: every write waits, as a
// USB disk resetting or a stalled share) while the real orva records two
// simulated DVRs: the live wall goes on painting, REC answers, the box names
// the disk, recording goes on after the thaw, and SIGTERM during a hang ends
// orva at once, exit 0. The disk is an ext4 image loop-mounted in orva's own
// mount namespace, frozen with fsfreeze there. ORVA_HANG_SECONDS sets the
// hang's length (13 s by default: past the 10 s after which the disk is told;
// longer in a sanitizer build, whose box comes later after those 10 s).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/recording_format.h"
#include "tests/app/support/loop_disk.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/record_files.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/platform/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Step(const std::string& what) {
  std::fprintf(stderr, "hang %lld: %s\n", static_cast<long long>(std::time(nullptr)), what.c_str());
  std::fflush(stderr);
}

int HangSeconds() {
  const char* v = std::getenv("ORVA_HANG_SECONDS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 12 ? n : 10 + 3 * kSanitizerSlowdown;
}

// The wall's painted-pictures count orva writes each second: each change
// noted with the test's clock, on a thread of its own.
class WallWatch {
 public:
  explicit WallWatch(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
  ~WallWatch() {
    stop_ = true;
    thread_.join();
  }
  // The longest time the count stood still within [from, to].
  double LongestStill(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> g(m_);
    Clock::time_point last = from;
    double longest = 0;
    for (const auto& [at, painted] : seen_) {
      if (at < from) continue;
      if (at > to) break;
      longest = std::max(longest, Seconds(at - last));
      last = at;
    }
    return std::max(longest, Seconds(to - last));
  }
  uint64_t Painted() {
    std::lock_guard<std::mutex> g(m_);
    return seen_.empty() ? 0 : seen_.back().second;
  }

 private:
  void Run() {
    while (!stop_) {
      std::ifstream in(path_);
      std::string line;
      if (std::getline(in, line) && line.rfind("painted=", 0) == 0) {
        const uint64_t painted = std::strtoull(line.c_str() + 8, nullptr, 10);
        std::lock_guard<std::mutex> g(m_);
        if (seen_.empty() || painted != seen_.back().second) seen_.push_back({Clock::now(), painted});
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  const std::string path_;
  std::mutex m_;
  std::vector<std::pair<Clock::time_point, uint64_t>> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RecordHang : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "loop devices, fsfreeze and mount namespaces need root";
    for (const char* tool : {"mkfs.ext4", "nsenter", "unshare", "fsfreeze"})
      if (!InPath(tool)) GTEST_SKIP() << tool << " is not installed";
    if (RunShell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
    poll = 100ms;
    mnt = profile.folder() + "/disk";
    image = profile.folder() + "/disk.img";
    fs::create_directories(mnt);
    ASSERT_EQ(MakeExt4Image(image, 96), 0);
    profile.SetOption("RecordPath=" + mnt);
    dvrsim::SimConfig config;
    config.fps = 5;
    config.width = 176;
    config.height = 144;
    config.channels = 4;
    for (int i = 0; i < 2; ++i) {
      sims.push_back(std::make_unique<SimDvr>(config));
      ASSERT_GE(profile.AddDvr("DVR " + addresses[i], addresses[i], sims.back()->sim.Port(), "admin", "", 4), 0);
    }
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
    stats = profile.folder() + "/wall-stats";
    statsEnv.emplace("ORVA_WALL_STATS", stats);
  }
  void TearDown() override {
    // Never leave a frozen disk behind.
    if (keeper > 0) Thaw();
    OrvaOnXTest::TearDown();
    if (keeper > 0) {
      kill(keeper, SIGKILL);
      WaitExit(keeper, 5s);
    }
  }

  NsDisk disk() const { return {keeper, mnt}; }
  void Freeze() {
    ASSERT_EQ(RunShell(disk().In() + "fsfreeze -f '" + mnt + "'"), 0);
    frozen = true;
  }
  void Thaw() {
    if (frozen) RunShell(disk().In() + "fsfreeze -u '" + mnt + "' 2>/dev/null");
    frozen = false;
  }
  std::string FolderOf(int i) const { return disk().Seen() + "/" + addresses[i]; }

  // REC clicked; the seconds until its look shows the state (-1: not in 10 s).
  double PressRec(bool on) {
    const auto start = Clock::now();
    ClickRecAndLeave();
    if (!WaitFor([&] { return (RecLook() == normalRec) != on; }, 10s)) return -1;
    return Seconds(Clock::now() - start);
  }

  void StartOrva() {
    const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
    orva = x.Spawn("unshare", {"-m", "--propagation", "private", "sh", "-c",
                               "mount -o loop '" + image + "' '" + mnt + "' && exec '" + program + "'"});
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WaitFor([&] {
      char exe[512] = {};
      const ssize_t n = ::readlink(("/proc/" + std::to_string(orva) + "/exe").c_str(), exe, sizeof exe - 1);
      return n > 0 && std::string(exe, static_cast<size_t>(n)) == program;
    }, 30s)) << "the namespace's setup failed";
    keeper = x.Spawn("nsenter", {"-t", std::to_string(orva), "-m", "sleep", "100000"});
    ASSERT_GT(keeper, 0);
    ASSERT_TRUE(MainWindowShown(40s, true)) << "no main window";
    ASSERT_TRUE(EachAdmitted(sims, 60s)) << "orva does not connect";
    Step("connected");
  }
  // Each DVR has a recording that grows (bytes beyond `before`'s).
  bool EachRecords(std::chrono::seconds limit) {
    std::map<std::string, uintmax_t> first;
    std::vector<bool> grew(2, false);
    return WaitFor([&] {
      for (int i = 0; i < 2; ++i)
        for (const auto& [p, size] : RvwSizes(FolderOf(i))) {
          if (first.count(p) && size > first[p]) grew[static_cast<size_t>(i)] = true;
          if (!first.count(p)) first[p] = size;
        }
      return grew[0] && grew[1];
    }, limit);
  }
  // What the shown Error boxes say.
  std::string ErrorBoxes() {
    std::string text;
    for (const std::string& box : Windows("^Error$")) text += CopyBoxText(x, box, 5s) + "\n";
    return text;
  }

  ScopedEnv tz{"TZ", "UTC"};
  ScopedEnv roomy{"ORVA_FREE_SPACE", "100"};
  ScopedEnv trace{"ORVA_TRACE", "1"};
  std::optional<ScopedEnv> statsEnv;
  ShellProfile profile;
  const std::vector<std::string> addresses = {"127.0.0.1", "127.1"};
  std::vector<std::unique_ptr<SimDvr>> sims;
  std::string mnt, image, stats;
  pid_t keeper = -1;
  bool frozen = false;
};

TEST_F(RecordHang, TheWallPaintsRecAnswersTheDiskIsNamedAndRecordingGoesOn) {
  const int hang = HangSeconds();
  StartOrva();
  ASSERT_FALSE(HasFatalFailure());
  WallWatch wall(stats);
  ASSERT_GT(PressRec(true), 0) << "REC does not take";
  ASSERT_TRUE(EachRecords(30s)) << "the DVRs are not recorded";
  Step("recording; the disk frozen for " + std::to_string(hang) + " s");

  const auto frozenAt = Clock::now();
  Freeze();
  ASSERT_FALSE(HasFatalFailure());
  // The box names the disk, never the DVRs, once it took nothing for 10 s.
  const std::string hungWords = "The record disk at " + mnt + " does not answer";
  std::string told;
  const bool named = WaitFor([&] {
    told = ErrorBoxes();
    return told.find(hungWords) != std::string::npos || Clock::now() - frozenAt > std::chrono::seconds(hang - 2);
  }, std::chrono::seconds(hang)) && told.find(hungWords) != std::string::npos;
  const double toldAfter = Seconds(Clock::now() - frozenAt);
  EXPECT_TRUE(named) << "the hung disk is not told; the boxes say:\n" << told;
  EXPECT_EQ(told.find("they send no pictures"), std::string::npos) << told;
  EXPECT_EQ(told.find("it sends no pictures"), std::string::npos) << told;

  // The box answered, REC off and on again while the disk hangs: the window
  // answers each at once.
  const auto answerAt = Clock::now();
  const bool answered = WaitFor([&] {
    for (const std::string& id : Windows("^Error$")) {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
    }
    return Windows("^Error$").empty();
  }, 10s);
  const double answer = Seconds(Clock::now() - answerAt);
  EXPECT_TRUE(answered) << "the box is not answered during the hang";
  EXPECT_LE(answer, 3.0) << "the box took " << answer << " s to answer";
  const double off = PressRec(false);
  const double on = PressRec(true);
  EXPECT_GE(off, 0) << "REC off does not answer during the hang";
  EXPECT_LE(off, 3.0) << "REC off took " << off << " s during the hang";
  EXPECT_GE(on, 0) << "REC on does not answer during the hang";
  EXPECT_LE(on, 3.0) << "REC on took " << on << " s during the hang";

  ASSERT_TRUE(WaitFor([&] { return Clock::now() - frozenAt >= std::chrono::seconds(hang); }, std::chrono::seconds(hang)));
  const auto thawedAt = Clock::now();
  Thaw();
  const double still = wall.LongestStill(frozenAt, thawedAt);
  Step("thawed; the wall stood still at most " + std::to_string(still) + " s; REC off " + std::to_string(off) +
       " s, on " + std::to_string(on) + " s, the box answered in " + std::to_string(answer) +
       " s; the disk told after " + std::to_string(toldAfter) + " s");
  // The wall painted throughout (its count advances each second it paints).
  EXPECT_LT(still, 3.0) << "the live wall stood still for " << still << " s of the hang";

  // Recording goes on after the thaw, the links never fell.
  EXPECT_TRUE(EachRecords(20s)) << "recording does not go on after the thaw";
  for (const auto& s : sims) EXPECT_EQ(s->sim.AdmittedDataLinks(), 1) << "a data link was made again";
  // No box calls the delayed pictures damage, or the DVRs silent.
  EXPECT_TRUE(Windows("^Damaged data from a DVR$").empty()) << "the DVRs' data told as damaged after the thaw";
  const std::string after = ErrorBoxes();
  EXPECT_EQ(after.find("send no pictures"), std::string::npos) << after;
  EXPECT_EQ(after.find("sends no pictures"), std::string::npos) << after;

  // SIGTERM during a second hang: orva exits 0 within 5 s, before the thaw
  // (what waits in the frozen disk is a helper of orva's, not orva).
  Freeze();
  ASSERT_FALSE(HasFatalFailure());
  // Something of orva (a thread or a helper process of one) waits in the frozen disk.
  auto stateOf = [](const fs::path& task) {
    std::ifstream in(task / "stat");
    std::string line;
    std::getline(in, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
  };
  const std::string tasks = "/proc/" + std::to_string(orva) + "/task";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
      if (stateOf(t.path()) == 'D') return true;
      std::ifstream children(t.path() / "children");
      for (int child; children >> child;)
        if (stateOf("/proc/" + std::to_string(child)) == 'D') return true;
    }
    return false;
  }, 15s)) << "nothing of orva waits in the frozen disk";
  int status = -1;
  auto windowShown = [&] {
    std::string out;
    return x.XdoTool({"search", "--onlyvisible", "--pid", std::to_string(orva)}, &out) == 0 && !out.empty();
  };
  ASSERT_TRUE(windowShown());
  const auto termAt = Clock::now();
  ASSERT_EQ(kill(orva, SIGTERM), 0);
  const bool closed = WaitFor([&] {
    if (status < 0) status = WaitExit(orva, 0ms);
    return status >= 0 || !windowShown();
  }, 5s);
  const double closedAfter = Seconds(Clock::now() - termAt);
  EXPECT_TRUE(closed) << "the window stays after SIGTERM during a hang";
  EXPECT_LE(closedAfter, 5.0);
  WaitFor([&] {
    if (status < 0) status = WaitExit(orva, 0ms);
    return status >= 0 || Clock::now() - termAt > 5s;
  }, 6s);
  const double exitedAfter = status >= 0 ? Seconds(Clock::now() - termAt) : -1;
  Thaw();
  EXPECT_GE(status, 0) << "orva was still running 5 s after SIGTERM during a hang";
  if (status < 0) status = WaitExit(orva, 5s * kWaitScale);
  orva = -1;
  EXPECT_EQ(status, 0) << "orva did not exit 0 after SIGTERM during a hang";
  Step("SIGTERM: window gone after " + std::to_string(closedAfter) + " s, exited after " +
       std::to_string(exitedAfter) + " s");

  // orva started while its record disk hangs: the start goes on (the
  // repair of the recordings waits for the disk on its own worker), the DVRs
  // connect and the wall paints.
  Freeze();
  ASSERT_FALSE(HasFatalFailure());
  const size_t admitted = static_cast<size_t>(sims[0]->sim.AdmittedDataLinks());
  const auto startAt = Clock::now();
  orva = x.Spawn("nsenter", {"-t", std::to_string(keeper), "-m", std::string(ORVA_BIN_DIR) + "/orva"});
  ASSERT_GT(orva, 0);
  EXPECT_TRUE(WaitFor([&] {
    return std::all_of(sims.begin(), sims.end(), [&](const auto& s) {
      return static_cast<size_t>(s->sim.AdmittedDataLinks()) > admitted;
    });
  }, 40s)) << "orva started during a hang does not connect its DVRs";
  const uint64_t paintedAtConnect = wall.Painted();
  EXPECT_TRUE(WaitFor([&] { return wall.Painted() != paintedAtConnect && wall.Painted() > 10; }, 20s))
      << "orva started during a hang paints no wall";
  Step("started during a hang: connected and painting after " + std::to_string(Seconds(Clock::now() - startAt)) +
       " s");
  ASSERT_EQ(kill(orva, SIGTERM), 0);
  WaitFor([&] { return !windowShown(); }, 5s);
  Thaw();
  EXPECT_EQ(WaitExit(orva, 10s * kWaitScale), 0) << "orva started during a hang does not exit 0";
  orva = -1;

  // What was recorded reads to its last whole record once orva starts again
  // (cut back and repaired at the start); every recording holds pictures.
  for (int i = 0; i < 2; ++i)
    for (const auto& [p, size] : RvwSizes(FolderOf(i))) {
      RecordingSpan span;
      EXPECT_TRUE(ReadRecordingSpan(p, &span)) << p << " holds no picture";
    }
}

}  // namespace
}  // namespace orva::testing
