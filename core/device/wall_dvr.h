// One DVR feeding the live wall: its session, its live streamer and what its
// events say. Shared by ORVA's DVR slots, wallview and the wall benchmark.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/device/dvr_session.h"
#include "core/stream/dvr_streamer.h"

namespace orva {

class WallDvr {
 public:
  enum class Login { kLoaded, kRefused, kClosed, kTimedOut };

  virtual ~WallDvr() = default;

  // Makes a new session for the slot deviceId (the id its callbacks carry), not
  // yet connected. Its events go to fn, or to the login wait below when fn is null.
  void MakeSession(int deviceId, const std::string& user, const std::string& password,
                   DvrEventCallback fn = nullptr, void* context = nullptr);
  // Connects the session made by MakeSession and sends the login.
  bool ConnectSession(const std::string& host, uint16_t port);
  // Both at once, for slot 0; false when the connection cannot be made.
  bool Connect(const std::string& host, uint16_t port, const std::string& user, const std::string& password);
  // Waits until the DVR's settings are loaded or the login ends.
  Login WaitLogin(std::chrono::seconds limit);
  // Streams the session's frames into sink under owner; names as the DVR sent them, when given.
  void StartStreamer(int owner, StreamerFrameSink sink, void* context, const uint8_t* names = nullptr,
                     size_t namesLength = 0);
  // Asks for live video of the channels in mask, without audio.
  void RequestLive(uint32_t mask);
  // Stops a local recording, removes the event callback (waiting for a running
  // call), closes both links and deletes streamer and session.
  void Disconnect();

  CTavDVRHi35xx* Session() { return session_.get(); }
  CTavDVRStreamer* Streamer() { return streamer_.get(); }
  bool Streaming() const { return streamer_ != nullptr; }

 protected:
  // The connection closed after a successful login; called under the event lock.
  virtual void OnLost() {}

 private:
  static void OnEvent(int, void* context, int kind, const void*, int32_t, int32_t value);

  std::mutex m_;
  std::condition_variable cv_;
  std::unique_ptr<CTavDVRHi35xx> session_;
  std::unique_ptr<CTavDVRStreamer> streamer_;
  bool loaded_ = false;
  bool closed_ = false;
  int closeValue_ = 0;
};

}  // namespace orva
