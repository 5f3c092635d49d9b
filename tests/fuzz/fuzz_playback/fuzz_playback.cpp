// A DVR's day file and event file of arbitrary bytes, as the remote playback
// windows read them: the day's map of half-minute slots and its hour rows,
// every event record, and the rows an event filter lets through. Byte 0
// steers (the earliest time, the filter's switches); then the day file (with
// its 16-bit length in front), then the event file.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "app/playback/playback_lists.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

// 2024-05-10 00:00:00 on the DVR's clock.
constexpr uint32_t kDay = 1715299200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t *day, *events;
  size_t daySize, eventSize;
  if (!parts.Next(&day, &daySize)) return 0;
  parts.Next(&events, &eventSize, true);

  // The day file: every slot inside the map, the hours in order.
  std::vector<uint32_t> map(kDaySlots + 1, 0);
  map.back() = 0x5A5A5A5Au;  // a guard past the map's end
  BuildDayTimeline(map.data(), steer & 1 ? kDay + 3600u * (steer >> 4) : 0, day, daySize);
  Check(map.back() == 0x5A5A5A5Au);
  int previous = -1;
  for (const HourRow& r : HourRows(map.data(), 2024, 5, 10)) {
    Check(r.hour > previous && r.hour < 24 && r.text.size() == 19);
    previous = r.hour;
  }

  // The event file: each record whole, its text bounded; the filter's rows
  // lie inside the day and name records of the file.
  const size_t records = eventSize / kListRecordSize + 1;
  for (size_t j = 0; j < records; ++j) {
    EventRecord r;
    if (!ReadEventRecord(events, eventSize, j, &r)) continue;
    Check((j + 1) * kListRecordSize <= eventSize);
    Check(r.text.size() <= 10);
    EventKindName(r.kind);
  }
  IHi35xxEventFilter filter;
  for (int s = 0; s < 8; ++s)
    if (steer >> s & 1) filter.SetSwitch(s * 3, 0);
  if (steer & 0x80) {
    EventFilterCriteria c;
    filter.GetCriteria(&c);
    c.from = static_cast<int32_t>(kDay + 600);
    c.to = static_cast<int32_t>(kDay + 7200);
    c.useFrom = c.useTo = 1;
    filter.SetCriteria(c);
  }
  int number = 0;
  for (const EventRow& row : EventRows(events, eventSize, kDay, filter)) {
    Check(row.number == ++number);
    Check((row.record + 1) * kListRecordSize <= eventSize);
    Check(row.time.size() == 19 && row.time.compare(0, 10, "2024/05/10") == 0);
  }
  return 0;
}
