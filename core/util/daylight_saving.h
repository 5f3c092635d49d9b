// The daylight-saving periods of each DVR slot.
#pragma once

#include <cstdint>

namespace orva {

struct DaylightPeriods {
  uint32_t start1, end1, start2, end2;
};

constexpr int kDaylightSlots = 64;

// start1 <= time < end1, or start2 != 0 and start2 <= time < end2.
bool InDaylightPeriods(const DaylightPeriods& periods, uint32_t time);

// Nothing fills the slots' periods; they stay zero, so this answers false.
bool IsInDaylightSaving(int slot, uint32_t time);

}  // namespace orva
