// Paints the pictures of the motion-search chain into a layer of a surface.
#pragma once

#include "media/pins/media_pins.h"
#include "media/render/gdi_engine.h"
#include "media/render/layer_control.h"

namespace orva {

class CTavVideoRender : public IMediaInputPin {
 public:
  explicit CTavVideoRender(int level);
  ~CTavVideoRender() override;

  // The owner sets the surface and then adds the layer to it (AttachTo does both).
  void SetSurface(ILayerControl* surface) { surface_ = surface; }
  bool AttachTo(ILayerControl* surface);

  void SetFormat(int width, int height) override;
  uint8_t* LockBuffer(int* width, int* height, int* pitch) override;
  void UnlockBuffer() override;
  void ReceiveRGB(const uint8_t* buffer, int width, int height) override;

  CGDIEngine* GetLayer() const { return layer_; }

 private:
  std::unique_ptr<CGDIEngine> own_;  // until the surface takes it
  CGDIEngine* layer_ = nullptr;
  ILayerControl* surface_ = nullptr;
  bool inSurface_ = false;
};

}  // namespace orva
