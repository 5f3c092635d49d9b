#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "tests/e2e/support/stream_fixture.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kFps = 25;

dvrsim::SimConfig Config() {
  dvrsim::SimConfig c;
  c.password = "4321";
  c.channels = 4;
  c.fps = kFps;
  return c;
}


std::vector<std::string> RecordArgs(uint16_t port, const std::string& seconds, const std::string& out) {
  auto a = ProbeLogin(port, "admin", "4321");
  a.insert(a.end(), {"--record", seconds, "--channels", "0xF", "--out", out});
  return a;
}

std::vector<std::vector<uint8_t>> OfKind(const std::vector<std::vector<uint8_t>>& packets, int kind) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : packets)
    if (GetPacketKind(p.data()) == kind) out.push_back(p);
  return out;
}

// Every whole record of the file is read back by the file streamer, and
// nothing but whole records lies before any torn tail.
void ExpectPlaysToLastWholeRecord(const std::string& path) {
  uint64_t tail = 0;
  const auto records = ReadRecords(path, &tail);
  ASSERT_FALSE(records.empty()) << path;
  EXPECT_EQ(records.front().kind, PKT_QFH) << path;
  if (tail) {
    // A torn record: its header says it is longer than what is left.
    EXPECT_LT(tail, 64u * 1024) << path;
  }
  size_t videoInFile = 0;
  for (const auto& r : records) videoInFile += r.kind == PKT_QVR;

  CaptureSink sink;
  CTavHi35xxFileStreamer fs;
  ASSERT_TRUE(fs.Open(path));
  fs.SetSink(&sink);
  while (fs.ReadSegment(false, false, false, false)) {
  }
  const auto video = OfKind(sink.Take(), PKT_QVR);
  EXPECT_EQ(video.size(), videoInFile) << path;
}

TEST(StreamRecord, RoundTripThroughDvrprobeAndTheFileStreamer) {
  // A live stream runs at the pace of the clock: the live guard leaves out
  // seconds that come faster than any camera sends them.
  StreamSim s(Config());
  ASSERT_NE(s.Port(), 0);
  TempDir dir;
  const auto r = RunProbe(RecordArgs(s.Port(), "4", dir.path), 60000);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);

  CaptureSink sink;
  CTavHi35xxFileStreamer fs;
  ASSERT_TRUE(fs.Open(files[0]));
  fs.SetSink(&sink);
  fs.ScanFile();
  ASSERT_GE(fs.lastSecond() - fs.firstSecondMarker(), 3u);

  // Forward: every video packet is the simulator's own, per channel in frame order.
  std::vector<uint32_t> forwardSeconds;
  while (fs.ReadSegment(false, false, false, false)) forwardSeconds.push_back(fs.currentSecond());
  const auto all = sink.Take();
  const auto video = OfKind(all, PKT_QVR);
  EXPECT_FALSE(OfKind(all, PKT_QAR).empty());
  std::map<int, int64_t> lastFrame;
  for (const auto& p : video) {
    VideoHeader h;
    ASSERT_TRUE(ParseVideo(p.data(), p.size(), &h));
    ASSERT_LT(h.channel, 4);
    const int64_t secondMs = static_cast<int64_t>(h.seconds) * 1000;
    const int64_t ms = secondMs + static_cast<uint32_t>(h.stamp - static_cast<uint32_t>(secondMs));
    const int64_t frame = ms * kFps / 1000;
    if (lastFrame.count(h.channel)) {
      EXPECT_EQ(frame, lastFrame[h.channel] + 1) << "channel " << int(h.channel);
    }
    lastFrame[h.channel] = frame;
    const auto& loop = dvrsim::LoopFor(h.channel, 352, 288, kFps);
    EXPECT_EQ(p, dvrsim::SimVideoPacket(loop, h.channel, 352, 288, frame));
    EXPECT_EQ(h.resolution, 9);
  }
  EXPECT_EQ(lastFrame.size(), 4u);
  EXPECT_GE(video.size(), 4u * 3 * kFps);

  // Backward: the seconds come back in reverse, key frames only.
  std::vector<uint32_t> backwardSeconds;
  while (fs.ReadSegment(true, false, true, false)) backwardSeconds.push_back(fs.currentSecond());
  ASSERT_GE(backwardSeconds.size(), 3u);
  for (size_t i = 1; i < backwardSeconds.size(); ++i)
    EXPECT_LT(backwardSeconds[i], backwardSeconds[i - 1]) << i;
  for (const auto& p : sink.Take()) EXPECT_NE(GetPacketKind(p.data()), PKT_QAR);

  // Speed play: key frames only and no audio.
  fs.CloseFile();
  ASSERT_TRUE(fs.Open(files[0]));
  fs.ScanFile();
  sink.Take();
  for (int i = 0; i < 5; ++i) fs.ExecuteCommand(MakeCommand(PBCMD_SPEED, 4, 1, 0));
  const auto fast = sink.Take();
  const auto fastVideo = OfKind(fast, PKT_QVR);
  ASSERT_FALSE(fastVideo.empty());
  EXPECT_TRUE(OfKind(fast, PKT_QAR).empty());
  for (const auto& p : fastVideo) EXPECT_TRUE(p[10] & 0x80);
}

