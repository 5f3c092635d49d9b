// What every fault-table cell checks of the real orva from outside while it
// runs: that its live wall keeps painting (the painted= count its render
// passes write to the file ORVA_WALL_STATS names, rewritten once a second)
// and how much memory it holds (its resident size, from /proc).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orva::testing {

class WallWatch {
 public:
  // statsFile: the file ORVA_WALL_STATS names for the orva watched.
  explicit WallWatch(std::string statsFile);
  ~WallWatch();
  WallWatch(const WallWatch&) = delete;
  WallWatch& operator=(const WallWatch&) = delete;

  // Watches orva from now: once its count has moved, every stretch in which
  // it stands still is measured (a fresh start may take its time to paint).
  void Watch(pid_t orva);
  // orva is ended on purpose: nothing is measured until Watch again.
  void Pause();
  // Whether the count moved since Watch (the wall painted).
  bool Painting();

  // The longest the count stood still while watched, in seconds, and the
  // test clock's second it began; the largest resident size seen (kB).
  double LongestStill();
  int64_t LongestStillFrom();
  uint64_t PeakKb();
  // "painted stood still 2.3 s from 1797559131; peak 180 MB".
  std::string Summary();

 private:
  void Run();
  static bool ReadPainted(const std::string& file, uint64_t* painted);

  const std::string file_;
  std::mutex lock_;
  pid_t pid_ = -1;
  bool moved_ = false;
  uint64_t last_ = 0;
  bool haveLast_ = false;
  double lastChange_ = 0;  // steady seconds
  int64_t lastChangeWall_ = 0;
  double longest_ = 0;
  int64_t longestFrom_ = 0;
  uint64_t peakKb_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The seed of a fault-table run (FAULTS_SEED, which scripts/faults.sh sets
// and prints; the clock's second otherwise) and what a cell draws from it:
// the same seed and cell draw the same values.
class CellDraws {
 public:
  explicit CellDraws(const std::string& cell);
  uint64_t seed() const { return seed_; }
  // A value drawn evenly in [lo, hi], named in Values().
  double Uniform(const std::string& name, double lo, double hi);
  // A value of one of the bands (each [lo, hi]): the band by the cell's
  // place among the cells of its mode (index) and the seed, so that a run of
  // every cell meets each band; within it, drawn evenly.
  double Banded(const std::string& name, const std::vector<std::pair<double, double>>& bands, int index);
  // "hang=17.3 rate=120000".
  const std::string& Values() const { return values_; }
  // The line that repeats the cell with the same values.
  std::string Repeat(const std::string& table) const;

 private:
  uint64_t Next();
  const std::string cell_;
  uint64_t seed_ = 0;
  uint64_t state_ = 0;
  std::string values_;
};

}  // namespace orva::testing
