// dvrdiskgen: writes a DVR disk tree for tests and prints what it wrote as JSON.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/standins/dvrdiskgen/disk_gen.h"

using namespace orva::diskgen;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: dvrdiskgen --out DIR [--segment YYYY-MM-DDTHH:MM:SS,SECONDS ...]\n"
               "  [--channels V] [--audio-channels A] [--fps F] [--size WxH] [--layout 1|2]\n"
               "  [--extra-streams E] [--header-ext X] [--record-ext R] [--file-minutes M]\n"
               "  [--open-last] [--names upper|lower] [--channel-name N,TEXT ...] [--image FILE]\n");
}

// Converts the whole string or fails, leaving the target unset on failure. The end pointer must
// reach the terminator, so "12x" is refused, and the range test keeps the cast to int lossless. A
// value too large for long is clamped by strtol and then falls outside that range.
bool Int(const char* s, int* out) {
  char* end;
  long v = std::strtol(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v < -1000000 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Only a look ahead, null at the last argument. The value is consumed when need() runs, so a
    // plain flag such as --open-last leaves the next argument for the next turn.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // Advances the loop's own index through the reference capture, so an option may call it once
    // only; a second call would skip another argument yet return the same value.
    auto need = [&]() {
      if (!v) {
        std::fprintf(stderr, "dvrdiskgen: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      ++i;
      return v;
    };
    auto integer = [&](int* out) {
      const char* s = need();
      if (!Int(s, out)) {
        std::fprintf(stderr, "dvrdiskgen: bad number for %s: %s\n", a.c_str(), s);
        std::exit(2);
      }
    };
    if (a == "--out") {
      o.out = need();
    } else if (a == "--segment") {
      std::string s = need();
      size_t comma = s.find(',');
      Segment seg;
      int secs = 0;
      // The comma test must come first, since the other tests use its position.
      // "2024-01-15T10:00:00,60" parses the text before the comma into the start and 60 into secs.
      if (comma == std::string::npos || !ParseDiskTime(s.substr(0, comma), &seg.start) ||
          !Int(s.c_str() + comma + 1, &secs) || secs < 1) {
        std::fprintf(stderr, "dvrdiskgen: bad segment %s\n", s.c_str());
        return 2;
      }
      seg.seconds = static_cast<uint32_t>(secs);
      o.segments.push_back(seg);
    } else if (a == "--channels") {
      integer(&o.channels);
    } else if (a == "--audio-channels") {
      integer(&o.audioChannels);
    } else if (a == "--fps") {
      integer(&o.fps);
    } else if (a == "--size") {
      const char* s = need();
      if (std::sscanf(s, "%dx%d", &o.width, &o.height) != 2) {
        std::fprintf(stderr, "dvrdiskgen: bad size %s\n", s);
        return 2;
      }
    } else if (a == "--layout") {
      integer(&o.layout);
    } else if (a == "--extra-streams") {
      integer(&o.extraStreams);
    } else if (a == "--header-ext") {
      integer(&o.headerExt);
    } else if (a == "--record-ext") {
      integer(&o.recordExt);
    } else if (a == "--file-minutes") {
      integer(&o.fileMinutes);
    } else if (a == "--open-last") {
      o.openLast = true;
    } else if (a == "--names") {
      const std::string s = need();
      if (s != "upper" && s != "lower") {
        std::fprintf(stderr, "dvrdiskgen: --names takes upper or lower\n");
        return 2;
      }
      o.lowerNames = s == "lower";
    } else if (a == "--channel-name") {
      const std::string s = need();
      const size_t comma = s.find(',');
      char* e = nullptr;
      const long n = comma == std::string::npos ? 0 : std::strtol(s.substr(0, comma).c_str(), &e, 10);
      if (comma == std::string::npos || !e || *e || n < 1 || n > 32) {
        std::fprintf(stderr, "dvrdiskgen: --channel-name takes N,TEXT with N from 1\n");
        return 2;
      }
      // Grows the list only as far as the number needs. "3,Gate" on an empty list gives three
      // entries with the first two empty, and a repeated number replaces the earlier text.
      if (o.channelNames.size() < static_cast<size_t>(n)) o.channelNames.resize(static_cast<size_t>(n));
      o.channelNames[static_cast<size_t>(n - 1)] = s.substr(comma + 1);
    } else if (a == "--image") {
      o.image = need();
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "dvrdiskgen: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  if (o.out.empty()) {
    Usage();
    return 2;
  }
  // Without a segment the disk gets one minute of recording. The parse result needs no test
  // because the text is a well-formed constant.
  if (o.segments.empty()) {
    Segment seg;
    ParseDiskTime("2024-01-15T10:00:00", &seg.start);
    seg.seconds = 60;
    o.segments.push_back(seg);
  }
  Result r = GenerateDisk(o);
  // Printed before the result is tested, so a failed run also leaves JSON on stdout. Generation
  // failure exits with 1, bad arguments with 2.
  std::fputs(ResultJson(o, r).c_str(), stdout);
  if (!r.ok) {
    std::fprintf(stderr, "dvrdiskgen: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