// Decodes one channel's video packets in order; the number of pictures that
// came out whole.
int DecodedPictures(const std::vector<std::vector<uint8_t>>& packets) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->err_recognition = AV_EF_EXPLODE;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = -1;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    pictures = 0;
    auto drain = [&] {
      while (avcodec_receive_frame(ctx, frame) == 0) pictures += frame->decode_error_flags == 0;
    };
    for (const auto& p : packets) {
      VideoHeader h;
      if (!ParseVideo(p.data(), p.size(), &h)) return -1;
      std::vector<uint8_t> bytes(h.frame, h.frame + h.frameSize);
      bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = bytes.data();
      pkt->size = static_cast<int>(h.frameSize);
      if (avcodec_send_packet(ctx, pkt) != 0) pictures -= 1000;
      drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
  }
  pkt->data = nullptr;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return pictures;
}

// The packet that opened the recording is its first media packet; the
// simulator starts every channel with a key frame, so every channel's video
// decodes from its first packet.
TEST(StreamRecord, FirstPacketIsKeptAndEveryChannelDecodesFromIt) {
  StreamSim s(Config());
  TempDir dir;
  const auto r = RunProbe(RecordArgs(s.Port(), "2", dir.path), 30000);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  const auto records = ReadRecords(files[0]);
  ASSERT_GT(records.size(), 3u);
  EXPECT_EQ(records[0].kind, PKT_QFH);
  EXPECT_EQ(records[1].kind, PKT_QCI);
  ASSERT_TRUE(records[2].kind == PKT_QVR || records[2].kind == PKT_QAR) << records[2].kind;
  // The file is named after the second of that packet.
  EXPECT_EQ(std::filesystem::path(files[0]).filename(),
            RecordingFileName(GetLe32(records[2].bytes.data() + 16)));

  std::map<int, std::vector<std::vector<uint8_t>>> byChannel;
  for (const auto& rec : records)
    if (rec.kind == PKT_QVR) byChannel[rec.bytes[9]].push_back(rec.bytes);
  ASSERT_EQ(byChannel.size(), 4u);
  for (const auto& [channel, packets] : byChannel) {
    EXPECT_TRUE(packets.front()[10] & 0x80) << "channel " << channel;
    EXPECT_EQ(DecodedPictures(packets), static_cast<int>(packets.size())) << "channel " << channel;
  }
}

// A DVR whose clock jumps a day still records for the asked seconds of this
// machine's clock, into files that play; one whose clock stands still or runs
// backwards sends no second the live guard can file (as in ORVA): nothing is
// filed, and the run ends with its reason after the wait for video.
class RecordClock : public ::testing::TestWithParam<dvrsim::MediaOptions::LiveClock> {};

TEST_P(RecordClock, EndsAfterTheAskedSecondsWithValidFiles) {
  dvrsim::MediaOptions media;
  media.liveClock = GetParam();
  StreamSim s(Config(), media);
  TempDir dir;
  const auto began = std::chrono::steady_clock::now();
  const auto r = RunProbe(RecordArgs(s.Port(), "4", dir.path), 30000);
  const auto took = std::chrono::steady_clock::now() - began;
  if (GetParam() != dvrsim::MediaOptions::LiveClock::kJumpDay) {
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("no video from the DVR"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Files().empty());
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 8s);
  ExpectWholeRecordings(dir.Files(), 3);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RecordClock,
                         ::testing::Values(dvrsim::MediaOptions::LiveClock::kStill,
                                           dvrsim::MediaOptions::LiveClock::kBackwards,
                                           dvrsim::MediaOptions::LiveClock::kJumpDay),
                         [](const auto& info) {
                           switch (info.param) {
                             case dvrsim::MediaOptions::LiveClock::kStill: return "StandsStill";
                             case dvrsim::MediaOptions::LiveClock::kBackwards: return "RunsBackwards";
                             default: return "JumpsADay";
                           }
                         });

TEST(StreamRecord, KilledRecordingLeavesPlayableFiles) {
  StreamSim s(Config());
  TempDir dir;
  const pid_t pid = SpawnProbe(RecordArgs(s.Port(), "600", dir.path));
  ASSERT_GT(pid, 0);
  // Wait for a few hundred kilobytes of recording, then kill it mid-write.
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const auto files = dir.Files();
    if (!files.empty() && std::filesystem::file_size(files.back()) > 100 * 1024) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no recording appeared";
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto files = dir.Files();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) ExpectPlaysToLastWholeRecord(f);
}

TEST(StreamRecord, DiskFullStopsWithAReportedFailure) {
  StreamSim s(Config());
  TempDir dir;
  constexpr long kLimit = 100 * 1024;
  const auto r = RunProbe(RecordArgs(s.Port(), "600", dir.path), 30000, kLimit);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("recording failed"), std::string::npos) << r.err;
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_LE(std::filesystem::file_size(files[0]), static_cast<uintmax_t>(kLimit));
  uint64_t tail = 1;
  ReadRecords(files[0], &tail);
  EXPECT_EQ(tail, 0u) << "the torn record is cut off";
  ExpectPlaysToLastWholeRecord(files[0]);
}

}  // namespace
