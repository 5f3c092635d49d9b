/*
 * Exercises the tunnel manager that maps a device's port to a local one through a loadable P2P
 * library, with a stub standing in for that library. The tests share one singleton manager and
 * steer the stub through environment variables, then compare what Connect returns with the stub's
 * own counts of connects and open sessions. Most use virtual mappings, so the expected local ports
 * are exact; the last two open real loopback sockets and can only check the range 50000 to 50099.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/p2p/p2p_tunnel_manager.h"
#include "tests/core/support/p2p_loopback.h"
#include "tests/core/support/p2p_stub.h"

using namespace orva;
using namespace orva::test;

namespace {

// Asks for the instance each time instead of keeping a pointer, because tests call FreeInstance,
// after which a kept pointer would be stale.
P2PTunnelManager* Manager() { return P2PTunnelManager::GetInstance(); }

// Slot logic runs against the stub's virtual mappings: no sockets, fixed ports.
class P2PTunnelVirtual : public P2PStubTest {
 protected:
  void SetUp() override {
    P2PStubTest::SetUp();
    SetStubEnv("P2PSTUB_VIRTUAL", "1");
  }
  // The port works both ways: the device's port goes in, and on success the local port of the
  // tunnel comes out. Hence the tests set it to 9000 before a first connect.
  int ConnectUid(const std::string& uid, uint16_t& port) { return Manager()->Connect(uid.c_str(), port); }
};

// Polls about once a millisecond for up to 5000 rounds and returns silently if the condition never
// holds, so the expectations after the call have to notice a timeout.
void WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// The instance is freed at both ends, so no library bound earlier leaks in and the unbound manager
// is not left behind. Without a library Connect must leave the port as passed, and both close
// calls must be harmless.
TEST(P2PTunnelNoLibrary, ConnectReportsUnavailable) {
  P2PTunnelManager::FreeInstance();
  P2PTunnelManager* m = P2PTunnelManager::GetInstance();
  EXPECT_EQ(m->Bind(nullptr), -1);
  EXPECT_FALSE(m->IsAvailable());
  uint16_t port = 8000;
  EXPECT_EQ(m->Connect("DEVICE1", port), -1);
  EXPECT_EQ(port, 8000);
  m->CloseByUid("DEVICE1");
  m->CloseSession(0);
  P2PTunnelManager::FreeInstance();
}

TEST(P2PTunnelNoLibrary, LoadFollowsEnvironment) {
  setenv("ORVA_P2P_LIB", "/nonexistent/libP2PTunnelAPIs.so", 1);
  EXPECT_EQ(LoadP2PTunnelLibrary(), nullptr);
  // A folder holding the library works as well as the file itself.
  std::string path = P2PStubPath();
  // Cutting at the last slash leaves the folder only: "/x/lib.so" becomes "/x".
  setenv("ORVA_P2P_LIB", path.substr(0, path.rfind('/')).c_str(), 1);
  EXPECT_NE(LoadP2PTunnelLibrary(), nullptr);
  // The variable belongs to the whole process, so it is cleared before other tests load the
  // library.
  unsetenv("ORVA_P2P_LIB");
}

TEST_F(P2PTunnelVirtual, SameUidSharesOneTunnel) {
  uint16_t a = 9000, b = 9000;
  int first = ConnectUid("UID-A", a);
  ASSERT_GE(first, 0);
  EXPECT_EQ(a, 50000);
  // The second call gets the same session and local port without another library connect, which
  // the two counts below confirm.
  EXPECT_EQ(ConnectUid("UID-A", b), first);
  EXPECT_EQ(b, 50000);
  EXPECT_EQ(stub.ConnectCount(), 1);
  EXPECT_EQ(stub.SessionCount(), 1);
}

TEST_F(P2PTunnelVirtual, TakenLocalPortMovesToNext) {
  uint16_t a = 9000, b = 9000, c = 9000;
  ASSERT_GE(ConnectUid("UID-A", a), 0);
  ASSERT_GE(ConnectUid("UID-B", b), 0);
  EXPECT_EQ(a, 50000);
  EXPECT_EQ(b, 50001);
  // UID-A and UID-B hold 50000 and 50001 and the stub refuses the next two, so the search must end
  // at 50004.
  SetStubEnv("P2PSTUB_BUSY_PORTS", "50002,50003");
  ASSERT_GE(ConnectUid("UID-C", c), 0);
  EXPECT_EQ(c, 50004);
}

TEST_F(P2PTunnelVirtual, NoPortMappableLeavesTunnelForCloseByUid) {
  std::string all;
  // Names every port of the range, 50000 to 50099, as busy, so the session opens but no mapping
  // can succeed.
  for (int k = 0; k < 100; ++k) all += std::to_string(50000 + k) + ",";
  SetStubEnv("P2PSTUB_BUSY_PORTS", all);
  uint16_t port = 9000;
  EXPECT_EQ(ConnectUid("UID-A", port), -1);
  // A failed connect leaves the caller's port untouched.
  EXPECT_EQ(port, 9000);
  // The open tunnel is shared with port 0, as the key query expects.
  int sid = ConnectUid("UID-A", port);
  EXPECT_GE(sid, 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(stub.SessionCount(), 1);
  Manager()->CloseByUid("UID-A");
  EXPECT_EQ(stub.SessionCount(), 0);
}

TEST_F(P2PTunnelVirtual, UidLongerThanSlotIsRefused) {
  uint16_t port = 9000;
  // Twenty characters is the longest identifier accepted. Longer ones are refused before the
  // library is called, which the zero connect count shows, and are not cut to fit.
  EXPECT_EQ(ConnectUid(std::string(21, 'X'), port), -1);
  EXPECT_EQ(ConnectUid(std::string(300, 'X'), port), -1);
  EXPECT_EQ(stub.ConnectCount(), 0);
  EXPECT_GE(ConnectUid(std::string(20, 'X'), port), 0);
  EXPECT_EQ(Manager()->Connect(nullptr, port), -1);
}

TEST_F(P2PTunnelVirtual, FullSlotTableRefusesWithoutCallingLibrary) {
  for (int i = 0; i < P2PTunnelManager::kSlotCount; ++i) {
    uint16_t port = 9000;
    ASSERT_GE(ConnectUid("DEV" + std::to_string(i), port), 0) << i;
  }
  uint16_t port = 9000;
  EXPECT_EQ(ConnectUid("ONE-MORE", port), -1);
  // Still the number of slots, so the refused call never reached the library. Closing one device
  // then makes room for the new one.
  EXPECT_EQ(stub.ConnectCount(), P2PTunnelManager::kSlotCount);
  Manager()->CloseByUid("DEV5");
  EXPECT_GE(ConnectUid("ONE-MORE", port), 0);
}

TEST_F(P2PTunnelVirtual, RefusedConnectFreesItsSlot) {
  // -1 is the result whose slot could never be closed by session id.
  for (const char* result : {"-1", "-7"}) {
    SCOPED_TRACE(result);
    SetStubEnv("P2PSTUB_CONNECT_RESULT", result);
    // The loop alone proves little, since a full table would answer -1 as well. The connect after
    // it is the real check: it needs a free slot, which would be gone if each failure had kept
    // one.
    for (int i = 0; i < P2PTunnelManager::kSlotCount + 6; ++i) {
      uint16_t port = 9000;
      ASSERT_EQ(ConnectUid("BAD" + std::to_string(i), port), -1);
    }
    unsetenv("P2PSTUB_CONNECT_RESULT");
    uint16_t port = 9000;
    int sid = ConnectUid("BAD0", port);
    EXPECT_GE(sid, 0);
    EXPECT_EQ(port, 50000);
    // Empties the table so that the second result code starts from the same state and gets port
    // 50000 again.
    Manager()->CloseByUid("BAD0");
  }
}

TEST_F(P2PTunnelVirtual, LostSessionStatusFreesSlot) {
  uint16_t port = 9000;
  int sid = ConnectUid("UID-A", port);
  ASSERT_GE(sid, 0);
  stub.RaiseStatus(-30005, sid);  // other codes are ignored
  EXPECT_EQ(stub.SessionCount(), 1);
  stub.RaiseStatus(kP2PStatusSessionLost, sid);
  EXPECT_EQ(stub.SessionCount(), 0);
  uint16_t again = 9000;
  int next = ConnectUid("UID-A", again);
  EXPECT_GE(next, 0);
  // A different session id shows that a new tunnel was opened, while the port going back to 50000
  // shows that the lost one gave up its mapping.
  EXPECT_NE(next, sid);
  EXPECT_EQ(again, 50000);
  EXPECT_EQ(stub.ConnectCount(), 2);
}

TEST_F(P2PTunnelVirtual, CloseByUidTouchesOnlyThatUid) {
  uint16_t a = 9000, b = 9000;
  ASSERT_GE(ConnectUid("UID-A", a), 0);
  ASSERT_GE(ConnectUid("UID-B", b), 0);
  Manager()->CloseByUid("UID-C");
  Manager()->CloseByUid("uid-a");  // case-sensitive
  Manager()->CloseByUid(nullptr);
  EXPECT_EQ(stub.SessionCount(), 2);
  Manager()->CloseByUid("UID-A");
  EXPECT_EQ(stub.SessionCount(), 1);
  uint16_t again = 9000;
  ConnectUid("UID-B", again);
  // UID-B still has its old port and the connect count stays at 2, so its tunnel was shared, not
  // reopened.
  EXPECT_EQ(again, 50001);
  EXPECT_EQ(stub.ConnectCount(), 2);
}

TEST_F(P2PTunnelVirtual, AuthenticationComesFromSettings) {
  uint16_t port = 9000;
  EXPECT_FALSE(Manager()->SetAuthentication(std::string(64, 'a'), "x"));
  ASSERT_TRUE(Manager()->SetAuthentication("p2pagent", "Other Gateway"));
  // The stub still expects another password, so this fails until the variable below makes both
  // sides agree. That shows the manager passes on the values it was given.
  EXPECT_EQ(ConnectUid("UID-A", port), -1);
  SetStubEnv("P2PSTUB_PASSWORD", "Other Gateway");
  EXPECT_GE(ConnectUid("UID-A", port), 0);
}

TEST_F(P2PTunnelVirtual, FailedInitializeIsReported) {
  SetStubEnv("P2PSTUB_INIT_RESULT", "-3");
  // The library's own code, here -3, is not passed through; callers see -1.
  EXPECT_EQ(Manager()->Initialize(), -1);
}

TEST_F(P2PTunnelVirtual, FreeInstanceClosesEveryTunnel) {
  uint16_t a = 9000, b = 9000;
  ASSERT_GE(ConnectUid("UID-A", a), 0);
  ASSERT_GE(ConnectUid("UID-B", b), 0);
  P2PTunnelManager::FreeInstance();
  EXPECT_EQ(stub.SessionCount(), 0);
  // A new manager starts unbound.
  EXPECT_FALSE(Manager()->IsAvailable());
  EXPECT_EQ(ConnectUid("UID-A", a), -1);
}

TEST_F(P2PTunnelVirtual, ConcurrentConnectsForOneUidOpenOneTunnel) {
  stub.HoldConnects(1);
  std::vector<std::future<std::pair<int, uint16_t>>> calls;
  for (int i = 0; i < 8; ++i) {
    // The async policy matters: a deferred call would not start until get(), so nothing would be
    // waiting in the stub and the calls would not overlap.
    calls.push_back(std::async(std::launch::async, [this] {
      uint16_t port = 9000;
      int sid = ConnectUid("UID-A", port);
      return std::make_pair(sid, port);
    }));
  }
  // Only one call may be inside the library. The other seven may be waiting or not yet started;
  // either way they must end with the same session and port.
  WaitFor([&] { return stub.ConnectsWaiting() == 1; });
  stub.HoldConnects(0);
  auto first = calls[0].get();
  ASSERT_GE(first.first, 0);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  EXPECT_EQ(stub.ConnectCount(), 1);
}

TEST_F(P2PTunnelVirtual, SlotTableStaysUsableDuringBlockingConnect) {
  uint16_t open = 9000;
  int sidB = ConnectUid("UID-B", open);
  ASSERT_GE(sidB, 0);
  stub.HoldConnects(1);
  auto slow = std::async(std::launch::async, [this] {
    uint16_t port = 9000;
    return ConnectUid("UID-A", port);
  });
  WaitFor([&] { return stub.ConnectsWaiting() == 1; });
  // Other callers get through while the library blocks.
  auto quick = std::async(std::launch::async, [this] {
    uint16_t port = 9000;
    int sid = ConnectUid("UID-B", port);
    Manager()->CloseByUid("UID-A");  // closes the tunnel once it is open
    return sid;
  });
  // UID-A's connect is still held here, so finishing now proves that neither sharing a tunnel nor
  // closing one waits for the library.
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(quick.get(), sidB);
  stub.HoldConnects(0);
  // The close requested during the connect wins: the caller gets -1 and only UID-B's session
  // remains.
  EXPECT_EQ(slow.get(), -1);
  EXPECT_EQ(stub.SessionCount(), 1);
}

// Real forwarding: the stub listens on the local port and leads to a loopback server.
TEST_F(P2PStubTest, TunnelCarriesBytesToDevice) {
  LoopbackServer device(EchoHandler);
  ASSERT_NE(device.port(), 0);
  uint16_t port = device.port();
  int sid = Manager()->Connect("ECHO-DEVICE", port);
  ASSERT_GE(sid, 0);
  ASSERT_GE(port, 50000);
  ASSERT_LT(port, 50100);
  int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "hello through the tunnel"));
  EXPECT_EQ(ReadBytes(fd, 24), "hello through the tunnel");
  close(fd);
  Manager()->CloseByUid("ECHO-DEVICE");
  // With the tunnel closed nothing listens on the local port any more, so connecting fails.
  EXPECT_EQ(ConnectLoopback(port), -1);
}

TEST_F(P2PStubTest, PortHeldByAnotherProgramIsSkipped) {
  // Hold the first free port of the range so the tunnel has to move on.
  LoopbackServer device(EchoHandler);
  int held = -1;
  uint16_t heldPort = 0;
  // Stopping before 50090 leaves at least ten ports above the held one for the tunnel to move to.
  for (uint16_t p = 50000; p < 50090 && held < 0; ++p) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) {
      held = fd;
      heldPort = p;
    } else {
      close(fd);
    }
  }
  ASSERT_GE(held, 0);
  uint16_t port = device.port();
  ASSERT_GE(Manager()->Connect("ECHO-DEVICE", port), 0);
  // Other tests running at the same time take and free ports of the range:
  // the tunnel may sit below the held port, never on it.
  EXPECT_NE(port, heldPort);
  EXPECT_GE(port, 50000);
  EXPECT_LT(port, 50100);
  int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "x"));
  EXPECT_EQ(ReadBytes(fd, 1), "x");
  close(fd);
  close(held);
}
