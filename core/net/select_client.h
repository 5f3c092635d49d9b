// One non-blocking TCP socket served by an I/O thread of its own.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "core/net/net_client.h"
#include "core/util/worker_thread.h"

namespace orva {

// Asked on the I/O thread while connected; true drops the connection as a
// failed one (the close callback runs, as after the peer's close).
using NetWatchCallback = bool (*)(void* context, int32_t linkId);

class CTavDvrNetClientV2 : public INetClient {
 public:
  // The most a receive callback is handed at a time.
  static constexpr int kReceiveBufferSize = 1460;
  // One read takes whatever arrived, up to this; it is handed on in chunks.
  static constexpr size_t kReadBufferSize = 64 * 1024;
  // How often a set watch callback is asked, unless SetWatchInterval says.
  static constexpr uint64_t kWatchMs = 100;
  // A peer that answers no connection attempt within this is given up on.
  static constexpr uint32_t kDefaultConnectLimitMs = 10000;

  CTavDvrNetClientV2();
  ~CTavDvrNetClientV2() override;

  int Send(NetBuffer& data, int32_t length, bool urgent) override;
  // Blocks until connected or failed (also when the peer has not answered
  // within the connect limit). A failure after the attempt started is also
  // reported through the close callback; a Close from another thread ends the
  // wait and makes it return false.
  bool Connect(const char* address, uint16_t port) override;
  void SetConnectLimit(uint32_t milliseconds) { connectLimitMs_ = milliseconds; }
  // Closes the connection without a callback; the client takes no more sends.
  void Close() override;
  // Stops the I/O thread and removes the receive and close callbacks.
  void Shutdown() override;
  // Removed by Shutdown, like the receive and close callbacks.
  void SetWatchCallback(NetWatchCallback fn, void* context);
  // The watch callback is asked every ms (kWatchMs until set).
  void SetWatchInterval(uint32_t ms) { watchMs_ = ms ? ms : kWatchMs; }
  // From afterMs on, a read that did not fill the read buffer is followed by
  // the next only ms later (0: at once): a link that brings a few packets at
  // a time wakes its thread once for several of them. Sends, a close and the
  // end are not held back.
  void SetReadGather(uint32_t ms, uint32_t afterMs = 0);

  bool IsConnected() const { return hasSocket_; }
  size_t QueuedCount();

 private:
  struct SendRecord {
    NetBuffer data;
    int32_t length = 0;
  };

  static uint32_t IoThread(void* context, StopFlag* stop);
  void IoPass();
  void Wake();
  // I/O thread: drops the socket after an error or the peer's close.
  void Fail(const char* trace, int error);
  void CloseOwnedSocket();
  // I/O thread: true when the watch callback asks for the connection's end.
  bool WatchSaysDrop();
  // I/O thread: hands the bytes read and not yet handed on to the receive
  // callback, a chunk at a time, until a chunk asks for a hold.
  void HandOnRead();

  CWorkerThread thread_;
  int wakeFd_ = -1;
  std::mutex queueLock_;  // guards the queue, pendingFd_ and the closing hand-over
  std::deque<SendRecord> queue_;
  int pendingFd_ = -1;                // handed over by Connect, adopted by the I/O thread
  std::atomic<bool> hasSocket_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<uint32_t> connectLimitMs_{kDefaultConnectLimitMs};
  std::atomic<uint32_t> watchMs_{kWatchMs};
  std::atomic<uint32_t> readGatherMs_{0};
  std::atomic<uint64_t> readGatherFrom_{0};
  NetWatchCallback watchFn_ = nullptr;  // under callbackLock_
  void* watchCtx_ = nullptr;

  // Owned by the I/O thread only.
  int fd_ = -1;
  bool hasCurrent_ = false;
  SendRecord current_;
  int32_t currentSent_ = 0;
  uint64_t nextWatch_ = 0;
  uint64_t readHeldUntil_ = 0;  // the receive callback asked for no reading until then
  uint64_t readGatherUntil_ = 0;  // the last read was short: the next one waits until then
  // The last read; the bytes from readPos_ to readEnd_ are not handed on yet.
  uint8_t readBuffer_[kReadBufferSize];
  size_t readPos_ = 0;
  size_t readEnd_ = 0;
};

}  // namespace orva
