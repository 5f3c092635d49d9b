/*
 * Builds a check box from three layers: the box picture, the caption, and a caption background
 * that appears with focus. CreateWithImages makes the layers and loads up to five pictures;
 * SetText then measures the text, widens rect_ past home_ and fills the caption layers. A press
 * inside rect_ sets pressed_, and a release there either flips checked_ or goes through Select,
 * depending on checkMode_. State changes pick a picture for ShowBox and then call Invalidate to
 * mark the layers changed.
 */
#include "media/widgets/ui_check_box.h"

#include <algorithm>

#include <QString>

namespace orva {

namespace {

Bitmap LoadPng(const ResourceModule* module, int id, ResourceType type) {
  // Number 0 stands for an absent entry and is not looked up.
  if (!id) return nullptr;
  auto image = CResourceImage::Load(id, type, module);
  return image ? image->GetHBitmap() : nullptr;
}

}  // namespace

CTavUICheckBox::~CTavUICheckBox() {
  // Hidden first, as Show(false) does, so the render pass drops them.
  for (CMemDCLayer* l : {layer_, boxLayer_, static_cast<CMemDCLayer*>(captionLayer_)}) {
    if (!l) continue;
    l->SetVisible(false);
    MarkChanged(l);
  }
  // The caption is destroyed through a base-class pointer, so captionLayer_ has to be cleared
  // separately.
  CMemDCLayer* caption = captionLayer_;
  DestroyLayer(boxLayer_);
  DestroyLayer(caption);
  captionLayer_ = nullptr;
  captionBackground_.reset();
  checkedPicture_.reset();
  uncheckedPicture_.reset();
  checkedFocusPicture_.reset();
  uncheckedFocusPicture_.reset();
}

Bitmap CTavUICheckBox::GetShownPicture() const {
  return boxLayer_ ? boxLayer_->GetBitmap() : nullptr;
}

// Only swaps the bitmap. Callers follow with Invalidate, which takes the same layer lock again
// after this one is released.
void CTavUICheckBox::ShowBox(const Bitmap& picture) {
  if (!boxLayer_) return;
  AutoLock g(boxLayer_->GetLock());
  boxLayer_->SelectGdiObject(picture);
}

int CTavUICheckBox::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  return id;
}

