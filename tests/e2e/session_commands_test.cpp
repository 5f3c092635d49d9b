// The device session's commands and the replies and messages they bring, against
// the DVR simulator over loopback.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "tests/e2e/support/session_probe.h"
#include "tests/standins/dvrsim/session_answers.h"

using namespace orva;
using namespace orva::dvrsim;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

// Ties a device session to a simulator of its own for each test. Login starts the simulator and
// connects, the tests send through the session, and the outcome is read from two sides: Logged
// gives what reached the simulator, the probe what the session reported back.
class SessionCommands : public ::testing::Test {
 protected:
  void Login(const std::string& user = "admin",
             const std::function<void(SimDvrSettings&)>& edit = nullptr) {
    SimConfig cfg;
    cfg.firmware = "2.01.05.52";
    cfg.user = user;
    cfg.password = "4711";
    sim = std::make_unique<DvrSimulator>(cfg);
    answers = std::make_unique<SessionSim>(*sim);
    // The edit is applied before the simulator starts, so the session never sees the settings
    // without it.
    if (edit) answers->EditSettings(edit);
    ASSERT_TRUE(sim->Start());
    session->SetValue(3);
    // The probe is attached before Connect so that it misses no event of the login, including the
    // one awaited below.
    probe.Attach(*session);
    session->SetLogin(user, "4711");
    ASSERT_TRUE(session->Connect("127.0.0.1", sim->Port()));
    ASSERT_TRUE(probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  }
  // The links are closed before the session goes, and the answers go before the simulator they
  // were built on. The probe is a plain member and so outlives the session that reports to it.
  void TearDown() override {
    session->GetSplitter()->CloseLinks();
    session.reset();
    answers.reset();
    sim.reset();
  }
  // Commands of one code logged on the command link, once count of them arrived.
  std::vector<LoggedCommand> Logged(uint16_t code, size_t count) {
    // Polls for up to 250 times 20 ms, about 5 seconds, and then returns whatever has arrived, so
    // callers must check the size before indexing. The list is cleared on each round because the
    // whole log is read again; otherwise the same command would be counted twice.
    std::vector<LoggedCommand> out;
    for (int i = 0; i < 250; ++i) {
      out.clear();
      for (auto& c : sim->Commands())
        if (c.code == code && !c.dataLink) out.push_back(c);
      if (out.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  std::unique_ptr<DvrSimulator> sim;
  std::unique_ptr<SessionSim> answers;
  std::unique_ptr<CTavDVRHi35xx> session = std::make_unique<CTavDVRHi35xx>();
  SessionProbe probe;
};

}  // namespace

// Channel bits count from zero: channel 3 is 0x04 and channel 6 is 0x20, together 0x24. Taking
// them out of 0xFF leaves 0xDB, so the video mask 0x00FF00FF must arrive as 0x00DB00DB.
TEST_F(SessionCommands, ChannelMasksAreCutForAUserOfTheTable) {
  Login("guard", [](SimDvrSettings& s) {
    s.SetUser(1, "guard", "4711", 0x0004);  // denies channel 3
    s.SetChannelAllowed(5, false);          // channel 6 withheld from non-admins
  });
  session->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0x00FF00FF);
  session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0xFFFF);
  auto video = Logged(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 1);
  auto audio = Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 1);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  // All 16 channels but channel 6 (withheld) and channel 3 (denied), in both halves.
  EXPECT_EQ(static_cast<uint32_t>(video[0].param), 0x00DB00DBu);
  // Only the lower half was asked for here: 0xFFFF without 0x24 is 0xFFDB, and the upper half
  // stays zero.
  EXPECT_EQ(static_cast<uint32_t>(audio[0].param), 0x0000FFDBu);
}

