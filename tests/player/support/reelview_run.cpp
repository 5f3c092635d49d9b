/*
 * Writes scripts that drive the player, starts it in a child process and turns what it leaves into
 * values that tests can compare. RunReelview does a whole run: start, wait, then read the log.
 * Tests that must act on a running player use StartReelview and look up the real player process
 * behind the child. Log lines and recorded packets are parsed into structs that share channel,
 * seconds, stamp and key flag, so that the two can be matched.
 */
#include "tests/player/support/reelview_run.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/protocol/packet.h"
#include "player/panel/file_player.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"

namespace orva::player::test {

// The quit time is divided back by k because ScaledScript multiplies it later. Two presses with k
// = 2 fall at 6000 and 9000 and leave at = 12000; the quit is written as 12000 / 2 + 1500 = 7500
// and becomes 15000, which is 3 s times two after the last press.
std::string PauseThenPressScript(int pauseMs, std::span<const int> presses) {
  // A sanitizer build starts and steps slower: its times stretch alike (the
  // quit's stretch is ScaledScript's).
  const int k = orva::testing::kSanitizerSlowdown;
  std::string script = std::to_string(pauseMs * k) + " cmd 3\n";
  int at = 3000 * k;
  for (int p : presses) {
    script += std::to_string(at) + " cmd " + std::to_string(p) + "\n";
    at += 1500 * k;
  }
  return script + std::to_string(at / k + 1500) + " quit\n";
}

std::string ScaledScript(const std::string& script) {
  if (orva::testing::kSanitizerSlowdown == 1) return script;
  std::istringstream in(script);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // Only a line that is a number and then exactly " quit" changes: with a factor of 3, "7500
    // quit" becomes "22500 quit". Fewer than ten digits keeps std::stol within range.
    if (digits > 0 && digits < 10 && line.compare(digits, std::string::npos, " quit") == 0)
      line = std::to_string(std::stol(line.substr(0, digits)) * orva::testing::kSanitizerSlowdown) + " quit";
    out += line + "\n";
  }
  return out;
}

pid_t StartReelview(const ReelviewRun& run, const std::string& logPath) {
  const char* dir = std::getenv("ORVA_BIN_DIR");
  // The environment variable wins over the path built in; an empty one counts as unset.
  const std::string bin = std::string(dir && *dir ? dir : ORVA_BIN_DIR) + "/reelview";
  std::string scriptPath;
  if (!run.script.empty()) {
    scriptPath = logPath + ".script";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the player starts.
    std::ofstream(scriptPath) << ScaledScript(run.script);
  }
  // The player's environment and arguments are made before the fork: the
  // child of a process with threads may not allocate (a lock another thread
  // held at the fork stays held in it).
  std::vector<std::pair<std::string, std::string>> set{{"REELVIEW_LOG", logPath}};
  if (!scriptPath.empty()) set.emplace_back("REELVIEW_SCRIPT", scriptPath);
  if (run.display.empty()) {
    set.emplace_back("QT_QPA_PLATFORM", "offscreen");
  } else {
    set.emplace_back("QT_QPA_PLATFORM", "xcb");
    set.emplace_back("DISPLAY", run.display);
    set.emplace_back("ORVA_SOFTWARE_GL", "1");  // the OpenGL path on Xvfb's software renderer
  }
  // Qt keeps per-thread caches to the end: the player's exit is not where
  // these tests look for leaks.
  set.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Dropped even when this run has no script, so that one inherited from the test's own
    // environment does not drive the player.
    if (name == "REELVIEW_SCRIPT") continue;
    if (std::none_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == name; })) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  // These are pointers into env, bin and run, so none of those may change between here and the
  // exec.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : run.wrapper) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The parent returns here, also with -1 when the fork failed; the rest runs in the child alone.
  if (pid != 0) return pid;
  // _exit skips the exit handlers and stream buffers copied from the parent. Status 126 means the
  // folder could not be entered, 127 that the program could not be started.
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
  // Comes after chdir, so the program runs in a folder that no longer has a name. rmdir removes it
  // only if it is empty.
  if (run.removeCwd) rmdir(run.cwd.c_str());
  // Looks a name without a slash up in PATH, so a wrapper can be given as plain "sh".
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

