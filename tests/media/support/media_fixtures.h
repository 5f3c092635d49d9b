// Committed H.264 fixtures and FFmpeg's own decode of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::test {

std::vector<uint8_t> ReadFixture(const std::string& name);

struct ReferencePicture {
  int width = 0, height = 0;  // visible size
  std::vector<uint8_t> y, u, v;  // packed rows
};
// Decodes access units one by one with a plain libavcodec H.264 decoder.
std::vector<ReferencePicture> ReferenceDecode(const std::vector<std::vector<uint8_t>>& units);

}  // namespace orva::test
