/*
 * Takes a stored DVR from a list to a connecting session, and draws playback on a worker thread. A
 * stored entry becomes an 8-bit connect record, whose address decides between a direct connection
 * and a P2P tunnel. The caller owns the render worker it gets back.
 */
#include "app/playback/dvr_pick.h"

#include <QComboBox>

#include "app/shell/shell_settings.h"
#include "core/device/dvr_session.h"
#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "platform/trace.h"

namespace orva {

void FillDvrList(QComboBox* list) {
  list->clear();
  const int count = shell::DvrCount();
  for (int p = 0; p < count && p < kMaxDvrPositions; ++p) {
    DvrEntry e;
    shell::ReadDvr(p, &e);
    const QString name = QString::fromStdU16String(shell::Field(e.Name, 128));
    const QString address = QString::fromStdU16String(shell::Field(e.Address, 255));
    list->addItem(QStringLiteral("%1(%2)").arg(name, address));
  }
  // Qt selects the first item added to an empty combo box; -1 leaves no DVR chosen.
  list->setCurrentIndex(-1);
}

DvrConnectRecord MakeConnectRecord(const DvrEntry& e) {
  DvrConnectRecord r;
  r.address = shell::To8Bit(shell::Field(e.Address, 255), 255);
  r.port = e.Port;
  r.user = shell::To8Bit(shell::Field(e.Username, 9), 8);
  r.password = shell::To8Bit(shell::Field(e.Password, 16), 15);
  return r;
}

ConnectStart ConnectDvrSession(CTavDVRHi35xx* session, const DvrConnectRecord& r) {
  if (!session) return ConnectStart::kFailed;
  session->SetLogin(r.user, r.password);
  // The dot decides: a host name or IPv4 address is dialled directly, text without one goes to the
  // P2P query.
  if (r.address.find('.') != std::string::npos)
    return session->Connect(r.address.c_str(), r.port) ? ConnectStart::kStarted : ConnectStart::kFailed;
  P2PTunnelManager::GetInstance();
  char uid[kP2PUidBufferSize] = {};
  uint16_t local = r.port;
  if (QueryP2PUid(r.address.c_str(), uid, local) != 1) return ConnectStart::kNoTunnel;
  if (session->Connect("127.0.0.1", local)) return ConnectStart::kStarted;
  ORVA_TRACE("Reconnect P2P False");
  return ConnectStart::kFailed;
}

// The worker keeps both raw pointers, so the surface and the unique_ptr that session points to
// must outlive it.
std::unique_ptr<CRenderWorker> StartPlaybackRender(CLayerDrawDx* surface,
                                                   const std::unique_ptr<CTavDVRHi35xx>* session) {
  constexpr int kReportEvery = 150;
  // A new render thread makes its own OpenGL context.
  if (surface->IsDirect3D()) surface->Renderer().ForceContextLoss();
  auto render = std::make_unique<CRenderWorker>(std::chrono::milliseconds(33));
  render->Start([surface, session, passes = 0]() mutable {
    // The count resets only with a report, so a session that appears after 150 passes without one
    // is reported on the next pass.
    if (++passes >= kReportEvery && *session) {
      (*session)->ReportBandwidth();
      passes = 0;
    }
    surface->Render(RECT{0, 0, 720, 480});
  }, [surface] { surface->Renderer().ReleaseContext(); });
  return render;
}

}  // namespace orva
