/*
 * Runs dvrprobe against an in-process simulator, or against a port that does not answer, and
 * checks its exit status, output and error text. Config supplies the simulator's settings,
 * ProbeLogin the login arguments, and a test then appends the action before RunProbe. The statuses
 * tell the stages apart: 2 for refused arguments, 3 for an unusable output folder or a user
 * without channels, 1 for a failed connection or settings read. Most checks depend on that
 * difference, since they show how far the probe got before it gave up.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/support/stream_fixture.h"

using namespace orva;
using namespace orva::e2e;

namespace {

dvrsim::SimConfig Config(int channels) {
  dvrsim::SimConfig c;
  c.password = "4321";
  c.channels = channels;
  c.firmware = "2.01.07.52";
  return c;
}

TEST(ProbeInfo, PrintsTheDvrIdentityAsOneJsonObject) {
  StreamSim s(Config(8));
  ASSERT_NE(s.Port(), 0);
  auto args = ProbeLogin(s.Port(), "admin", "4321");
  args.push_back("--info");
  const auto r = RunProbe(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON reader would also accept an object spread over several lines, so the single newline
  // is checked separately.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;

  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(r.out);
  ASSERT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << errors;
  EXPECT_EQ(v["firmware"].asString(), "2.01.07.52");
  EXPECT_EQ(v["protocolLevel"].asInt(), 52);
  EXPECT_EQ(v["channels"].asInt(), 8);
  EXPECT_EQ(v["maxChannels"].asInt(), 8);
  ASSERT_EQ(v["channelNames"].size(), 8u);
  EXPECT_EQ(v["channelNames"][0].asString(), "CH01");
  EXPECT_EQ(v["channelNames"][7].asString(), "CH08");
}

TEST(ProbeInfo, FailedLoginsExitWithOneLineReason) {
  StreamSim s(Config(4));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {"wrong password", ProbeLogin(s.Port(), "admin", "wrong"), "login refused"},
      {"nobody listening", ProbeLogin(1, "admin", "4321"), "cannot connect"},
  };
  // The reference is not const because "--info" is appended to the case's own argument list.
  for (auto& c : cases) {
    c.args.push_back("--info");
    const auto r = RunProbe(c.args);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
    // One newline means one line of reason, with no usage text or second message after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST(ProbeInfo, FailedSettingsReadExitsWithItsReason) {
  using Fault = dvrsim::SessionSim::SettingsFault;
  struct Case {
    const char* firmware;  // level 48 reads the legacy block, 52 parameter batches
    Fault fault;
    const char* reason;
  } cases[] = {
      {"2.01.07.48", Fault::kBadBlockCrc, "settings read failed: bad CRC"},
      {"2.01.07.52", Fault::kBadBatchSum, "settings read failed: bad batch sum"},
  };
  for (const auto& c : cases) {
    auto config = Config(4);
    config.firmware = c.firmware;
    StreamSim s(config);
    // The fault has to be set before the probe runs, because the settings are read during that
    // run. The login itself is valid, so the failure belongs to the settings read.
    s.session.SetSettingsFault(c.fault);
    auto args = ProbeLogin(s.Port(), "admin", "4321");
    args.push_back("--info");
    const auto r = RunProbe(args);
    EXPECT_EQ(r.status, 1) << c.reason;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, std::string("dvrprobe: ") + c.reason + "\n");
  }
}

// A host that never answers the connection (a listener whose queue is full
// drops the handshake, as an unroutable address does).
TEST(ProbeInfo, HostThatNeverAnswersIsReportedUnreachable) {
  sockaddr_in a{};
  const int listener = ListenOnLoopback(0, &a);
  ASSERT_GE(listener, 0);
  std::vector<int> fillers;
  // These connections are never accepted and so fill the listener's queue. The sockets are
  // non-blocking because a connect that finds the queue full would otherwise hold up the test
  // itself; the results of connect are ignored for the same reason.
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Gives the handshakes that still fit time to finish, so that the queue is full when the probe
  // tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint16_t port = ntohs(a.sin_port);
  auto args = ProbeLogin(port, "admin", "4321");
  args.push_back("--info");
  const auto began = std::chrono::steady_clock::now();
  const auto r = RunProbe(args);
  const auto took = std::chrono::steady_clock::now() - began;
  // The fillers stay open until the probe has ended, to keep the queue occupied during its whole
  // attempt.
  for (int fd : fillers) close(fd);
  close(listener);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dvrprobe: cannot reach 127.0.0.1:" + std::to_string(port) + "\n");
  // Linux by default keeps retrying an unanswered connect for about two minutes, so ending within
  // 8 seconds shows that the probe applies a limit of its own.
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(ProbeInfo, UserWithoutChannelsIsToldSo) {
  auto config = Config(4);
  config.user = "guest";
  StreamSim s(config);
  // The last argument is a mask of denied channels, one bit each, so 0xFFFF covers all four
  // channels of this DVR. The login still succeeds, and the refusal comes afterwards.
  s.session.EditSettings([](dvrsim::SimDvrSettings& d) { d.SetUser(0, "guest", "4321", 0xFFFF); });
  TempDir dir;
  for (const std::vector<std::string>& action :
       {std::vector<std::string>{"--record", "2", "--channels", "0xF"},
        std::vector<std::string>{"--backup", "1000", "1010"}}) {
    auto args = ProbeLogin(s.Port(), "guest", "4321");
    args.insert(args.end(), action.begin(), action.end());
    args.insert(args.end(), {"--out", dir.path});
    const auto r = RunProbe(args);
    EXPECT_EQ(r.status, 3) << action[0];
    EXPECT_EQ(r.err, "dvrprobe: user guest has no channel on this DVR\n") << action[0];
  }
  // Neither the recording nor the backup may leave a file behind when it is refused.
  EXPECT_TRUE(dir.Files().empty());
}

TEST(ProbeInfo, OutputFolderIsMadeOrRefusedBeforeConnecting) {
  TempDir dir;
  const std::string file = dir.path + "/plain";
  { std::ofstream(file) << "x"; }
  // Nothing listens on port 1: a refusal that comes first was made before connecting.
  auto args = ProbeLogin(1, "admin", "4321");
  // "plain" is a regular file, so no folder can be made below it. Status 3 instead of 1 shows that
  // the folder was checked before the connection was tried.
  args.insert(args.end(), {"--backup", "1000", "1010", "--out", file + "/sub"});
  auto r = RunProbe(args);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("dvrprobe: cannot use " + file + "/sub as the output folder: ", 0), 0u) << r.err;

  args = ProbeLogin(1, "admin", "4321");
  // Neither "a" nor "b" exists yet, so the missing parent has to be made as well.
  args.insert(args.end(), {"--backup", "1000", "1010", "--out", dir.path + "/a/b"});
  r = RunProbe(args);
  EXPECT_EQ(r.status, 1) << r.err;  // went on to connect
  EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/a/b"));
}

// The rows are a login without an action, a port above 65535, two actions at once with a reversed
// range, and a recording without channels. Port 1 would give status 1 if the probe went on to
// connect, so status 2 shows that it stopped at the arguments.
TEST(ProbeInfo, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--host", "127.0.0.1", "--port", "1", "--user", "admin", "--password", "x"},
      {"--host", "127.0.0.1", "--port", "70000", "--user", "admin", "--password", "x", "--info"},
      {"--host", "127.0.0.1", "--port", "1", "--user", "admin", "--password", "x", "--info", "--backup", "2", "1"},
      {"--host", "127.0.0.1", "--port", "1", "--user", "admin", "--password", "x", "--record", "5", "--out", "/tmp"},
  };
  for (const auto& args : cases) {
    const auto r = RunProbe(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
}

}  // namespace
