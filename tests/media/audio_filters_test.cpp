/*
 * Tests the audio filters one at a time: the encoder and decoder, the playback filter and the
 * capture filter. Samples are handed over through Receive, where true means the filter took the
 * sample and false leaves it with the sender. A collecting sink stands at the end of the encoder,
 * decoder and capture filters, while playback is checked through the bytes written to a fake
 * backend. Playback and capture must be opened before sound flows, and a closed capture filter
 * cannot be opened again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "media/audio/audio_codec_filters.h"
#include "media/audio/ima_adpcm.h"
#include "media/audio/wave_in_filter.h"
#include "media/audio/wave_out_filter.h"
#include "support/media_fake_audio.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using orva::testing::WaitFor;

// Keeps what it is given (or refuses everything).
class CollectSink : public IMediaFilter {
 public:
  // The type matters because SetSink turns away a source filter. With take set to false the object
  // is still a valid sink but refuses each sample.
  explicit CollectSink(bool take = true) : take_(take) { type = MEDIA_FILTER_SINK; }
  bool Receive(SamplePtr& s, int mediaType) override {
    // Counted before the decision and outside the lock, so refused offers are included; that is
    // why the counter is atomic.
    ++offered;
    if (!take_) return false;
    std::lock_guard<std::mutex> g(lock);
    // Moving the sample out leaves the caller's pointer null, which is how the tests recognise a
    // sample that was taken.
    samples.push_back(std::move(s));
    types.push_back(mediaType);
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return samples.size();
  }
  std::mutex lock;
  std::vector<SamplePtr> samples;
  std::vector<int> types;
  std::atomic<int> offered{0};

 private:
  bool take_;
};

class SourceFilter : public IMediaFilter {
 public:
  SourceFilter() { type = MEDIA_FILTER_SOURCE; }
};

// Fills the sample with a byte ramp that wraps after 255, so shifted, lost or reordered data shows
// up in a byte comparison.
SamplePtr Pcm(uint32_t bytes, uint8_t first) {
  std::vector<uint8_t> b(bytes);
  for (uint32_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(first + i);
  return MakeSample(b.data(), bytes, 77);
}

TEST(AudioEncoderDecoder, EncodeThenDecodeThroughTheFilters) {
  CTavDVRAudioEncoder enc;
  CTavDVRAudioDecoder dec;
  CollectSink packets, pcm;
  SourceFilter source;
  EXPECT_FALSE(enc.SetSink(&source));
  EXPECT_FALSE(dec.SetSink(&source));
  ASSERT_TRUE(enc.SetSink(&packets));
  ASSERT_TRUE(dec.SetSink(&pcm));

  std::vector<int16_t> tone(480);
  // A square wave that flips every 20 samples: -3000 for samples 0 to 19, 3000 for 20 to 39, and
  // so on.
  for (int i = 0; i < 480; ++i) tone[i] = static_cast<int16_t>(3000 * ((i / 20) % 2 ? 1 : -1));
  SamplePtr in = MakeSample(reinterpret_cast<uint8_t*>(tone.data()), 960, 1234);
  EXPECT_TRUE(enc.Receive(in, 0));  // the media type is not looked at
  EXPECT_EQ(in, nullptr);
  ASSERT_EQ(packets.Count(), 1u);
  SamplePtr& packet = packets.samples[0];
  EXPECT_EQ(packet->length, 272u);
  EXPECT_EQ(packet->time, 1234u);
  EXPECT_EQ(packets.types[0], MEDIA_AUDIO_FRAME);

  // Not enabled: the packet is consumed, nothing comes out.
  SamplePtr copy = CloneSample(*packet);
  dec.SetChannelMask(1);
  EXPECT_TRUE(dec.Receive(copy, MEDIA_AUDIO_FRAME));
  EXPECT_EQ(pcm.Count(), 0u);
  // Other media types stay with the sender.
  copy = CloneSample(*packet);
  EXPECT_FALSE(dec.Receive(copy, MEDIA_VIDEO_FRAME));
  EXPECT_NE(copy, nullptr);

  dec.Enable();
  dec.SetChannelMask(2);  // channel absent from the packet
  // Uses the clone that the refused video call left in place.
  EXPECT_TRUE(dec.Receive(copy, MEDIA_AUDIO_FRAME));
  EXPECT_EQ(pcm.Count(), 0u);
  dec.SetChannelMask(1);
  copy = CloneSample(*packet);
  EXPECT_TRUE(dec.Receive(copy, MEDIA_AUDIO_FRAME));
  ASSERT_EQ(pcm.Count(), 1u);
  EXPECT_EQ(pcm.samples[0]->length, 960u);
  EXPECT_EQ(pcm.samples[0]->time, 1234u);
  // ADPCM is lossy, so the filter's output is compared with a direct decode of the same packet and
  // not with the original tone.
  int16_t want[480];
  ASSERT_TRUE(DecodeAudioChannel(packet->data, packet->length, 1, want));
  EXPECT_EQ(0, std::memcmp(pcm.samples[0]->data, want, 960));

  // A packet cut short of its block is dropped.
  SamplePtr cut = MakeSample(packet->data, 200, 1);
  EXPECT_TRUE(dec.Receive(cut, MEDIA_AUDIO_FRAME));
  EXPECT_EQ(pcm.Count(), 1u);
}

TEST(AudioEncoderDecoder, RefusingSinksLoseNothingButTheSample) {
  CTavDVRAudioEncoder enc;
  CollectSink refuse(false);
  enc.SetSink(&refuse);
  SamplePtr in = Pcm(960, 0);
  // The encoder reports the sound as taken even though its sink refused the packet, so the sender
  // sees no difference.
  EXPECT_TRUE(enc.Receive(in, MEDIA_AUDIO_FRAME));
  EXPECT_EQ(refuse.offered, 1);
  // The state ran on: a reset brings it back to {0, 0}.
  CollectSink keep;
  enc.SetSink(&keep);
  enc.Reset();
  in = Pcm(960, 0);
  enc.Receive(in, MEDIA_AUDIO_FRAME);
  ASSERT_EQ(keep.Count(), 1u);
  EXPECT_EQ(keep.samples[0]->data[28], 0);
  EXPECT_EQ(keep.samples[0]->data[30], 0);
}

TEST(WaveOutFilter, PlaysQueuedPcmInWholeBuffersAndInOrder) {
  test::FakeAudioBackend backend;
  CWaveOutFilter out(&backend);
  SamplePtr early = Pcm(960, 1);
  EXPECT_FALSE(out.Receive(early, MEDIA_AUDIO_FRAME)) << "no device open: refused";
  EXPECT_NE(early, nullptr);
  ASSERT_TRUE(out.Open(1, 8000, 16));
  EXPECT_TRUE(out.Open(1, 8000, 16));  // already open: nothing happens
  EXPECT_EQ(backend.log.outputsOpened, 1);
  // 1000 bytes are 500 samples of 16 bits, or 62.5 ms at 8000 Hz. That is no multiple of the
  // 960-byte samples, so buffers have to be filled across sample borders.
  EXPECT_EQ(out.BufferBytes(), 1000u);

  // Three 960-byte samples: the first buffer takes 960 + 40, the next starts at byte 40 of sample 2.
  std::vector<uint8_t> expect;
  for (uint8_t k = 0; k < 3; ++k) {
    // The ramps start at 0, 50 and 100, so samples played in the wrong order would not match.
    SamplePtr s = Pcm(960, static_cast<uint8_t>(k * 50));
    expect.insert(expect.end(), s->data, s->data + 960);
    ASSERT_TRUE(out.Receive(s, MEDIA_AUDIO_FRAME));
  }
  SamplePtr video = Pcm(10, 0);
  EXPECT_FALSE(out.Receive(video, MEDIA_VIDEO_FRAME));
  // Of the 2880 queued bytes only two whole buffers can be written. The remaining 880 do not fill
  // a third.
  ASSERT_TRUE(WaitFor([&] { return backend.PlayedBytes() >= 2000; }));
  out.Close();
  const auto played = backend.Played();
  ASSERT_GE(played.size(), 2000u);
  EXPECT_EQ(0, std::memcmp(played.data(), expect.data(), 2000));
  for (uint32_t n : backend.log.writeSizes) EXPECT_EQ(n, 1000u);
  SamplePtr late = Pcm(960, 1);
  EXPECT_FALSE(out.Receive(late, MEDIA_AUDIO_FRAME)) << "closed: refused";
}

TEST(WaveOutFilter, QueueHoldsAboutOneSecondDroppingTheOldest) {
  test::FakeAudioBackend backend;
  backend.writePace = 1.0;  // a real-time device
  CWaveOutFilter out(&backend);
  ASSERT_TRUE(out.Open(1, 8000, 16));
  // 200 samples of 960 bytes are 192000 bytes against a limit of about 16000, so most must be
  // dropped. Receive still returns true, and the limit has to hold after each call.
  for (int k = 0; k < 200; ++k) {  // 12 seconds of sound at once
    SamplePtr s = Pcm(960, static_cast<uint8_t>(k));
    ASSERT_TRUE(out.Receive(s, MEDIA_AUDIO_FRAME));
    EXPECT_LE(out.QueuedBytes(), out.QueueLimitBytes());
  }
  EXPECT_LE(out.QueueLimitBytes(), 16000u + 1000u);
  // Dropping goes by whole 960-byte samples, so a full queue may sit a little below its limit.
  // This bound catches a queue that throws away much more than it has to.
  EXPECT_GE(out.QueuedBytes(), 15000u);
  out.ClearQueue();
  EXPECT_EQ(out.QueuedSamples(), 0u);
  // Stopping while the thread waits for data or the device ends promptly.
  const auto t0 = std::chrono::steady_clock::now();
  out.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(WaveOutFilter, FailedOpenReportsAndRefusesSamples) {
  test::FakeAudioBackend backend;
  backend.openResult = AUDIO_NO_DEVICE;
  CWaveOutFilter out(&backend);
  EXPECT_FALSE(out.Open(1, 8000, 16));
  EXPECT_EQ(out.LastResult(), AUDIO_NO_DEVICE);
  EXPECT_STREQ(AudioResultText(out.LastResult()), "no audio device");
  SamplePtr s = Pcm(960, 0);
  EXPECT_FALSE(out.Receive(s, MEDIA_AUDIO_FRAME));
  CWaveOutFilter bad(&backend);
  // The backend would answer with AUDIO_NO_DEVICE, yet zero channels gives AUDIO_BAD_FORMAT, so
  // the format fault is the one reported.
  EXPECT_FALSE(bad.Open(0, 8000, 16));
  EXPECT_EQ(bad.LastResult(), AUDIO_BAD_FORMAT);
}

// Runs against the machine's own sound system: on a machine without a sound
// card the open fails with a clear result; with one it plays silence.
TEST(WaveOutFilter, SystemDeviceOpensOrFailsCleanly) {
  // Built without a backend argument, unlike the other tests, so the outcome depends on the
  // machine and both branches are accepted.
  CWaveOutFilter out;
  const bool opened = out.Open(1, 8000, 16);
  if (!opened) {
    EXPECT_NE(out.LastResult(), AUDIO_OK);
    EXPECT_STRNE(AudioResultText(out.LastResult()), "");
    SamplePtr s = Pcm(960, 0);
    EXPECT_FALSE(out.Receive(s, MEDIA_AUDIO_FRAME));
  } else {
    SamplePtr s = MakeSample(std::vector<uint8_t>(960, 0).data(), 960);
    EXPECT_TRUE(out.Receive(s, MEDIA_AUDIO_FRAME));
  }
  out.Close();
  CWaveInFilter in;
  if (!in.Open(1, 8000, 16, 960)) { EXPECT_NE(in.LastResult(), AUDIO_OK); }
  in.Close();
}

TEST(WaveInFilter, CapturesIntoItsSinkUntilClosed) {
  test::FakeAudioBackend backend;
  CWaveInFilter in(&backend);
  CollectSink sink;
  SourceFilter source;
  EXPECT_FALSE(in.SetSink(&source));
  ASSERT_TRUE(in.SetSink(&sink));
  ASSERT_TRUE(in.Open(1, 8000, 16, 960));
  EXPECT_TRUE(in.Open(1, 8000, 16, 960));  // a second open does nothing
  EXPECT_EQ(backend.log.inputsOpened, 1);
  ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
  in.Close();
  // Taken after Close has returned; the count must then stay fixed, because a sink's owner may
  // free it once capture is closed.
  const size_t n = sink.Count();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink.Count(), n) << "buffers after close";
  EXPECT_EQ(sink.samples[0]->length, 960u);
  EXPECT_EQ(sink.types[0], MEDIA_AUDIO_FRAME);
  in.Close();  // twice: nothing
  EXPECT_EQ(backend.log.inputsClosed, 1);
  EXPECT_FALSE(in.Open(1, 8000, 16, 960)) << "a closed filter is not opened again";
}

}  // namespace
}  // namespace orva
