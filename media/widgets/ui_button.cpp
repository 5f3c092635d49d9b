/*
 * Shows a button as focused, normal or pressed by swapping one bitmap at a time into its layer.
 * CreateWithImages makes the layer, then calls the virtual LoadImages or SetImages, which fill the
 * picture members and finish in ShowPicture(kNormal). Mouse and focus events move current_ between
 * the states, and the release handler reads it to decide whether a press becomes a click. The text
 * variant stretches pictures to rect_ and keeps a separate caption layer that moves and hides with
 * the button.
 */
#include "media/widgets/ui_button.h"

namespace orva {

namespace {

// An image that fails to load gives a null bitmap instead of an error, so one missing picture does
// not stop the others from loading.
Bitmap LoadPicture(const ResourceModule* module, int id, ResourceType type) {
  if (type.IsBitmap()) return LoadBitmapResource(module, id);
  auto image = CResourceImage::Load(id, type, module);
  return image ? image->GetHBitmap() : nullptr;
}

}  // namespace

CTavUIButton::~CTavUIButton() {
  // The layer lets go of its bitmap before the picture members are released below.
  if (layer_) {
    layer_->SetVisible(false);
    layer_->SelectGdiObject(nullptr);
  }
  current_ = kNone;
  focusPicture_.reset();
  normalPicture_.reset();
  downPicture_.reset();
}

Bitmap CTavUIButton::GetPicture(Picture which) const {
  switch (which) {
    case kFocus: return focusPicture_;
    case kNormal: return normalPicture_;
    case kDown: return downPicture_;
    default: return nullptr;
  }
}

void CTavUIButton::ShowPicture(Picture which) {
  // Recorded even without a layer, because the mouse and focus handlers decide by current_.
  current_ = which;
  if (!layer_) return;
  {
    // The inner block ends the lock before Invalidate, which therefore runs without it held.
    AutoLock g(layer_->GetLock());
    layer_->SelectGdiObject(GetPicture(which));
  }
  Invalidate(true);
}

int CTavUIButton::CreateWithImages(const void* description, int count, const RECT& rect,
                                   ILayerControl* surface, int level, int id, bool fromBitmaps) {
  const auto* d = static_cast<const ButtonImages*>(description);
  // Must be set before the pictures are loaded: LoadImages reads ids[2] only when this is true, so
  // an array of two is enough otherwise.
  hasDownPicture_ = d && d->hasDownPicture && *d->hasDownPicture;
  surface_ = surface;
  id_ = id;
  rect_ = rect;
  // A repeated call keeps the existing layer and replaces the pictures.
  if (surface_ && !layer_) {
    layer_ = surface_->CreateLayer(rect.left, rect.top, rect.Width(), rect.Height(), level);
    if (layer_) layer_->SetColorKey(0, true);
  }
  if (d) {
    if (fromBitmaps) {
      if (d->bitmaps)
        SetImages(d->bitmaps[0], d->bitmaps[1], hasDownPicture_ ? d->bitmaps[2] : nullptr);
    } else if (d->ids) {
      LoadImages(d->module, d->ids, d->resourceType);
    }
  }
  return NextWidgetId(id);
}

void CTavUIButton::LoadImages(const ResourceModule* module, const int* ids, ResourceType type) {
  if (!ids) return;
  focusPicture_ = LoadPicture(module, ids[0], type);
  normalPicture_ = LoadPicture(module, ids[1], type);
  downPicture_ = hasDownPicture_ ? LoadPicture(module, ids[2], type) : nullptr;
  ShowPicture(kNormal);
}

void CTavUIButton::SetImages(const Bitmap& focus, const Bitmap& normal, const Bitmap& down) {
  focusPicture_ = CopyBitmapToDib(focus);
  normalPicture_ = CopyBitmapToDib(normal);
  downPicture_ = down ? CopyBitmapToDib(down) : nullptr;
  ShowPicture(kNormal);
}

void CTavUIButton::MoveTo(int x, int y) { CGraphicComponent::MoveTo(x, y); }

void CTavUIButton::OnMouseMove(int x, int y) {
  // TrackHover stands first so that it runs on each move, even without a down picture. When it
  // returns true during a press, kDown becomes kFocus and the later release is no click.
  if (TrackHover(x, y, this) && hasDownPicture_ && current_ == kDown) ShowPicture(kFocus);
}

void CTavUIButton::OnLButtonDown(int x, int y) {
  if (!enabled_) return;
  if (hasDownPicture_ && HitTest(x, y) && !IsFocusLocked()) ShowPicture(kDown);
}

// With a down picture, kDown is the only record of a press. Without one no press is recorded, and
// a release inside the button is enough to click.
void CTavUIButton::OnLButtonUp(int x, int y) {
  if (!enabled_ || IsFocusLocked()) return;
  if (hasDownPicture_ && current_ != kNone) {
    if (current_ != kDown) return;  // the press left the button: no click
    hovering_ = false;
    ShowPicture(HasFocus() ? kFocus : kNormal);
  } else if (!hasDownPicture_) {
    hovering_ = false;
  }
  // Comes last, so the click function finds the picture already restored and no member is used
  // after it returns.
  if (clickFunction_ && HitTest(x, y)) FireClick();
}

void CTavUIButton::OnFocusChange(bool gained) {
  // Before any picture is shown, focus must not move current_ off kNone. Later, a focus change
  // during a press replaces kDown and so cancels the click.
  if (current_ == kNone) return;
  ShowPicture(gained ? kFocus : kNormal);
}

// Text button.

CTavUITextButton::~CTavUITextButton() {
  if (layer_) layer_->SetVisible(false);
  if (caption_) {
    caption_->SetVisible(false);
    if (surface_) surface_->RemoveLayer(caption_, true);
    caption_ = nullptr;
  }
}

void CTavUITextButton::Show(bool visible) {
  if (layer_) layer_->SetVisible(visible);
  if (caption_) caption_->SetVisible(visible);
}

// Builds nothing; the layers come from CreateWithImages.
int CTavUITextButton::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  return id;
}

