// A DVR simulator for tests: speaks the DVR's login and command protocol on
// 127.0.0.1. Replies are dispatched from a table of handlers by command code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"

namespace orva::dvrsim {

struct ChannelLoop;

struct SimConfig {
  uint16_t port = 0;  // 0: any free port
  std::string user = "admin";
  std::string password{};
  int channels = 16;
  std::string firmware = "1.00.00.52";  // the fourth number is the protocol level
  int fps = 25;
  int width = 352;  // CIF
  int height = 288;
  // Every channel serves these frames in a loop instead of its own picture
  // (LoadVideoLoop); width and height are then the file's.
  std::shared_ptr<const ChannelLoop> videoLoop{};
  bool logToStderr = false;
  uint32_t rights = 0;   // rights word of the non-admin user (table entry 1)
  uint16_t ptzMask = 0;  // channels with a PTZ camera (parameter 2816)
  int toneBase = 300;    // audio of channel ch: toneBase + 50 * ch Hz
};

// Parses "A.BB.CC.L" into four numbers; false when it holds fewer.
bool ParseFirmware(const std::string& text, int out[4]);

// One command as the simulator received it.
struct LoggedCommand {
  uint64_t connection = 0;
  bool dataLink = false;
  uint16_t code = 0;
  uint8_t sub = 0;
  uint8_t result = 0;
  int32_t param = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> packet;  // the whole packet as received
};

class DvrSimulator;

// One accepted TCP connection: a command link or an admitted data link.
class SimConnection : public std::enable_shared_from_this<SimConnection> {
 public:
  SimConnection(DvrSimulator* sim, uint64_t id, int fd) : sim_(sim), id_(id), fd_(fd) {}

  uint64_t Id() const { return id_; }
  bool IsDataLink() const { return dataLink_; }
  bool LoggedIn() const { return loggedIn_; }
  const std::string& User() const { return user_; }
  // Command link: the pair code it was given (0 before). Data link: the code that admitted it.
  int32_t PairCode() const { return pairCode_; }
  // The data link admitted with this command link's pair code, or null.
  std::shared_ptr<SimConnection> DataLink() const;
  DvrSimulator& Sim() const { return *sim_; }

  // Blocking, whole-buffer sends; false once the connection is gone.
  bool Send(const void* data, size_t length);
  bool SendCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                   const void* payload = nullptr, uint32_t payloadLength = 0);
  // Ends the connection (the peer sees it closed).
  void Close();
  bool Closed() const { return closed_; }

 private:
  friend class DvrSimulator;

  DvrSimulator* sim_;
  const uint64_t id_;
  const int fd_;  // closed by the simulator after the connection's thread ended
  std::mutex sendLock_;  // held through a whole send; the socket is closed under it
  std::mutex fdLock_;    // a shutdown and the close do not cross
  bool fdOpen_ = true;   // guarded by fdLock_
  std::atomic<bool> closed_{false};
  std::atomic<bool> dataLink_{false};
  std::atomic<bool> loggedIn_{false};
  std::string user_;  // set before loggedIn_
  std::atomic<int32_t> pairCode_{0};
  mutable std::mutex linkLock_;
  std::weak_ptr<SimConnection> dataLinkOf_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

using CommandHandler = std::function<void(SimConnection& connection, const CommandHeader& header,
                                          const uint8_t* payload, uint32_t payloadLength)>;

class DvrSimulator {
 public:
  static constexpr size_t kMaxRequestBytes = 4096;

  explicit DvrSimulator(SimConfig config = {});
  ~DvrSimulator();
  DvrSimulator(const DvrSimulator&) = delete;
  DvrSimulator& operator=(const DvrSimulator&) = delete;

  // Listens on 127.0.0.1 and serves on threads of its own.
  bool Start(std::string* error = nullptr);
  void Stop();
  uint16_t Port() const { return port_; }
  const SimConfig& Config() const { return config_; }

  // Replaces the handler of a command code; a null handler removes it.
  // Commands without a handler are logged and not answered.
  void SetHandler(uint16_t code, CommandHandler handler);
  bool HasHandler(uint16_t code) const;

  std::vector<LoggedCommand> Commands() const;
  // Waits until a command of this code has been logged; the first such is copied to out.
  bool WaitForCommand(uint16_t code, int timeoutMs, LoggedCommand* out = nullptr) const;

  // A fresh pair code for a logged-in command link (it keeps it until it closes).
  int32_t IssuePairCode(SimConnection& commandLink);

  int AdmittedDataLinks() const { return admitted_; }
  int RefusedLogins() const { return refused_; }
  int GoodLogins() const { return loggedIn_; }
  size_t OpenConnections() const;
  // Closes every open connection (the peers see their links drop); the
  // simulator goes on accepting. Returns how many were open.
  int CloseAll();
  // One line per open connection: "ID command|data USER".
  std::vector<std::string> DescribeConnections() const;

 private:
  void AcceptLoop();
  void Serve(const std::shared_ptr<SimConnection>& c);
  // Reads and answers the HTTP request; false when the connection is refused.
  bool Admit(const std::shared_ptr<SimConnection>& c, std::string* rest);
  void Dispatch(SimConnection& c, const uint8_t* packet, uint32_t length);
  void Reap(bool all);
  void Log(const LoggedCommand& entry);

  SimConfig config_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;

  mutable std::mutex handlersLock_;
  std::map<uint16_t, CommandHandler> handlers_;

  mutable std::mutex connLock_;
  std::list<std::shared_ptr<SimConnection>> connections_;
  std::map<int32_t, std::weak_ptr<SimConnection>> pairCodes_;
  uint64_t nextId_ = 1;

  mutable std::mutex logLock_;
  mutable std::condition_variable logged_;
  std::vector<LoggedCommand> log_;

  std::atomic<int> admitted_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> loggedIn_{0};
};

// The handlers the login needs: the pair code, and device-information replies
// for the items the session reads while logging in. Registered by the
// simulator's constructor; other modules replace or add handlers with SetHandler.
void RegisterLoginHandlers(DvrSimulator& sim);

}  // namespace orva::dvrsim
