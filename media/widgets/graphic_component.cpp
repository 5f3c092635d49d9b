/*
 * Gives widgets their shared hit testing, hover, click, move and repaint behaviour on top of one
 * surface layer. The base never makes that layer: a derived class has to set surface_ and layer_,
 * and until then the widget counts as invisible, takes no hits and its layer calls do nothing. The
 * layer is removed through the surface on destruction, so the surface must still exist then.
 */
#include "media/widgets/graphic_component.h"

namespace orva {

CGraphicComponent::~CGraphicComponent() { DestroyLayer(layer_); }

// Takes the pointer by reference and nulls it, so a repeated call does nothing.
void CGraphicComponent::DestroyLayer(CMemDCLayer*& layer) {
  if (surface_ && layer) surface_->RemoveLayer(layer, true);
  layer = nullptr;
}

void CGraphicComponent::MarkChanged(CMemDCLayer* layer) {
  if (!layer) return;
  AutoLock g(layer->GetLock());
  layer->SetChanged(true);
}

void CGraphicComponent::OnLButtonUp(int x, int y) {
  if (clickFunction_ && HitTest(x, y)) FireClick();
}

bool CGraphicComponent::HitTest(int x, int y) {
  return Inside(rect_, x, y) && layer_ && layer_->IsVisible();
}

bool CGraphicComponent::TrackHover(int x, int y, IFocusObject* focus) {
  if (!enabled_) return false;
  if (HitTest(x, y)) {
    // While the focus is locked hovering_ stays false, so a later move inside the widget tries
    // again after the lock is lifted.
    if (!hovering_ && !focus->IsFocusLocked()) {
      hovering_ = true;
      focus->SetFocus();
    }
    return false;
  }
  if (!hovering_) return false;
  hovering_ = false;
  return true;
}

bool CGraphicComponent::IsVisible() const { return layer_ && layer_->IsVisible(); }

void CGraphicComponent::Show(bool visible) {
  if (layer_) layer_->SetVisible(visible);
}

void CGraphicComponent::SetColorKey(COLORREF colour, bool enable) {
  if (layer_) layer_->SetColorKey(colour, enable);
}

void CGraphicComponent::SetAlpha(int alpha, bool enable) {
  if (layer_) layer_->SetAlpha(alpha, enable);
}

// Builds nothing and returns the id unchanged, so no id is used up.
int CGraphicComponent::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  id_ = id;
  return id;
}

int CGraphicComponent::CreateWithImages(const void* description, int count, const RECT& rect,
                                        ILayerControl* surface, int level, int id,
                                        bool fromBitmaps) {
  id_ = id;
  return id;
}

void CGraphicComponent::MoveTo(int x, int y) {
  // The size is read before rect_ is replaced: left 10, right 30 moved to x = 50 becomes 50 to 70.
  const int w = rect_.Width(), h = rect_.Height();
  rect_ = RECT{x, y, x + w, y + h};
  if (layer_) layer_->SetPosition(x, y);
}

void CGraphicComponent::Invalidate(bool changed) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->SetChanged(changed);
}

}  // namespace orva
