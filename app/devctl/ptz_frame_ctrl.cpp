/*
 * Steers a camera from mouse presses on a layer over the video. Each handler fills the same
 * record_ and calls Post, which sends it with the target cell. A left press takes action and
 * speeds from PtzPadAt; a right press near the centre zooms out.
 */
#include "app/devctl/ptz_frame_ctrl.h"

#include "app/devctl/device_messages.h"
#include "media/render/gdi_engine.h"

namespace orva {

CTavPtzFrameCtrl::~CTavPtzFrameCtrl() { DestroyLayer(layer_); }

// Returns id in every case, so the result does not tell whether a layer exists; without a surface
// only the id and rectangle are kept.
int CTavPtzFrameCtrl::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  id_ = id;
  rect_ = rect;
  surface_ = surface;
  if (!surface) return id;
  auto layer = std::make_unique<CGDIEngine>(rect.left, rect.top, rect.Width(), rect.Height(), level);
  // Black is see-through, as on the other widget layers: only the cross shows.
  layer->SetColorKey(0, true);
  const int w = rect.Width(), h = rect.Height();
  // A small cross at the centre.
  layer->SetPen(1, 2, 0xFFFFFF);
  layer->DrawLine(w / 2 - 4, h / 2 + 1, w / 2 + 5, h / 2 + 1);
  layer->DrawLine(w / 2 - 4, h / 2 + 1, w / 2 + 5, h / 2 + 1);
  layer->DrawLine(w / 2 + 1, h / 2 - 4, w / 2 + 1, h / 2 + 5);
  layer->SetVisible(false);
  // Read before AddLayer, which may take the layer out of the unique_ptr; kept only if the surface
  // accepts it.
  CGDIEngine* raw = layer.get();
  if (surface->AddLayer(layer)) layer_ = raw;
  return id;
}

bool CTavPtzFrameCtrl::IsVisible() const { return layer_ && layer_->IsVisible(); }

void CTavPtzFrameCtrl::Post() {
  // The QPointer turns null when the receiver is destroyed, and posting then stops.
  if (receiver_) PostMessage(receiver_, WM_PTZ_ACTION, record_.Pack(), target_);
}

void CTavPtzFrameCtrl::OnLButtonDown(int x, int y) {
  const PtzPadPress press = PtzPadAt(Width(), Height(), x, y);
  record_[0] = press.action;
  record_[1] = 0;
  record_[5] = 1;
  record_[6] = press.pan;
  record_[7] = press.tilt;
  Post();
}

void CTavPtzFrameCtrl::OnLButtonUp(int, int) {
  // Clears what the press wrote, wherever the button is let go. Action 0 is zoom in, but with byte
  // 5 at 0 it means released.
  for (int i : {0, 1, 5, 6, 7}) record_[i] = 0;
  Post();
}

void CTavPtzFrameCtrl::OnRButtonDown(int x, int y) {
  if (!PtzPadCentre(Width(), Height(), x, y)) return;
  record_[0] = kPtzZoomOut;
  for (int i : {1, 6, 7}) record_[i] = 0;
  record_[5] = 1;
  Post();
}

void CTavPtzFrameCtrl::OnRButtonUp(int x, int y) {
  if (!PtzPadCentre(Width(), Height(), x, y)) return;
  record_[0] = kPtzZoomOut;
  for (int i : {1, 5, 6, 7}) record_[i] = 0;
  Post();
}

}  // namespace orva
