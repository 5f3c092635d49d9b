/*
 * Tests wallview by the picture it draws: the program runs offscreen against in-process simulators
 * and writes a PNG, which is decoded and compared, at computed points, with the colour generated
 * for each channel. RunWallview starts the program and waits for it, ReadPng fills a Picture, and
 * Distance and CaptionPixels judge its pixels. The simulators have to live until wallview has
 * ended, so the fixture or the test body owns them. The last test looks at exit statuses alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/e2e/support/stream_fixture.h"
#include "tests/e2e/support/wait_child.h"
#include "tests/standins/h264gen/h264gen.h"

using namespace orva;

namespace {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, top row first
  // No bounds check: x and y must lie inside the picture. At width 1440, (200, 130) is pixel
  // 187400 and starts at byte 562200.
  const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Decodes a PNG file with libavcodec's own decoder.
bool ReadPng(const std::string& path, Picture* out) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.empty()) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  // A missing decoder leaves ctx null and ok false, so success and failure share the clean-up at
  // the end.
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = ctx && avcodec_open2(ctx, codec, nullptr) == 0;
  if (ok) {
    // libavcodec may read past the end of its input and requires this zeroed padding. The resize
    // can move the data, so the pointer is taken afterwards, and the size given leaves the padding
    // out.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = static_cast<int>(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    ok = avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0;
  }
  // Just these two layouts are understood; another one, or a failed decode, gives 0, which leaves
  // *out alone and returns false.
  const int bpp = ok && frame->format == AV_PIX_FMT_RGB24 ? 3 : ok && frame->format == AV_PIX_FMT_RGBA ? 4 : 0;
  if (bpp) {
    out->width = frame->width;
    out->height = frame->height;
    out->rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
    // Rows are stepped by linesize, which may be larger than width * bpp. Copying 3 bytes a pixel
    // drops the alpha of RGBA.
    for (int y = 0; y < frame->height; ++y)
      for (int x = 0; x < frame->width; ++x)
        std::copy_n(frame->data[0] + y * frame->linesize[0] + x * bpp, 3, out->rgb.data() + (y * frame->width + x) * 3);
  }
  // The packet merely borrowed the vector's bytes, so the pointer is dropped before the packet is
  // freed.
  pkt->data = nullptr;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return bpp != 0;
}

// Runs build/bin/wallview to its end; killed after the timeout.
int RunWallview(const std::vector<std::string>& args, int timeoutMs = 60000) {
  const std::string bin = std::string(ORVA_BIN_DIR) + "/wallview";
  // Made before the fork: the simulator's threads run in this process, and
  // the child of a process with threads may not allocate.
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  // A timeout gives -1, which no expected status equals, so a hanging program fails its test.
  return e2e::WaitChild(pid, timeoutMs, 50);
}

// The largest difference of the three components, not their sum: (250, 10, 0) against (255, 0, 0)
// gives 10.
int Distance(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  return std::max({std::abs(p[0] - r), std::abs(p[1] - g), std::abs(p[2] - b)});
}

// White caption pixels in a box whose top edge is at y, centred on x.
int CaptionPixels(const Picture& pic, int x, int y) {
  // The box is 80 pixels wide and 24 high, cut at the left, right and bottom edges; y must not be
  // negative. A pixel counts when each component is at least 226.
  int n = 0;
  for (int j = y; j < y + 24 && j < pic.height; ++j)
    for (int i = std::max(x - 40, 0); i < x + 40 && i < pic.width; ++i)
      n += Distance(pic.At(i, j), 255, 255, 255) < 30;
  return n;
}

class WallView : public ::testing::Test {
 protected:
  void SetUp() override {
    dvrsim::SimConfig c;
    c.channels = 16;
    sim = std::make_unique<e2e::StreamSim>(c);
    // Port 0 would mean that the simulator is not listening.
    ASSERT_NE(sim->Port(), 0);
  }
  std::string Dvr() const { return "127.0.0.1:" + std::to_string(sim->Port()) + ":admin:"; }
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a failure
  // the picture may be 0 x 0, so callers must assert its size before they read pixels.
  Picture Snapshot(std::vector<std::string> extra) {
    const std::string path = dir.path + "/wall.png";
    std::vector<std::string> args{"--offscreen", "--seconds", "4", "--snapshot", path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(Dvr());
    EXPECT_EQ(RunWallview(args), 0);
    Picture pic;
    EXPECT_TRUE(ReadPng(path, &pic));
    return pic;
  }
  std::unique_ptr<e2e::StreamSim> sim;
  e2e::TempDir dir;
};

TEST_F(WallView, SixteenChannelsEachInItsTileWithCaptions) {
  const Picture pic = Snapshot({});
  // The size is asserted first, as the fixed sample points below would otherwise index outside the
  // pixels.
  ASSERT_EQ(pic.width, 1440);
  ASSERT_EQ(pic.height, 960);
  // Layout 16: cells of 360 x 240; caption anchors of the 1440 x 960 design.
  const int anchorY[4] = {210, 244, 690, 724};
  // Tile 6 (t = 5) starts at (360, 240), is sampled at (560, 370) and has its caption around x =
  // 540 from y = 244. The anchors put captions near the bottom edge in rows 0 and 2 and near the
  // top edge in rows 1 and 3.
  for (int t = 0; t < 16; ++t) {
    const int x0 = (t % 4) * 360, y0 = (t / 4) * 240;
    const h264gen::Rgb c = h264gen::ChannelColour(t + 1);
    // The tolerance of 16 allows for the loss of video coding.
    EXPECT_LE(Distance(pic.At(x0 + 200, y0 + 130), c.r, c.g, c.b), 16) << "tile " << t + 1;
    EXPECT_GT(CaptionPixels(pic, (t % 4) * 360 + 180, anchorY[t / 4]), 15) << "caption " << t + 1;
  }
}

TEST_F(WallView, EmptyCellsOfALargerLayoutStayBlue) {
  const Picture pic = Snapshot({"--layout", "25"});
  ASSERT_EQ(pic.width, 1440);
  // Cells are 1440 / 5 = 288 by 960 / 5 = 192. The DVR has 16 channels, so slots 16 to 24 stay
  // empty; slot 17 starts at (576, 576).
  for (int slot = 0; slot < 25; ++slot) {
    const int x0 = (slot % 5) * 288, y0 = (slot / 5) * 192;
    const uint8_t* p = pic.At(x0 + 160, y0 + 100);
    if (slot < 16) {
      const h264gen::Rgb c = h264gen::ChannelColour(slot + 1);
      EXPECT_LE(Distance(p, c.r, c.g, c.b), 16) << "tile " << slot + 1;
      // The 24-row box starts 18 rows above the cell's lower edge and so reaches 6 rows into the
      // cell below.
      EXPECT_GT(CaptionPixels(pic, x0 + 144, y0 + 192 - 18), 10) << "caption " << slot + 1;
    } else {
      // No tolerance here: even a faint trace of a picture in an empty cell fails.
      EXPECT_EQ(Distance(p, 0, 0, 0xC0), 0) << "empty cell " << slot + 1;
    }
  }
}

// Four DVRs of 16 channels on layout 64: the layout is in place before the
// tiles exist (wallview sets 64 first) and is asked for again after them.
TEST(WallView64, FourDvrsFillSixtyFourTiles) {
  std::vector<std::unique_ptr<e2e::StreamSim>> sims;
  std::vector<std::string> args{"--offscreen", "--seconds", "5", "--snapshot", ""};
  e2e::TempDir dir;
  // Fills the empty place after --snapshot, now that the folder exists; options put in front of it
  // would shift index 4.
  args[4] = dir.path + "/wall.png";
  args.insert(args.end(), {"--layout", "64"});
  for (int i = 0; i < 4; ++i) {
    dvrsim::SimConfig c;
    c.channels = 16;
    c.fps = 5;  // key frame every second, light on the machine
    sims.push_back(std::make_unique<e2e::StreamSim>(c));
    ASSERT_NE(sims.back()->Port(), 0);
    args.push_back("127.0.0.1:" + std::to_string(sims.back()->Port()) + ":admin:");
  }
  ASSERT_EQ(RunWallview(args), 0);
  Picture pic;
  ASSERT_TRUE(ReadPng(args[4], &pic));
  ASSERT_EQ(pic.width, 1440);
  for (int t = 0; t < 64; ++t) {
    // Tile 38 (t = 37) is in column 5, row 4, starts at (900, 480) and shows channel 6 of the
    // third DVR.
    const int x0 = (t % 8) * 180, y0 = (t / 8) * 120;
    const h264gen::Rgb c = h264gen::ChannelColour(t % 16 + 1);  // DVR t / 16, channel t % 16
    EXPECT_LE(Distance(pic.At(x0 + 100, y0 + 65), c.r, c.g, c.b), 16) << "tile " << t + 1;
  }
}

// Status 2 stands for a command line that is refused: no DVR, a layout of 7, a DVR with too few
// fields. Status 1 stands for a well-formed line whose DVR cannot be reached.
TEST(WallViewArgs, BadCommandLinesAndUnreachableDvrs) {
  EXPECT_EQ(RunWallview({"--offscreen"}), 2);
  EXPECT_EQ(RunWallview({"--offscreen", "--layout", "7", "127.0.0.1:1:admin:"}), 2);
  EXPECT_EQ(RunWallview({"--offscreen", "127.0.0.1:admin"}), 2);
  EXPECT_EQ(RunWallview({"--offscreen", "--seconds", "1", "127.0.0.1:1:admin:"}), 1);
}

}  // namespace
