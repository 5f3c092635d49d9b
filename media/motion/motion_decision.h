// The motion test's counting and its hit/settle decision.
#pragma once

#include <cstdint>
#include <optional>

namespace orva {

// Size of the pictures the test compares.
constexpr int kMotionWidth = 320;
constexpr int kMotionHeight = 240;

struct MotionStep {
  int reported = 0;          // the count given to the result callback
  bool keepAsLastHit = false;  // the current picture becomes the last hit
  bool settle = false;       // drop the last hit, the current picture becomes the reference
};

// m: masked edge count against the reference. w: masked edge count against
// the last hit, present only when there is a last hit and m reached the
// threshold. A hit that hardly differs from the previous hit (w below half
// the threshold) is reported as threshold - 1; a count below a quarter of
// the threshold settles the scene; between the two nothing changes.
MotionStep DecideMotion(int m, int threshold, std::optional<int> w);

// Non-zero pixels of a 320 x 240 edge picture (rows `edgeStride` apart)
// whose mask cell is non-zero. The cell of pixel (j, i) is row
// i * rows / 240 and column j * columns / 320 of the mask. No mask: 0.
int CountMaskedEdges(const uint8_t* edges, int edgeStride, const uint8_t* mask, int columns,
                     int rows);

}  // namespace orva
