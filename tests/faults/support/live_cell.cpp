/*
 * Runs a simulated DVR, optionally behind a proxy steered by text commands, and reads back what a
 * recording run left behind. LiveDvr starts the simulator first because the proxy needs its port,
 * and keeps the options so that a reboot can reuse them. The free functions work from a folder or
 * a process id: ReadLiveRecordings builds the list of recordings that StrayFiles then takes as the
 * known files.
 */
#include "tests/faults/support/live_cell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/local/record_catalog.h"
#include "config/tavqel_setting.h"
#include "tests/app/support/recording_reader.h"

namespace fs = std::filesystem;

namespace orva::testing {

using reader::FileBytes;
using reader::ForEachRecord;
using reader::LeAt;

bool LiveDvr::Start(std::string* why, bool behindProxy, const std::vector<std::string>& simOptions) {
  options = {"--channels", "4"};
  options.insert(options.end(), simOptions.begin(), simOptions.end());
  if (!sim.Start(why, options)) return false;
  proxied = behindProxy;
  return !proxied || proxy.Start(why, {"--to", std::to_string(sim.Port())});
}

bool LiveDvr::Spoil(const std::string& rule) {
  return proxy.Command("data " + rule) == "ok" && proxy.Command("apply") == "ok";
}

bool LiveDvr::SpoilBackup(const std::string& rule) {
  return proxy.Command("backup " + rule) == "ok" && proxy.Command("apply") == "ok";
}

// Reads the port before the kill and asks for the same one again, because the proxy was given that
// port once, at its start. options itself stays unchanged, so repeated reboots do not pile up
// --port arguments.
bool LiveDvr::Reboot(std::string* why) {
  const uint16_t port = sim.Port();
  sim.Kill();
  std::vector<std::string> again = options;
  again.insert(again.end(), {"--port", std::to_string(port)});
  return sim.Start(why, again) && sim.Port() == port;
}

int LiveDvr::Diverted() {
  const std::string answer = proxy.Command("diverted");
  const std::string head = "ok diverted ";
  // The answer "ok diverted 3" gives 3; a reply without this head gives -1, so a failed query
  // cannot pass for zero links.
  return answer.rfind(head, 0) == 0 ? std::atoi(answer.c_str() + head.size()) : -1;
}

int LiveDvr::PassedSeconds() {
  const std::string answer = proxy.Command("passed");
  const std::string head = "ok passed ";
  return answer.rfind(head, 0) == 0 ? std::atoi(answer.c_str() + head.size()) : -1;
}

std::vector<LiveRecording> ReadLiveRecordings(const std::string& folder) {
  std::vector<LiveRecording> out;
  CTAVQELSetting store;
  std::set<std::string> listed;
  for (const RecordingRow& row : ListRecordings(folder, &store)) {
    LiveRecording r;
    r.rvw = row.rvw;
    r.side = row.side;
    listed.insert(row.rvw);
    out.push_back(r);
  }
  // Recordings the list does not pair with a side file count too.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".rvw" && !listed.count(e.path().string())) {
      LiveRecording r;
      r.rvw = e.path().string();
      out.push_back(r);
    }
  for (LiveRecording& r : out) {
    if (!r.side.empty()) {
      const reader::SideTimes t = reader::ReadSideTimes(r.side);
      r.sideRead = t.read;
      r.sideStart = t.start;
      r.sideEnd = t.end;
    }
    const std::string b = FileBytes(r.rvw);
    std::map<std::pair<int, uint32_t>, int> perSecond;
    ForEachRecord(b, [&](size_t at, uint32_t length) {
      const bool video = b.compare(at, 3, "QVR") == 0, sound = b.compare(at, 3, "QAR") == 0;
      // Shorter records are passed over, which keeps the reads of byte 9 and bytes 16 to 19 inside
      // the record.
      if ((!video && !sound) || length < 24) return;
      const uint32_t second = LeAt(b, at + 16, 4);
      // first is the second of the first record visited, while last is the largest second met;
      // both mean something only once any is true.
      if (!r.any) r.first = second;
      r.any = true;
      r.last = std::max(r.last, second);
      if (!video) return;
      const int channel = static_cast<uint8_t>(b[at + 9]);
      r.video[channel].insert(second);
      r.largestPicture = std::max(r.largestPicture, length);
      r.mostInASecond = std::max(r.mostInASecond, ++perSecond[{channel, second}]);
    });
  }
  std::sort(out.begin(), out.end(), [](const LiveRecording& a, const LiveRecording& b) { return a.rvw < b.rvw; });
  return out;
}

std::vector<std::string> StrayFiles(const std::string& folder, const std::vector<LiveRecording>& recordings) {
  std::set<std::string> known;
  for (const LiveRecording& r : recordings) {
    known.insert(r.rvw);
    // An empty side adds an empty string, which equals no entry's path. Paths are compared as
    // text, so folder must be spelled as it was for ReadLiveRecordings.
    known.insert(r.side);
  }
  std::vector<std::string> stray;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (!known.count(e.path().string())) stray.push_back(e.path().filename().string());
  return stray;
}

uint64_t FolderBytes(const std::string& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.file_size(ec);
  return n;
}

ProcessUse UseOf(pid_t pid) {
  ProcessUse use;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) use.peakKb = std::strtoull(line.c_str() + 6, nullptr, 10);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses as field 2 and may itself hold spaces or a ')', so
  // the fields are counted from the last ')'. What follows starts at field 3; fields 14 and 15 are
  // user and system time in clock ticks, so 250 + 50 ticks at 100 per second give 3.0 s.
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(all.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    use.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return use;
}

}  // namespace orva::testing
