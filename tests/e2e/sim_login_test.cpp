/*
 * Checks the DVR simulator's side of the login from three directions: a client built on the real
 * splitter, raw requests over a plain socket, and the simulator run as a separate program. A
 * client first logs in on the command link, gets a pair code there, and opens its data link with
 * that code. Most tests therefore wait for the pair code or for the admitted data link before they
 * go on. Client callbacks and the test share the packet lists, which are read under the client's
 * mutex.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/login_text.h"
#include "core/protocol/packet.h"
#include "tests/e2e/support/sim_fixture.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using namespace orva::dvrsim;
using namespace orva::e2e;
using namespace std::chrono_literals;
using orva::testing::WaitFor;

namespace {
// Milliseconds. It bounds the waits, so a missing answer fails a test instead of hanging it.
constexpr uint32_t kWait = 5000;

// Builds a 124-byte video packet: a 24-byte header and 100 zero bytes of payload. The length at
// offset 4 counts both, the one at offset 12 the payload alone. The test compares the received
// packet with a fresh build from the same arguments, so equal arguments must give equal bytes.
std::vector<uint8_t> VideoPacket(uint8_t channel, uint32_t stamp) {
  std::vector<uint8_t> b(24 + 100, 0);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[9] = channel;
  b[10] = 0x80 | 5;
  PutLe24(b.data() + 12, 100);
  PutLe32(b.data() + 20, stamp);
  return b;
}

// Sends one raw request and returns everything the simulator answers until it closes.
std::string RawExchange(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection gives an empty string, which fails tests that look for a status code in
  // the answer.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Limits each recv to five seconds. A peer that stays quiet that long ends the loop just as a
  // close does, and the text received so far is returned.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got;
}
}  // namespace

TEST(SimLogin, BothLinksInProcess) {
  DvrSimulator sim;
  ASSERT_TRUE(sim.Start());
  // A module answers a command by streaming on the data link of the same DVR session.
  sim.SetHandler(cmd::TA_CMDPKG_SETVIDEOCHANNELS, [](SimConnection& c, const CommandHeader& h, const uint8_t*, uint32_t) {
    // The data link is a separate connection and may not be there yet. The test waits for its
    // admission before sending the command that runs this handler.
    if (auto data = c.DataLink()) {
      auto v = VideoPacket(3, 4242);
      data->Send(v.data(), v.size());
    }
  });

  LoginClient client("admin", "");
  ASSERT_TRUE(client.Connect(sim.Port()));
  ASSERT_EQ(client.sessionReady.Wait(kWait), kWaitObject0);  // answer stripped, SESSIONREADY parsed
  ASSERT_EQ(client.pairCodeAck.Wait(kWait), kWaitObject0);
  EXPECT_NE(client.pairCode, 0);
  // Having the pair code does not mean the data link is up. Without this wait the handler could
  // find no link and send nothing.
  ASSERT_TRUE(WaitFor([&] { return sim.AdmittedDataLinks() == 1; }));

  LoggedCommand first;
  ASSERT_TRUE(sim.WaitForCommand(cmd::TA_CMDPKG_QUERYDEVINFO, kWait, &first));
  const std::vector<uint8_t> want = {0x51, 0x43, 0x4D, 0xFF, 0x10, 0, 0, 0, 1, 1, 0x0D, 0, 0, 0, 0, 0};
  EXPECT_EQ(first.packet, want);
  EXPECT_FALSE(first.dataLink);

  // The mask 0x8 is bit 3, matching the packet's channel 3, but the handler does not read it; the
  // value is checked in the command log further down.
  ASSERT_EQ(client.SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0x8), 0);
  ASSERT_EQ(client.streamPacket.Wait(kWait), kWaitObject0);
  {
    std::lock_guard<std::mutex> g(client.m);
    ASSERT_EQ(client.streamPackets.size(), 1u);
    EXPECT_EQ(client.streamPackets[0], VideoPacket(3, 4242));
  }
  EXPECT_EQ(client.Splitter().GetLinkState(), CTavDVRSplitter::kLinkStateOk);

  // The log holds every command in order of arrival with its fields.
  auto log = sim.Commands();
  // Guards the fixed indexes below. The last entry is the channel command because the test sends
  // it only after the login's own queries were answered.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].code, cmd::TA_CMDPKG_QUERYDEVINFO);
  EXPECT_EQ(log[0].sub, 13);
  EXPECT_EQ(log[1].code, cmd::TA_CMDPKG_QUERYPAIRCODE);
  EXPECT_EQ(log.back().code, cmd::TA_CMDPKG_SETVIDEOCHANNELS);
  EXPECT_EQ(log.back().param, 0x8);
}

TEST(SimLogin, WrongPasswordIsRefusedWith401) {
  DvrSimulator sim(SimConfig{.password = "secret"});
  ASSERT_TRUE(sim.Start());
  LoginClient client("admin", "wrong");
  ASSERT_TRUE(client.Connect(sim.Port()));
  ASSERT_EQ(client.linkClosed.Wait(kWait), kWaitObject0);
  EXPECT_EQ(client.Splitter().GetLinkState(), CTavDVRSplitter::kLinkStateRefused);
  EXPECT_EQ(client.sessionReadyCount, 0);
  // Room for a second state callback, so the count of one below means something.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(client.stateCallbacks, 1);
  // Must be checked before the raw exchange, which makes another refused login.
  EXPECT_EQ(sim.RefusedLogins(), 1);

  const std::string answer = RawExchange(sim.Port(), BuildLoginText("admin", "nope"));
  EXPECT_NE(answer.find("401 Unauthorized"), std::string::npos) << answer;
}

TEST(SimLogin, DataLinkNeedsAnIssuedPairCode) {
  DvrSimulator sim;
  ASSERT_TRUE(sim.Start());
  // No client has logged in on this simulator yet, so no pair code can have been issued and 12345
  // must fail.
  std::string answer = RawExchange(sim.Port(), BuildDataLinkText(12345, "admin", ""));
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  answer = RawExchange(sim.Port(), "GET /other HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("400"), std::string::npos) << answer;
  EXPECT_EQ(sim.AdmittedDataLinks(), 0);

  // A code stops admitting once its command link has closed.
  int32_t code = 0;
  {
    LoginClient client("admin", "");
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_EQ(client.pairCodeAck.Wait(kWait), kWaitObject0);
    code = client.pairCode;
    // Shows that the code did admit a data link while its command link was open, so the later
    // refusal comes from the close and not from a bad code.
    ASSERT_TRUE(WaitFor([&] { return sim.AdmittedDataLinks() == 1; }));
  }
  // The client's destructor has run, but the simulator may notice the closed links later. Reusing
  // the code before that could still succeed.
  ASSERT_TRUE(WaitFor([&] { return sim.OpenConnections() == 0; }));
  answer = RawExchange(sim.Port(), BuildDataLinkText(code, "admin", ""));
  EXPECT_NE(answer.find("403"), std::string::npos) << answer;
}

// The text answer to a login precedes the packets on the link, so the splitter has to strip it
// once for each connection, not once in its life.
TEST(SimLogin, ReconnectStripsTheNewAnswerAgain) {
  DvrSimulator sim;
  ASSERT_TRUE(sim.Start());
  // The simulator ends the command link when asked to reset the stream.
  sim.SetHandler(cmd::TA_CMDPKG_STREAMRESET, [](SimConnection& c, const CommandHeader&, const uint8_t*, uint32_t) {
    c.Close();
  });
  LoginClient client("admin", "");
  ASSERT_TRUE(client.Connect(sim.Port()));
  ASSERT_EQ(client.sessionReady.Wait(kWait), kWaitObject0);
  client.SendCommand(cmd::TA_CMDPKG_STREAMRESET, 0, 0);
  ASSERT_EQ(client.linkClosed.Wait(kWait), kWaitObject0);

  // Clears the signal of the first login, so that the next wait can be ended only by the second
  // one.
  client.sessionReady.Reset();
  ASSERT_TRUE(client.Splitter().ConnectLink("127.0.0.1", sim.Port(), CTavDVRSplitter::kCommandLink));
  const std::string login = BuildLoginText("admin", "");
  client.Splitter().SendCopyOnLink(CTavDVRSplitter::kCommandLink, login.data(), login.size(), false);
  ASSERT_EQ(client.sessionReady.Wait(kWait), kWaitObject0);
  EXPECT_EQ(client.sessionReadyCount, 2);
  std::lock_guard<std::mutex> g(client.m);
  // Bytes of the second text answer left in the stream would show up here as something other than
  // a QCM packet.
  for (const auto& p : client.commandPackets) EXPECT_EQ(GetPacketKind(p.data()), PKT_QCM);
}

TEST(SimLogin, SixtyFourClientsAtOnce) {
  DvrSimulator sim;
  ASSERT_TRUE(sim.Start());
  // Held by pointer, so each client keeps its address while the vector grows.
  std::vector<std::unique_ptr<LoginClient>> clients;
  for (int i = 0; i < 64; ++i) {
    clients.push_back(std::make_unique<LoginClient>("admin", ""));
    ASSERT_TRUE(clients.back()->Connect(sim.Port())) << i;
  }
  // Waiting starts only after all 64 have connected, which lets their logins overlap.
  for (auto& c : clients) ASSERT_EQ(c->pairCodeAck.Wait(10000), kWaitObject0);
  ASSERT_TRUE(WaitFor([&] { return sim.AdmittedDataLinks() == 64; }, 10s));
  EXPECT_EQ(sim.GoodLogins(), 64);
}

TEST(SimProgram, StartsFromOneCommandAndEndsOnSigterm) {
  SimProcess proc;
  std::string line;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the line the program
  // prints tells which one it got.
  ASSERT_TRUE(proc.Start({"--port", "0", "--password", "secret", "--channels", "8", "--firmware", "1.02.03.48"},
                         &line))
      << line;
  EXPECT_EQ(line, "listening on 127.0.0.1:" + std::to_string(proc.port));

  LoginClient client("admin", "secret");
  ASSERT_TRUE(client.Connect(proc.port));
  ASSERT_EQ(client.pairCodeAck.Wait(kWait), kWaitObject0);
  // The placeholder device-information reply carries what the login needs.
  client.SendCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 1, 0);
  client.SendCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 255, 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(client.m);
    return client.commandPackets.size() >= 5;  // ready, item 13, pair code, item 1, item 255
  }));
  std::string firmware;
  // Starts at a value no reply should carry, so a missing item 255 fails the check.
  int32_t maxChannels = -1;
  {
    std::lock_guard<std::mutex> g(client.m);
    for (const auto& p : client.commandPackets) {
      CommandHeader h;
      const uint8_t* pl;
      uint32_t n;
      // The list also holds the ready packet and the pair code; whatever is not a
      // device-information reply is passed over.
      if (!ParseCommand(p.data(), p.size(), &h, &pl, &n) || h.code != cmd::TA_CMDPKG_QUERYDEVINFOACK) continue;
      // Item 1 carries its answer as payload text without a terminator, hence the explicit length;
      // item 255 carries a number in param.
      if (h.sub == 1) firmware.assign(reinterpret_cast<const char*>(pl), n);
      if (h.sub == 255) maxChannels = h.param;
    }
  }
  EXPECT_EQ(firmware, "1.02.03.48");
  EXPECT_EQ(maxChannels, 8);
  EXPECT_EQ(proc.Stop(), 0);
}

// A well-formed command line whose file cannot be read ends with status 1 and names the file,
// while bad arguments end with status 2 and the usage text.
TEST(SimProgram, UnreadableVideoFileEndsWithItsReason) {
  std::string err;
  EXPECT_EQ(RunSimToEnd({"--video", "/nonexistent/cctv.h264"}, &err), 1);
  EXPECT_NE(err.find("/nonexistent/cctv.h264"), std::string::npos) << err;
}

TEST(SimProgram, BadArgumentsAreRefused) {
  // Each row breaks one rule: a channel count that is not offered, an incomplete firmware or size,
  // a port above 65535, an unknown option, and options without their value.
  const std::vector<std::vector<std::string>> rows = {
      {"--channels", "5"}, {"--firmware", "1.2"}, {"--size", "640"}, {"--port", "70000"}, {"--bogus", "1"}, {"--fps"},
      {"--video"}};
  for (const auto& args : rows) {
    std::string err;
    EXPECT_EQ(RunSimToEnd(args, &err), 2) << args[0];
    EXPECT_NE(err.find("usage"), std::string::npos) << args[0];
  }
}
