/*
 * Builds day-file and event records as raw 20-byte blocks, all starting with 'T', 'A' and holding
 * little-endian numbers, and writes bytes to disk. DayFile strings DayRecord results together in
 * the order of the hours given.
 */
#include "tests/app/support/playback_files.h"

#include <cstdio>
#include <cstring>

#include "core/util/byte_reader.h"

namespace orva::testing {

std::vector<uint8_t> DayRecord(int32_t time, uint32_t first, uint32_t second, char last) {
  std::vector<uint8_t> r(20, 0);
  r[0] = 'T';
  r[1] = 'A';
  PutLe32(r.data() + 4, static_cast<uint32_t>(time));
  PutLe32(r.data() + 8, first);
  PutLe32(r.data() + 12, second);
  r[19] = static_cast<uint8_t>(last);
  return r;
}

std::vector<uint8_t> DayFile(uint32_t midnight, const std::vector<int>& hours) {
  std::vector<uint8_t> out;
  for (int h : hours)
    for (int m = 0; m < 60; ++m) {
      // A minute is stamped with its last second: 10:00 is midnight + 36059.
      auto r = DayRecord(static_cast<int32_t>(midnight + h * 3600 + m * 60 + 59), 1, 1);
      out.insert(out.end(), r.begin(), r.end());
    }
  return out;
}

std::vector<uint8_t> EventBytes(int channel, int kind, uint32_t time, const std::string& text) {
  std::vector<uint8_t> r(20, 0);
  r[0] = 'T';
  r[1] = 'A';
  r[2] = static_cast<uint8_t>(channel);
  r[3] = static_cast<uint8_t>(kind);
  PutLe32(r.data() + 4, time);
  // At most 10 bytes, 9 to 18, so a long text cannot reach the closing 'V'; a short one leaves
  // zeros.
  std::memcpy(r.data() + 9, text.data(), std::min<size_t>(text.size(), 10));
  r[19] = 'V';
  return r;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace orva::testing
