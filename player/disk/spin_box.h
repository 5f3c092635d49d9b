// Skinned numeric field of the disk panes: a value between a minimum and a
// maximum, a down button at the left end and an up button at the right end
// that step the value and wrap around at the ends.
#pragma once

#include <memory>

#include "media/widgets/graphic_component.h"
#include "media/widgets/skin_image.h"
#include "player/disk/widget_text.h"

namespace orva::player {

// Images of a spin box: entry 0 shown with the focus, entry 1 without.
// With fromBitmaps the entries are `bitmaps`, otherwise PNG resource numbers
// of `module`.
struct SpinBoxImages {
  const Bitmap* bitmaps = nullptr;
  const int* ids = nullptr;
  const ResourceModule* module = nullptr;
};

class CTavUISpinBox : public CGraphicComponent, public IFocusObject {
 public:
  CTavUISpinBox() = default;
  ~CTavUISpinBox() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  void Show(bool visible) override;
  // The panel's shared skin; without one nothing is made and id comes back.
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  // description: a SpinBoxImages.
  int CreateWithImages(const void* description, int count, const RECT& rect,
                       ILayerControl* surface, int level, int id, bool fromBitmaps) override;
  void MoveTo(int x, int y) override;
  virtual void SetChangeCallback(ClickFunction function, void* context);
  void OnFocusChange(bool gained) override;

  // The skin that Create uses (the panel sets it; the caller keeps it alive).
  static void SetSharedSkin(const SpinBoxImages* skin, bool fromBitmaps);

  void SetRange(int minimum, int maximum);
  void SetValue(int value, bool force);

  // Set before Create.
  void SetTwoDigits(bool on) { twoDigits_ = on; }
  void SetNoHoverFocus(bool on) { noHoverFocus_ = on; }
  void SetButtonWidth(int width) { buttonWidth_ = width; }

  int GetValue() const { return value_; }
  int GetMinimum() const { return minimum_; }
  int GetMaximum() const { return maximum_; }
  int GetButtonWidth() const { return buttonWidth_; }
  RECT GetDownRect() const { return down_; }
  RECT GetUpRect() const { return up_; }
  WidgetTextLayer* GetTextLayer() const { return text_; }
  // The image shown now (0 focused, 1 normal).
  Bitmap GetShownImage() const;
  Bitmap GetImage(int which) const { return images_[which & 1]; }

 private:
  static bool InButton(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  }
  void PlaceButtons();
  void DrawValue();
  void Changed();

  bool twoDigits_ = false;
  bool noHoverFocus_ = false;
  Bitmap images_[2];
  WidgetTextLayer* text_ = nullptr;  // in the surface's list while the box lives
  int minimum_ = 0;
  int maximum_ = 100;
  int value_ = 0;
  int buttonWidth_ = 20;
  int imageHeight_ = 0;
  RECT down_{};
  RECT up_{};
  ClickFunction changeFunction_ = nullptr;
  void* changeContext_ = nullptr;
};

}  // namespace orva::player
