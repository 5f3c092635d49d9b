// The simulator's pulled playback and the files it serves from a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "tests/e2e/support/session_probe.h"
#include "tests/e2e/support/stream_fixture.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kFrom = 1715335200;  // 2024-05-10 10:00:00

// A logged-in session in playback mode whose data-link packets are kept.
class Player {
 public:
  // The sink and probe are in place before Connect, so nothing of the login or the stream is
  // missed. Passing false for withChannels leaves the channel mask to the test.
  explicit Player(uint16_t port, bool withChannels = true) {
    session.SetLogin("admin", "");
    probe.Attach(session);
    session.SetSink(&sink);
    EXPECT_TRUE(session.Connect("127.0.0.1", port));
    EXPECT_TRUE(probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
    session.SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback, 0, 0);
    // Bits 0 and 2 ask for two channels, numbered 0 and 2 in the packets.
    if (withChannels) session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0005);
  }
  ~Player() {
    // The sink is detached before the links close, so no late packet is delivered to it during
    // teardown.
    session.SetSink(nullptr);
    session.GetSplitter()->CloseLinks();
  }
  // One play-control request as the session sends it.
  void Pull(uint8_t mode, uint32_t time) {
    // Time 0 means "go on from here" and is sent without a body. Any other time goes at offset 4
    // of a 12-byte body whose remaining bytes stay zero.
    if (time) {
      uint8_t body[12] = {};
      PutLe32(body + 4, time);
      session.SendCommand(cmd::TA_CMDPKG_PLAYCTRL, mode, 0, 0, body, sizeof body);
    } else {
      session.SendCommand(cmd::TA_CMDPKG_PLAYCTRL, mode, 0, 0);
    }
  }
  // Waits for the count-th closing QJF; the packets up to it.
  std::vector<std::vector<uint8_t>> UntilClose(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> g(sink.m);
        size_t seen = 0;
        for (size_t k = 0; k < sink.packets.size(); ++k)
          if (IsClose(sink.packets[k]) && ++seen == count)
            return {sink.packets.begin(), sink.packets.begin() + static_cast<long>(k) + 1};
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(sink.m);
    return sink.packets.size();
  }
  // The reply to a stream reset is a QJF packet too, so the command code at offset 8 must also
  // match; otherwise a reset would be counted as the end of a second.
  static bool IsClose(const std::vector<uint8_t>& p) {
    return GetPacketKind(p.data()) == PKT_QJF && GetLe16(p.data() + 8) == cmd::TA_CMDPKG_PLAYCTRL;
  }

  PacketSink sink;
  CTavDVRHi35xx session;
  SessionProbe probe;
};

dvrsim::SimConfig Config() {
  dvrsim::SimConfig c;
  c.channels = 4;
  // Ten frames a second keeps the sums small: two channels give 20 frames for each second pulled.
  c.fps = 10;
  return c;
}

// Video seconds and key flags of the packets, per channel.
struct Seen {
  // Keyed by the channel number in the packet, which starts at 0.
  std::map<int, std::vector<uint32_t>> seconds;
  int frames = 0, keys = 0;
};
Seen Video(const std::vector<std::vector<uint8_t>>& packets) {
  Seen s;
  for (const auto& p : packets) {
    if (GetPacketKind(p.data()) != PKT_QVR) continue;
    // The second a frame belongs to stands at offset 16, and the top bit of byte 10 marks a key
    // frame.
    s.seconds[p[9]].push_back(GetLe32(p.data() + 16));
    ++s.frames;
    if (p[10] & 0x80) ++s.keys;
  }
  return s;
}

}  // namespace

TEST(SimPlayback, EachRequestReleasesTheNextSecond) {
  StreamSim sim(Config());
  Player player(sim.Port());

  player.Pull(0, kFrom);
  auto first = player.UntilClose(1);
  ASSERT_FALSE(first.empty());
  Seen s = Video(first);
  EXPECT_EQ(s.frames, 20);  // one second of channels 1 and 3 at 10 frames a second
  EXPECT_EQ(s.seconds[0].front(), kFrom);
  EXPECT_EQ(s.seconds[2].back(), kFrom);
  EXPECT_EQ(first.back()[10], 0);  // the mode code
  // Nothing more comes unasked.
  std::this_thread::sleep_for(300ms);
  // The count must not have grown during the pause: the stream is pulled, so one request gives one
  // second and then silence.
  EXPECT_EQ(player.Count(), first.size());

  // Time 0 goes on from where the stream stands.
  player.Pull(0, 0);
  auto both = player.UntilClose(2);
  ASSERT_FALSE(both.empty());
  // UntilClose returned both seconds, so the packets of the first are skipped and only the new
  // ones counted.
  Seen second = Video({both.begin() + static_cast<long>(first.size()), both.end()});
  EXPECT_EQ(second.frames, 20);
  EXPECT_EQ(second.seconds[0].front(), kFrom + 1);

  // Fast forward x4 (mode 13): key frames only, four seconds a request.
  player.Pull(13, 0);
  player.Pull(13, 0);
  // Two closes came from the normal requests, so the two fast ones end at the fourth.
  auto fast = player.UntilClose(4);
  ASSERT_FALSE(fast.empty());
  Seen f = Video(std::vector<std::vector<uint8_t>>(fast.begin() + static_cast<long>(both.size()), fast.end()));
  // Two requests, two channels and one key frame each make 4.
  EXPECT_EQ(f.frames, 4);
  EXPECT_EQ(f.keys, 4);
  // Normal play used up kFrom and kFrom + 1, so fast play starts at kFrom + 2 and the next request
  // lands four seconds on.
  EXPECT_EQ(f.seconds[0], (std::vector<uint32_t>{kFrom + 2, kFrom + 6}));
  EXPECT_EQ(fast.back()[10], 13);

  // Backward x2 (mode 6): the key frames of the seconds before, newest first.
  player.Pull(6, kFrom + 100);
  player.Pull(6, 0);
  auto back = player.UntilClose(6);
  ASSERT_FALSE(back.empty());
  Seen b = Video(std::vector<std::vector<uint8_t>>(back.begin() + static_cast<long>(fast.size()), back.end()));
  // Starting from kFrom + 100, the first request gives second 99 and the next, two seconds further
  // back, 97.
  EXPECT_EQ(b.seconds[0], (std::vector<uint32_t>{kFrom + 99, kFrom + 97}));
}

