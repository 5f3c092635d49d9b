#include "tests/core/support/p2p_stub.h"

#include <dlfcn.h>

#include <cstdlib>

#include "core/p2p/p2p_tunnel_manager.h"

namespace orva::test {

namespace {
const char* const kStubEnv[] = {"P2PSTUB_DEVICE_HOST", "P2PSTUB_PASSWORD",  "P2PSTUB_CONNECT_RESULT",
                                "P2PSTUB_REJECT_UIDS", "P2PSTUB_BUSY_PORTS", "P2PSTUB_INIT_RESULT",
                                "P2PSTUB_VIRTUAL"};

template <typename F>
void Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  ASSERT_NE(fn, nullptr) << name;
}
}  // namespace

std::string P2PStubPath() {
  const char* bin = std::getenv("ORVA_BIN_DIR");
  // An empty ORVA_BIN_DIR variable counts as unset and falls back to the compiled-in path.
  return std::string(bin && *bin ? bin : ORVA_BIN_DIR) + "/../lib/libP2PTunnelAPIs.so";
}

void P2PStubTest::SetUp() {
  for (const char* name : kStubEnv) unsetenv(name);
  setenv("ORVA_P2P_LIB", P2PStubPath().c_str(), 1);
  module = LoadP2PTunnelLibrary();
  ASSERT_NE(module, nullptr) << "stand-in library missing: " << P2PStubPath();
  Bind(module, "P2PStub_Reset", stub.Reset);
  Bind(module, "P2PStub_RaiseStatus", stub.RaiseStatus);
  Bind(module, "P2PStub_ConnectCount", stub.ConnectCount);
  Bind(module, "P2PStub_SessionCount", stub.SessionCount);
  Bind(module, "P2PStub_HoldConnects", stub.HoldConnects);
  Bind(module, "P2PStub_ConnectsWaiting", stub.ConnectsWaiting);
  stub.Reset();
  ASSERT_EQ(P2PTunnelManager::GetInstance()->Bind(module), 1);
}

void P2PStubTest::TearDown() {
  // TearDown also runs when SetUp failed early, so the hooks may still be null. Held connects are
  // released before the manager is freed.
  if (stub.HoldConnects) stub.HoldConnects(0);
  P2PTunnelManager::FreeInstance();
  if (stub.Reset) stub.Reset();
  for (const char* name : kStubEnv) unsetenv(name);
  unsetenv("ORVA_P2P_LIB");
}

void P2PStubTest::SetStubEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

}  // namespace orva::test
