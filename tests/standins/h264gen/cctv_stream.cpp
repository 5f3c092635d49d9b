// Writes a realistic DVR stream for measuring: CCTV-like pictures with fine
// detail and sensor noise at a DVR's bit rate, GOP of one second, no B-frames.
// Usage: h264gen_cctv OUT.h264 [--size WxH] [--seconds N] [--fps N] [--kbps K] [--channel C]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/standins/h264gen/h264gen.h"

namespace {

// Returns the exit status 2, so main can report and leave in one statement.
int Usage(const char* why) {
  std::fprintf(stderr,
               "h264gen_cctv: %s\nusage: h264gen_cctv OUT.h264 [--size WxH] [--seconds N] [--fps N] "
               "[--kbps K] [--channel C]\n",
               why);
  return 2;
}

// Accepts a whole decimal number from lo to hi. Empty text and trailing characters, as in 25x, are
// refused, and *out is then left unchanged. A number too large for long is clamped by strtol and
// so fails the range test.
bool ParseInt(const char* s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage("give the output file first");
  const char* out = argv[1];
  // kbps 0 means not given. The option itself starts at 16, so the two cannot be confused.
  int width = 352, height = 288, seconds = 4, fps = 25, kbps = 0, channel = 1;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    // Each option takes a value, so a last argument standing alone is an error, whatever its name.
    if (i + 1 >= argc) return Usage(("missing value for " + opt).c_str());
    const char* v = argv[++i];
    if (opt == "--size") {
      // Catches text after the size: 352x288 converts two fields, 352x288p three, and is refused.
      char tail;
      if (std::sscanf(v, "%dx%d%c", &width, &height, &tail) != 2 || width < 16 || height < 16 ||
          width > 4096 || height > 4096 || (width & 1) || (height & 1))
        return Usage("--size takes WxH, even, 16 to 4096");
    } else if (opt == "--seconds") {
      if (!ParseInt(v, 1, 3600, &seconds)) return Usage("--seconds takes 1 to 3600");
    } else if (opt == "--fps") {
      if (!ParseInt(v, 1, 60, &fps)) return Usage("--fps takes 1 to 60");
    } else if (opt == "--kbps") {
      if (!ParseInt(v, 16, 100000, &kbps)) return Usage("--kbps takes 16 to 100000");
    } else if (opt == "--channel") {
      if (!ParseInt(v, 1, 64, &channel)) return Usage("--channel takes 1 to 64");
    } else {
      return Usage(("unknown option " + opt).c_str());
    }
  }
  orva::h264gen::EncoderOptions options;
  options.cctv = true;
  options.kbps = kbps ? kbps : orva::h264gen::DvrKbps(width, height);
  orva::h264gen::Encoder enc;
  if (!enc.Open(width, height, fps, fps, channel, 0, options)) {
    std::fprintf(stderr, "h264gen_cctv: cannot open the H.264 encoder for %dx%d\n", width, height);
    return 1;
  }
  FILE* f = std::fopen(out, "wb");
  if (!f) {
    std::perror(out);
    return 1;
  }
  // The defaults give 4 * 25 = 100 frames. The largest values allowed give 3600 * 60 = 216000,
  // well within int.
  for (int i = 0; i < seconds * fps; ++i) {
    const auto au = enc.Encode(i);
    // An empty result counts as a failure just like a short write. The partial output is then
    // removed, so it cannot pass for a full stream.
    if (au.empty() || std::fwrite(au.data(), 1, au.size(), f) != au.size()) {
      std::fprintf(stderr, "h264gen_cctv: frame %d failed\n", i);
      std::fclose(f);
      std::remove(out);
      return 1;
    }
  }
  // fclose writes out what is still buffered, so a full disk may show only here.
  return std::fclose(f) == 0 ? 0 : 1;
}
