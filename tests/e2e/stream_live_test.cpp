/*
 * Runs device sessions against a simulated DVR over loopback and checks the packets they deliver.
 * Each test starts a StreamSim, logs in a Client and sends it a stream mode and channel masks; the
 * packets gather in the client's sink, where WaitFor polls them until a condition holds. Masks
 * have one bit per channel, while packets carry the zero-based channel number in byte 9. The raw
 * checks also read the key flag (0x80 of byte 10), the second at offset 16 and the stamp at offset
 * 20. Packets are read only with sink.m held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/standins/dvrsim/sim_media.h"
#include "tests/standins/h264gen/h264gen.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

// A logged-in session whose data-link packets are kept.
class Client {
 public:
  // The callback and the sink are set before Connect, so nothing reported during login is missed.
  // The loop then gives the device up to 5 s (500 times 10 ms) to report itself loaded. A failed
  // login or a timeout only leaves ok or loaded false, so the test has to check them.
  explicit Client(uint16_t port) {
    session.SetLogin("admin", "4321");
    session.SetEventCallback(&Client::OnEvent, this);
    session.SetSink(&sink);
    ok = session.Connect("127.0.0.1", port);
    for (int i = 0; i < 500 && ok && !loaded; ++i) std::this_thread::sleep_for(10ms);
  }
  ~Client() {
    // The sink is detached before the links close, so packets still on their way no longer reach
    // it.
    session.SetSink(nullptr);
    session.GetSplitter()->CloseLinks();
  }
  // Waits until pred holds for the packets kept so far.
  bool WaitFor(const std::function<bool(const std::vector<std::vector<uint8_t>>&)>& pred,
               std::chrono::milliseconds limit = 5s) {
    // The predicate is tried before the deadline is looked at, so it runs at least once. It runs
    // with sink.m held and must not call Kept or Clear, which take the same lock.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(sink.m);
        if (pred(sink.packets)) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  size_t Kept() {
    std::lock_guard<std::mutex> g(sink.m);
    return sink.packets.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> g(sink.m);
    sink.packets.clear();
  }

  // Declared before session and so destroyed after it: the session holds a pointer to this sink.
  PacketSink sink;
  CTavDVRHi35xx session;
  std::atomic<bool> loaded{false};
  bool ok = false;

 private:
  static void OnEvent(int, void* ctx, int kind, const void*, int32_t, int32_t) {
    if (kind == DVR_EVT_SYSENVLOADED) static_cast<Client*>(ctx)->loaded = true;
  }
};

// What the packets from `from` on hold: the video channels and the audio packets.
struct Seen {
  // A packet index is the position in the sink, so a count from Kept serves as `from` for what
  // arrives afterwards. With `from` at or past the end, nothing is seen.
  Seen(const std::vector<std::vector<uint8_t>>& packets, size_t from) {
    for (size_t i = from; i < packets.size(); ++i) {
      const int kind = GetPacketKind(packets[i].data());
      if (kind == PKT_QAR) ++audio;
      if (kind == PKT_QVR) channels.insert(packets[i][9]);
    }
  }
  std::set<int> channels;
  size_t audio = 0;
};

dvrsim::SimConfig Config(int width = 352, int height = 288) {
  dvrsim::SimConfig c;
  c.password = "4321";
  c.channels = 16;
  c.fps = 25;
  c.width = width;
  c.height = height;
  return c;
}

// Many clients at once, each asking for audio before video and restarting its
// live stream mid-way: every stream's stamps rise, and every channel starts
// with a key frame.
TEST(StreamLive, SixtyFourClientsSeeRisingStampsThroughARestart) {
  StreamSim s(Config());
  ASSERT_NE(s.Port(), 0);
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<Client>> clients(kClients);
  {
    std::vector<std::thread> logins;
    // The vector already has its full size and each thread fills only its own slot, so the logins
    // need no lock; the joins come before any slot is read.
    for (int i = 0; i < kClients; ++i)
      logins.emplace_back([&, i] { clients[i] = std::make_unique<Client>(s.Port()); });
    for (auto& t : logins) t.join();
  }
  for (auto& c : clients) {
    ASSERT_TRUE(c->ok && c->loaded);
    c->session.SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0x1);
    c->session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  }
  // Sixty-four streams on a loaded machine: generous limits, each ended by what arrived.
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(clients[i]->WaitFor([](const auto& p) { return Seen(p, 0).audio > 0; }, 30s)) << "client " << i;
  // Video is asked for only once every client has audio. 0x3 sets bits 0 and 1, hence the two
  // channels awaited below.
  for (auto& c : clients) c->session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x3);
  auto bothChannelsAndAudio = [](size_t from) {
    return [from](const auto& p) {
      const Seen s = Seen(p, from);
      return s.channels.size() == 2 && s.audio > 10;
    };
  };
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(clients[i]->WaitFor(bothChannelsAndAudio(0), 30s)) << "client " << i;
  std::vector<size_t> before;
  // Counted before the restart is sent, so no packet of the restarted stream lies below the count.
  // The sinks are not cleared, which lets the last loop compare stamps across the restart.
  for (auto& c : clients) before.push_back(c->Kept());
  for (auto& c : clients) c->session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(clients[i]->WaitFor(bothChannelsAndAudio(before[i]), 30s)) << "client " << i;

  for (int i = 0; i < kClients; ++i) {
    std::lock_guard<std::mutex> g(clients[i]->sink.m);
    // Stamps are compared per channel, and audio apart from video, because the order between
    // different streams is not fixed. The comparison is strict: a repeated stamp fails as well as
    // a falling one.
    std::map<int, uint32_t> lastVideo;
    std::optional<uint32_t> lastAudio;
    size_t audio = 0;
    for (const auto& p : clients[i]->sink.packets) {
      const int kind = GetPacketKind(p.data());
      if (kind != PKT_QVR && kind != PKT_QAR) continue;
      const uint32_t stamp = GetLe32(p.data() + 20);
      if (kind == PKT_QAR) {
        ++audio;
        if (lastAudio) { ASSERT_GT(stamp, *lastAudio) << "client " << i << " audio"; }
        lastAudio = stamp;
        continue;
      }
      const int channel = p[9];
      // Only a channel's first picture must be a key frame. count is asked first because
      // lastVideo[channel] would insert a zero stamp for a new channel.
      if (!lastVideo.count(channel)) {
        ASSERT_TRUE(p[10] & 0x80) << "client " << i << " channel " << channel;
      } else {
        ASSERT_GT(stamp, lastVideo[channel]) << "client " << i << " channel " << channel;
      }
      lastVideo[channel] = stamp;
    }
    EXPECT_EQ(lastVideo.size(), 2u) << "client " << i;
    // The two waits each saw at least 11 audio packets, one before the count in `before` and one
    // after it, so 22 or more are here.
    EXPECT_GT(audio, 20u) << "client " << i;
  }
}

TEST(StreamLive, OnlyTheAskedChannelsAreStreamed) {
  dvrsim::MediaOptions fast;
  fast.timeScale = 10;
  StreamSim s(Config(320, 240), fast);
  Client c(s.Port());
  ASSERT_TRUE(c.loaded);
  // 0x0200 is bit 9, the zero-based number of channel 10. The audio headers are expected to carry
  // this same mask.
  c.session.SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0x0200);
  c.session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  // Channel 1 in the main stream, channel 10 in the second stream.
  c.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0200'0001);
  std::set<int> channels, audioMasks;
  int qgp = 0;
  ASSERT_TRUE(c.WaitFor([&](const auto& packets) {
    // Each poll scans all packets from the start, so the results are reset first; otherwise qgp
    // would count the same packets again. The values of the last poll are the ones checked after
    // the wait.
    channels.clear();
    audioMasks.clear();
    qgp = 0;
    for (const auto& p : packets) {
      const int kind = GetPacketKind(p.data());
      if (kind == PKT_QVR) {
        VideoHeader h;
        EXPECT_TRUE(ParseVideo(p.data(), p.size(), &h));
        channels.insert(h.channel);
        EXPECT_EQ(h.resolution, 0);  // no code of its own: size in the extra header
        EXPECT_EQ(h.width, 320);
        EXPECT_EQ(h.height, 240);
        EXPECT_EQ(h.fps, 25);
      } else if (kind == PKT_QAR) {
        AudioHeader h;
        EXPECT_TRUE(ParseAudio(p.data(), p.size(), &h));
        EXPECT_EQ(h.blockSize, 248);
        audioMasks.insert(h.channelMask);
      } else if (kind == PKT_QGP) {
        ++qgp;
      }
    }
    // Waiting for over 200 packets, not just for the first of each kind, gives a channel nobody
    // asked for the chance to show up.
    return packets.size() > 200 && qgp >= 2;
  }));
  EXPECT_EQ(channels, (std::set<int>{0, 9}));
  EXPECT_EQ(audioMasks, (std::set<int>{0x0200}));
}

// A DVR asked for nothing for a while (all its tiles hidden) and then for a
// channel again sends that channel's pictures from now on, never the span it
// was not asked for.
TEST(StreamLive, NothingOfTheSpanAskedForNoneComesLater) {
  // The DVR's clock runs with real time: a live stream whose seconds outrun
  // it is damage.
  StreamSim s(Config(320, 240));
  Client c(s.Port());
  ASSERT_TRUE(c.loaded);
  c.session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  c.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0001);
  ASSERT_TRUE(c.WaitFor([](const auto& p) { return Seen(p, 0).channels.size() == 1; }));
  c.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0);
  const auto hidden = std::chrono::steady_clock::now();
  uint32_t lastStamp = 0;
  // Takes the last video stamp and the packet count under one lock, so lastStamp belongs to the
  // last picture before index `from`.
  auto lastVideo = [&] {
    std::lock_guard<std::mutex> g(c.sink.m);
    for (const auto& p : c.sink.packets)
      if (GetPacketKind(p.data()) == PKT_QVR) lastStamp = GetLe32(p.data() + 20);
    return c.sink.packets.size();
  };
  // Hidden for two seconds (the stimulus).
  std::this_thread::sleep_for(2s);
  // The span is measured because a sleep may last longer than asked. For 2000 ms the first new
  // picture must be stamped at least 1000 ms after lastStamp; a stamp from early in the hidden
  // span falls short.
  const auto hiddenMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hidden).count();
  const size_t from = lastVideo();
  c.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0001);
  ASSERT_TRUE(c.WaitFor([from](const auto& p) { return Seen(p, from).channels.size() == 1; }));
  std::lock_guard<std::mutex> g(c.sink.m);
  for (size_t i = from; i < c.sink.packets.size(); ++i) {
    const auto& p = c.sink.packets[i];
    if (GetPacketKind(p.data()) != PKT_QVR) continue;
    EXPECT_TRUE(p[10] & 0x80) << "starts again on a key frame";
    // Half of the hidden span at least lies between the two.
    EXPECT_GE(static_cast<int32_t>(GetLe32(p.data() + 20) - lastStamp), hiddenMs / 2);
    // Only the first picture after the gap is judged; later ones need not be key frames.
    break;
  }
}

// A realistic stream file served on every channel: the loop starts at the
// file's first IDR picture, key flags follow the pictures, the size is the file's.
TEST(StreamLive, VideoFileLoopsOnEveryChannel) {
  h264gen::EncoderOptions o;
  o.cctv = true;
  o.kbps = 300;
  h264gen::Encoder enc;
  ASSERT_TRUE(enc.Open(320, 240, 25, 25, 1, 0, o));
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < 60; ++i) units.push_back(enc.Encode(i));
  TempDir dir;
  const std::string path = dir.path + "/cctv.h264";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 5; i < 60; ++i) std::fwrite(units[i].data(), 1, units[i].size(), f);  // starts mid-GOP
  std::fclose(f);

  dvrsim::SimConfig c = Config();
  std::string why;
  c.videoLoop = dvrsim::LoadVideoLoop(path, c.fps, &c.width, &c.height, &why);
  ASSERT_NE(c.videoLoop, nullptr) << why;
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  const auto& loop = *c.videoLoop;
  // Key frames are units 0, 25 and 50. The file begins with unit 5, so units 5 to 24 have no key
  // frame before them and are dropped, leaving 25 to 59: 35 frames, with keys at loop positions 0
  // and 25.
  ASSERT_EQ(loop.frames.size(), 35u);
  EXPECT_EQ(loop.frames[0], units[25]);
  EXPECT_EQ(loop.frames[34], units[59]);
  for (size_t i = 0; i < loop.keys.size(); ++i) EXPECT_EQ(loop.keys[i], i % 25 == 0) << i;  // GOP 25

  StreamSim s(c);
  Client client(s.Port());
  ASSERT_TRUE(client.loaded);
  client.session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
  // 0x0009 sets bits 0 and 3, the channels expected at the end.
  client.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0009);
  ASSERT_TRUE(client.WaitFor([&](const auto& packets) {
    int n = 0;
    for (const auto& p : packets) n += GetPacketKind(p.data()) == PKT_QVR;
    return n >= 40;
  }));
  std::lock_guard<std::mutex> g(client.sink.m);
  std::set<int> channels;
  for (const auto& p : client.sink.packets) {
    if (GetPacketKind(p.data()) != PKT_QVR) continue;
    VideoHeader h;
    ASSERT_TRUE(ParseVideo(p.data(), p.size(), &h));
    channels.insert(h.channel);
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 240);
    // The whole picture is compared byte for byte with the loop, and its position there tells
    // whether the key flag should be set.
    const std::vector<uint8_t> frame(h.frame, h.frame + h.frameLen);
    const auto it = std::find(loop.frames.begin(), loop.frames.end(), frame);
    ASSERT_NE(it, loop.frames.end()) << "a frame not from the file";
    EXPECT_EQ(h.keyFrame, (it - loop.frames.begin()) % 25 == 0);
  }
  EXPECT_EQ(channels, (std::set<int>{0, 3}));

  // Files that cannot serve.
  for (const std::string& bad : {dir.path + "/missing.h264", dir.path + "/junk.h264"}) {
    // Only the second path gets a file, so the first covers a file that does not exist. In both
    // cases the reason must name the path.
    if (bad.find("junk") != std::string::npos) {
      FILE* j = std::fopen(bad.c_str(), "wb");
      std::fputs("\x00\x00\x01\x65 not a stream", j);
      std::fclose(j);
    }
    int w = 0, h = 0;
    EXPECT_EQ(dvrsim::LoadVideoLoop(bad, 25, &w, &h, &why), nullptr) << bad;
    EXPECT_NE(why.find(bad), std::string::npos);
  }
}

TEST(StreamLive, PlaybackByTimeAndResetAnswer) {
  StreamSim s(Config());
  Client c(s.Port());
  ASSERT_TRUE(c.loaded);
  constexpr uint32_t kFrom = 1709287200;
  c.session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback, 0, 0);
  // Bit 2 is channel 2, which byte 9 of the picture must show.
  c.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0004);
  auto play = MakeCommand(PBCMD_PLAY, 1, 1, kFrom);
  c.session.Command(play);
  uint32_t firstSecond = 0;
  ASSERT_TRUE(c.WaitFor([&](const auto& packets) {
    // Returns at the first video packet, so the checks inside run once and firstSecond is the
    // second playback began with, not a later one.
    for (const auto& p : packets)
      if (GetPacketKind(p.data()) == PKT_QVR) {
        firstSecond = GetLe32(p.data() + 16);
        EXPECT_EQ(p[9], 2);
        EXPECT_TRUE(p[10] & 0x80);  // playing starts on a key frame
        return true;
      }
    return false;
  }));
  EXPECT_EQ(firstSecond, kFrom);

  // Emptied so that only a packet kept from here on can count as the answer to the reset.
  c.Clear();
  auto reset = MakeCommand(PBCMD_END_STREAM, 1, 1, 0);
  c.session.Command(reset);
  ASSERT_TRUE(c.WaitFor([&](const auto& packets) {
    // The answer is a PKT_QJF packet with the command's code in the 16 bits at offset 8.
    for (const auto& p : packets)
      if (GetPacketKind(p.data()) == PKT_QJF && GetLe16(p.data() + 8) == cmd::TA_CMDPKG_STREAMRESET)
        return true;
    return false;
  }));
}

}  // namespace
