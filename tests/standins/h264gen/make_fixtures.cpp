// Writes an Annex-B H.264 file of a synthetic channel picture.
// Usage: h264gen_fixtures <out.h264> <width> <height> <frames> [channel] [fps] [key interval]
#include <cstdio>
#include <cstdlib>

#include "tests/standins/h264gen/h264gen.h"

// Returns 2 for missing arguments and 1 for any failure. atoi turns text that is no number into 0,
// which Open refuses for sizes, fps and key interval, while 0 frames gives an empty file and
// success.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s out.h264 width height frames [channel] [fps] [key interval]\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  const int channel = argc > 5 ? std::atoi(argv[5]) : 1;
  const int fps = argc > 6 ? std::atoi(argv[6]) : 25;
  const int key = argc > 7 ? std::atoi(argv[7]) : 25;
  orva::h264gen::Encoder enc;
  if (!enc.Open(width, height, fps, key, channel)) {
    std::fprintf(stderr, "cannot open the H.264 encoder for %dx%d\n", width, height);
    return 1;
  }
  // Opened after the encoder, so refused settings do not truncate an existing file.
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  for (int i = 0; i < frames; ++i) {
    auto au = enc.Encode(i);
    if (au.empty() || std::fwrite(au.data(), 1, au.size(), f) != au.size()) {
      std::fprintf(stderr, "frame %d failed\n", i);
      std::fclose(f);
      return 1;
    }
  }
  // Closing flushes buffered data, so a late write error shows up here.
  return std::fclose(f) == 0 ? 0 : 1;
}
