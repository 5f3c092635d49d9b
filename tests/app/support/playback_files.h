// A DVR's day file and event file, as the remote playback windows fetch them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::testing {

// One 20-byte day-file record: the minute ending at time, its two half values.
std::vector<uint8_t> DayRecord(int32_t time, uint32_t first, uint32_t second, char last = 'V');
// Every minute of the given hours of a day (DVR midnight) recorded.
std::vector<uint8_t> DayFile(uint32_t midnight, const std::vector<int>& hours);
// One 20-byte event record.
std::vector<uint8_t> EventBytes(int channel, int kind, uint32_t time, const std::string& text = {});
// Writes bytes to path; false when it cannot.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// 2024-05-10 on the DVR's clock.
constexpr uint32_t kRecordedDay = 1715299200;
// A simulated DVR session that recorded hours 10 and 11 of kRecordedDay, with
// three events: channel 3 at 10:00, all channels at 10:01:40, channel 1 at 11:06:40.
template <class Session>
void SeedRecordedDay(Session& session) {
  session.SetRecordDays(0x200);
  session.SetDayFile(2024, 5, 10, DayFile(kRecordedDay, {10, 11}));
  std::vector<uint8_t> events;
  for (const auto& r : {EventBytes(3, 1, kRecordedDay + 36000), EventBytes(-1, 3, kRecordedDay + 36100),
                        EventBytes(1, 2, kRecordedDay + 40000)})
    events.insert(events.end(), r.begin(), r.end());
  session.SetEventFile(events);
}

}  // namespace orva::testing
