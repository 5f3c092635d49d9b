/*
 * Counts paints and passes in relaxed atomics that any thread may bump, and lets one caller a
 * second write the totals to a file.
 */
#include "media/render/render_stats.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stream/dvr_streamer.h"

namespace orva::renderstats {

namespace {

std::atomic<uint64_t> g_painted{0}, g_passes{0}, g_presented{0}, g_idle{0};
std::atomic<int64_t> g_nextWrite{0};

// The environment is read once, on first use; an unset variable gives an empty path, which turns
// writing off.
const std::string& StatsPath() {
  static const std::string path = [] {
    const char* v = std::getenv("ORVA_WALL_STATS");
    return std::string(v ? v : "");
  }();
  return path;
}

}  // namespace

void AddPainted() { g_painted.fetch_add(1, std::memory_order_relaxed); }

// Each pass adds to exactly one of presented and idle.
void AddPass(bool presented) {
  g_passes.fetch_add(1, std::memory_order_relaxed);
  (presented ? g_presented : g_idle).fetch_add(1, std::memory_order_relaxed);
}

uint64_t Painted() { return g_painted; }

void WriteIfDue() {
  const std::string& path = StatsPath();
  if (path.empty()) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t due = g_nextWrite;
  // Of several threads arriving together, only the one whose exchange succeeds writes. At now =
  // 5000 it moves the next write to 6000, even if opening the file then fails.
  if (now < due || !g_nextWrite.compare_exchange_strong(due, now + 1000)) return;
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "painted=%llu passes=%llu presented=%llu idle=%llu dropped=%llu\n",
               static_cast<unsigned long long>(g_painted.load()),
               static_cast<unsigned long long>(g_passes.load()),
               static_cast<unsigned long long>(g_presented.load()),
               static_cast<unsigned long long>(g_idle.load()),
               static_cast<unsigned long long>(CTavDVRStreamer::DroppedVideoTotal()));
  const bool ok = std::fclose(f) == 0;
  // Renamed only after a good close, which flushes the buffered text, so an incomplete line does
  // not replace the last good one.
  if (ok) std::rename(part.c_str(), path.c_str());
}

}  // namespace orva::renderstats
