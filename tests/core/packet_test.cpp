#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/protocol/packet.h"

using namespace orva;

TEST(Packet, KindsOfMagics) {
  struct Row { const char* bytes; int kind; } rows[] = {
      {"QFH\xFF", 0}, {"QCI\xFF", 1}, {"QVR\xFF", 2}, {"QAR\xFF", 3}, {"QCM\xFF", 4},
      {"QSP\xFF", 5}, {"QGP\xFF", 6}, {"QRT\xFF", 7}, {"QJF\xFF", 8},
      {"QCM\x00", 9}, {"XXXX", 9}, {"qcm\xFF", 9}};
  for (const auto& r : rows)
    EXPECT_EQ(GetPacketKind(reinterpret_cast<const uint8_t*>(r.bytes)), r.kind) << r.bytes;
}

TEST(Packet, CommandBuildAndParse) {
  auto b = BuildCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 13, 0, 0);
  const uint8_t want[16] = {0x51, 0x43, 0x4D, 0xFF, 0x10, 0, 0, 0, 1, 1, 0x0D, 0, 0, 0, 0, 0};
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(0, memcmp(b.data(), want, 16));

  // ext 4: payload at offset 20.
  std::vector<uint8_t> p = BuildCommand(0x6262, 0, 1, -1, "abcdWXYZ", 8);
  p[7] = 4;
  CommandHeader h;
  const uint8_t* pl;
  uint32_t pn;
  ASSERT_TRUE(ParseCommand(p.data(), p.size(), &h, &pl, &pn));
  EXPECT_EQ(h.param, -1);
  EXPECT_EQ(pn, 4u);
  EXPECT_EQ(pl, p.data() + 20);
  // Total length below header + ext, or past the buffer: refused.
  p[4] = 18;
  EXPECT_FALSE(ParseCommand(p.data(), p.size(), &h, &pl, &pn));
  p[4] = 40;
  EXPECT_FALSE(ParseCommand(p.data(), p.size(), &h, &pl, &pn));
}

TEST(Packet, VideoResolutions) {
  struct Row { int code; int ew, eh; int w, h; } rows[] = {
      {3, 0, 0, 1920, 1080}, {4, 0, 0, 1280, 720}, {5, 0, 0, 720, 576}, {6, 0, 0, 960, 576},
      {7, 0, 0, 464, 288}, {8, 0, 0, 720, 576}, {9, 0, 0, 352, 288}, {10, 0, 0, 352, 288},
      {11, 0, 0, 960, 1080}, {12, 0, 0, 2048, 1536}, {0, 0, 0, 960, 480}, {14, 640, 0, 640, 480},
      {1, 800, 600, 800, 600}};
  for (const auto& r : rows) {
    int w, h;
    ResolutionSize(r.code, r.ew, r.eh, &w, &h);
    EXPECT_EQ(w, r.w) << r.code;
    EXPECT_EQ(h, r.h) << r.code;
  }
}

// The picture size of a video packet whose resolution code has no fixed size
// comes from the extra header bytes it actually carries.
TEST(Packet, VideoSizeFromTheExtraHeaderBytesPresent) {
  struct Row { uint8_t ext; int w, h; } rows[] = {
      {0, 960, 480},      // no extension
      {1, 0x20, 480},     // low byte of the width only
      {2, 0x320, 480},    // width only
      {3, 0x320, 0x58},   // width and the low byte of the height
      {4, 0x320, 0x258},  // both
      {6, 0x320, 0x258},  // further bytes skipped
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> p(24 + r.ext + 3, 0);
    PutMagic(p.data(), PKT_QVR);
    PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()));
    p[7] = r.ext;
    p[10] = 0x80 | 14;
    const uint8_t extension[6] = {0x20, 0x03, 0x58, 0x02, 0xAA, 0xBB};
    std::memcpy(p.data() + 24, extension, r.ext);
    VideoHeader h;
    ASSERT_TRUE(ParseVideo(p.data(), p.size(), &h)) << int(r.ext);
    EXPECT_EQ(h.width, r.w) << int(r.ext);
    EXPECT_EQ(h.height, r.h) << int(r.ext);
    EXPECT_EQ(h.frame, p.data() + 24 + r.ext) << int(r.ext);
    EXPECT_EQ(h.frameLen, 3u) << int(r.ext);
  }
}

TEST(Packet, DvrTimeIsUniversalOutsideDaylightSaving) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  int64_t winter = MakeDvrTime(2024, 1, 15, 10, 30, 0);
  std::tm a = BreakDownDvrTime(winter);
  EXPECT_EQ(a.tm_hour, 10);
  EXPECT_EQ(a.tm_min, 30);
  int64_t summer = MakeDvrTime(2024, 7, 15, 10, 30, 0);
  std::tm b = BreakDownDvrTime(summer);
  EXPECT_EQ(b.tm_hour, 11);  // one hour more inside daylight saving
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}
