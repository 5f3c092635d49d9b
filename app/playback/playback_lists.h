// What the remote playback windows make of a DVR's day file and event file:
// the day's map of half-minute slots, the hour rows, the event rows and the
// event filter. All times here are DVR times, as the files carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva {

// ---- day file: 20-byte records "T" "A" .. time(4) first(4) second(4) ... "V" ----

constexpr int kDaySlots = 2880;  // 30 seconds each
constexpr size_t kListRecordSize = 20;

// Fills the map from the day file. A record describes the minute ending at its
// time; records below earliest are skipped (0 skips nothing); a record without
// its magic letters, or whose slot lies outside 0..2878, ends the walk.
void BuildDayTimeline(uint32_t* map, uint32_t earliest, const uint8_t* list, size_t length);

struct HourRow {
  int number = 0;    // counted from 1
  int hour = 0;      // the row's item data
  std::string text;  // "YYYY/MM/DD HH:00:00"
};
// One row per hour that holds a non-zero slot, in ascending order.
std::vector<HourRow> HourRows(const uint32_t* map, int year, int month, int day);

// ---- event file: 20-byte records "T" "A" channel kind time(4) . text(10) "V" ----

constexpr int kEventKinds = 10;
// "Video Loss", "Motion", ... for kinds 0 to 9; empty above.
const char* EventKindName(int kind);

struct EventRecord {
  int channel = -1;  // 0-based; -1 none
  int kind = 0;
  uint32_t time = 0;
  std::string text;  // kinds 4 to 7
};
// Record j of the file, or false when it is not whole or lacks its magic letters.
bool ReadEventRecord(const uint8_t* list, size_t length, size_t j, EventRecord* out);

// Criteria of an event filter: bounds (DVR times) and the switches.
#pragma pack(push, 1)
struct EventFilterCriteria {
  int32_t from = 0;
  int32_t to = 0;
  uint8_t useFrom = 0;
  uint8_t useTo = 0;
  // Motion, Sensor, Video Loss, Reboot, Remote login, Remote logout, Disk Full,
  // Disk Fail, Start Record, End Record.
  uint8_t kinds[kEventKinds] = {};
  uint8_t channels[16] = {};
};
#pragma pack(pop)

class IHi35xxEventFilter {
 public:
  // Every kind and channel on, no time bounds.
  IHi35xxEventFilter();
  virtual ~IHi35xxEventFilter() = default;
  virtual void GetCriteria(EventFilterCriteria* out) const;
  // 0..9: a kind number; 10..25: channel index - 9 ... i.e. channel i - 10; above: ignored.
  virtual void SetSwitch(int index, int on);
  virtual void SetCriteria(const EventFilterCriteria& in);
  virtual bool Accept(const EventRecord& record) const;
  // The switch of a kind number (0 Video Loss .. 9 Disk Fail).
  bool KindOn(int kind) const;
  void Reset();

 private:
  EventFilterCriteria criteria_;
};

struct EventRow {
  int number = 0;       // counted from 1
  size_t record = 0;    // j, the row's item data
  std::string time;     // "YYYY/MM/DD HH:MM:SS"
  std::string kind;
  std::string info;     // "CH%d", the record's text, or empty
};
// The rows of [dayStart, dayStart + 86400) that the filter accepts. The walk
// ends at a record without its magic letters or at one at or after the day's end.
std::vector<EventRow> EventRows(const uint8_t* list, size_t length, uint32_t dayStart,
                                const IHi35xxEventFilter& filter);

// "YYYY/MM/DD HH:MM:SS" of a DVR time.
std::string DvrTimeText(uint32_t time);

}  // namespace orva
