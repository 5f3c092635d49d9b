// Fixtures for end-to-end tests against the DVR simulator over loopback:
// the simulator as a child process, and a small client that logs in on both
// links through the splitter.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/splitter.h"
#include "platform/sync.h"

namespace orva::e2e {

// build/bin/dvrsim (or another program of build/bin that prints "listening on
// 127.0.0.1:PORT" first) started with the given arguments; ended with SIGTERM.
class SimProcess {
 public:
  ~SimProcess() { Stop(); }
  // Starts the program and reads its first line; false on any failure.
  bool Start(const std::vector<std::string>& args, std::string* firstLine = nullptr, int timeoutMs = 10000,
             const std::string& program = "dvrsim");
  // Sends SIGTERM and returns the exit status (-1 when not running).
  int Stop();
  uint16_t port = 0;
  pid_t pid = -1;

 private:
  int out_ = -1;
};

// Exit status of dvrsim run with these arguments to its end (for bad arguments).
int RunSimToEnd(const std::vector<std::string>& args, std::string* errorText);

// Logs in like a device session: login text on the command link; on
// SESSIONREADY the first information queries; on the pair code the data-link
// admission text.
class LoginClient : public IMediaFilter {
 public:
  LoginClient(std::string user, std::string password);
  ~LoginClient() override;

  bool Connect(uint16_t port);
  bool Receive(SamplePtr& sample, int mediaType) override;
  CTavDVRSplitter& Splitter() { return *splitter_; }
  int SendCommand(uint16_t code, uint8_t sub, int32_t param, bool urgent = false);

  Event sessionReady{true, false};
  Event pairCodeAck{true, false};
  Event streamPacket{true, false};
  Event linkClosed{true, false};
  std::atomic<int32_t> pairCode{0};
  std::atomic<int> sessionReadyCount{0};
  std::atomic<int> stateCallbacks{0};

  std::mutex m;
  std::vector<std::vector<uint8_t>> commandPackets;
  std::vector<std::vector<uint8_t>> streamPackets;

 private:
  static void OnState(void* context, int32_t linkId);
  std::string user_, password_;
  std::unique_ptr<CTavDVRSplitter> splitter_;
};

}  // namespace orva::e2e
