/*
 * Checks how a DVR's identifier becomes a tunnel on a local port: a cached UID is tried first, and
 * if the library refuses it, a key-query service is asked over HTTP for another. KeyService plays
 * that service on loopback with one canned text, while settings given to the stub library decide
 * which UIDs and ports work. A query that succeeds returns 1 with the UID in the cache and the
 * tunnel's port; one that fails returns -1 and leaves the cache empty.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "tests/core/support/p2p_loopback.h"
#include "tests/core/support/p2p_stub.h"

using namespace orva;
using namespace orva::test;

namespace {

// A key-query service on loopback answering every request with one text.
class KeyService {
 public:
  explicit KeyService(std::string answer)
      : answer_(std::move(answer)), server_([this](int fd, const std::atomic<bool>& stop) {
          std::string req = ReadHttpRequest(fd, stop);
          {
            std::lock_guard<std::mutex> g(lock_);
            // Stored before the answer goes out, so the request can be read as soon as the query
            // has its reply.
            request_ = req;
          }
          if (!answer_.empty()) WriteAll(fd, answer_);
          // Stays in the handler without sending more until the server stops, so the client's own
          // time limit or its stop flag has to end the wait.
          if (answer_ == kSilent) {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  static constexpr const char* kSilent = "";
  uint16_t port() const { return server_.port(); }
  int requests() const { return server_.accepted(); }
  std::string request() {
    std::lock_guard<std::mutex> g(lock_);
    return request_;
  }

 private:
  std::string answer_;
  std::mutex lock_;
  std::string request_;
  // Declared last because its handler uses answer_, lock_ and request_: they are built before it
  // and destroyed after it.
  LoopbackServer server_;
};

class P2PKeyQuery : public P2PStubTest {
 protected:
  void SetUp() override {
    P2PStubTest::SetUp();
    SetStubEnv("P2PSTUB_VIRTUAL", "1");
  }
  void TearDown() override {
    // Back to no service, which a later test may count on: NoServiceFailsCleanly makes its first
    // query that way.
    SetP2PKeyQueryService({});
    P2PStubTest::TearDown();
  }
  void UseService(uint16_t port, uint32_t timeoutMs = 5000) {
    SetP2PKeyQueryService({"127.0.0.1", port, timeoutMs});
  }
  // Runs the query; the future guards against a wait that never ends.
  int Query(const char* id, char* cache, uint16_t& port, const std::atomic<bool>* stop = nullptr) {
    auto f = std::async(std::launch::async, [&] { return QueryP2PUid(id, cache, port, stop); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "QueryP2PUid does not return";
      // Ends the whole program, because a mere return would hang as well: the future of std::async
      // waits in its destructor for the thread to finish.
      std::abort();
    }
    return f.get();
  }
};

}  // namespace

TEST_F(P2PKeyQuery, AnswerGivesTunnelUid) {
  struct Case {
    const char* id;
    const char* key1;
    const char* uid;
  } cases[] = {
      {"DVR0001", "UQDJDRyEzMFRkRId", "ABCD1234EFGH"},       // odd: pairs swapped
      {"DVR0002", "IdkRFRzMyEDRDJUQ", "ABCD1234EFGH"},       // even: reversed
      {"DVR0003", "FWalyV50DO2cTNtQVUI=", "XYZW-987654-QR"},  // padding kept in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    KeyService service(HttpAnswer(std::string(R"({"key1":")") + c.key1 + R"("})"));
    UseService(service.port());
    char cache[kP2PUidBufferSize] = {};
    uint16_t port = 8000;
    ASSERT_EQ(Query(c.id, cache, port), 1);
    EXPECT_GE(port, 50000);
    EXPECT_STREQ(cache, c.uid);
    const std::string req = service.request();
    EXPECT_EQ(req.rfind("POST /keyquery.php HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("Host: 127.0.0.1\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.substr(req.find("\r\n\r\n") + 4), std::string("key1=") + c.id + "&odm=1");
    // The tunnel manager is one instance shared by the rows, and the first two give the same UID,
    // so a tunnel left open would still be there for the next row.
    P2PTunnelManager::GetInstance()->CloseByUid(c.uid);
  }
}

TEST_F(P2PKeyQuery, WorkingCachedUidSkipsService) {
  KeyService service(HttpAnswer(R"({"key1":"UQDJDRyEzMFRkRId"})"));
  UseService(service.port());
  char cache[kP2PUidBufferSize] = "CACHED-UID";
  uint16_t port = 8000;
  EXPECT_EQ(Query("DVR0001", cache, port), 1);
  EXPECT_GE(port, 50000);
  EXPECT_STREQ(cache, "CACHED-UID");
  EXPECT_EQ(service.requests(), 0);
}

TEST_F(P2PKeyQuery, RefusedCachedUidAsksService) {
  SetStubEnv("P2PSTUB_REJECT_UIDS", "OLD-UID");
  KeyService service(HttpAnswer(R"({"key1":"UQDJDRyEzMFRkRId"})"));
  UseService(service.port());
  char cache[kP2PUidBufferSize] = "OLD-UID";
  uint16_t port = 8000;
  EXPECT_EQ(Query("DVR0001", cache, port), 1);
  EXPECT_STREQ(cache, "ABCD1234EFGH");
  EXPECT_EQ(service.requests(), 1);
}

TEST_F(P2PKeyQuery, FailuresEmptyTheCache) {
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"no key1", HttpAnswer(R"({"other":"x"})")},
      {"key1 too long", HttpAnswer(R"({"key1":")" + std::string(300, 'Q') + R"("})")},
      {"not JSON", HttpAnswer("<html>busy</html>")},
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"},
      {"closed early", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"key1\""},
  };
  // The identifier is offered as the UID when the reply has none; the library
  // refuses it here, as it refuses the stale cached UID.
  SetStubEnv("P2PSTUB_REJECT_UIDS", "DVR0001,STALE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyService service(c.answer);
    UseService(service.port());
    char cache[kP2PUidBufferSize] = "STALE";
    uint16_t port = 8000;
    EXPECT_EQ(Query("DVR0001", cache, port), -1);
    EXPECT_STREQ(cache, "");
    EXPECT_EQ(port, 8000);
    EXPECT_EQ(stub.SessionCount(), 0);
  }
}

TEST_F(P2PKeyQuery, UnmappableTunnelIsClosed) {
  std::string all;
  // Marks the ports 50000 to 50099 as taken, so the tunnel finds no local port to map; its session
  // has to be closed again and its UID kept out of the cache.
  for (int k = 0; k < 100; ++k) all += std::to_string(50000 + k) + ",";
  SetStubEnv("P2PSTUB_BUSY_PORTS", all);
  KeyService service(HttpAnswer(R"({"key1":"UQDJDRyEzMFRkRId"})"));
  UseService(service.port());
  char cache[kP2PUidBufferSize] = {};
  uint16_t port = 8000;
  EXPECT_EQ(Query("DVR0001", cache, port), -1);
  EXPECT_STREQ(cache, "");
  EXPECT_EQ(stub.SessionCount(), 0);
}

TEST_F(P2PKeyQuery, SilentServiceGivesUpInBoundedTime) {
  KeyService service(KeyService::kSilent);
  UseService(service.port(), 300);
  char cache[kP2PUidBufferSize] = {};
  uint16_t port = 8000;
  EXPECT_EQ(Query("DVR0001", cache, port), -1);
  EXPECT_EQ(service.requests(), 1);
  // Without a reply the identifier is not tried as a UID either, unlike after a reply that lacks
  // one.
  EXPECT_EQ(stub.ConnectCount(), 0);
}

TEST_F(P2PKeyQuery, StopFlagEndsTheWait) {
  KeyService service(KeyService::kSilent);
  // Ten minutes is far beyond the 30 seconds that Query allows, so the stop flag has to end the
  // wait.
  UseService(service.port(), 600000);
  std::atomic<bool> stop{false};
  // Raises the flag only once the service has the request, so that it comes during the wait for
  // the answer and not before the query has begun.
  std::thread stopper([&] {
    while (service.request().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  char cache[kP2PUidBufferSize] = {};
  uint16_t port = 8000;
  EXPECT_EQ(Query("DVR0001", cache, port, &stop), -1);
  stopper.join();
}

TEST_F(P2PKeyQuery, NoServiceFailsCleanly) {
  char cache[kP2PUidBufferSize] = {};
  uint16_t port = 8000;
  // Not configured.
  EXPECT_EQ(Query("DVR0001", cache, port), -1);
  // Configured, but nothing listens there.
  uint16_t closedPort;
  { LoopbackServer gone([](int, const std::atomic<bool>&) {}); closedPort = gone.port(); }
  UseService(closedPort);
  SetStubEnv("P2PSTUB_REJECT_UIDS", "STALE");
  strcpy(cache, "STALE");
  EXPECT_EQ(Query("DVR0001", cache, port), -1);
  EXPECT_STREQ(cache, "");
  EXPECT_EQ(stub.ConnectCount(), 1);  // only the cached try
}
