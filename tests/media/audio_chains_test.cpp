/*
 * Runs the talk chain, the live audio chain and the alarm sound against a fake audio backend, so
 * opens, closes and played bytes can be counted without a sound card. In the talk tests sound
 * flows from the backend's input through the chain into a session that records commands and
 * packets. In the live tests hand-built packets go into Receive and the decoded sound is read back
 * at the backend. The alarm tests measure how long a sound lasts and how quickly calls return.
 * Sound moves on other threads, so the tests poll with WaitFor before they check results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "media/audio/alarm_sound.h"
#include "media/audio/ima_adpcm.h"
#include "media/audio/live_audio_chain.h"
#include "media/audio/talk_audio_chain.h"
#include "media/audio/wave_resource.h"
#include "support/media_fake_audio.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using orva::testing::WaitFor;

// Packets arrive while the test thread is reading, so both vectors are changed under the lock.
// SendPacket copies the bytes, which keeps them valid after the sender reuses its buffer.
class FakeSession : public ITalkSession {
 public:
  void SendCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param, const void*, uint32_t len) override {
    std::lock_guard<std::mutex> g(lock);
    commands.push_back({code, sub, param, len});
  }
  void SendPacket(const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> g(lock);
    packets.emplace_back(data, data + length);
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> g(lock);
    return packets.size();
  }
  struct Cmd {
    uint16_t code;
    uint8_t sub;
    int32_t param;
    uint32_t len;
  };
  std::mutex lock;
  std::vector<Cmd> commands;
  std::vector<std::vector<uint8_t>> packets;
};

TEST(TalkAudioChain, CommandsCaptureAndPackets) {
  test::FakeAudioBackend backend;
  FakeSession session;
  {
    TalkAudioChain talk(&session, &backend);
    EXPECT_FALSE(talk.OpenCapture()) << "not on yet";
    talk.Enable(true);
    CWaveInFilter* capture = talk.Capture();
    talk.Enable(true);  // built once, command sent twice
    EXPECT_EQ(talk.Capture(), capture);
    ASSERT_EQ(session.commands.size(), 2u);
    for (const auto& c : session.commands) {
      EXPECT_EQ(c.code, cmd::TA_CMDPKG_TALK);
      EXPECT_EQ(c.sub, 153);
      EXPECT_EQ(c.param, 0);
      EXPECT_EQ(c.len, 0u);
    }
    EXPECT_TRUE(talk.OpenCapture());
    EXPECT_TRUE(talk.OpenCapture());  // second acknowledgement: already open
    EXPECT_EQ(backend.log.inputsOpened, 1);
    ASSERT_TRUE(WaitFor([&] { return session.PacketCount() >= 3; }));

    // Whole 272-byte one-channel packets; the first starts from the reset state.
    {
      // Capture is still running here. Without the lock a new packet could reallocate the vector
      // in the middle of the loop.
      std::lock_guard<std::mutex> g(session.lock);
      for (const auto& p : session.packets) {
        // 272 bytes are a 24-byte header plus one 248-byte channel block. The same total is stored
        // in the header at byte 4, and the channel mask at byte 8.
        ASSERT_EQ(p.size(), 272u);
        EXPECT_EQ(GetPacketKind(p.data()), PKT_QAR);
        EXPECT_EQ(GetLe24(&p[4]), 272u);
        EXPECT_EQ(GetLe16(&p[8]), 1);
      }
      // The encoder's starting state of {0, 0} is visible in the block as zeros at bytes 28 and
      // 30. Later packets carry whatever state the encoder has reached, so only the first one is
      // checked.
      EXPECT_EQ(GetLe16(&session.packets[0][28]), 0);
      EXPECT_EQ(session.packets[0][30], 0);
    }

    talk.Enable(false);  // capture stopped and joined before the filters go
    EXPECT_EQ(backend.log.inputsClosed, 1);
    EXPECT_EQ(talk.Capture(), nullptr);
    // Counted after Enable(false) has returned. Any packet that turns up during the sleep would
    // mean capture outlived the call.
    const size_t sent = session.PacketCount();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(session.PacketCount(), sent);
    EXPECT_EQ(session.commands.back().sub, 51);
    EXPECT_FALSE(talk.OpenCapture()) << "off: nothing to open";
    talk.Enable(true);
    talk.OpenCapture();
  }  // destroyed while capturing: no stop command, capture joined
  // The session and backend are declared outside the inner scope, so they can be inspected after
  // the chain is gone. The last command is still the start (153), not the stop (51), and the
  // second closed input comes from the destructor.
  EXPECT_EQ(session.commands.back().sub, 153);
  EXPECT_EQ(backend.log.inputsClosed, 2);
}

TEST(TalkAudioChain, WithoutSessionPacketsAreDropped) {
  test::FakeAudioBackend backend;
  TalkAudioChain talk(nullptr, &backend);
  talk.Enable(true);
  EXPECT_TRUE(talk.OpenCapture());
  // Gives capture time to produce sound while there is no session to send it to.
  std::this_thread::sleep_for(20ms);
  talk.Enable(false);
}

// Encodes 480 equal samples (960 bytes) into a one-channel packet, then widens it to the channels
// of the mask. Each channel gets the same block, so a test controls which channels are present but
// not their content.
std::vector<uint8_t> AudioPacket(uint16_t mask, int16_t level) {
  std::vector<int16_t> pcm(480, level);
  std::vector<uint8_t> one(272);
  ImaAdpcmState st;
  BuildAudioPacket(reinterpret_cast<uint8_t*>(pcm.data()), 960, 5, &st, one.data());
  // Repeat the block for every channel of the mask.
  const int n = __builtin_popcount(mask);
  // Mask 0b0101 has two bits set, giving 24 + 2 * 248 = 520 bytes. The copied header still
  // describes one channel, so its total length, mask and payload length are rewritten below.
  std::vector<uint8_t> p(24 + n * 248);
  std::copy(one.begin(), one.begin() + 24, p.begin());
  PutLe24(&p[4], static_cast<uint32_t>(p.size()));
  PutLe16(&p[8], mask);
  PutLe16(&p[14], static_cast<uint16_t>(n * 248));
  for (int b = 0; b < n; ++b) std::copy(one.begin() + 24, one.end(), p.begin() + 24 + b * 248);
  return p;
}

TEST(LiveAudioChain, DecodesTheSelectedChannelIntoPlayback) {
  test::FakeAudioBackend backend;
  LiveAudioChain live(&backend);
  auto pkt = AudioPacket(0b0101, 4000);
  SamplePtr video = MakeSample(pkt.data(), static_cast<uint32_t>(pkt.size()));
  // A refused sample must stay with the caller, which is why the pointer is checked afterwards.
  EXPECT_FALSE(live.Receive(0, video, MEDIA_VIDEO_FRAME));
  ASSERT_NE(video, nullptr);
  SamplePtr before = MakeSample(pkt.data(), static_cast<uint32_t>(pkt.size()));
  EXPECT_TRUE(live.Receive(0, before, MEDIA_AUDIO_FRAME)) << "no decoder yet: taken and freed";

  EXPECT_EQ(live.Start(0b0100, 8000, 16), 1);
  // Three packets decode to 3 * 960 = 2880 bytes for the one selected channel, enough to pass the
  // 2000 bytes awaited below.
  for (int i = 0; i < 3; ++i) {
    SamplePtr s = MakeSample(pkt.data(), static_cast<uint32_t>(pkt.size()));
    EXPECT_TRUE(live.Receive(0, s, MEDIA_AUDIO_FRAME));
    EXPECT_EQ(s, nullptr);
  }
  ASSERT_TRUE(WaitFor([&] { return backend.PlayedBytes() >= 2000; }));
  auto played = backend.Played();
  const int16_t* first = reinterpret_cast<const int16_t*>(played.data());
  // The last sample of the first packet is compared because ADPCM starts from 0 and needs some
  // samples to climb to 4000. The tolerance of 400 allows for the lossy coding.
  EXPECT_NEAR(first[479], 4000, 400);

  live.SwitchChannel(0b1000);  // not carried: silence from now on
  EXPECT_EQ(live.Decoder()->ChannelMask(), 0b1000);
  // The switch must also discard sound of the old channel that was still waiting to play.
  EXPECT_EQ(live.Playback()->QueuedSamples(), 0u);
  SamplePtr s = MakeSample(pkt.data(), static_cast<uint32_t>(pkt.size()));
  EXPECT_TRUE(live.Receive(0, s, MEDIA_AUDIO_FRAME));
  EXPECT_EQ(live.Playback()->QueuedSamples(), 0u);
  live.Stop();
  EXPECT_TRUE(live.Playback()->IsOpen());
}

TEST(LiveAudioChain, NoDeviceStaysSilentAndTakesSamples) {
  test::FakeAudioBackend backend;
  backend.openResult = AUDIO_NO_DEVICE;
  LiveAudioChain live(&backend);
  EXPECT_EQ(live.Start(1, 8000, 16), 0);
  auto pkt = AudioPacket(1, 100);
  // Each packet is 480 samples, or 60 ms at 8000 Hz, so 50 of them are 3 seconds of sound. They
  // must be taken without being stored.
  for (int i = 0; i < 50; ++i) {
    SamplePtr s = MakeSample(pkt.data(), static_cast<uint32_t>(pkt.size()));
    EXPECT_TRUE(live.Receive(0, s, MEDIA_AUDIO_FRAME));
  }
  EXPECT_EQ(live.Playback()->QueuedSamples(), 0u) << "nothing piles up without a device";
}

TEST(AlarmWave, BuiltInSoundIsAValidPcmWave) {
  const auto* w = FindWaveResource(kAlarmWaveResource);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(FindWaveResource(1), nullptr);
  AudioFormat f;
  const uint8_t* pcm = nullptr;
  uint32_t bytes = 0;
  ASSERT_TRUE(ParseWave(w->data(), w->size(), &f, &pcm, &bytes));
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.samplesPerSec, 8000u);
  EXPECT_EQ(f.bitsPerSample, 16);
  // One second of sound: 8000 samples of 2 bytes.
  EXPECT_EQ(bytes, 16000u);
  // Damaged copies are refused.
  std::vector<uint8_t> cut(w->begin(), w->begin() + 50);
  EXPECT_FALSE(ParseWave(cut.data(), cut.size(), &f, &pcm, &bytes));
  std::vector<uint8_t> lie = *w;
  // With the fmt chunk first, offset 16 of a RIFF file holds that chunk's size. The new value
  // reaches far beyond the end of the data.
  PutLe32(&lie[16], 0x7FFFFFF0);
  EXPECT_FALSE(ParseWave(lie.data(), lie.size(), &f, &pcm, &bytes));
}

TEST(AlarmSound, PlaysForTheSetSecondsThenStopsByItself) {
  test::FakeAudioBackend backend;
  backend.writePace = 1.0;
  AlarmSound alarm(&backend);
  EXPECT_EQ(alarm.PlayResource(kAlarmWaveResource), 0) << "no seconds set";
  alarm.SetSeconds(1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(alarm.PlayResource(kAlarmWaveResource), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms) << "the caller is not held";
  ASSERT_TRUE(WaitFor([&] { return backend.PlayedBytes() > 0; }));
  ASSERT_TRUE(WaitFor([&] { return !alarm.IsPlaying(); }, 3000ms));
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound sits 100 ms under the set second to absorb timing granularity.
  EXPECT_GE(took, 900ms);
  EXPECT_EQ(alarm.Seconds(), 0);
  // About a second of sound at 16000 bytes a second.
  EXPECT_NEAR(static_cast<double>(backend.PlayedBytes()), 16000.0, 3000.0);
}

TEST(AlarmSound, StopAndReplaceFromManyThreadsWithoutWaiting) {
  test::FakeAudioBackend backend;
  backend.writePace = 1.0;
  AlarmSound alarm(&backend);
  alarm.SetSeconds(30);
  std::vector<std::thread> links;
  // Slow calls are counted by all four threads and checked once after the joins.
  std::atomic<int> slow{0};
  for (int t = 0; t < 4; ++t)
    links.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        alarm.PlayResource(kAlarmWaveResource);
        // Stops after plays 4, 9, 14 and 19, so the other plays mostly replace a sound instead of
        // starting from silence.
        if (i % 5 == 4) alarm.Stop();
        // Waiting for the 30 s sound would take seconds; the sanitizers and a
        // busy machine stretch a call that does not wait.
        if (std::chrono::steady_clock::now() - t0 > 200ms * orva::testing::kWaitScale) ++slow;
      }
    });
  for (auto& th : links) th.join();
  EXPECT_EQ(slow, 0);
  alarm.PlayResource(kAlarmWaveResource);
  // Stop is expected to return 1 for a sound that is playing, so the test first waits until one
  // is.
  ASSERT_TRUE(WaitFor([&] { return alarm.IsPlaying(); }));
  EXPECT_EQ(alarm.Stop(), 1);
  ASSERT_TRUE(WaitFor([&] { return !alarm.IsPlaying(); }, 1000ms));
  // Zero seconds stops what plays and returns 0.
  alarm.PlayResource(kAlarmWaveResource);
  alarm.SetSeconds(0);
  EXPECT_EQ(alarm.PlayResource(kAlarmWaveResource), 0);
  ASSERT_TRUE(WaitFor([&] { return !alarm.IsPlaying(); }, 1000ms));
}

TEST(AlarmSound, WithoutDeviceCountsDownSilently) {
  test::FakeAudioBackend backend;
  backend.openResult = AUDIO_NO_DEVICE;
  AlarmSound alarm(&backend);
  alarm.SetSeconds(1);
  // A missing device does not change the return value. It shows only in LastResult, while the
  // seconds still run down to 0.
  EXPECT_EQ(alarm.PlayResource(kAlarmWaveResource), 1);
  ASSERT_TRUE(WaitFor([&] { return !alarm.IsPlaying(); }, 3000ms));
  EXPECT_EQ(alarm.LastResult(), AUDIO_NO_DEVICE);
  EXPECT_EQ(alarm.Seconds(), 0);
}

}  // namespace
}  // namespace orva
