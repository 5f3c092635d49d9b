/*
 * Draws and steps a number field between two limits. A button press, SetRange or SetValue that
 * sets the value ends in Changed, which redraws the digits and then calls the change callback. The
 * skin image sits on one layer and is swapped on focus changes; the digits sit on a second layer
 * one level above. SetSharedSkin has to come before Create, which makes nothing without a skin.
 * The button areas are derived from rect_ and the image height, so they are worked out again after
 * each move.
 */
#include "player/disk/spin_box.h"

#include <cstdio>

namespace orva::player {

namespace {

const SpinBoxImages* g_sharedSkin = nullptr;
bool g_sharedFromBitmaps = false;

// One image of the description made to the box's size.
Bitmap BoxImage(const SpinBoxImages& d, int index, bool fromBitmaps, const RECT& box) {
  const RECT r{0, 0, box.Width(), box.Height()};
  if (fromBitmaps) return d.bitmaps ? StretchBitmap3Slice(d.bitmaps[index], r, 0) : nullptr;
  return d.ids ? StretchPngResource3Slice(d.module, d.ids[index] & 0xFFFF, r, 0) : nullptr;
}

}  // namespace

void CTavUISpinBox::SetSharedSkin(const SpinBoxImages* skin, bool fromBitmaps) {
  g_sharedSkin = skin;
  g_sharedFromBitmaps = fromBitmaps;
}

CTavUISpinBox::~CTavUISpinBox() {
  if (layer_) layer_->SetVisible(false);
  if (text_) {
    text_->SetVisible(false);
    // The member is cleared before the layer goes, so nothing finds a dying layer through text_.
    CMemDCLayer* text = text_;
    text_ = nullptr;
    DestroyLayer(text);
  }
  images_[0].reset();
  images_[1].reset();
}

int CTavUISpinBox::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  if (!g_sharedSkin) return id;
  return CreateWithImages(g_sharedSkin, 2, rect, surface, level, id, g_sharedFromBitmaps);
}

int CTavUISpinBox::CreateWithImages(const void* description, int count, const RECT& rect,
                                    ILayerControl* surface, int level, int id, bool fromBitmaps) {
  surface_ = surface;
  id_ = id;
  rect_ = rect;
  const int w = rect.Width(), h = rect.Height();
  if (surface_ && !layer_) {
    layer_ = surface_->CreateLayer(rect.left, rect.top, w, h, level);
    if (layer_) layer_->SetColorKey(0, true);
    // tag_ serves as the font height here; -1 falls back to 22.
    auto text = MakeWidgetTextLayer(rect.left, rect.top, w, h, level + 1, tag_ != -1 ? tag_ : 22);
    WidgetTextLayer* raw = text.get();
    if (surface_->AddLayer(text)) text_ = raw;
  }
  if (const auto* d = static_cast<const SpinBoxImages*>(description)) {
    images_[0] = BoxImage(*d, 0, fromBitmaps, rect);
    images_[1] = BoxImage(*d, 1, fromBitmaps, rect);
  }
  // Has to be set before PlaceButtons, which takes the buttons' height from it. Without an
  // unfocused image the box height stands in.
  imageHeight_ = images_[1] ? images_[1]->height() : h;
  PlaceButtons();
  if (layer_) {
    AutoLock g(layer_->GetLock());
    layer_->SelectGdiObject(images_[1]);
    layer_->SetChanged(true);
  }
  // Forced, since the value itself is unchanged: this draws the first digits, and also calls a
  // change callback that is already set.
  SetValue(value_, true);
  return NextWidgetId(id);
}

void CTavUISpinBox::PlaceButtons() {
  // With left 100, right 200 and width 20, down covers x 100 to 119 and up 180 to 199, as InButton
  // leaves out the right edge.
  down_ = RECT{rect_.left, rect_.top, rect_.left + buttonWidth_, rect_.top + imageHeight_};
  up_ = RECT{rect_.right - buttonWidth_, rect_.top, rect_.right, rect_.top + imageHeight_};
}

void CTavUISpinBox::MoveTo(int x, int y) {
  CGraphicComponent::MoveTo(x, y);
  if (text_) text_->SetPosition(x, y);
  PlaceButtons();
}

void CTavUISpinBox::SetChangeCallback(ClickFunction function, void* context) {
  changeFunction_ = function;
  changeContext_ = context;
}

void CTavUISpinBox::Show(bool visible) {
  if (layer_) layer_->SetVisible(visible);
  if (text_) text_->SetVisible(visible);
  MarkChanged(layer_);
  MarkChanged(text_);
}

Bitmap CTavUISpinBox::GetShownImage() const { return layer_ ? layer_->GetBitmap() : nullptr; }

void CTavUISpinBox::DrawValue() {
  char digits[16];
  std::snprintf(digits, sizeof digits, twoDigits_ ? "%02d" : "%0d", value_);
  DrawWidgetText(text_, QString::fromLatin1(digits), 1);
}

void CTavUISpinBox::Changed() {
  DrawValue();
  if (changeFunction_) changeFunction_(changeContext_, id_);
}

// Puts the value back to the new minimum even when the old one lies within the range: 50 becomes
// 10 for 10..90. A value already at the minimum causes no redraw and no callback.
void CTavUISpinBox::SetRange(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  if (value_ == minimum) return;
  value_ = minimum > maximum ? maximum : minimum;
  Changed();
}

// The comparison comes before the clamping: in 0..100 at 100, a call with 150 is clamped to 100
// and still runs Changed.
void CTavUISpinBox::SetValue(int value, bool force) {
  if (value == value_ && !force) return;
  if (value < minimum_) value = minimum_;
  else if (value > maximum_) value = maximum_;
  value_ = value;
  Changed();
}

void CTavUISpinBox::OnMouseMove(int x, int y) {
  if (!enabled_ || !IsVisible()) return;
  if (HitTest(x, y) && !IsFocusLocked() && !noHoverFocus_) SetFocus();
}

void CTavUISpinBox::OnFocusChange(bool gained) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->SelectGdiObject(images_[gained ? 0 : 1]);
  layer_->SetChanged(true);
}

void CTavUISpinBox::OnLButtonDown(int x, int y) {
  if (!enabled_ || !IsVisible()) return;
  if (!HitTest(x, y) || IsFocusLocked()) return;
  int value = value_;
  if (InButton(down_, x, y)) {
    // At the end of the range the press wraps: in 0..100, down at 0 gives 100 and up at 100 gives
    // 0. A range of one value has nowhere to go and reports no change.
    if (value_ == minimum_) {
      if (minimum_ == maximum_) return;
      value = maximum_;
    } else {
      value = value_ - 1 < minimum_ ? minimum_ : value_ - 1;
    }
  } else if (InButton(up_, x, y)) {
    if (value_ == maximum_) {
      if (minimum_ == maximum_) return;
      value = minimum_;
    } else {
      value = value_ + 1 > maximum_ ? maximum_ : value_ + 1;
    }
  } else {
    return;  // the field between the buttons: no editor here
  }
  value_ = value;
  Changed();
}

void CTavUISpinBox::OnLButtonUp(int x, int y) {
  if (!enabled_ || !IsVisible()) return;
  // Fires for a release anywhere in the box, the field between the buttons included; the stepping
  // was done on the press.
  if (HitTest(x, y) && !IsFocusLocked()) FireClick();
}

}  // namespace orva::player
