// A DVR address without a dot is a P2P identifier: the key query gives the
// tunnel's UID and the session connects through the tunnel on loopback.
#include <gtest/gtest.h>

#include "tests/app/support/shell_fixture.h"
#include "tests/core/support/p2p_loopback.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShellP2P, AddressWithoutADotGoesThroughTheTunnel) {
  ShellProfile profile;
  SimDvr dvr;
  ScopedEnv lib("ORVA_P2P_LIB", std::string(ORVA_BIN_DIR) + "/../lib");
  ScopedEnv host("P2PSTUB_DEVICE_HOST", "127.0.0.1");
  // The low ports of the tunnel range stay free for tests that hold them.
  std::string busy;
  for (int p = 50000; p < 50080; ++p) busy += (busy.empty() ? "" : ",") + std::to_string(p);
  ScopedEnv busyPorts("P2PSTUB_BUSY_PORTS", busy);
  orva::test::LoopbackServer keyService([](int fd, const std::atomic<bool>& stop) {
    orva::test::ReadHttpRequest(fd, stop);
    orva::test::WriteAll(fd, orva::test::HttpAnswer(R"({"key1":"UQDJDRyEzMFRkRId"})"));
  });
  ASSERT_EQ(profile.AddDvr("P2P DVR", "TAVP2PDEVICE0001", dvr.sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("P2P"), 0);
  profile.SetAutoConnect(1);
  profile.SetOption("P2P\\KeyQueryHost=127.0.0.1");
  profile.SetOption("P2P\\KeyQueryPort=" + std::to_string(keyService.port()));

  ShellWindow w;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(PumpUntil([&] { return w.dlg().Slots().SlotStreaming(0); }, 15s));
  uint16_t port = 0;
  EXPECT_EQ(w.dlg().Slots().SlotConnectTarget(0, &port), "127.0.0.1");
  EXPECT_GE(port, 50000);
  EXPECT_NE(port, dvr.sim.Port());
  EXPECT_GE(keyService.accepted(), 1);
  EXPECT_GE(dvr.sim.GoodLogins(), 1);
}

}  // namespace
}  // namespace orva::testing
