// Base of the skinned widgets drawn into the layers of a surface.
#pragma once

#include "media/render/gdi_types.h"
#include "media/render/layer_control.h"
#include "media/widgets/mouse_focus.h"

namespace orva {

// The id for the widget created after one with `id`; 0xFFFF stays 0xFFFF.
constexpr int NextWidgetId(int id) { return id == 0xFFFF ? 0xFFFF : id + 1; }

class CGraphicComponent : public IMouseEventObject {
 public:
  CGraphicComponent() = default;
  CGraphicComponent(const CGraphicComponent&) = delete;
  CGraphicComponent& operator=(const CGraphicComponent&) = delete;
  ~CGraphicComponent() override;

  void OnLButtonUp(int x, int y) override;
  // Edges included; false without a visible layer.
  bool HitTest(int x, int y) override;

  virtual bool IsEnabled() const { return enabled_; }
  virtual void Enable(bool enable) { enabled_ = enable; }
  virtual void SetTag(int tag) { tag_ = tag; }
  virtual bool IsVisible() const;
  virtual bool ReservedFlag() const { return false; }
  virtual void Show(bool visible);
  virtual void SetColorKey(COLORREF colour, bool enable);
  virtual void SetAlpha(int alpha, bool enable);
  virtual int Create(const RECT& rect, ILayerControl* surface, int level, int id);
  // description: the widget class's image description; fromBitmaps says
  // whether it lists bitmaps or resource numbers. Returns the next id.
  virtual int CreateWithImages(const void* description, int count, const RECT& rect,
                               ILayerControl* surface, int level, int id, bool fromBitmaps);
  virtual int GetId() const { return id_; }
  virtual int GetX() const { return rect_.left; }
  virtual int GetY() const { return rect_.top; }
  virtual void MoveTo(int x, int y);
  virtual RECT GetRect() const { return rect_; }
  virtual void Invalidate(bool changed);

  int GetTag() const { return tag_; }
  bool IsHovering() const { return hovering_; }
  CMemDCLayer* GetLayer() const { return layer_; }
  ILayerControl* GetLayerControl() const { return surface_; }

 protected:
  static bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  }
  static void MarkChanged(CMemDCLayer* layer);
  // Removes a layer from the surface and destroys it.
  void DestroyLayer(CMemDCLayer*& layer);
  // Hover of an enabled widget: entering gives focus the focus unless it is
  // locked. True when the pointer has just left.
  bool TrackHover(int x, int y, IFocusObject* focus);

  CMemDCLayer* layer_ = nullptr;  // lives in the surface's list; removed with the widget
  int tag_ = -1;
  RECT rect_{0, 0, 1, 1};
  ILayerControl* surface_ = nullptr;
  bool enabled_ = true;
  bool hovering_ = false;
};

}  // namespace orva
