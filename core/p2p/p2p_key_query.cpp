/*
 * Opens a tunnel for a DVR identifier in up to two tries: first with the UID the caller kept,
 * then, if that fails, with one fetched from the configured service. The request is posted, its
 * answer arrives in OnKeyReply through a context on the caller's stack, and the caller waits on an
 * event in short slices so that a stop flag is noticed. The decoded answer goes to the tunnel
 * manager and back into the caller's buffer.
 */
#include "core/p2p/p2p_key_query.h"

#include <cstring>
#include <mutex>

#include "core/util/base64.h"
#include "core/net/form_post_client.h"
#include "core/p2p/p2p_key_text.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "platform/sync.h"
#include "platform/trace.h"

namespace orva {

namespace {

constexpr char kKeyQueryPath[] = "/keyquery.php";
constexpr uint32_t kWaitSliceMs = 50;

std::mutex g_serviceLock;
P2PKeyQueryService g_service;

// One per query: the reply handed from the client's I/O thread to the caller.
struct KeyQueryContext {
  std::mutex lock;
  std::string reply;
  bool hasReply = false;
  Event replied{true, false};
};

// Waits for the reply within the service's time limit; false on time-out or stop.
bool WaitForReply(KeyQueryContext& ctx, uint32_t timeoutMs, const std::atomic<bool>* stop) {
  const uint64_t deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (stop && *stop) return false;
    const uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    // The slice is cut to the time left, so with 20 ms to go it waits 20, not 50. A raised stop
    // flag is noticed after about one slice at most.
    const auto slice = static_cast<uint32_t>(std::min<uint64_t>(kWaitSliceMs, deadline - now));
    if (ctx.replied.Wait(slice) == kWaitObject0) return true;
  }
}

void CopyToBuffer(const std::string& text, char* buffer) {
  // Copies at most 255 characters and stops at an embedded zero, so the terminator fits in the 256
  // bytes.
  const size_t n = strnlen(text.c_str(), std::min(text.size(), kP2PUidBufferSize - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace

void SetP2PKeyQueryService(const P2PKeyQueryService& service) {
  std::lock_guard<std::mutex> g(g_serviceLock);
  g_service = service;
}

P2PKeyQueryService GetP2PKeyQueryService() {
  std::lock_guard<std::mutex> g(g_serviceLock);
  return g_service;
}

void OnKeyReply(void* context, const uint8_t* data, int32_t length) {
  auto* ctx = static_cast<KeyQueryContext*>(context);
  {
    std::lock_guard<std::mutex> g(ctx->lock);
    if (data && length > 0) {
      ctx->reply.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      ctx->hasReply = true;
    } else {
      ctx->reply.clear();
      ctx->hasReply = false;
    }
  }
  // An empty reply sets the event too, so the waiter goes on at once instead of running into the
  // time limit.
  ctx->replied.Set();
}

void DecodeKeyReply(std::string& text, const char* data, size_t length) {
  // The last byte of the identifier picks the reordering: "1" (0x31) is odd and swaps pairs, "B"
  // (0x42) is even and reverses. It must be read before text is overwritten.
  const bool odd = !text.empty() && (static_cast<unsigned char>(text.back()) & 1);
  std::string key1;
  // Here text keeps the identifier, which QueryP2PUid then tries as the UID itself.
  if (!ReadKeyMember(data, length, key1)) return;
  if (key1.size() > kMaxKeyTextLength) {
    ORVA_TRACE("P2P key reply too long (%zu)", key1.size());
    text.clear();
    return;
  }
  const std::string plain = UnscrambleKeyText(key1, odd);
  uint8_t decoded[Base64DecodedCapacity(kMaxKeyTextLength) + 1] = {};
  size_t decodedLength = 0;
  Base64Decode(plain.c_str(), plain.size(), decoded, &decodedLength);
  const auto* p = reinterpret_cast<const char*>(decoded);
  text.assign(p, strnlen(p, decodedLength));
}

int QueryP2PUid(const char* p2pId, char* cachedUid, uint16_t& port, const std::atomic<bool>* stop) {
  if (!p2pId || !cachedUid) return -1;
  int result = -1;
  P2PTunnelManager* manager = P2PTunnelManager::GetInstance();
  uint16_t localPort = port;
  // Forces a terminator, so that reading the buffer as a string stays inside it.
  cachedUid[kP2PUidBufferSize - 1] = 0;
  if (cachedUid[0]) result = manager->Connect(cachedUid, localPort);

  if (result < 0) {
    const P2PKeyQueryService service = GetP2PKeyQueryService();
    if (service.host.empty()) {
      ORVA_TRACE("P2P key-query service not configured");
    } else {
      KeyQueryContext ctx;
      FormPostClient client;
      const std::string body = KeyQueryFormBody(p2pId);
      if (client.Post(service.host.c_str(), service.port, kKeyQueryPath, body.c_str(), OnKeyReply,
                      &ctx)) {
        const bool answered = WaitForReply(ctx, service.timeoutMs, stop);
        // No callback runs once the client is released.
        client.Release();
        if (answered) {
          std::string text(p2pId, strnlen(p2pId, kP2PUidBufferSize - 1));
          DecodeKeyReply(text, ctx.hasReply ? ctx.reply.data() : nullptr, ctx.reply.size());
          localPort = port;
          result = manager->Connect(text.c_str(), localPort);
          CopyToBuffer(text, cachedUid);
        } else {
          ORVA_TRACE("P2P key query got no answer");
        }
      }
      client.Release();
    }
  }

  // A shared tunnel without a mapped port returns a session id but local port 0, so the port is
  // tested as well. The close needs the UID and must come before the buffer is emptied.
  if (result < 0 || localPort < P2PTunnelManager::kFirstLocalPort) {
    manager->CloseByUid(cachedUid);
    cachedUid[0] = 0;
    return -1;
  }
  port = localPort;
  return 1;
}

}  // namespace orva