namespace {

std::string ExeOf(pid_t pid) {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the count. A process that has
  // gone gives "".
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Reads on from the last closing bracket: "12 (a) b) S 7" gives parent 7. A process that has ended
// leaves the line empty and gives -1.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) state ppid ...": the name may hold blanks and brackets.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

pid_t PlayerProcess(pid_t started) {
  pid_t found = -1;
  orva::testing::WaitFor(
      [&] {
        // The started process becomes reelview only once a wrapper execs it.
        const std::string exe = ExeOf(started);
        if (exe.empty() || exe.find("reelview") == std::string::npos) return false;
        DIR* d = opendir("/proc");
        if (!d) return false;
        while (dirent* e = readdir(d)) {
          const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
          // The player is a child of the started process that runs the same executable, which
          // rules out other helpers. Names in /proc that are not numbers become 0 and are passed
          // over.
          if (p > 0 && ParentOf(p) == started && ExeOf(p) == exe) found = p;
        }
        closedir(d);
        return found > 0;
      },
      std::chrono::seconds(20));
  return found;
}

ReelviewResult RunReelview(const ReelviewRun& run, const std::string& logPath) {
  ReelviewResult r;
  r.status = WaitChild(StartReelview(run, logPath), run.timeoutMs);
  r.log = ReadLines(logPath);
  return r;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<FilePacket> VideoPackets(const std::vector<std::string>& files) {
  std::vector<FilePacket> out;
  for (size_t f = 0; f < files.size(); ++f) {
    for (const e2e::Record& r : e2e::ReadRecords(files[f])) {
      // The fields read below lie in the 24-byte header, so a shorter record is skipped.
      if (r.kind != PKT_QVR || r.bytes.size() < 24) continue;
      FilePacket p;
      p.channel = r.bytes[9];
      p.key = (r.bytes[10] & 0x80) != 0;
      p.seconds = MediaSeconds(r.bytes.data(), r.bytes.size());
      p.stamp = MediaStamp(r.bytes.data(), r.bytes.size());
      p.file = static_cast<int>(f);
      out.push_back(p);
    }
  }
  return out;
}

// Takes lines that begin with "video " and reads the fields in the order the log has them. The
// flags are read as numbers, and any value but 0 is true.
std::vector<VideoLine> VideoLines(const std::vector<std::string>& log) {
  std::vector<VideoLine> out;
  for (const std::string& line : log) {
    if (line.rfind("video ", 0) != 0) continue;
    std::istringstream in(line.substr(6));
    VideoLine v;
    int key = 0, shown = 0;
    in >> v.channel >> v.seconds >> v.stamp >> key >> shown >> v.size;
    v.key = key;
    v.shown = shown;
    out.push_back(v);
  }
  return out;
}

int Distance(QRgb a, int r, int g, int b) {
  return std::max({std::abs(qRed(a) - r), std::abs(qGreen(a) - g), std::abs(qBlue(a) - b)});
}

// The box is cut at the left, right and bottom edges of the picture; y must not be negative. A
// pixel counts when all three colours are above 215, which leaves out the darker blended edges of
// letters.
int CaptionPixels(const QImage& pic, int x, int y) {
  int n = 0;
  for (int j = y; j < y + 22 && j < pic.height(); ++j)
    for (int i = std::max(x - 30, 0); i < x + 30 && i < pic.width(); ++i)
      n += Distance(pic.pixel(i, j), 255, 255, 255) < 40;
  return n;
}

// All lines carry the same time, so their order alone sets the sequence. There is no quit line;
// the caller adds what ends the run.
std::string DiskBackupScript(const std::string& folder) {
  return "100 cmd " + std::to_string(kCmdDvrDisk) + "\n100 answer " + folder + "\n100 cmd " +
         std::to_string(kCmdDiskBackup) + "\n100 cmd " + std::to_string(kCmdCalculate) + "\n100 cmd " +
         std::to_string(kCmdBackup) + "\n";
}

}  // namespace orva::player::test
