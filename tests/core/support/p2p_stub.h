// Test access to the stand-in tunnel library in build/lib.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace orva::test {

std::string P2PStubPath();

// The stub's test hooks, bound from the loaded library.
struct P2PStubHooks {
  void (*Reset)() = nullptr;
  void (*RaiseStatus)(int status, int sessionId) = nullptr;
  int (*ConnectCount)() = nullptr;
  int (*SessionCount)() = nullptr;
  void (*HoldConnects)(int hold) = nullptr;
  int (*ConnectsWaiting)() = nullptr;
};

// Points ORVA_P2P_LIB at the stub, resets it and binds a fresh tunnel manager;
// clears the stub's environment and frees the manager afterwards.
class P2PStubTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets an environment variable of the stub for this test.
  void SetStubEnv(const char* name, const std::string& value);

  P2PStubHooks stub;
  void* module = nullptr;
};

}  // namespace orva::test
