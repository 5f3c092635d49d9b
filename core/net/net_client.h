// The TCP client interface through which the system talks to DVRs and web services.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orva {

using NetBuffer = std::unique_ptr<uint8_t[]>;
NetBuffer MakeNetBuffer(const void* data, size_t length);

// Callbacks carry the owner's context and the client's link id first. A
// receive callback returns the milliseconds the link is left unread after the
// chunk (at most kMaxReadHoldMs; 0 reads on): the peer waits meanwhile.
using NetSentCallback = void (*)(void* context, int32_t linkId, const uint8_t* data, int32_t length);
using NetReceiveCallback = int (*)(void* context, int32_t linkId, const uint8_t* data, int32_t length);
constexpr int kMaxReadHoldMs = 1000;
using NetCloseCallback = void (*)(void* context, int32_t linkId);

class INetClient {
 public:
  INetClient() = default;
  INetClient(const INetClient&) = delete;
  INetClient& operator=(const INetClient&) = delete;
  virtual ~INetClient() = default;

  // 0: the buffer was queued and moved out of data. Anything else: refused,
  // data still belongs to the caller. Urgent buffers go ahead of queued ones.
  virtual int Send(NetBuffer& data, int32_t length, bool urgent) { return 1; }
  // address is dotted-decimal IPv4 text.
  virtual bool Connect(const char* address, uint16_t port) { return false; }
  virtual void Close() {}
  virtual void Shutdown() {}
  virtual void SetId(int32_t id) { id_ = id; }
  virtual int32_t GetId() const { return id_; }
  // A null function removes the callback.
  virtual void SetSentCallback(NetSentCallback fn, void* context);
  virtual void SetReceiveCallback(NetReceiveCallback fn, void* context);
  virtual void SetCloseCallback(NetCloseCallback fn, void* context);

  // Copies length bytes and sends the copy; 0 when it was queued.
  int SendCopy(const void* data, size_t length, bool urgent);

 protected:
  // Callbacks are read as a pair under a small lock and called outside it.
  void NotifySent(const uint8_t* data, int32_t length);
  int NotifyReceive(const uint8_t* data, int32_t length);
  void NotifyClose();

  std::atomic<int32_t> id_{0};
  std::mutex callbackLock_;
  NetSentCallback sentFn_ = nullptr;
  void* sentCtx_ = nullptr;
  NetReceiveCallback receiveFn_ = nullptr;
  void* receiveCtx_ = nullptr;
  NetCloseCallback closeFn_ = nullptr;
  void* closeCtx_ = nullptr;
};

// Looks host (a name or dotted address) up as IPv4. Returns 1 and fills out
// with the address and port (network byte order); 0 leaves out untouched.
int ResolveHostIPv4(const char* host, uint16_t port, sockaddr_in* out);
// "%d.%d.%d.%d" of an IPv4 socket address.
std::string FormatIPv4(const sockaddr_in& address);

}  // namespace orva
