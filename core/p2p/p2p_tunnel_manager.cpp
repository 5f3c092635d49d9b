/*
 * Keeps a fixed table of tunnels over a library loaded at run time and shares one tunnel among
 * callers that ask for the same UID. Bind resolves the library's functions and starts it. Connect
 * reserves a slot, runs the library calls with the lock released, then settles the slot and wakes
 * the waiters. Closing takes tunnels out of the table under the lock and shuts them down after
 * releasing it. A slot still being opened is left to its opener: CloseSession and CloseByUid flag
 * it, while CloseAll waits.
 */
#include "core/p2p/p2p_tunnel_manager.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/trace.h"

namespace orva {

namespace {

constexpr char kLibraryName[] = "libP2PTunnelAPIs.so";
constexpr char kStatusContext[] = "My arg Pass to call back function";
constexpr char kDefaultAccount[] = "p2pagent";
constexpr char kDefaultPassword[] = "Mesh Gateway";

std::mutex g_instanceLock;
std::shared_ptr<P2PTunnelManager> g_instance;

std::shared_ptr<P2PTunnelManager> CurrentInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  return g_instance;
}

void* OpenLibrary(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) ORVA_TRACE("P2P library %s: %s", path.c_str(), dlerror());
  return h;
}

}  // namespace

void* LoadP2PTunnelLibrary() {
  if (const char* env = std::getenv("ORVA_P2P_LIB"); env && *env) {
    struct stat st {};
    std::string path = env;
    if (stat(env, &st) == 0 && S_ISDIR(st.st_mode)) path += std::string("/") + kLibraryName;
    return OpenLibrary(path);
  }
  if (void* h = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL)) return h;
  char exe[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  exe[n] = 0;
  std::string path(exe);
  // For example, /opt/app/bin/prog is cut to /opt/app/bin/ and the library is looked for in
  // /opt/app/bin/../lib/.
  path.erase(path.rfind('/') + 1);  // the path of /proc/self/exe is absolute
  path += std::string("../lib/") + kLibraryName;
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  return OpenLibrary(path);
}

void OnTunnelStatus(int status, int sessionId, void* context) {
  auto manager = CurrentInstance();
  if (!manager || status != kP2PStatusSessionLost) return;
  if (context) ORVA_TRACE("MyArg = %s", static_cast<const char*>(context));
  manager->CloseSession(sessionId);
}

P2PTunnelManager::P2PTunnelManager() : account_(kDefaultAccount), password_(kDefaultPassword) {}

P2PTunnelManager* P2PTunnelManager::GetInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (!g_instance) g_instance.reset(new P2PTunnelManager());
  // The raw pointer holds no reference, so it must not be used once FreeInstance may have run.
  return g_instance.get();
}

void P2PTunnelManager::FreeInstance() {
  std::shared_ptr<P2PTunnelManager> old;
  {
    std::lock_guard<std::mutex> g(g_instanceLock);
    // Only the swap happens under g_instanceLock. CloseAll can wait for running connects, and a
    // status callback needs this lock meanwhile; it then finds no instance and returns.
    old.swap(g_instance);
  }
  // A status callback still running holds its own reference.
  if (old) old->CloseAll();
}

int P2PTunnelManager::Bind(void* module) {
  {
    std::lock_guard<std::mutex> g(lock_);
    module_ = module;
  }
  ResolveEntryPoints();
  return Initialize();
}

void P2PTunnelManager::ResolveEntryPoints() {
  Api api;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!module_) return;
    api.connect = reinterpret_cast<P2PTunnelAgentConnectFn>(dlsym(module_, "P2PTunnelAgent_Connect"));
    api.disconnect =
        reinterpret_cast<P2PTunnelAgentDisconnectFn>(dlsym(module_, "P2PTunnelAgent_Disconnect"));
    api.getStatus =
        reinterpret_cast<P2PTunnelAgentGetStatusFn>(dlsym(module_, "P2PTunnelAgent_GetStatus"));
    api.initialize =
        reinterpret_cast<P2PTunnelAgentInitializeFn>(dlsym(module_, "P2PTunnelAgentInitialize"));
    api.portMapping =
        reinterpret_cast<P2PTunnelAgentPortMappingFn>(dlsym(module_, "P2PTunnelAgent_PortMapping"));
    api.stopPortMapping = reinterpret_cast<P2PTunnelAgentStopPortMappingFn>(
        dlsym(module_, "P2PTunnelAgent_StopPortMapping"));
    // A library that lacks any entry point is not used at all.
    if (!api.complete()) {
      ORVA_TRACE("P2P library lacks an entry point");
      api = Api{};
    }
    // Stored in one step under the lock, so other threads see either the full set of entry points
    // or none.
    api_ = api;
  }
  // Called with lock_ released, because a callback made from inside this call would need it in
  // CloseSession.
  if (api.getStatus)
    api.getStatus(OnTunnelStatus, const_cast<char*>(kStatusContext));
}