TEST(SimPlayback, AResetAnswersBeforeTheSecondAskedAfterIt) {
  StreamSim sim(Config());
  Player player(sim.Port());
  player.Pull(0, kFrom);
  ASSERT_FALSE(player.UntilClose(1).empty());
  player.session.SendCommand(cmd::TA_CMDPKG_STREAMRESET, 0, 0, 0);
  player.Pull(0, kFrom + 50);
  auto all = player.UntilClose(2);
  ASSERT_FALSE(all.empty());
  // Index 0 doubles as "not found". That works because the list begins with packets of the first
  // pull, so neither the reset's reply nor the later second can stand there.
  size_t reset = 0, video = 0;
  for (size_t k = 0; k < all.size(); ++k) {
    if (GetPacketKind(all[k].data()) == PKT_QJF && GetLe16(all[k].data() + 8) == cmd::TA_CMDPKG_STREAMRESET)
      reset = k;
    // The test on video keeps the first matching frame, the one that would come too early if the
    // order were wrong.
    if (GetPacketKind(all[k].data()) == PKT_QVR && GetLe32(all[k].data() + 16) == kFrom + 50 && !video) video = k;
  }
  ASSERT_GT(reset, 0u);
  EXPECT_LT(reset, video);
}

// The pull is sent while no channels are chosen. It must be held and answered from kFrom once the
// mask arrives, without being asked again.
TEST(SimPlayback, ARequestBeforeTheChannelsWaitsForThem) {
  StreamSim sim(Config());
  Player player(sim.Port(), false);
  player.Pull(0, kFrom);
  std::this_thread::sleep_for(100ms);
  player.session.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x0001);
  auto first = player.UntilClose(1);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Video(first).seconds[0].front(), kFrom);
}

TEST(SimPlayback, FilesOfAFolderByTag) {
  TempDir dir;
  const std::vector<uint8_t> bytes(3000, 0x54);
  FILE* f = std::fopen((dir.path + "/DL20240510").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  // The tag names a plain file of the folder, or nothing.
  struct Case { const char* tag; std::string file; };
  // A trailing space is trimmed. Tags that are empty, begin with a dot or contain a slash give no
  // path, which keeps lookups inside the folder. No file named -EVENTSTA- is created here and its
  // path is still returned, so only the name is judged, not whether the file exists.
  for (const Case& c : {Case{"DL20240510 ", dir.path + "/DL20240510"},
                        Case{"-EVENTSTA-", dir.path + "/-EVENTSTA-"}, Case{"../DL20240510", ""},
                        Case{"/etc/passwd", ""}, Case{"", ""}, Case{" ", ""}, Case{".hidden", ""},
                        Case{"a/b", ""}})
    EXPECT_EQ(dvrsim::FileOfTag(dir.path, c.tag), c.file) << c.tag;

  StreamSim sim(Config());
  sim.session.SetFileFolder(dir.path);
  CTavDVRHi35xx session;
  SessionProbe probe;
  probe.Attach(session);
  session.SetLogin("admin", "");
  ASSERT_TRUE(session.Connect("127.0.0.1", sim.Port()));
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  const uint32_t day = static_cast<uint32_t>(MakeDvrTime(2024, 5, 10));
  // The day's time leads to the file DL20240510 written above; 86400 seconds later is the next
  // day, for which the folder has no file.
  session.RequestData(1, day, 1);
  // Waiting for each answer before the next request fixes the order of the entries: data[0] is the
  // file, data[1] the refusal.
  ASSERT_TRUE(probe.WaitData(1));
  session.RequestData(1, day + 86400, 1);  // missing: refused
  ASSERT_TRUE(probe.WaitData(2));
  auto data = probe.Data();
  EXPECT_EQ(data[0].file, bytes);
  EXPECT_FALSE(data[1].hadBuffer);
  // The links are closed while both session and probe still exist, since the probe, declared last,
  // is destroyed first.
  session.GetSplitter()->CloseLinks();
}