// The steps run on one session and depend on their order, since whether the time is sent depends
// on what went before. The fifth step sends nothing and does not count as the last command either:
// the PLAY after it follows the PLAY of step four with the same time, and so carries no payload.
TEST_F(SessionCommands, PlayControlOnTheWire) {
  Login();
  const uint32_t t = 1700000000;
  struct Step {
    int command, speed, direction;
    uint32_t time;
    int sub;          // -1: nothing sent
    bool withTime;
  } steps[] = {
      {PBCMD_PLAY, 1, 1, t, 0, true},
      {PBCMD_PLAY, 1, 1, t, 0, false},   // same command and time: no payload
      {PBCMD_SPEED, 8, 0, t, 8, false},
      {PBCMD_PLAY, 2, 1, t, 12, true},   // command differs from the last one
      {PBCMD_SPEED, 3, 1, t, -1, false},
      {PBCMD_PLAY, 64, 0, t, 11, false},
  };
  size_t sent = 0;
  for (const Step& s : steps) {
    CommandPtr c = MakeCommand(s.command, s.speed, s.direction, s.time);
    EXPECT_TRUE(session->Command(c));
    // Command takes the object over and leaves the caller's pointer null, also for the step that
    // sends nothing.
    EXPECT_EQ(c, nullptr);
    sent += s.sub >= 0;
  }
  // The end of the stream travels under a code of its own. Logged returns as soon as its count is
  // reached, so waiting for this last command first gives a surplus play packet time to arrive and
  // fail the size check.
  CommandPtr end = MakeCommand(PBCMD_END_STREAM, 1, 1, 0);
  session->Command(end);
  ASSERT_EQ(Logged(cmd::TA_CMDPKG_STREAMRESET, 1).size(), 1u);
  auto log = Logged(cmd::TA_CMDPKG_PLAYCTRL, sent);
  ASSERT_EQ(log.size(), sent);
  size_t i = 0;
  for (const Step& s : steps) {
    // Only steps that were sent advance i, which keeps it in line with the simulator's log.
    if (s.sub < 0) continue;
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(log[i].sub, s.sub);
    EXPECT_EQ(log[i].param, 0);
    if (s.withTime) {
      // The payload is three little-endian words with the time in the middle one.
      ASSERT_EQ(log[i].payload.size(), 12u);
      EXPECT_EQ(GetLe32(log[i].payload.data()), 0u);
      EXPECT_EQ(GetLe32(log[i].payload.data() + 4), s.time);
      EXPECT_EQ(GetLe32(log[i].payload.data() + 8), 0u);
    } else {
      EXPECT_TRUE(log[i].payload.empty());
    }
    ++i;
  }
}

TEST_F(SessionCommands, AlarmsRelaysTalkAndStreamMode) {
  Login();
  ASSERT_EQ(answers->PushAlarm(1, 0x05), 1);
  ASSERT_EQ(answers->PushAlarm(2, 0x82), 1);
  // Only the second alarm is awaited. The sensor alarm was pushed before it, so it must have been
  // reported by then.
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_MOTIONALARM, 1));
  auto sensor = probe.Events(DVR_EVT_SENSORALARM);
  ASSERT_EQ(sensor.size(), 1u);
  EXPECT_EQ(sensor[0].value, 0x05);
  ASSERT_EQ(sensor[0].data.size(), 1u);
  EXPECT_EQ(sensor[0].data[0], 1);  // the packet's result byte
  EXPECT_EQ(probe.Events(DVR_EVT_MOTIONALARM)[0].value, 0x82);

  session->SendCommand(cmd::TA_CMDPKG_B3CMD, 0, 0, 2);
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_RELAYSTATE, 1));
  auto relay = probe.Events(DVR_EVT_RELAYSTATE);
  ASSERT_EQ(relay[0].data.size(), 2u);
  EXPECT_EQ(relay[0].data[1], 0x04);

  session->SendCommand(cmd::TA_CMDPKG_TALK, 153, 0, 0);
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_TALKACK, 1));
  EXPECT_EQ(probe.Events(DVR_EVT_TALKACK)[0].value, 1);

  session->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback, 0, 0);
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_STREAMMODEACK, 1));
  auto mode = probe.Events(DVR_EVT_STREAMMODEACK)[0];
  EXPECT_EQ(mode.number, kStreamModePlayback);
  EXPECT_EQ(mode.value, 1);

  session->ReportBandwidth();
  session->SetLowBandwidth();
  auto bw = Logged(cmd::TA_CMDPKG_BANDWIDTH, 2);
  ASSERT_EQ(bw.size(), 2u);
  // Both go to the front of the queue, so either may leave first.
  EXPECT_EQ(bw[0].sub + bw[1].sub, 3);
}

