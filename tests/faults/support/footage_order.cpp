/*
 * Tracks recordings by path over repeated looks at the record folders, and judges from their
 * modification times whether older footage went before newer. Look feeds the map seen_, where an
 * entry stays after its file is gone, so its last known time can still be compared. Deleted,
 * Breaches and Summary just read that map, so they tell the state as of the latest Look.
 */
#include "tests/faults/support/footage_order.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace orva::testing {

void FootageOrder::Look(const std::vector<std::string>& folders) {
  std::set<std::string> present;
  bool listed = true;
  for (const std::string& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed (not made yet, its disk away) tells nothing gone.
    if (ec) {
      listed = false;
      continue;
    }
    for (const auto& e : it) {
      if (e.path().extension() != ".rvw") continue;
      struct stat st;
      // A file that vanished between the listing and stat stays out of present, so the sweep below
      // can mark it gone in this same call.
      if (::stat(e.path().c_str(), &st) != 0) continue;
      const std::string path = e.path().string();
      present.insert(path);
      Seen& s = seen_[path];
      if (s.path.empty()) {
        s.path = path;
        s.firstSeen = static_cast<int64_t>(std::time(nullptr));
      }
      s.writtenNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      s.gone = false;
    }
  }
  // One folder that failed to list holds back the marking for all folders in this call; a later
  // Look that lists them all catches up.
  if (!listed) return;
  for (auto& [path, s] : seen_)
    if (!present.count(path)) s.gone = true;
}

int FootageOrder::Deleted() const {
  return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [](const auto& p) { return p.second.gone; }));
}

std::string FootageOrder::Breaches(double slackSeconds, const std::function<bool(const Seen&)>& exempt) const {
  const int64_t slack = static_cast<int64_t>(slackSeconds * 1e9);
  std::string out;
  int shown = 0, more = 0;
  for (const auto& [dp, d] : seen_) {
    if (!d.gone) continue;
    for (const auto& [kp, k] : seen_) {
      if (k.gone || (exempt && exempt(k))) continue;
      // With a slack of 2 s and a deleted file last written at 100 s, a file left from 97 s is a
      // breach (99 < 100), one from 98 s is not.
      if (k.writtenNs + slack >= d.writtenNs) continue;
      if (shown++ >= 6) {
        ++more;
        continue;
      }
      char line[160];
      std::snprintf(line, sizeof line, " (last written %.1f s after it)", (d.writtenNs - k.writtenNs) / 1e9);
      out += fs::path(dp).parent_path().filename().string() + "/" + fs::path(dp).filename().string() +
             " was deleted, yet " + fs::path(kp).parent_path().filename().string() + "/" +
             fs::path(kp).filename().string() + " recorded before it is left" + line + "\n";
    }
  }
  if (more) out += "and " + std::to_string(more) + " more\n";
  return out;
}

std::string FootageOrder::Summary() const {
  int64_t last = 0;
  for (const auto& [p, s] : seen_)
    if (s.gone) last = std::max(last, s.writtenNs);
  char line[160];
  std::snprintf(line, sizeof line, "%d of %zu recordings deleted", Deleted(), seen_.size());
  std::string out = line;
  if (last) {
    std::snprintf(line, sizeof line, ", the last written at %.1f", last / 1e9);
    out += line;
  }
  return out;
}

}  // namespace orva::testing
