// The one owner of the P2P tunnel library: 64 tunnel slots, each mapping a
// local port (50000 + k) to a device reached by its tunnel UID.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/p2p/p2p_tunnel_api.h"

namespace orva {

// Loads libP2PTunnelAPIs.so. ORVA_P2P_LIB may name the library file or the
// folder that holds it; otherwise the system search path is tried, then the
// program's ../lib folder. Returns null when the library is not found.
void* LoadP2PTunnelLibrary();

// The library's status callback.
void OnTunnelStatus(int status, int sessionId, void* context);

class P2PTunnelManager {
 public:
  static constexpr int kSlotCount = 64;
  static constexpr size_t kMaxUidLength = 20;
  static constexpr uint16_t kFirstLocalPort = 50000;
  static constexpr int kLocalPortCount = 100;
  static constexpr int kMaxConnections = 64;
  // Each half of the authentication data holds at most this many characters.
  static constexpr size_t kMaxAuthTextLength = 63;

  static P2PTunnelManager* GetInstance();
  // Closes every tunnel and deletes the instance.
  static void FreeInstance();

  // Takes a handle from LoadP2PTunnelLibrary (or null), resolves the entry
  // points and initialises the library: 1 ready, -1 not.
  int Bind(void* module);
  void ResolveEntryPoints();
  int Initialize();
  // True when all six entry points are bound.
  bool IsAvailable() const;

  // The account and password sent with every tunnel connect (settings of the
  // program). Each must hold at most kMaxAuthTextLength characters.
  bool SetAuthentication(const std::string& account, const std::string& password);

  // Opens (or shares) the tunnel of uid. On entry port is the device's port; on
  // success it becomes the local port and the session id (>= 0) is returned.
  // A negative result means no tunnel: the library is missing, the UID is
  // longer than kMaxUidLength, all slots are taken, or the library refused it.
  // A tunnel whose port could not be mapped stays open with local port 0 and
  // -1 is returned; a later Connect for it returns the session with port 0.
  int Connect(const char* uid, uint16_t& port);
  void CloseSession(int sessionId);
  void CloseByUid(const char* uid);
  // Closes every tunnel and forgets the library.
  void CloseAll();

 private:
  P2PTunnelManager();

  struct Api {
    P2PTunnelAgentConnectFn connect = nullptr;
    P2PTunnelAgentDisconnectFn disconnect = nullptr;
    P2PTunnelAgentGetStatusFn getStatus = nullptr;
    P2PTunnelAgentInitializeFn initialize = nullptr;
    P2PTunnelAgentPortMappingFn portMapping = nullptr;
    P2PTunnelAgentStopPortMappingFn stopPortMapping = nullptr;
    bool complete() const {
      return connect && disconnect && getStatus && initialize && portMapping && stopPortMapping;
    }
  };

  struct Slot {
    bool used = false;
    std::string uid;
    int sessionId = -1;
    int mappingIndex = -1;
    uint16_t localPort = 0;
    // Set while a Connect runs the library's connect and mapping unlocked.
    bool pending = false;
    int pendingSessionId = -1;
    bool closeRequested = false;
  };

  // A tunnel taken out of its slot, to be shut down outside the lock.
  struct Closing {
    int sessionId = -1;
    int mappingIndex = -1;
  };

  void ClearSlot(Slot& s);
  static void Shutdown(const Api& api, const Closing& c);

  mutable std::mutex lock_;
  std::condition_variable settled_;  // a pending slot settled
  Slot slots_[kSlotCount];
  int pendingCount_ = 0;
  void* module_ = nullptr;
  Api api_;
  std::string account_;
  std::string password_;
};

}  // namespace orva
