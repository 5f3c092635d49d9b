/*
 * Counts changed edge pixels under a coarse mask and turns such counts into a step for the caller
 * to carry out. Both functions are stateless.
 */
#include "media/motion/motion_decision.h"

namespace orva {

MotionStep DecideMotion(int m, int threshold, std::optional<int> w) {
  MotionStep step;
  step.reported = m;
  if (m >= threshold) {
    // With threshold 300, m = 350 and w = 140 report 299, yet the picture still becomes the last
    // hit.
    if (w && *w < threshold / 2) step.reported = threshold - 1;
    step.keepAsLastHit = true;
  } else if (m < threshold / 4) {
    step.settle = true;
  }
  return step;
}

int CountMaskedEdges(const uint8_t* edges, int edgeStride, const uint8_t* mask, int columns,
                     int rows) {
  if (!edges || !mask || columns <= 0 || rows <= 0) return 0;
  int count = 0;
  for (int i = 0; i < kMotionHeight; ++i) {
    // Dividing before multiplying by columns gives a whole row start: i = 120 with 18 rows and 22
    // columns gives row 9, offset 198.
    const uint8_t* cells = mask + static_cast<int64_t>(i) * rows / kMotionHeight * columns;
    const uint8_t* e = edges + static_cast<int64_t>(i) * edgeStride;
    for (int j = 0; j < kMotionWidth; ++j) {
      if (e[j] && cells[static_cast<int64_t>(j) * columns / kMotionWidth]) ++count;
    }
  }
  return count;
}

}  // namespace orva
