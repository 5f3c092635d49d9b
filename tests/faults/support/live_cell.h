// The live-link fault table's cells: the real orva on a private X server
// recording a hostile DVR (a simulator behind the proxy that alters its data
// link) and a healthy one side by side; what is read back after a cell: the
// recordings on disk, by a reader of the test's own, and the boxes shown.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/app/support/sim_process.h"

namespace orva::testing {

// A simulated DVR of four channels, alone or behind a linkproxy.
struct LiveDvr {
  SimProcess sim;
  SimProcess proxy{"linkproxy"};
  bool proxied = false;
  // simOptions: more options of the simulator (e.g. "--time-scale").
  bool Start(std::string* why, bool behindProxy, const std::vector<std::string>& simOptions = {});
  // The port orva connects to.
  uint16_t Port() const { return proxied ? proxy.Port() : sim.Port(); }
  // Sets the data links' rule ("MODE AFTER VALUE COUNT"), for the links open now too.
  bool Spoil(const std::string& rule);
  // Sets the rule of a backup's own link ("MODE AFTER VALUE COUNT"), for one open now too.
  bool SpoilBackup(const std::string& rule);
  // The links whose rule took over so far.
  int Diverted();
  // How many seconds a data link's stream passed unchanged moved on by.
  int PassedSeconds();
  // The DVR loses power and starts again on its port; the proxy's rules stay.
  bool Reboot(std::string* why);
  std::vector<std::string> options;
};

// One recording of a folder: its file, its side file's times, and what its
// records hold.
struct LiveRecording {
  std::string rvw, side;
  bool sideRead = false;
  int64_t sideStart = 0, sideEnd = 0;
  bool any = false;
  uint32_t first = 0, last = 0;  // seconds of its first and last video or audio record
  // Video seconds by channel.
  std::map<int, std::set<uint32_t>> video;
  uint32_t largestPicture = 0;
  int mostInASecond = 0;  // pictures of one channel in one second
};
// Every recording of the folder, paired with its side file as the record list does.
std::vector<LiveRecording> ReadLiveRecordings(const std::string& folder);
// Files in the folder that are neither a recording nor its side file ("-1.ini").
std::vector<std::string> StrayFiles(const std::string& folder, const std::vector<LiveRecording>& recordings);
uint64_t FolderBytes(const std::string& folder);

// The largest step between recorded seconds of any channel within [from, to]
// (its ends count as recorded), seconds mapped by `map` first.
template <typename Map>
uint32_t LargestGap(const std::vector<LiveRecording>& recordings, uint32_t from, uint32_t to, Map map,
                    int* channel = nullptr) {
  std::map<int, std::set<uint32_t>> seen;
  for (const LiveRecording& r : recordings)
    for (const auto& [ch, seconds] : r.video)
      for (uint32_t s : seconds) {
        const uint32_t m = map(s);
        if (m >= from && m <= to) seen[ch].insert(m);
      }
  uint32_t worst = 0;
  for (auto& [ch, seconds] : seen) {
    seconds.insert(from);
    seconds.insert(to);
    uint32_t prev = from;
    for (uint32_t s : seconds) {
      if (s - prev > worst) {
        worst = s - prev;
        if (channel) *channel = ch;
      }
      prev = s;
    }
  }
  if (seen.empty()) return to - from;
  return worst;
}

// What the process used: its peak resident size and its processor time.
struct ProcessUse {
  uint64_t peakKb = 0;
  double cpuSeconds = 0;
};
ProcessUse UseOf(pid_t pid);

}  // namespace orva::testing
