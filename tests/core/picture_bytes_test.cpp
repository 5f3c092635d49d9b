/*
 * Checks how PictureFileCut decides that a BMP or PNG file is incomplete, given its first bytes,
 * its full size and its last bytes. BMP cases compare the size with what the header promises, PNG
 * cases look for the closing IEND chunk, and other formats are never reported as cut. No picture
 * files are needed, since the sizes are plain numbers.
 */
#include "core/util/picture_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace orva {
namespace {

// A BMP head (file and info headers) of the sizes given.
std::string BmpHead(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0, uint32_t sizeImage = 0) {
  // 14 bytes of file header plus 40 of info header; fields not set below stay zero.
  std::string h(54, '\0');
  // Writes 32 bits in little-endian order, as BMP stores them.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  h[0] = 'B';
  h[1] = 'M';
  put(10, 54);
  put(14, 40);
  put(18, static_cast<uint32_t>(width));
  put(22, static_cast<uint32_t>(height));
  h[26] = 1;
  h[28] = static_cast<char>(bits & 0xFF);
  h[29] = static_cast<char>(bits >> 8);
  put(30, compression);
  put(34, sizeImage);
  return h;
}

TEST(PictureBytes, BmpAndPngCutShort) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* what;
    std::string head;
    int64_t size;
    std::string tail;
    bool cut;
  } cases[] = {
      {"a whole 4 x 3 BMP of 24 bits", BmpHead(4, 3, 24), 54 + 12 * 3, "", false},
      {"one byte short", BmpHead(4, 3, 24), 54 + 12 * 3 - 1, "", true},
      {"drawn top down (negative height)", BmpHead(4, -3, 24), 54 + 12 * 3 - 1, "", true},
      {"run-length data as large as the header says", BmpHead(4000, 3000, 8, 1, 500), 554, "", false},
      {"run-length data past the end", BmpHead(4000, 3000, 8, 1, 500), 553, "", true},
      {"pixels said to start past the end", BmpHead(0, 0, 24), 53, "", true},
      // Sizes whose product passes 64 bits: a cut file, not a small one.
      {"sizes whose product overflows", BmpHead(INT32_MAX, 1 << 30, 64), 1 << 20, "", true},
      {"the largest sizes and depth", BmpHead(INT32_MIN, INT32_MIN, 0xFFFF), INT64_MAX / 2, "", true},
      {"a PNG ending with IEND", png + "rest", 100, std::string("IEND\xAE\x42\x60\x82", 8), false},
      {"a PNG cut before IEND", png + "rest", 100, "IDATdata", true},
      {"a PNG shorter than its chunks", png, 12, "", true},
      {"neither", "GIF89a", 10, "", false},
  };
  // In the first case a row is 4 x 3 = 12 bytes, already a multiple of four, so 54 + 36 = 90 bytes
  // are whole and 89 are cut.
  for (const Case& c : cases) EXPECT_EQ(PictureFileCut(c.head, c.size, c.tail), c.cut) << c.what;
}

}  // namespace
}  // namespace orva
