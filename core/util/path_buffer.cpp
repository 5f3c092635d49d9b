/*
 * Copies a path and clears the rest, so nothing of an earlier, longer path remains.
 */
#include "core/util/path_buffer.h"

namespace orva {

void CPathBuffer::Assign(const char16_t* source) {
  int n = 0;
  if (source) {
    for (; n < kSize - 1 && source[n]; ++n) text[n] = source[n];
  }
  for (int i = n; i < kSize; ++i) text[i] = 0;
}

}  // namespace orva
