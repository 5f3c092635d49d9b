// The device session against the DVR simulator over loopback: login on both
// links and both settings paths, refusals, and the end of a connection.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/sysenv_layout.h"
#include "tests/e2e/support/session_probe.h"
#include "tests/standins/dvrsim/session_answers.h"

using namespace orva;
using namespace orva::dvrsim;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

// Members are built in declaration order, so sim must stay ahead of answers, which is constructed
// from it. Destruction runs the other way and takes answers down first.
struct SimDvr {
  explicit SimDvr(SimConfig cfg) : sim(std::move(cfg)), answers(sim) {}
  DvrSimulator sim;
  SessionSim answers;
};

SimConfig Config(const std::string& firmware, const std::string& user = "admin",
                 const std::string& password = "4711") {
  SimConfig c;
  c.firmware = firmware;
  c.user = user;
  c.password = password;
  c.channels = 8;
  return c;
}

// Logs in as soon as it is built. A fatal assertion cannot stand in a constructor, so the result
// of Connect is kept in connected for the test to check.
struct Client {
  Client(uint16_t port, const std::string& user, const std::string& password) {
    // This number comes back as the device id in the data of a session notice, where the last test
    // looks for 7.
    session->SetValue(7);
    // The probe is attached before Connect, so that events raised early in the login are recorded
    // too.
    probe.Attach(*session);
    session->SetLogin(user, password);
    connected = session->Connect("127.0.0.1", port);
  }
  ~Client() {
    // Links are closed and the session destroyed by hand while the probe is still alive. Left to
    // member order, the probe, declared later, would be destroyed before the session that reports
    // to it.
    session->GetSplitter()->CloseLinks();
    session.reset();
  }
  std::unique_ptr<CTavDVRHi35xx> session = std::make_unique<CTavDVRHi35xx>();
  SessionProbe probe;
  bool connected = false;
};

// The simulator logs both links in one list. Dropping the data link's entries keeps the rest in
// their order, which the check of the query sequence depends on.
std::vector<LoggedCommand> CommandLink(const DvrSimulator& sim) {
  std::vector<LoggedCommand> out;
  for (auto& c : sim.Commands())
    if (!c.dataLink) out.push_back(c);
  return out;
}

}  // namespace

TEST(SessionLogin, ParameterPathLoadsOnceAfterTheInformationSequence) {
  SimDvr dvr(Config("2.01.05.52"));
  ASSERT_TRUE(dvr.sim.Start());
  Client client(dvr.sim.Port(), "admin", "4711");
  ASSERT_TRUE(client.connected);
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  std::this_thread::sleep_for(300ms);  // room for a wrong second report

  auto loaded = client.probe.Events(DVR_EVT_SYSENVLOADED);
  // WaitCount returns once the first event is there, so only this exact count after the pause
  // shows that the load was not reported twice.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].number, 1);

  // The fifteen queries, in order, ahead of everything else on the command link.
  const std::vector<std::pair<uint16_t, int>> expected = {
      {cmd::TA_CMDPKG_QUERYDEVINFO, 13}, {cmd::TA_CMDPKG_QUERYPAIRCODE, 0},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 0},  {cmd::TA_CMDPKG_QUERYDEVINFO, 1},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 2},  {cmd::TA_CMDPKG_QUERYDEVINFO, 3},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 4},  {cmd::TA_CMDPKG_QUERYDEVINFO, 15},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 253}, {cmd::TA_CMDPKG_QUERYDEVINFO, 254},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 255}, {cmd::TA_CMDPKG_QUERYDEVINFO, 17},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 18}, {cmd::TA_CMDPKG_QUERYDEVINFO, 19},
      {cmd::TA_CMDPKG_QUERYDEVINFO, 249}};
  auto log = CommandLink(dvr.sim);
  // Fatal on purpose: the loop below indexes log by the expected position and would run past its
  // end if fewer commands had arrived.
  ASSERT_GE(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    EXPECT_EQ(log[i].code, expected[i].first);
    EXPECT_EQ(log[i].sub, expected[i].second);
    EXPECT_TRUE(log[i].payload.empty());
  }
  int batches = 0, blocks = 0;
  for (auto& c : log) {
    // The comparison adds 1 for a match and 0 otherwise.
    batches += c.code == cmd::TA_CMDPKG_QUERYSYSENV;
    blocks += c.code == cmd::TA_CMDPKG_QUERYSYSENVBLOCK;
  }
  // On this path the settings come in five batch queries and the block query is not used; the
  // legacy test expects the reverse.
  EXPECT_EQ(batches, 5);
  EXPECT_EQ(blocks, 0);

  // Data link admitted; the settings and information arrived.
  EXPECT_EQ(dvr.sim.AdmittedDataLinks(), 1);
  EXPECT_NE(client.session->GetPairCode(), 0);
  EXPECT_EQ(client.session->GetMaxChannels(), 8);
  std::vector<uint8_t> users;
  // EditSettings is used here only to read: the lambda copies the simulator's own value out, to
  // compare with what the session holds after the login.
  dvr.answers.EditSettings([&](SimDvrSettings& s) { users = s.Param(sysenv::kUserNames); });
  EXPECT_EQ(client.session->SysEnv().GetParam(sysenv::kUserNames), users);
  auto qfh = client.session->FileHeaderTemplate();
  // Both header bytes must carry the configured channel count of 8.
  EXPECT_EQ(qfh[14], 8);
  EXPECT_EQ(qfh[15], 8);
  // The 24-bit little-endian length at offset 4 covers 32 bytes for each channel and 12 more: 32 *
  // 8 + 12 = 268.
  EXPECT_EQ(GetLe24(client.session->ChannelInfoHead().data() + 4), 32u * 8 + 12);
}

