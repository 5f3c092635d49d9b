/*
 * Measures from a background thread how long a painted count stands still and how much memory a
 * process holds, and draws repeatable random values for a test cell. Run polls about ten times a
 * second and updates the measurements under lock_, while Watch, Pause and the getters take the
 * same lock from the caller's thread. CellDraws is separate and takes no lock; its values depend
 * on the seed, the cell's name and the order of the draws.
 */
#include "tests/faults/support/wall_watch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace orva::testing {

namespace {

double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

// thread_ is declared last in the class, so the fields Run uses are set up before the thread
// starts.
WallWatch::WallWatch(std::string statsFile) : file_(std::move(statsFile)), thread_([this] { Run(); }) {}

WallWatch::~WallWatch() {
  stop_ = true;
  thread_.join();
}

// longest_ and peakKb_ are kept, so they span several watches; the count's history is dropped, so
// a new process's count is not measured against the old one's.
void WallWatch::Watch(pid_t orva) {
  std::lock_guard<std::mutex> g(lock_);
  pid_ = orva;
  moved_ = false;
  haveLast_ = false;
}

void WallWatch::Pause() {
  std::lock_guard<std::mutex> g(lock_);
  // A still stretch open at this moment is dropped, because it enters longest_ only when the count
  // next changes.
  pid_ = -1;
}

bool WallWatch::Painting() {
  std::lock_guard<std::mutex> g(lock_);
  return moved_;
}

double WallWatch::LongestStill() {
  std::lock_guard<std::mutex> g(lock_);
  // A stretch still going on counts too.
  const double now = pid_ > 0 && moved_ ? SteadyNow() - lastChange_ : 0;
  return now > longest_ ? now : longest_;
}

int64_t WallWatch::LongestStillFrom() {
  std::lock_guard<std::mutex> g(lock_);
  const double now = pid_ > 0 && moved_ ? SteadyNow() - lastChange_ : 0;
  return now > longest_ ? lastChangeWall_ : longestFrom_;
}

uint64_t WallWatch::PeakKb() {
  std::lock_guard<std::mutex> g(lock_);
  return peakKb_;
}

// The getters lock one by one; holding lock_ here would deadlock, as std::mutex is not recursive.
std::string WallWatch::Summary() {
  char out[160];
  std::snprintf(out, sizeof out, "the wall's painted count stood still %.1f s at most (from %lld); orva's peak %llu MB",
                LongestStill(), static_cast<long long>(LongestStillFrom()),
                static_cast<unsigned long long>(PeakKb() / 1024));
  return out;
}

bool WallWatch::ReadPainted(const std::string& file, uint64_t* painted) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t at = line.find("painted=");
  if (at == std::string::npos) return false;
  *painted = std::strtoull(line.c_str() + at + 8, nullptr, 10);
  return true;
}

void WallWatch::Run() {
  while (!stop_) {
    uint64_t painted = 0;
    const bool read = ReadPainted(file_, &painted);
    {
      std::lock_guard<std::mutex> g(lock_);
      if (pid_ > 0) {
        if (const uint64_t kb = ResidentKb(pid_); kb > peakKb_) peakKb_ = kb;
        const double now = SteadyNow();
        // A failed read changes nothing here, so the still time runs on. For counts 10, 10, 12,
        // 15, the first 10 is just noted, 12 sets moved_, and 15 is the first change whose wait is
        // measured.
        if (read && (!haveLast_ || painted != last_)) {
          if (haveLast_ && moved_) {
            const double still = now - lastChange_;
            if (still > longest_) {
              longest_ = still;
              longestFrom_ = lastChangeWall_;
            }
          }
          // The first value seen is the start's: the count has moved once a
          // second value differs from it.
          if (haveLast_) moved_ = true;
          haveLast_ = true;
          last_ = painted;
          lastChange_ = now;
          lastChangeWall_ = static_cast<int64_t>(std::time(nullptr));
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

CellDraws::CellDraws(const std::string& cell) : cell_(cell) {
  const char* s = std::getenv("FAULTS_SEED");
  seed_ = s && *s ? std::strtoull(s, nullptr, 10) : static_cast<uint64_t>(std::time(nullptr));
  // FNV-1a of the cell's name, mixed with the seed.
  uint64_t h = 1469598103934665603ull;
  for (char c : cell) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  state_ = h ^ (seed_ * 0x9E3779B97F4A7C15ull);
}

uint64_t CellDraws::Next() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double CellDraws::Uniform(const std::string& name, double lo, double hi) {
  // The top 53 bits over 2^53 give a fraction from 0 up to but not including 1: 0.25 between 10
  // and 20 yields 12.5. The text kept in values_ is rounded to one decimal, the value returned is
  // not.
  const double v = lo + (hi - lo) * (static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53));
  char text[64];
  std::snprintf(text, sizeof text, "%s%s=%.1f", values_.empty() ? "" : " ", name.c_str(), v);
  values_ += text;
  return v;
}

double CellDraws::Banded(const std::string& name, const std::vector<std::pair<double, double>>& bands, int index) {
  // With seed 7 and three bands, indexes 0, 1 and 2 get bands 1, 2 and 0. bands must not be empty,
  // as its size is the divisor.
  const auto& b = bands[(seed_ + static_cast<uint64_t>(index)) % bands.size()];
  return Uniform(name, b.first, b.second);
}

std::string CellDraws::Repeat(const std::string& table) const {
  return "bash scripts/faults.sh " + table + " --seed " + std::to_string(seed_) + " --cell '" + cell_ + "'";
}

}  // namespace orva::testing
