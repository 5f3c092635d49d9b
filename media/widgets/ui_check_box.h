// Picture check box drawn into a surface: check mode or a radio-group member,
// with an optional caption right of the box.
#pragma once

#include "media/render/gdi_engine.h"
#include "media/widgets/graphic_component.h"
#include "media/widgets/skin_image.h"

namespace orva {

// Image description of a check box: entries 0 checked, 1 unchecked,
// 2 caption background, 3 checked with focus, 4 unchecked with focus;
// 2 to 4 may be absent (0 or null). `ids` when not fromBitmaps.
struct CheckBoxImages {
  const int* ids = nullptr;
  const Bitmap* bitmaps = nullptr;
  int count = 5;  // entries present in the arrays; missing ones count as absent
  ResourceType resourceType = kRtPng;
  const ResourceModule* module = nullptr;
};

class CTavUICheckBox : public CGraphicComponent, public IFocusObject, public IGroupObject {
 public:
  CTavUICheckBox() = default;
  ~CTavUICheckBox() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  bool HitTest(int x, int y) override;
  bool IsVisible() const override;
  void Show(bool visible) override;
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  int CreateWithImages(const void* description, int count, const RECT& rect,
                       ILayerControl* surface, int level, int id, bool fromBitmaps) override;
  void MoveTo(int x, int y) override;
  void Invalidate(bool changed) override;
  void OnFocusChange(bool gained) override;
  void OnSelectChange(bool selected) override;
  bool IsSelected() const override;

  // Sets the caption, or removes it for a null text.
  void SetText(const ResourceModule* module, const char16_t* text, int length);

  void SetCheckMode(bool check) { checkMode_ = check ? 1 : 0; }
  bool IsChecked() const { return checked_; }
  bool IsPressed() const { return pressed_; }
  Bitmap GetShownPicture() const;
  Bitmap GetCheckedPicture() const { return checkedPicture_; }
  Bitmap GetUncheckedPicture() const { return uncheckedPicture_; }
  Bitmap GetCheckedFocusPicture() const { return checkedFocusPicture_; }
  Bitmap GetUncheckedFocusPicture() const { return uncheckedFocusPicture_; }
  CMemDCLayer* GetBoxLayer() const { return boxLayer_; }
  CGDIEngine* GetCaptionLayer() const { return captionLayer_; }
  CMemDCLayer* GetCaptionBackgroundLayer() const { return layer_; }
  RECT GetHomeRect() const { return home_; }

 private:
  void ShowBox(const Bitmap& picture);

  bool pressed_ = false;
  bool checked_ = false;
  int checkMode_ = 1;
  CMemDCLayer* boxLayer_ = nullptr;
  CGDIEngine* captionLayer_ = nullptr;
  int captionPicture_ = 0;
  const ResourceModule* captionModule_ = nullptr;
  Bitmap captionBackground_;
  Bitmap checkedPicture_;
  Bitmap uncheckedPicture_;
  Bitmap checkedFocusPicture_;
  Bitmap uncheckedFocusPicture_;
  RECT home_{0, 0, 1, 1};
};

}  // namespace orva
