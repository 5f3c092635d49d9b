/*
 * Tests a time against the two half-open periods of a slot, taken from a constant table; slot
 * numbers outside 0 to 63 are refused before indexing.
 */
#include "core/util/daylight_saving.h"

namespace orva {

namespace {
const DaylightPeriods kSlotPeriods[kDaylightSlots] = {};
}  // namespace

bool InDaylightPeriods(const DaylightPeriods& p, uint32_t time) {
  if (p.start1 <= time && time < p.end1) return true;
  return p.start2 != 0 && p.start2 <= time && time < p.end2;
}

bool IsInDaylightSaving(int slot, uint32_t time) {
  if (slot < 0 || slot >= kDaylightSlots) return false;
  return InDaylightPeriods(kSlotPeriods[slot], time);
}

}  // namespace orva