int CTavUITextButton::CreateWithImages(const void* description, int count, const RECT& rect,
                                       ILayerControl* surface, int level, int id,
                                       bool fromBitmaps) {
  if (surface && !caption_) {
    auto caption =
        std::make_unique<CGDIEngine>(rect.left, rect.top, rect.Width(), rect.Height(), level + 1);
    caption->CreateFont(tag_ != -1 ? tag_ : 0, QStringLiteral("Microsoft Sans Serif"));
    caption->SetColorKey(0, true);
    // Taken before AddLayer, which gets the unique_ptr itself and may empty it. If the layer is
    // refused, caption_ stays null, which the other methods test for.
    CGDIEngine* raw = caption.get();
    if (surface->AddLayer(caption)) caption_ = raw;
  }
  // The rectangle is needed before the pictures are stretched to it.
  rect_ = rect;
  const int next =
      CTavUIButton::CreateWithImages(description, count, rect, surface, level, id, fromBitmaps);
  if (layer_) layer_->SetColorKey(0, true);
  return next;
}

void CTavUITextButton::MoveTo(int x, int y) {
  CTavUIButton::MoveTo(x, y);
  if (caption_) caption_->SetPosition(x, y);
}

void CTavUITextButton::LoadImages(const ResourceModule* module, const int* ids,
                                  ResourceType type) {
  if (!ids) return;
  // Bitmap resources keep their own size through the base method; other types are stretched to
  // rect_.
  if (type.IsBitmap()) {
    CTavUIButton::LoadImages(module, ids, type);
    return;
  }
  focusPicture_ = StretchPngResource3Slice(module, ids[0], rect_, 0);
  normalPicture_ = StretchPngResource3Slice(module, ids[1], rect_, 0);
  downPicture_ = hasDownPicture_ ? StretchPngResource3Slice(module, ids[2], rect_, 0) : nullptr;
  ShowPicture(kNormal);
}

// Bitmaps passed in are stretched too, unlike bitmap resources in LoadImages. A null down picture
// clears the earlier one.
void CTavUITextButton::SetImages(const Bitmap& focus, const Bitmap& normal, const Bitmap& down) {
  focusPicture_ = StretchBitmap3Slice(focus, rect_, 0);
  normalPicture_ = StretchBitmap3Slice(normal, rect_, 0);
  downPicture_ = down ? StretchBitmap3Slice(down, rect_, 0) : nullptr;
  ShowPicture(kNormal);
}

}  // namespace orva