int P2PTunnelManager::Initialize() {
  P2PTunnelAgentInitializeFn init;
  {
    std::lock_guard<std::mutex> g(lock_);
    init = api_.initialize;
  }
  if (!init) {
    ORVA_TRACE("P2P tunnel library not available");
    return -1;
  }
  int r = init(kMaxConnections);
  if (r < 0) {
    ORVA_TRACE("P2PTunnelAgentInitialize error[%d]!", r);
    return -1;
  }
  return 1;
}

bool P2PTunnelManager::IsAvailable() const {
  std::lock_guard<std::mutex> g(lock_);
  return api_.complete();
}

bool P2PTunnelManager::SetAuthentication(const std::string& account, const std::string& password) {
  // The limit of 63 leaves at least one zero byte at the end of each 64-byte half that Connect
  // fills.
  if (account.size() > kMaxAuthTextLength || password.size() > kMaxAuthTextLength) return false;
  if (account.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
    return false;
  std::lock_guard<std::mutex> g(lock_);
  account_ = account;
  password_ = password;
  return true;
}

// Call with lock_ held. The wake-up lets CloseAll recheck its count and lets a Connect waiting for
// the same UID search again; if it finds the slot gone, it goes on to open the tunnel itself.
void P2PTunnelManager::ClearSlot(Slot& s) {
  s = Slot{};
  settled_.notify_all();
}

// Runs without lock_ and on a copy of the entry points, which stays usable after CloseAll has
// cleared api_. The mapping is stopped before its session is disconnected; index -1 means no port
// was mapped.
void P2PTunnelManager::Shutdown(const Api& api, const Closing& c) {
  if (c.mappingIndex != -1 && api.stopPortMapping) api.stopPortMapping(c.mappingIndex);
  ORVA_TRACE("StopPortMapping OK");
  if (api.disconnect) api.disconnect(c.sessionId);
  ORVA_TRACE("P2PTunnelAgent_Disconnect OK SID[%d]", c.sessionId);
}

int P2PTunnelManager::Connect(const char* uid, uint16_t& port) {
  if (!uid) return -1;
  // Looks at 21 characters at most: a UID of 20 passes, and a longer one is refused without
  // reading to its end.
  const size_t uidLength = strnlen(uid, kMaxUidLength + 1);
  if (uidLength > kMaxUidLength) {
    ORVA_TRACE("P2P UID longer than %zu characters refused", kMaxUidLength);
    return -1;
  }

  std::unique_lock<std::mutex> l(lock_);
  Slot* slot = nullptr;
  for (;;) {
    // Searched anew after each wait, since the slot may have been cleared or given to another UID.
    slot = nullptr;
    for (Slot& s : slots_) {
      if (s.used && s.uid == uid) {
        slot = &s;
        break;
      }
    }
    if (!slot || !slot->pending) break;
    // Another caller is opening this tunnel: share its outcome.
    settled_.wait(l);
  }
  if (slot) {
    port = slot->localPort;
    return slot->sessionId;
  }
  if (!api_.complete()) {
    ORVA_TRACE("P2P tunnel library not available");
    return -1;
  }
  for (Slot& s : slots_) {
    if (!s.used) {
      slot = &s;
      break;
    }
  }
  if (!slot) return -1;
  // Reserved before the lock is dropped. While pending is set, the close methods do not clear the
  // slot and no other Connect takes it, so the pointer and the UID stay valid during the unlocked
  // calls.
  slot->used = true;
  slot->uid.assign(uid, uidLength);
  slot->pending = true;
  ++pendingCount_;
  const Api api = api_;
  char auth[kP2PAuthDataSize] = {};
  std::memcpy(auth, account_.data(), account_.size());
  std::memcpy(auth + kP2PAuthDataSize / 2, password_.data(), password_.size());
  ORVA_TRACE("SERVER UID[%s]", slot->uid.c_str());
  l.unlock();

  // The library's connect may block for long: the slot table stays free meanwhile.
  int reason = 0;
  const int sessionId = api.connect(slot->uid.c_str(), auth, kP2PAuthDataSize, &reason);
  std::memset(auth, 0, sizeof auth);
  if (sessionId < 0) {
    ORVA_TRACE("P2PTunnelAgent_Connect failed[%d], device respond reject reason[%d]", sessionId,
               reason);
    l.lock();
    --pendingCount_;
    ClearSlot(*slot);
    return -1;
  }
  ORVA_TRACE("P2PTunnelAgent_Connect OK");
  l.lock();
  // From here on CloseSession can find the slot by this number, so a loss reported during port
  // mapping is not missed.
  slot->pendingSessionId = sessionId;
  l.unlock();

  int mappingIndex = -1;
  uint16_t localPort = 0;
  // Tries 50000 to 50099 in order and keeps the first that maps: if 50000 and 50001 are refused,
  // the tunnel gets 50002. If all fail, localPort stays 0. The parameter port still holds the
  // device's port here.
  for (int k = 0; k < kLocalPortCount; ++k) {
    const auto candidate = static_cast<uint16_t>(kFirstLocalPort + k);
    const int r = api.portMapping(sessionId, candidate, port);
    if (r >= 0) {
      mappingIndex = r;
      localPort = candidate;
      break;
    }
    ORVA_TRACE("P2PTunnelAgent_PortMapping WEB error[%d]!", r);
  }

  l.lock();
  // The count drops under the same lock that settles or clears the slot, so CloseAll never sees
  // zero with a slot still pending.
  --pendingCount_;
  if (slot->closeRequested) {
    // Closed (or reported lost) while it was being opened.
    ClearSlot(*slot);
    l.unlock();
    Shutdown(api, Closing{sessionId, mappingIndex});
    return -1;
  }
  slot->pending = false;
  slot->pendingSessionId = -1;
  slot->sessionId = sessionId;
  slot->mappingIndex = mappingIndex;
  slot->localPort = localPort;
  settled_.notify_all();
  if (localPort == 0) return -1;
  port = localPort;
  return sessionId;
}

void P2PTunnelManager::CloseSession(int sessionId) {
  // A pending slot without a session yet also holds -1, so this value must not reach the search.
  if (sessionId == -1) return;
  Closing c;
  Api api;
  {
    std::lock_guard<std::mutex> g(lock_);
    Slot* slot = nullptr;
    for (Slot& s : slots_) {
      if (!s.used) continue;
      if (s.pending && s.pendingSessionId == sessionId) {
        // The opener is still using the slot. Connect checks this flag once mapping is done and
        // shuts the tunnel down itself.
        s.closeRequested = true;
        return;
      }
      if (!s.pending && s.sessionId == sessionId) {
        slot = &s;
        break;
      }
    }
    if (!slot) return;
    c = Closing{slot->sessionId, slot->mappingIndex};
    api = api_;
    // Cleared before the shutdown, so a second report for the same session finds nothing and the
    // tunnel is shut down once.
    ClearSlot(*slot);
  }
  Shutdown(api, c);
}

void P2PTunnelManager::CloseByUid(const char* uid) {
  if (!uid) return;
  std::vector<Closing> closing;
  Api api;
  {
    std::lock_guard<std::mutex> g(lock_);
    api = api_;
    for (Slot& s : slots_) {
      if (!s.used || s.uid != uid) continue;
      if (s.pending) {
        s.closeRequested = true;
      } else {
        closing.push_back(Closing{s.sessionId, s.mappingIndex});
        ClearSlot(s);
      }
    }
  }
  for (const Closing& c : closing) Shutdown(api, c);
}

void P2PTunnelManager::CloseAll() {
  std::vector<Closing> closing;
  Api api;
  {
    std::unique_lock<std::mutex> l(lock_);
    api = api_;
    // No new tunnel starts from here on; wait for the ones being opened.
    api_ = Api{};
    module_ = nullptr;
    // Waiting gives up lock_, which the openers need to settle their slots. Afterwards the used
    // slots are all settled and can be taken out.
    settled_.wait(l, [this] { return pendingCount_ == 0; });
    for (Slot& s : slots_) {
      if (!s.used) continue;
      if (s.sessionId != -1) closing.push_back(Closing{s.sessionId, s.mappingIndex});
      ClearSlot(s);
    }
  }
  for (const Closing& c : closing) Shutdown(api, c);
}

}  // namespace orva
