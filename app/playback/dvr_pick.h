// What the remote playback and search windows share about their DVR: the
// drop-down of stored DVRs, the connect step of a new device session and the
// render worker.
#pragma once

#include <memory>
#include <string>

#include "config/setting_records.h"

class QComboBox;

namespace orva {

class CLayerDrawDx;
class CRenderWorker;
class CTavDVRHi35xx;

// The stored DVRs as "NAME(ADDRESS)", in list order; nothing selected.
void FillDvrList(QComboBox* list);

// The DVR entry's address and login in 8-bit text, as a session takes them.
struct DvrConnectRecord {
  std::string address;  // at most 255 bytes
  uint16_t port = 0;
  std::string user;      // at most 8 bytes
  std::string password;  // at most 15 bytes
};
DvrConnectRecord MakeConnectRecord(const DvrEntry& entry);

// Gives the session the login and connects: directly when the address holds a
// dot, else through a P2P tunnel.
enum class ConnectStart {
  kStarted,
  kFailed,    // the connect failed (directly or through the tunnel)
  kNoTunnel,  // no tunnel: left connecting without a message
};
ConnectStart ConnectDvrSession(CTavDVRHi35xx* session, const DvrConnectRecord& record);

// The render worker of a playback or search window: presents the surface's
// 720 x 480 every 33 ms and every 150th pass sends the session's receive rate.
// *session is read on the worker: the owner changes it only while the worker is
// stopped (Stop joins).
std::unique_ptr<CRenderWorker> StartPlaybackRender(CLayerDrawDx* surface,
                                                   const std::unique_ptr<CTavDVRHi35xx>* session);

}  // namespace orva