TEST_F(SessionCommands, RecordDaysFilesAndBackupSize) {
  Login();
  // The day file is longer than the 2048 that its request carries as param, the event file exactly
  // that long. Neighbouring bytes differ, so data shifted by one byte would not compare equal.
  std::vector<uint8_t> day(5000), events(2048);
  for (size_t i = 0; i < day.size(); ++i) day[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < events.size(); ++i) events[i] = static_cast<uint8_t>(i ^ 0x5A);
  answers->SetDayFile(2024, 2, 29, day);
  answers->SetEventFile(events);
  answers->SetRecordDays(0x10000001u, 1600000000u);
  answers->SetBackupSize(777);

  const uint32_t midnight = static_cast<uint32_t>(MakeDvrTime(2024, 2, 29));
  // This one request brings two reports, the earliest time and then the record days. The counts
  // awaited here are running totals, hence 2, 3, 4 and 5, and waiting after each request fixes the
  // order in which the reports are indexed below.
  session->RequestData(0, midnight, 0);
  ASSERT_TRUE(probe.WaitData(2));
  session->RequestData(1, midnight, 1);
  ASSERT_TRUE(probe.WaitData(3));
  session->RequestData(2, 0, 2);
  ASSERT_TRUE(probe.WaitData(4));
  session->RequestData(1, midnight + 86400, 1);  // no such file: refused
  ASSERT_TRUE(probe.WaitData(5));

  auto data = probe.Data();
  EXPECT_EQ(data[0].kind, DVR_DATA_EARLIESTTIME);
  // For the earliest time and the record days, length carries the value itself and not a size.
  EXPECT_EQ(data[0].length, 1600000000u);
  EXPECT_EQ(data[1].kind, DVR_DATA_RECORDDAYS);
  EXPECT_EQ(data[1].number, midnight);
  EXPECT_EQ(data[1].length, 0x10000001u);
  EXPECT_EQ(data[2].kind, 1);
  EXPECT_EQ(data[2].file, day);
  EXPECT_EQ(data[3].kind, 2);
  EXPECT_EQ(data[3].file, events);
  EXPECT_EQ(data[4].kind, 1);
  // A refused file is still reported, with its kind but without a buffer, so whoever waits for it
  // gets an answer.
  EXPECT_FALSE(data[4].hadBuffer);
  EXPECT_EQ(data[4].length, 0u);

  // The refused request was sent as well, which makes three. The name is built from the requested
  // midnight: 29 February 2024 becomes "DL20240229 ", with a trailing space.
  auto tags = Logged(cmd::TA_CMDPKG_DOWNLOADFILE, 3);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(std::string(tags[0].payload.begin(), tags[0].payload.end()), "DL20240229 ");
  EXPECT_EQ(tags[0].param, 2048);
  EXPECT_EQ(std::string(tags[1].payload.begin(), tags[1].payload.end()), "-EVENTSTA-");

  // Three little-endian words: the first stays zero, then come the start and the end, one hour
  // apart.
  uint8_t range[12] = {};
  PutLe32(range + 4, midnight);
  PutLe32(range + 8, midnight + 3600);
  session->SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZE, 0, 0, 0xFFFF, range, sizeof range);
  ASSERT_TRUE(probe.WaitCount(DVR_EVT_BACKUPSIZE, 1));
  // 777 was set on the simulator above, so this checks that the number is carried through, not how
  // a size is worked out.
  EXPECT_EQ(probe.Events(DVR_EVT_BACKUPSIZE)[0].length, 777);
}
