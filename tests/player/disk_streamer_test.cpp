/*
 * These tests run the disk streamer on generated disks and check the packets it sends, byte for
 * byte where the layout matters. Most of them execute commands directly on the test's thread, so a
 * command's packets are all in the sink when the call returns. A command with a time seeks there,
 * and one with time 0 goes on from the current position. A batch normally ends in a control
 * packet, which is what lets a receiver ask for more. One test starts the streamer's own command
 * thread and lets the sink answer those control packets.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "player/disk/disk_streamer.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/disk_tools.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;

namespace {

using Batch = std::vector<std::vector<uint8_t>>;

// A streamer with its sink attached. The sink is the later member and so is destroyed first; the
// destructor detaches it beforehand, or the streamer would be left pointing at a dead sink.
struct Player {
  explicit Player(const std::string& root) : s(std::vector<std::string>{root}) { s.SetSink(&sink); }
  ~Player() { s.SetSink(nullptr); }
  // Returns just what this one command sent, since the sink is emptied each time. Direction 1 is
  // forward and 0 backward; a time of 0 means no seek.
  Batch Run(int command, int speed, int direction, uint32_t time) {
    s.ExecuteCommand(MakeCommand(command, speed, direction, time));
    return sink.Take();
  }
  CTavDiskStreamer s;
  PacketSink sink;
};

// The seconds whose video a batch carries.
std::set<uint32_t> VideoSeconds(const Batch& b) {
  // The second stands little-endian at byte 16 of a video packet. Being a set, the result hides
  // how many frames or channels each second had.
  std::set<uint32_t> out;
  for (const auto& p : OfKind(b, PKT_QVR)) out.insert(GetLe32(p.data() + 16));
  return out;
}

// Empty when the batch has no control packet, so check the size before indexing where that can
// happen.
std::vector<uint8_t> LastControl(const Batch& b) {
  const auto c = OfKind(b, PKT_QJF);
  return c.empty() ? std::vector<uint8_t>() : c.back();
}

// Two recordings on one disk, an seconds from a and bn seconds from b, with one channel at one
// frame a second.
diskgen::Options TwoSegments(const std::string& out, const char* a, uint32_t an, const char* b,
                             uint32_t bn) {
  auto o = DiskOptions(out, a, an, 1, 1);
  o.segments.push_back({DiskTime(b), bn});
  return o;
}

const uint32_t T10 = DiskTime("2024-01-15T10:00:00");

}  // namespace

// Seconds 10 to 59 after T10 are not recorded. A gap this long is jumped by a single command in
// play as well as in step.
TEST(DiskStreamer, PlayAndStepJumpAGapOfAMinute) {
  ScratchFolder dir;
  ASSERT_TRUE(diskgen::GenerateDisk(
                  TwoSegments(dir.path(), "2024-01-15T10:00:00", 10, "2024-01-15T10:01:00", 20))
                  .ok);
  for (int command : {PBCMD_PLAY, PBCMD_STEP}) {
    SCOPED_TRACE(command);
    Player p(dir.path());
    EXPECT_EQ(p.s.diskStartTime(), T10);
    std::vector<std::set<uint32_t>> got;
    for (int i = 0; i < 7; ++i) {
      // Just the first command carries a time; the later ones show how the position moves by
      // itself.
      Batch b = p.Run(command, 1, 1, i == 0 ? T10 + 5 : 0);
      got.push_back(VideoSeconds(b));
      const auto c = LastControl(b);
      ASSERT_EQ(c.size(), 16u);
      EXPECT_EQ(GetLe16(c.data() + 8), 0x7979);
      // Byte 10 tells the mode: 0 for play and 1 for a forward step here, 4 for a backward step
      // below.
      EXPECT_EQ(c[10], command == PBCMD_PLAY ? 0 : 1);
    }
    const std::vector<std::set<uint32_t>> want = {{T10 + 5}, {T10 + 6}, {T10 + 7}, {T10 + 8},
                                                  {T10 + 9}, {T10 + 60}, {T10 + 61}};
    EXPECT_EQ(got, want);
  }
  // Stepping backward delivers key frames second by second.
  Player p(dir.path());
  std::vector<std::set<uint32_t>> back;
  for (int i = 0; i < 3; ++i) {
    Batch b = p.Run(PBCMD_STEP, 1, 0, i == 0 ? T10 + 61 : 0);
    back.push_back(VideoSeconds(b));
    EXPECT_EQ(LastControl(b)[10], 4);
  }
  EXPECT_EQ(back, (std::vector<std::set<uint32_t>>{{T10 + 61}, {T10 + 60}, {T10 + 9}}));
}

// Seconds 10 to 29 after T10 are missing. Play spends one command on each of these twenty, and the
// next brings T10 + 30, while a step gets there at once.
TEST(DiskStreamer, TwentySecondGapIsCrossedSecondBySecondWhilePlaying) {
  ScratchFolder dir;
  ASSERT_TRUE(diskgen::GenerateDisk(
                  TwoSegments(dir.path(), "2024-01-15T10:00:00", 10, "2024-01-15T10:00:30", 10))
                  .ok);
  Player p(dir.path());
  EXPECT_EQ(VideoSeconds(p.Run(PBCMD_PLAY, 1, 1, T10 + 9)), std::set<uint32_t>{T10 + 9});
  for (int i = 0; i < 20; ++i) {
    Batch b = p.Run(PBCMD_PLAY, 1, 1, 0);
    EXPECT_TRUE(VideoSeconds(b).empty()) << i;
    // An empty second still sends its control packet; without it a receiver that pulls on that
    // packet would stop inside the gap.
    EXPECT_EQ(OfKind(b, PKT_QJF).size(), 1u);
  }
  EXPECT_EQ(VideoSeconds(p.Run(PBCMD_PLAY, 1, 1, 0)), std::set<uint32_t>{T10 + 30});

  Player q(dir.path());
  // A new player, so that the position play has reached does not carry over.
  EXPECT_EQ(VideoSeconds(q.Run(PBCMD_STEP, 1, 1, T10 + 9)), std::set<uint32_t>{T10 + 9});
  EXPECT_EQ(VideoSeconds(q.Run(PBCMD_STEP, 1, 1, 0)), std::set<uint32_t>{T10 + 30});
}

TEST(DiskStreamer, FastForwardDeliversKeyFramesAndSkipsSeconds) {
  ScratchFolder dir;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(dir.path(), "2024-01-15T10:00:00", 40, 2, 2)).ok);
  Player p(dir.path());
  Batch b = p.Run(PBCMD_SPEED, 16, 1, T10);
  EXPECT_EQ(VideoSeconds(b), std::set<uint32_t>{T10});
  const auto video = OfKind(b, PKT_QVR);
  EXPECT_EQ(video.size(), 2u);  // the key frame of each channel
  // The top bit of byte 10 marks a key frame.
  for (const auto& v : video) EXPECT_TRUE(v[10] & 0x80);
  EXPECT_TRUE(OfKind(b, PKT_QAR).empty());
  EXPECT_EQ(LastControl(b)[10], 15);
  // Fast play moves on by half the speed in seconds: 16 gives 8 here, and 2 gives 1 below.
  EXPECT_EQ(VideoSeconds(p.Run(PBCMD_SPEED, 16, 1, 0)), std::set<uint32_t>{T10 + 8});

  // Speed 3 behaves as speed 2.
  Player q(dir.path());
  b = q.Run(PBCMD_SPEED, 3, 1, T10);
  EXPECT_EQ(LastControl(b)[10], 12);
  EXPECT_EQ(VideoSeconds(q.Run(PBCMD_SPEED, 3, 1, 0)), std::set<uint32_t>{T10 + 1});
  // The same speed backward has a mode byte of its own, 6 instead of 12.
  EXPECT_EQ(LastControl(q.Run(PBCMD_SPEED, 3, 0, 0))[10], 6);
}

TEST(DiskStreamer, HeadersGoOutBeforeTheFirstFrameOfEverySeek) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 10, 3, 1);
  o.audioChannels = 2;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  Player p(dir.path());
  Batch b = p.Run(PBCMD_PLAY, 1, 1, T10 + 2);
  ASSERT_GE(b.size(), 3u);
  ASSERT_EQ(GetPacketKind(b[0].data()), PKT_QFH);
  // The letters QFH and 0xFF, then the length 16; the last two bytes are the audio and the video
  // channel counts, 2 and 3.
  const std::vector<uint8_t> qfh = {0x51, 0x46, 0x48, 0xFF, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3};
  EXPECT_EQ(b[0], qfh);
  ASSERT_EQ(GetPacketKind(b[1].data()), PKT_QCI);
  // A head of 12 bytes and 32 for each channel, 108 in all; the packet repeats that length at byte
  // 4.
  ASSERT_EQ(b[1].size(), 12u + 32 * 3);
  EXPECT_EQ(GetLe24(b[1].data() + 4), 12u + 32 * 3);
  EXPECT_EQ(b[1][8], 3);
  EXPECT_EQ(GetLe16(b[1].data() + 9), 16);
  // The third channel's entry starts at 12 + 2 * 32 = 76; its name takes four characters and a
  // closing zero, ten bytes.
  EXPECT_EQ(std::vector<uint8_t>(b[1].data() + 12 + 64, b[1].data() + 12 + 74),
            (std::vector<uint8_t>{'C', 0, 'H', 0, '0', 0, '3', 0, 0, 0}));  // UTF-16LE
  EXPECT_EQ(GetPacketKind(b[2].data()), PKT_QVR);
  // Audio of the two audio channels follows the video of each slot.
  const auto audio = OfKind(b, PKT_QAR);
  ASSERT_FALSE(audio.empty());
  // One bit for each audio channel: channels 0 and 1 give 3.
  EXPECT_EQ(GetLe16(audio[0].data() + 8), 0x0003);
  const std::vector<uint8_t> control = {0x51, 0x4A, 0x46, 0xFF, 16, 0, 0, 0, 0x79, 0x79, 0, 0, 0, 0, 0, 0};
  // The control packet comes last, after all the frames of its second.
  EXPECT_EQ(b.back(), control);
  // Going on sends no headers; a new time does.
  EXPECT_TRUE(OfKind(p.Run(PBCMD_PLAY, 1, 1, 0), PKT_QFH).empty());
  b = p.Run(PBCMD_PLAY, 1, 1, T10 + 7);
  EXPECT_EQ(GetPacketKind(b[0].data()), PKT_QFH);
  EXPECT_EQ(VideoSeconds(b), std::set<uint32_t>{T10 + 7});
}

TEST(DiskStreamer, EndOfStreamDropsQueuedCommandsAndOthersSendNothing) {
  ScratchFolder dir;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(dir.path(), "2024-01-15T10:00:00", 5, 1, 1)).ok);
  Player p(dir.path());
  for (int i = 0; i < 3; ++i) {
    CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, 0);
    ASSERT_TRUE(p.s.Command(c));
  }
  // The end of stream is queued behind three plays and must discard them, so no video goes out
  // although they were accepted.
  for (int code : {PBCMD_END_STREAM, PBCMD_PAUSE, PBCMD_DRAINED, PBCMD_STOP}) {
    CommandPtr c = MakeCommand(code, 1, 1, 0);
    p.s.Command(c);
  }
  while (CommandPtr c = p.s.PopCommand()) p.s.ExecuteCommand(std::move(c));
  const Batch b = p.sink.Take();
  const std::vector<uint8_t> reset = {0x51, 0x4A, 0x46, 0xFF, 16, 0, 0, 0, 0xA7, 0xA7, 0, 0, 0, 0, 0, 0};
  // A single reset packet, told from the usual control packet by 0xA7A7 in place of 0x7979, is all
  // that remains.
  EXPECT_EQ(b, Batch{reset});

  // A source is no sink; null detaches.
  CTavDiskStreamer other(std::vector<std::string>{});
  EXPECT_FALSE(p.s.SetSink(&other));
  EXPECT_TRUE(p.s.SetSink(nullptr));
  EXPECT_EQ(other.diskCount(), 0);
}

TEST(DiskStreamer, EndOfDiskCallsBackOnceAndControlPacketsGoOn) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T23:59:58", 4, 1, 1);  // two day folders
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  Player p(dir.path());
  int ends = 0;
  p.s.SetEndCallback([](void* c) { ++*static_cast<int*>(c); }, &ends);
  const uint32_t t0 = DiskTime("2024-01-15T23:59:58");
  std::set<uint32_t> seen;
  // Eight commands for four recorded seconds: the last four run past the end and must neither
  // repeat the callback nor leave out their control packets.
  for (int i = 0; i < 8; ++i) {
    Batch b = p.Run(PBCMD_PLAY, 1, 1, i == 0 ? t0 : 0);
    for (uint32_t s : VideoSeconds(b)) seen.insert(s);
    EXPECT_EQ(OfKind(b, PKT_QJF).size(), 1u);
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{t0, t0 + 1, t0 + 2, t0 + 3}));
  EXPECT_EQ(ends, 1);
  // The position rests one second after the last recorded one.
  EXPECT_EQ(p.s.playTime(), t0 + 4);
}

TEST(DiskStreamer, LowerCaseDiskPlaysLikeAnUpperCaseOne) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 3, 2, 1);
  o.lowerNames = true;
  o.layout = 2;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  Player p(dir.path());
  EXPECT_EQ(p.s.diskCount(), 1);
  Batch b = p.Run(PBCMD_PLAY, 1, 1, T10 + 1);
  // One frame a second from each of two channels.
  EXPECT_EQ(OfKind(b, PKT_QVR).size(), 2u);
  EXPECT_FALSE(OfKind(b, PKT_QAR).empty());
}

// The size of a backup span is what its backup writes: every record from the
// span's first second to its last, also inside an index file and in a file
// still being written.
TEST(DiskStreamer, MeasureSpanCountsEveryRecordOfTheSpan) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 1800, 4, 1);
  o.segments.push_back({DiskTime("2024-01-15T10:40:00"), 30});
  o.openLast = true;  // IMG1040 is still being written
  const auto r = diskgen::GenerateDisk(o);
  ASSERT_TRUE(r.ok);
  // Half an hour from 10:00 fills two files, and the recording at 10:40 has the third.
  ASSERT_EQ(r.files.size(), 3u);
  Player p(dir.path());
  // In order: all of the first recording, a start inside a file, a few seconds across the file
  // boundary at T10 + 900, the open file with an end past its last second, a span over the gap,
  // and one wholly inside the gap.
  const struct {
    uint32_t mask, start, end;
  } spans[] = {{0xF, T10, T10 + 1800},        {0x1, T10 + 300, T10 + 1200}, {0x5, T10 + 899, T10 + 901},
               {0xF, T10 + 2400, T10 + 2500}, {0x2, T10 + 1790, T10 + 2410}, {0xF, T10 + 1801, T10 + 2399}};
  for (const auto& s : spans) {
    SCOPED_TRACE(s.start - T10);
    EXPECT_EQ(p.s.MeasureSpan(s.mask, s.start, s.end), SpanBytes(o, s.mask, s.start, s.end));
  }
  // Makes sure the open file's expected size is not zero, which would let the comparison above
  // pass without counting anything.
  EXPECT_GT(SpanBytes(o, 0xF, T10 + 2400, T10 + 2500), 0u);
  // Start and end are equal, which measures as nothing even though that second is recorded.
  EXPECT_EQ(p.s.MeasureSpan(0x1, T10 + 1200, T10 + 1200), 0u);
  EXPECT_EQ(p.s.playTime(), T10);  // back at the disk start
}

TEST(DiskStreamer, CommandThreadRunsThePullLoopAndJoins) {
  ScratchFolder dir;
  ASSERT_TRUE(diskgen::GenerateDisk(DiskOptions(dir.path(), "2024-01-15T10:00:00", 30, 2, 2)).ok);
  auto s = std::make_unique<CTavDiskStreamer>(std::vector<std::string>{dir.path()});
  PacketSink sink;
  // The sink answers control packets with up to nine more plays. With the one queued below that
  // makes ten commands, hence ten control packets and ten seconds of video.
  sink.AnswerControl(s.get(), PlaybackCommand{PBCMD_PLAY, 1, 1, 0}, 9);
  s->SetSink(&sink);
  s->Start();
  CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, T10);
  s->Command(c);
  // The panel's questions may come while it plays.
  std::vector<uint8_t> day;
  // Asked from the test's thread while the command thread may be reading the same disk.
  EXPECT_TRUE(s->LoadDay(2024, 1, 15, &day));
  EXPECT_EQ(day.size(), 20u);
  EXPECT_FALSE(s->LoadDay(2024, 1, 16, &day));
  size_t controls = 0;
  Batch all;
  EXPECT_TRUE(WaitFor([&] {
    Batch b = sink.Take();
    // Taking empties the sink, so the batches are gathered here and the control packets counted
    // over all of them.
    all.insert(all.end(), b.begin(), b.end());
    controls = OfKind(all, PKT_QJF).size();
    return controls >= 10;
  }));
  // Done explicitly because the sink, declared later, would otherwise be destroyed while the
  // thread could still send to it.
  s.reset();  // joins the command thread
  EXPECT_EQ(controls, 10u);
  EXPECT_EQ(VideoSeconds(all).size(), 10u);
}

// Fast backward (and a step backward) started inside a recording gap begins
// at the last second before the gap, whether the gap lies inside one index
// file or between two, and goes on backward from there.
TEST(DiskStreamer, BackwardFromInsideAGapStartsBeforeTheGap) {
  for (int fileMinutes : {15, 5}) {
    SCOPED_TRACE(fileMinutes);
    ScratchFolder dir;
    auto o = TwoSegments(dir.path(), "2024-01-15T10:00:00", 120, "2024-01-15T10:05:00", 60);
    // With 15 minutes both recordings share the file of 10:00; with 5 the one at 10:05 starts a
    // file of its own.
    o.fileMinutes = fileMinutes;
    ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
    Player fast(dir.path());
    std::vector<std::set<uint32_t>> got;
    // T10 + 180 lies between the last second before the gap, T10 + 119, and the first after it,
    // T10 + 300. Speed 4 then goes back two seconds at a time.
    for (int i = 0; i < 3; ++i) got.push_back(VideoSeconds(fast.Run(PBCMD_SPEED, 4, 0, i == 0 ? T10 + 180 : 0)));
    EXPECT_EQ(got, (std::vector<std::set<uint32_t>>{{T10 + 119}, {T10 + 117}, {T10 + 115}}));
    Player step(dir.path());
    got.clear();
    for (int i = 0; i < 2; ++i) got.push_back(VideoSeconds(step.Run(PBCMD_STEP, 1, 0, i == 0 ? T10 + 180 : 0)));
    EXPECT_EQ(got, (std::vector<std::set<uint32_t>>{{T10 + 119}, {T10 + 118}}));
    // Forward from the gap still starts after it.
    Player forward(dir.path());
    EXPECT_EQ(VideoSeconds(forward.Run(PBCMD_SPEED, 4, 1, T10 + 180)), std::set<uint32_t>{T10 + 300});
  }
}