// Older firmware gets its settings through a single block query with sub 15 and param 5280, and no
// batch query may appear beside it. The load must still be reported once, with number 1, as on the
// parameter path.
TEST(SessionLogin, LegacyPathReadsTheBlock) {
  SimDvr dvr(Config("1.00.00.48"));
  ASSERT_TRUE(dvr.sim.Start());
  Client client(dvr.sim.Port(), "admin", "4711");
  ASSERT_TRUE(client.connected);
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  std::this_thread::sleep_for(300ms);

  auto loaded = client.probe.Events(DVR_EVT_SYSENVLOADED);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].number, 1);
  int batches = 0, blocks = 0;
  for (auto& c : CommandLink(dvr.sim)) {
    batches += c.code == cmd::TA_CMDPKG_QUERYSYSENV;
    if (c.code == cmd::TA_CMDPKG_QUERYSYSENVBLOCK) {
      ++blocks;
      EXPECT_EQ(c.sub, 15);
      EXPECT_EQ(c.param, 5280);
    }
  }
  EXPECT_EQ(batches, 0);
  EXPECT_EQ(blocks, 1);
  std::vector<uint8_t> rights;
  // Reads the simulator's copy of another parameter, to show that values taken from the block are
  // found under the same parameter ids.
  dvr.answers.EditSettings([&](SimDvrSettings& s) { rights = s.Param(sysenv::kUserRights); });
  EXPECT_EQ(client.session->SysEnv().GetParam(sysenv::kUserRights), rights);
}

// Both ways of refusing a login must look the same to the session's user: one connection event
// with kConnectionRefused, no data, and no settings event. The second row uses the right password,
// so only the acknowledgement flag can cause its refusal.
TEST(SessionLogin, RefusalsReportValue12) {
  struct Case {
    const char* name;
    const char* password;
    bool authAck;
  } cases[] = {{"wrong password (401)", "nope", false}, {"TA_CMDPKG_LOGINAUTHINFOACK 0", "4711", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDvr dvr(Config("2.01.05.52"));
    // Set before Start, so the first login already meets the chosen kind of refusal.
    dvr.answers.SetRefuseWithAuthAck(c.authAck);
    ASSERT_TRUE(dvr.sim.Start());
    Client client(dvr.sim.Port(), "admin", c.password);
    // Connect succeeds even for a login that will be refused; the refusal arrives later as an
    // event.
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_CONNECTION, 1));
    // Leaves time for a second connection event or a late settings event, either of which would
    // fail the checks below.
    std::this_thread::sleep_for(200ms);
    auto closed = client.probe.Events(DVR_EVT_CONNECTION);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].value, kConnectionRefused);
    EXPECT_EQ(closed[0].length, 0);
    EXPECT_TRUE(client.probe.Events(DVR_EVT_SYSENVLOADED).empty());
  }
}

// Losing the simulator after a complete login must give exactly one event with kConnectionLost,
// although the session had both a command and a data link.
TEST(SessionLogin, SimulatorGoneMidSessionReportsValue11Once) {
  auto dvr = std::make_unique<SimDvr>(Config("2.01.05.52"));
  ASSERT_TRUE(dvr->sim.Start());
  Client client(dvr->sim.Port(), "admin", "4711");
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  dvr->sim.Stop();
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_CONNECTION, 1));
  std::this_thread::sleep_for(300ms);
  auto closed = client.probe.Events(DVR_EVT_CONNECTION);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].value, kConnectionLost);
  EXPECT_EQ(closed[0].length, 0);
  // Commands to the dead link are dropped quietly.
  client.session->SendCommand(cmd::TA_CMDPKG_TALK, 153, 0, 0);
}

// A notice does not end the session by itself. Its reason, here 1, is kept and becomes the value
// of the connection event when the links go down, in place of kConnectionLost.
TEST(SessionLogin, SessionNoticeBeforeCloseIsReported) {
  SimDvr dvr(Config("2.01.05.52"));
  ASSERT_TRUE(dvr.sim.Start());
  Client client(dvr.sim.Port(), "admin", "4711");
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_SYSENVLOADED, 1));
  ASSERT_EQ(dvr.answers.PushSessionNotice(1, {'b', 'y', 'e'}), 1);
  // A reply that follows the notice on the same link: the notice has been read.
  client.session->SendCommand(cmd::TA_CMDPKG_TALK, 153, 0, 0);
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_TALKACK, 1));
  dvr.sim.Stop();
  ASSERT_TRUE(client.probe.WaitCount(DVR_EVT_CONNECTION, 1));
  auto closed = client.probe.Events(DVR_EVT_CONNECTION);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].value, 1);
  ASSERT_EQ(closed[0].length, 32);
  // {device id, payload length, payload, 0, 0}; the payload pointer is gone by now.
  EXPECT_EQ(GetLe32(closed[0].data.data()), 7u);
  // The first word is the 7 set in Client, and this one is 3, the length of the pushed "bye".
  EXPECT_EQ(GetLe32(closed[0].data.data() + 4), 3u);
}
