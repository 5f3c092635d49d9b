// The player after its recording has ended: the real reelview program's CPU
// time over 10 s of showing its last pictures, against its CPU time while it
// played the recording (the reference, measured in the same run).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/wall_run.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;

namespace {

// Together 4 x 25 x 4 = 400 pictures to be shown.
constexpr int kChannels = 4, kFps = 25, kSeconds = 4;

// Rereads the whole log on each call and counts the "video" lines whose fifth number is not zero:
// "video 2 10 40 1 1" counts, "video 2 10 40 1 0" does not. A log that doesn't exist yet gives 0,
// so polling can begin before the program has written anything.
int ShownLines(const std::string& log) {
  std::ifstream in(log);
  int n = 0;
  for (std::string l; std::getline(in, l);) {
    std::istringstream w(l);
    std::string word;
    int ch, key, shown;
    unsigned s, ms;
    if (w >> word && word == "video" && w >> ch >> s >> ms >> key >> shown && shown) ++n;
  }
  return n;
}

void BM_IdleAfterTheEnd(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("bench_player_idle." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string recording = orva::wallbench::WriteLoopRecording(
      dir.string(), kChannels, kSeconds, 352, 288,
      [](int ch) -> const dvrsim::ChannelLoop& { return dvrsim::LoopFor(ch, 352, 288, kFps); });
  const std::string log = (dir / "log").string();
  // The player is expected in the same folder as this benchmark.
  const std::string bin = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "reelview";
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Set after the fork, so the benchmark's own environment stays as it was.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("REELVIEW_LOG", log.c_str(), 1);
      unsetenv("REELVIEW_SCRIPT");
      execl(bin.c_str(), bin.c_str(), recording.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers inherited from the parent.
      _exit(127);
    }
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Playing until every picture of the recording has been shown.
    const int all = kChannels * kFps * kSeconds;
    int shown = 0;
    // Gives up after 60 s; shown keeps the last count for the check below.
    while ((shown = ShownLines(log)) < all && Clock::now() - started < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int player = orva::wallbench::LaunchedProcess(pid);
    // Read before the pause, as it serves both as the playing cost and as the base subtracted from
    // the later reading.
    const double playCpu = orva::wallbench::ProcessCpuSeconds(player);
    const double playWall = std::chrono::duration<double>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double idleCpu = orva::wallbench::ProcessCpuSeconds(player) - playCpu;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so it has ended before its folder is removed.
    waitpid(pid, &status, 0);
    // Also keeps a zero playCpu out of the division that forms the ratio.
    if (shown < all || playCpu <= 0) {
      state.SkipWithError("the recording was not played to its end");
      break;
    }
    // CPU seconds per wall second: 2 s over 4 s of playing is 50 percent of a core, 0.1 s over the
    // 10 idle seconds is 1 percent, and the ratio is 0.02.
    const double playing = playCpu / playWall, idle = idleCpu / 10.0;
    state.counters["playing_core_percent"] = 100 * playing;
    state.counters["idle_core_percent"] = 100 * idle;
    state.counters["idle_to_playing"] = idle / playing;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleAfterTheEnd)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
