// Picture push buttons drawn into a surface, with and without a caption.
#pragma once

#include <memory>

#include "media/render/gdi_engine.h"
#include "media/widgets/graphic_component.h"
#include "media/widgets/skin_image.h"

namespace orva {

// Image description of a button. With fromBitmaps the entries are
// `bitmaps` (0 focus, 1 normal, 2 down), otherwise `ids` (resource numbers,
// low 16 bits used).
struct ButtonImages {
  const int* ids = nullptr;
  const Bitmap* bitmaps = nullptr;
  ResourceType resourceType = kRtPng;
  const bool* hasDownPicture = nullptr;
  const ResourceModule* module = nullptr;
};

class CTavUIButton : public CGraphicComponent, public IFocusObject {
 public:
  enum Picture { kNone, kFocus, kNormal, kDown };

  CTavUIButton() = default;
  ~CTavUIButton() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  int CreateWithImages(const void* description, int count, const RECT& rect,
                       ILayerControl* surface, int level, int id, bool fromBitmaps) override;
  void MoveTo(int x, int y) override;
  void OnFocusChange(bool gained) override;

  // ids: focus, normal, down (down read only when the button has one).
  virtual void LoadImages(const ResourceModule* module, const int* ids, ResourceType type);
  virtual void SetImages(const Bitmap& focus, const Bitmap& normal, const Bitmap& down);

  Picture GetCurrentPicture() const { return current_; }
  Bitmap GetPicture(Picture which) const;
  bool HasDownPicture() const { return hasDownPicture_; }

 protected:
  void ShowPicture(Picture which);

  Bitmap focusPicture_;
  Bitmap normalPicture_;
  Bitmap downPicture_;
  Picture current_ = kNone;
  bool hasDownPicture_ = false;
};

class CTavUITextButton : public CTavUIButton {
 public:
  CTavUITextButton() = default;
  ~CTavUITextButton() override;

  void Show(bool visible) override;
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  int CreateWithImages(const void* description, int count, const RECT& rect,
                       ILayerControl* surface, int level, int id, bool fromBitmaps) override;
  void MoveTo(int x, int y) override;
  void LoadImages(const ResourceModule* module, const int* ids, ResourceType type) override;
  void SetImages(const Bitmap& focus, const Bitmap& normal, const Bitmap& down) override;

  // The owner draws the caption here (DrawText).
  CGDIEngine* GetCaptionLayer() const { return caption_; }

 private:
  CGDIEngine* caption_ = nullptr;  // in the surface's list while the button lives
};

}  // namespace orva
