// The layered drawing surface of a window.
#pragma once

#include <memory>

#include "media/render/gdi_types.h"
#include "media/render/mem_dc_layer.h"

namespace orva {

// Levels 1 and 2 carry video; 3 and above are overlays.
constexpr int kLayerLevelVideo = 1;
constexpr int kLayerLevelVideo2 = 2;
constexpr int kLayerLevelOverlay = 3;

class ILayerControl {
 public:
  virtual ~ILayerControl() = default;

  virtual bool IsDirect3D() { return false; }
  virtual void EnableDirect3D(bool enable) {}
  // The surface owns the layers these two return.
  virtual CMemDCLayer* CreateLayer(int x, int y, int width, int height, int level) {
    return nullptr;
  }
  virtual CMemDCLayer* CreateMemLayer(int x, int y, int width, int height, int level) {
    return nullptr;
  }
  // True: the surface owns the layer and `layer` is left empty. False: the
  // layer is not in the list and stays with the caller.
  virtual bool AddLayer(std::unique_ptr<CMemDCLayer>& layer) { return false; }
  // Hands a derived layer (a CGDIEngine, say) over the same way.
  template <class T>
  bool AddLayer(std::unique_ptr<T>& layer) {
    std::unique_ptr<CMemDCLayer> base(layer.release());
    const bool ok = AddLayer(base);
    layer.reset(static_cast<T*>(base.release()));
    return ok;
  }
  // The layer back when it was found and destroy is false; null otherwise.
  virtual std::unique_ptr<CMemDCLayer> RemoveLayer(CMemDCLayer* layer, bool destroy) {
    return nullptr;
  }
  virtual void SetLayerLevel(CMemDCLayer* layer, int level) {}
  virtual void SetTransparentRect(const RECT& rect) {}
  virtual void EnableTransparentRect(bool enable) {}
  virtual void SetBackColor(COLORREF colour) {}
  virtual void UpdateLayerSize(CMemDCLayer* layer) {}
  virtual void FlipLayer(int textureKey) {}
  // Back picture of a video layer's texture: bottom row first, 4 bytes per
  // pixel (blue, green, red, 255), `pitch` bytes per row. Stays locked until
  // UnlockLayerTexture; null when there is none (draw into the layer then).
  virtual uint8_t* LockLayerTexture(int textureKey, int* width, int* height, int* pitch) {
    return nullptr;
  }
  virtual void UnlockLayerTexture(int textureKey) {}
};

}  // namespace orva
