/*
 * Holds what concrete TCP clients share: the callback slots, a copying send and IPv4 name lookup.
 * A client derived from INetClient overrides Send and Connect and calls the Notify functions as
 * bytes go out, bytes arrive or the link ends. Function and context change together under
 * callbackLock_, so a new function is not run with an old context.
 */
#include "core/net/net_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace orva {

NetBuffer MakeNetBuffer(const void* data, size_t length) {
  // A length of 0 still gets one byte, so the result is never null.
  NetBuffer b(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(b.get(), data, length);
  return b;
}

void INetClient::SetSentCallback(NetSentCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  sentFn_ = fn;
  sentCtx_ = fn ? context : nullptr;
}

void INetClient::SetReceiveCallback(NetReceiveCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  receiveFn_ = fn;
  receiveCtx_ = fn ? context : nullptr;
}

void INetClient::SetCloseCallback(NetCloseCallback fn, void* context) {
  std::lock_guard<std::mutex> g(callbackLock_);
  closeFn_ = fn;
  closeCtx_ = fn ? context : nullptr;
}

int INetClient::SendCopy(const void* data, size_t length, bool urgent) {
  if (length > INT32_MAX) return 1;
  // If Send refuses, b still owns the copy and frees it on return.
  NetBuffer b = MakeNetBuffer(data, length);
  return Send(b, static_cast<int32_t>(length), urgent);
}

void INetClient::NotifySent(const uint8_t* data, int32_t length) {
  NetSentCallback fn;
  void* ctx;
  {
    // Only the reading is locked: a callback may set callbacks itself, which would deadlock on
    // this non-recursive mutex.
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = sentFn_;
    ctx = sentCtx_;
  }
  if (fn) fn(ctx, id_, data, length);
}

int INetClient::NotifyReceive(const uint8_t* data, int32_t length) {
  NetReceiveCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = receiveFn_;
    ctx = receiveCtx_;
  }
  return fn ? fn(ctx, id_, data, length) : 0;
}

void INetClient::NotifyClose() {
  NetCloseCallback fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    fn = closeFn_;
    ctx = closeCtx_;
  }
  if (fn) fn(ctx, id_);
}

int ResolveHostIPv4(const char* host, uint16_t port, sockaddr_in* out) {
  if (!host || !*host || !out) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return 0;
  int ok = 0;
  if (result->ai_family == AF_INET && result->ai_socktype == SOCK_STREAM &&
      result->ai_protocol == IPPROTO_TCP && result->ai_addrlen >= sizeof(sockaddr_in)) {
    std::memcpy(out, result->ai_addr, sizeof(sockaddr_in));
    out->sin_port = htons(port);
    ok = 1;
  }
  freeaddrinfo(result);
  return ok;
}

std::string FormatIPv4(const sockaddr_in& address) {
  // s_addr is in network order, so its bytes lie in the order they are written on any host.
  const auto* b = reinterpret_cast<const uint8_t*>(&address.sin_addr.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace orva
