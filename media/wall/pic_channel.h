// A grid of up to 64 still pictures on a GDI surface: camera placeholders of
// the group dialog and the snapshot manager's pictures.
#pragma once

#include <QString>

#include "media/render/gdi_engine.h"
#include "media/render/layer_control.h"
#include "media/render/mem_dc_layer.h"
#include "media/widgets/mouse_focus.h"

namespace orva {

class CFocusManager;

class CTAVPicChannel : public IMouseEventObject {
 public:
  static constexpr int kTiles = 64;
  static constexpr COLORREF kFrameColour = 0xFFFFFF;
  static constexpr COLORREF kTileColour = 0x606060;

  CTAVPicChannel();
  ~CTAVPicChannel() override;
  CTAVPicChannel(const CTAVPicChannel&) = delete;
  CTAVPicChannel& operator=(const CTAVPicChannel&) = delete;

  bool Create(ILayerControl* surface, CFocusManager* focus, int width, int height);
  bool CreateTile(int index);
  void SetSplit(int count);
  void ShowSingle(int index);
  // 0, or the index when there is no such tile.
  int ClearTile(int index, const QString& text = {});
  void ClearAllTiles();
  // Kept for the next SetSplit or ShowSingle; an empty bitmap clears it.
  void SetTileBitmap(int index, Bitmap bitmap);

  int GetLayout() const { return layout_; }
  int CellWidth() const { return cellWidth_; }
  int CellHeight() const { return cellHeight_; }
  CGDIEngine* Tile(int index) const { return index >= 0 && index < kTiles ? tiles_[index] : nullptr; }
  CGDIEngine* GridLayer() const { return grid_; }
  void GetSlotOrigin(int slot, int* x, int* y) const;

  static int LayoutOfCount(int count);

 private:
  void CellSize(int layout, int* w, int* h) const;
  void DrawPicture(int index);
  void DrawGrid();

  ILayerControl* surface_ = nullptr;
  CFocusManager* focus_ = nullptr;
  CGDIEngine* grid_ = nullptr;
  CGDIEngine* tiles_[kTiles] = {};
  Bitmap bitmaps_[kTiles];
  COLORREF frameColour_ = kFrameColour;
  COLORREF tileColour_ = kTileColour;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  int canvasWidth_ = 720;
  int canvasHeight_ = 480;
  int layout_ = 0;
};

}  // namespace orva
