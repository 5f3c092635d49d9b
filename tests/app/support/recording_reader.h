// Reads recordings and side files back as an outside program would: bytes and
// text, no code of the program's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace orva::testing::reader {

// The little-endian value of n bytes at `at`.
inline uint32_t LeAt(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Calls fn(at, length) for each whole record of a .rvw's bytes, by their lengths, in order.
template <class Fn>
void ForEachRecord(const std::string& b, Fn&& fn) {
  for (size_t at = 0; at + 8 <= b.size() && static_cast<uint8_t>(b[at + 3]) == 0xFF;) {
    const uint32_t length = LeAt(b, at + 4, 3);
    if (length < 8 || at + length > b.size()) break;
    fn(at, length);
    at += length;
  }
}

// The seconds of a .rvw's video and audio records (a seek point names the
// second of the record after it, which a file that rolled over does not hold).
struct RvwSeconds {
  bool any = false;
  uint32_t first = 0, last = 0;
  int audioRecords = 0;
};
inline RvwSeconds ReadRvwSeconds(const std::string& path) {
  RvwSeconds r;
  const std::string b = FileBytes(path);
  ForEachRecord(b, [&](size_t at, uint32_t length) {
    const std::string magic = b.substr(at, 3);
    uint32_t second = 0;
    bool timed = false;
    if ((magic == "QVR" || magic == "QAR") && length >= 20) second = LeAt(b, at + 16, 4), timed = true;
    if (magic == "QAR") ++r.audioRecords;
    if (timed) {
      if (!r.any) r.first = second;
      r.any = true;
      r.last = std::max(r.last, second);
    }
  });
  return r;
}

// The video records of a .rvw: channel, second and millisecond stamp of each, in file order.
struct VideoRecord {
  int channel = 0;
  uint32_t second = 0, stamp = 0;
};
inline std::vector<VideoRecord> ReadVideoRecords(const std::string& path) {
  std::vector<VideoRecord> out;
  const std::string b = FileBytes(path);
  ForEachRecord(b, [&](size_t at, uint32_t length) {
    if (b.compare(at, 3, "QVR") == 0 && length >= 24)
      out.push_back({static_cast<uint8_t>(b[at + 9]), LeAt(b, at + 16, 4), LeAt(b, at + 20, 4)});
  });
  return out;
}

// StartTime and EndTime of a side file (UTF-16LE with its mark, or 8-bit).
struct SideTimes {
  bool read = false;
  int64_t start = 0, end = 0;
};
inline SideTimes ReadSideTimes(const std::string& path) {
  SideTimes s;
  std::ifstream in(path, std::ios::binary);
  if (!in) return s;
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  if (raw.size() >= 2 && static_cast<uint8_t>(raw[0]) == 0xFF && static_cast<uint8_t>(raw[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i + 1] == 0 ? raw[i] : '?';
  } else {
    text = raw;
  }
  std::istringstream lines(text);
  std::string line;
  bool start = false, end = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("StartTime=", 0) == 0) s.start = std::stoll(line.substr(10)), start = true;
    if (line.rfind("EndTime=", 0) == 0) s.end = std::stoll(line.substr(8)), end = true;
  }
  s.read = start && end;
  return s;
}

}  // namespace orva::testing::reader
