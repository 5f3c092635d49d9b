/*
 * Parses the raw record files of a DVR into slots and rows. BuildDayTimeline writes into a map the
 * caller owns and HourRows scans that map; EventRows steps through ReadEventRecord and asks the
 * filter's Accept about records of the wanted day. The filter's criteria are the only state kept
 * between calls.
 */
#include "app/playback/playback_lists.h"

#include <cstdio>
#include <ctime>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"

namespace orva {

namespace {

// Reads up to byte 19, so the caller has to make sure of a whole record first.
bool HasMagic(const uint8_t* r) { return r[0] == 'T' && r[1] == 'A' && r[19] == 'V'; }

// Index into the criteria's kind switches for a kind number.
int SwitchOfKind(int kind) {
  // Kind numbers and switches are ordered differently: kind 0, Video Loss, uses switch 2, and kind
  // 4, Start Record, uses switch 8.
  static const int kOrder[kEventKinds] = {2, 0, 1, 3, 8, 9, 4, 5, 6, 7};
  return kind >= 0 && kind < kEventKinds ? kOrder[kind] : -1;
}

}  // namespace

// Slots without a record keep their content, so the caller clears the map beforehand. A time of
// day of 36059 seconds becomes 36000 and fills slots 1200 and 1201.
void BuildDayTimeline(uint32_t* map, uint32_t earliest, const uint8_t* list, size_t length) {
  if (!map || !list) return;
  for (size_t at = 0; at + kListRecordSize <= length; at += kListRecordSize) {
    const uint8_t* r = list + at;
    if (!HasMagic(r)) return;
    const int64_t t = static_cast<int64_t>(static_cast<int32_t>(GetLe32(r + 4))) - 59;
    if (earliest != 0 && t < static_cast<int64_t>(earliest)) continue;
    const int64_t s = (t % 86400) / 30;
    if (s < 0 || s + 1 >= kDaySlots) return;
    map[s] = GetLe32(r + 8);
    map[s + 1] = GetLe32(r + 12);
  }
}

std::vector<HourRow> HourRows(const uint32_t* map, int year, int month, int day) {
  std::vector<HourRow> rows;
  if (!map) return rows;
  for (int h = 0; h < 24; ++h) {
    bool any = false;
    // Each hour owns 120 slots: hour 10 covers 1200 to 1319.
    for (int s = 120 * h; s < 120 * h + 120 && !any; ++s) any = map[s] != 0;
    if (!any) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:00:00", year, month, day, h);
    rows.push_back({static_cast<int>(rows.size()) + 1, h, text});
  }
  return rows;
}

const char* EventKindName(int kind) {
  static const char* const kNames[kEventKinds] = {"Video Loss",   "Motion",     "Sensor",       "Reboot",
                                                  "Start Record", "End Record", "Remote login", "Remote logout",
                                                  "Disk Full",    "Disk Fail"};
  return kind >= 0 && kind < kEventKinds ? kNames[kind] : "";
}

bool ReadEventRecord(const uint8_t* list, size_t length, size_t j, EventRecord* out) {
  // The division check comes first so the multiplication cannot overflow. With 50 bytes, j = 2
  // passes it but fails the second test, as 60 exceeds 50.
  if (!list || j > length / kListRecordSize || (j + 1) * kListRecordSize > length) return false;
  const uint8_t* r = list + j * kListRecordSize;
  if (!HasMagic(r)) return false;
  // Read as signed, so a byte of 0xFF becomes -1, the value for no channel.
  out->channel = static_cast<int8_t>(r[2]);
  out->kind = r[3];
  out->time = GetLe32(r + 4);
  // The text may fill all ten bytes without a terminating zero.
  size_t n = 0;
  while (n < 10 && r[9 + n]) ++n;
  out->text.assign(reinterpret_cast<const char*>(r + 9), n);
  return true;
}

IHi35xxEventFilter::IHi35xxEventFilter() { Reset(); }

void IHi35xxEventFilter::Reset() {
  criteria_ = EventFilterCriteria{};
  for (auto& k : criteria_.kinds) k = 1;
  for (auto& c : criteria_.channels) c = 1;
}

void IHi35xxEventFilter::GetCriteria(EventFilterCriteria* out) const {
  if (out) *out = criteria_;
}

void IHi35xxEventFilter::SetCriteria(const EventFilterCriteria& in) { criteria_ = in; }

void IHi35xxEventFilter::SetSwitch(int index, int on) {
  const uint8_t v = on ? 1 : 0;
  if (index >= 0 && index < kEventKinds) criteria_.kinds[SwitchOfKind(index)] = v;
  else if (index >= kEventKinds && index < kEventKinds + 16) criteria_.channels[index - kEventKinds] = v;
}

bool IHi35xxEventFilter::KindOn(int kind) const {
  const int s = SwitchOfKind(kind);
  // A kind without a switch counts as on.
  return s < 0 || criteria_.kinds[s] != 0;
}

bool IHi35xxEventFilter::Accept(const EventRecord& r) const {
  // Widened to 64 bits so both sides compare as unsigned times; the bounds themselves are
  // included.
  const int64_t t = r.time;
  if (criteria_.useFrom && criteria_.from != 0 && t < static_cast<int64_t>(static_cast<uint32_t>(criteria_.from)))
    return false;
  if (criteria_.useTo && criteria_.to != 0 && t > static_cast<int64_t>(static_cast<uint32_t>(criteria_.to)))
    return false;
  if (!KindOn(r.kind)) return false;
  if (r.channel == -1) return true;
  if (r.channel >= 0 && r.channel < 16 && !criteria_.channels[r.channel]) return false;
  return true;
}

std::string DvrTimeText(uint32_t time) { return FormatDvrTime(time); }

std::vector<EventRow> EventRows(const uint8_t* list, size_t length, uint32_t dayStart,
                                const IHi35xxEventFilter& filter) {
  std::vector<EventRow> rows;
  const int64_t dayEnd = int64_t{dayStart} + 86400;
  EventRecord r;
  for (size_t j = 0; ReadEventRecord(list, length, j, &r); ++j) {
    // Ending here relies on records in ascending time, while earlier days are merely skipped.
    if (r.time >= dayEnd) break;
    if (r.time < dayStart || !filter.Accept(r)) continue;
    EventRow row;
    row.number = static_cast<int>(rows.size()) + 1;
    row.record = j;
    row.time = DvrTimeText(r.time);
    row.kind = EventKindName(r.kind);
    if (r.kind <= 2) row.info = r.channel >= 0 ? "CH" + std::to_string(r.channel + 1) : "";
    else if (r.kind >= 4 && r.kind <= 7) row.info = r.text;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orva
