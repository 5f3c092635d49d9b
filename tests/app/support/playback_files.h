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

}  // namespace orva::testing