int CTavUICheckBox::CreateWithImages(const void* description, int count, const RECT& rect,
                                     ILayerControl* surface, int level, int id,
                                     bool fromBitmaps) {
  const auto* d = static_cast<const CheckBoxImages*>(description);
  surface_ = surface;
  id_ = id;
  rect_ = rect;
  // home_ stays the size of the box alone, while rect_ grows when SetText adds a caption.
  home_ = rect;
  const int w = rect.Width(), h = rect.Height();
  if (surface_ && !boxLayer_) {
    boxLayer_ = surface_->CreateLayer(rect.left, rect.top, w, h, level + 1);
    if (boxLayer_) boxLayer_->SetColorKey(0, true);

    // The caption starts 2 units right of the box: a box from 10 to 26 puts it at 28. Its size is
    // provisional until SetText resizes it.
    auto caption = std::make_unique<CGDIEngine>(rect.right + 2, rect.top, w, h, level + 1);
    caption->CreateFont(tag_ != -1 ? tag_ : 28, QStringLiteral("Microsoft Sans Serif"));
    caption->SetVisible(false);
    CGDIEngine* raw = caption.get();
    if (surface_->AddLayer(caption)) {
      captionLayer_ = raw;
      captionLayer_->SetColorKey(0, true);
    }

    // One level below the box and caption, and hidden until focus arrives.
    layer_ = surface_->CreateLayer(rect.right + 2, rect.top, w, h, level);
    if (layer_) {
      layer_->SetColorKey(0, true);
      layer_->SetVisible(false);
    }
  }

  if (d) {
    // The limit comes from the description, not from the count parameter. With a count of 3,
    // entries 3 and 4 are treated as absent and the arrays are not read there.
    const int n = std::clamp(d->count, 0, 5);
    if (fromBitmaps && d->bitmaps) {
      auto entry = [&](int i) { return i < n ? CopyBitmapToDib(d->bitmaps[i]) : nullptr; };
      checkedPicture_ = entry(0);
      uncheckedPicture_ = entry(1);
      captionBackground_ = entry(2);
      checkedFocusPicture_ = entry(3);
      uncheckedFocusPicture_ = entry(4);
      // Bitmaps have no resource number, so 1 merely tells SetText that a caption background
      // exists.
      captionPicture_ = captionBackground_ ? 1 : 0;
    } else if (!fromBitmaps && d->ids) {
      // Keeps the low 16 bits: 0x10005 becomes 5.
      auto entry = [&](int i) { return i < n ? (d->ids[i] & 0xFFFF) : 0; };
      // Kept with the module so that SetText can load the background itself when
      // captionBackground_ is empty.
      captionPicture_ = entry(2);
      captionModule_ = d->module;
      if (d->resourceType.IsBitmap()) {
        checkedPicture_ = entry(0) ? LoadBitmapResource(d->module, entry(0)) : nullptr;
        uncheckedPicture_ = entry(1) ? LoadBitmapResource(d->module, entry(1)) : nullptr;
        checkedFocusPicture_ = entry(3) ? LoadBitmapResource(d->module, entry(3)) : nullptr;
      } else {
        checkedPicture_ = LoadPng(d->module, entry(0), d->resourceType);
        uncheckedPicture_ = LoadPng(d->module, entry(1), d->resourceType);
        captionBackground_ = LoadPng(d->module, entry(2), d->resourceType);
        checkedFocusPicture_ = LoadPng(d->module, entry(3), d->resourceType);
        uncheckedFocusPicture_ = LoadPng(d->module, entry(4), d->resourceType);
      }
    }
  }
  ShowBox(checked_ ? checkedPicture_ : uncheckedPicture_);
  Invalidate(true);
  return NextWidgetId(id);
}

void CTavUICheckBox::SetText(const ResourceModule* module, const char16_t* text, int length) {
  // Without text or a caption background there is nothing to lay out, so both caption layers are
  // just hidden.
  if (!text || !captionPicture_) {
    if (captionLayer_) captionLayer_->SetVisible(false);
    if (layer_) layer_->SetVisible(false);
    return;
  }
  if (!captionLayer_ || !layer_) return;
  // A negative length means the text ends at its terminating null.
  const QString caption = length < 0 ? QString::fromUtf16(text) : QString::fromUtf16(text, length);
  SIZE size;
  captionLayer_->MeasureText(caption, caption.size(), &size);
  const int w = size.cx;
  // Computed from home_, not from the old rect_, so repeated calls do not add up. For a box from
  // 10 to 26 and text 40 wide, rect_ ends at 26 + 40 + 4 = 70; the caption layer starts at 28 with
  // width 42 and ends at 70 as well.
  rect_ = RECT{home_.left, home_.top, home_.right + w + 4, home_.bottom};

  Bitmap background;
  if (captionBackground_) {
    background = TileBitmapToRect(captionBackground_, rect_, 0);
  } else {
    // The caller's module takes precedence over the one kept at creation.
    background = TilePngResourceToRect(module ? module : captionModule_, captionPicture_, rect_, 0);
  }

  const int h = home_.bottom - home_.top;
  captionLayer_->Resize(home_.right + 2, home_.top + 1, w + 2, h);
  captionLayer_->SetColorKey(0, true);
  // In the layer's own coordinates, hence the origin at 0.
  RECT textRect{0, 0, w + 2, h};
  captionLayer_->DrawText(caption, &textRect, 0xFFFFFF, 1);

  layer_->Resize(rect_.left, rect_.top, rect_.Width(), rect_.Height());
  // When no background could be made, no null bitmap is selected into the layer.
  if (background) {
    AutoLock g(layer_->GetLock());
    layer_->SelectGdiObject(background);
  }
  // New text leaves the background hidden; OnFocusChange is what shows it.
  layer_->SetVisible(false);
  Invalidate(true);
}

