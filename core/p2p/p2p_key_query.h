// Turns a DVR's P2P identifier into an open tunnel: the cached tunnel UID
// first, else the UID that the key-query service gives for the identifier.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orva {

// Size of the caller's cached-UID buffer (255 characters and a terminator).
constexpr size_t kP2PUidBufferSize = 256;

// Where the key-query service is; settings of the program.
struct P2PKeyQueryService {
  std::string host;  // empty: not configured, every query fails
  uint16_t port = 80;
  uint32_t timeoutMs = 10000;  // longest wait for the answer
};
void SetP2PKeyQueryService(const P2PKeyQueryService& service);
P2PKeyQueryService GetP2PKeyQueryService();

// 1 when a tunnel is open and port (in: the DVR's port) holds its local port;
// -1 otherwise. cachedUid (kP2PUidBufferSize bytes) is read, replaced by the
// UID that was tried, and emptied on failure. Raising *stop ends the wait for
// the service at once.
int QueryP2PUid(const char* p2pId, char* cachedUid, uint16_t& port,
                const std::atomic<bool>* stop = nullptr);

// The completion callback of the key request.
void OnKeyReply(void* context, const uint8_t* data, int32_t length);

// text holds the identifier; on a reply that parses it becomes the decoded
// tunnel UID (empty when the reply has no usable "key1").
void DecodeKeyReply(std::string& text, const char* data, size_t length);

}  // namespace orva
