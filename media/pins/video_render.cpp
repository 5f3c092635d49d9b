/*
 * Shows incoming pictures in a layer that this pin creates and then offers to a surface. Pictures
 * arrive either by locking the layer's texture, writing and unlocking, or as a 24-bit buffer drawn
 * into the layer. Either way the layer is marked changed afterwards.
 */
#include "media/pins/video_render.h"

namespace orva {

CTavVideoRender::CTavVideoRender(int level)
    : own_(std::make_unique<CGDIEngine>(0, 0, 720, 480, level)) {
  // The plain pointer keeps the layer reachable once AttachTo has handed own_ over.
  layer_ = own_.get();
  layer_->SetVisible(true);
}

CTavVideoRender::~CTavVideoRender() {
  // If the surface never took the layer, own_ frees it instead.
  if (inSurface_ && surface_) surface_->RemoveLayer(layer_, true);
  layer_ = nullptr;
}

bool CTavVideoRender::AttachTo(ILayerControl* surface) {
  surface_ = surface;
  if (!surface_ || !own_) return false;
  inSurface_ = surface_->AddLayer(own_);
  return inSurface_;
}

void CTavVideoRender::SetFormat(int width, int height) {
  if (!layer_ || width <= 0 || height <= 0) return;
  // Called for each picture, so an unchanged size must cost nothing.
  if (layer_->GetWidth() == width && layer_->GetHeight() == height) return;
  layer_->Resize(0, 0, width, height);
  if (surface_) surface_->UpdateLayerSize(layer_);
}

uint8_t* CTavVideoRender::LockBuffer(int* width, int* height, int* pitch) {
  if (!surface_ || !layer_) return nullptr;
  return surface_->LockLayerTexture(layer_->GetTextureKey(), width, height, pitch);
}

void CTavVideoRender::UnlockBuffer() {
  if (surface_ && layer_) surface_->UnlockLayerTexture(layer_->GetTextureKey());
  if (!layer_) return;
  // The texture is released first, so the layer is marked changed only after its pixels are
  // complete.
  AutoLock g(layer_->GetLock());
  layer_->SetChanged(true);
}

void CTavVideoRender::ReceiveRGB(const uint8_t* buffer, int width, int height) {
  if (!layer_ || !buffer || width <= 0 || height <= 0) return;
  if (layer_->GetWidth() != width || layer_->GetHeight() != height)
    layer_->Resize(0, 0, width, height);
  layer_->DrawRgb24(buffer, width, height, width, height);
  AutoLock g(layer_->GetLock());
  layer_->SetChanged(true);
}

}  // namespace orva