void CTavUICheckBox::OnMouseMove(int x, int y) {
  // A true result from TrackHover cancels the press, so a later release does nothing until the
  // button goes down inside again.
  if (TrackHover(x, y, this)) pressed_ = false;
}

void CTavUICheckBox::OnLButtonDown(int x, int y) {
  if (!enabled_) return;
  if (HitTest(x, y) && !IsFocusLocked()) pressed_ = true;
}

void CTavUICheckBox::OnLButtonUp(int x, int y) {
  if (!enabled_) return;
  if (!HitTest(x, y) || IsFocusLocked() || !pressed_) return;
  pressed_ = false;
  // Check mode flips its own flag. Radio mode goes through Select, and IsSelected then asks
  // IGroupObject instead of checked_.
  if (checkMode_) OnSelectChange(!checked_);
  else Select();
  // Fired after the change, so in check mode the click function already reads the new state.
  if (clickFunction_) FireClick();
}

bool CTavUICheckBox::HitTest(int x, int y) {
  // rect_ includes the caption, so clicking the text works like clicking the box. A hidden box is
  // never hit.
  return boxLayer_ && boxLayer_->IsVisible() && Inside(rect_, x, y);
}

void CTavUICheckBox::OnFocusChange(bool gained) {
  // The background needs a visible caption as well as focus; losing focus hides it in either case.
  if (layer_) layer_->SetVisible(gained && captionLayer_ && captionLayer_->IsVisible());
  if (checkedFocusPicture_) {
    if (gained) {
      const Bitmap& unchecked = uncheckedFocusPicture_ ? uncheckedFocusPicture_ : checkedFocusPicture_;
      ShowBox(checked_ ? checkedFocusPicture_ : unchecked);
    } else {
      ShowBox(checked_ ? checkedPicture_ : uncheckedPicture_);
    }
  }
  Invalidate(true);
}

void CTavUICheckBox::OnSelectChange(bool selected) {
  // Set before the picture is chosen. A missing focus picture falls back here to the plain picture
  // of the same state.
  checked_ = selected;
  const bool focus = HasFocus();
  if (selected) ShowBox(focus && checkedFocusPicture_ ? checkedFocusPicture_ : checkedPicture_);
  else ShowBox(focus && uncheckedFocusPicture_ ? uncheckedFocusPicture_ : uncheckedPicture_);
  Invalidate(true);
}

bool CTavUICheckBox::IsSelected() const {
  return checkMode_ ? checked_ : IGroupObject::IsSelected();
}

bool CTavUICheckBox::IsVisible() const { return boxLayer_ && boxLayer_->IsVisible(); }

void CTavUICheckBox::Show(bool visible) {
  // Showing the box does not bring the background back, since that depends on focus.
  if (!visible && layer_) layer_->SetVisible(false);
  if (captionLayer_ && !checkedFocusPicture_) captionLayer_->SetVisible(visible);
  if (boxLayer_) boxLayer_->SetVisible(visible);
  Invalidate(true);
}

void CTavUICheckBox::MoveTo(int x, int y) {
  const int w = rect_.Width(), h = rect_.Height();
  // rect_ and home_ share their top left corner but keep their own widths. With widths 60 and 16,
  // moving to x = 100 gives 100 to 160 and 100 to 116, and the caption lands at 118.
  rect_ = RECT{x, y, x + w, y + h};
  // The caption stays right of the box: the home rectangle moves along.
  const int hw = home_.Width(), hh = home_.Height();
  home_ = RECT{x, y, x + hw, y + hh};
  if (boxLayer_) boxLayer_->SetPosition(x, y);
  if (captionLayer_) captionLayer_->SetPosition(home_.right + 2, home_.top + 1);
  if (layer_) layer_->SetPosition(x, y);
  Invalidate(true);
}

// Each layer is marked under its own lock, released before the next is taken, so two layer locks
// are never held together here.
void CTavUICheckBox::Invalidate(bool changed) {
  for (CMemDCLayer* l : {layer_, boxLayer_, static_cast<CMemDCLayer*>(captionLayer_)}) {
    if (!l) continue;
    AutoLock g(l->GetLock());
    l->SetChanged(changed);
  }
}

}  // namespace orva
