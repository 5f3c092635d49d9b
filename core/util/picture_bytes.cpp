#include "core/util/picture_bytes.h"

#include <cstdlib>

namespace orva {

namespace {

uint32_t Le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

}  // namespace

bool PictureFileCut(std::string_view head, int64_t size, std::string_view tail) {
  if (head.size() >= 54 && head.starts_with("BM")) {
    const uint32_t offBits = Le32(head, 10), info = Le32(head, 14);
    if (info < 40) return false;  // an old OS/2 header: left to the decoder
    // What the file holds past the header's start of the pixels.
    const int64_t room = size - static_cast<int64_t>(offBits);
    if (room < 0) return true;
    const int64_t width = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(head, 18))));
    const int64_t height = std::abs(static_cast<int64_t>(static_cast<int32_t>(Le32(head, 22))));
    const int64_t bits = static_cast<uint8_t>(head[28]) | static_cast<uint8_t>(head[29]) << 8;
    const uint32_t compression = Le32(head, 30), sizeImage = Le32(head, 34);
    if (compression == 0 || compression == 3) {
      // Rows of pixels as they stand: height rows of whole 32-bit words
      // (compared row by row, as a header's sizes can pass any product).
      const int64_t row = (width * bits + 31) / 32 * 4;
      return row > 0 && height > room / row;
    }
    return static_cast<int64_t>(sizeImage) > room;  // run-length data: as large as the header says
  }
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  if (head.starts_with(kPng)) {
    // A whole PNG ends with its IEND chunk.
    return size < 20 || tail.size() < 8 || tail.substr(tail.size() - 8, 4) != "IEND";
  }
  return false;
}

}  // namespace orva
