/*
 * Lays out up to 64 picture layers as a grid on a surface, with one more layer above for the
 * dividing lines. Create must come first, since it stores the surface and a starting cell size;
 * CreateTile then adds layers, and SetSplit or ShowSingle places, shows and repaints them. Bitmaps
 * are stored apart from the layers, so a picture can be set before its tile exists and is painted
 * again at each new size. The layers are held as raw pointers and removed through the surface.
 */
#include "media/wall/pic_channel.h"

#include <algorithm>
#include <memory>

#include "media/render/text_painter.h"
#include "media/wall/camera_tile.h"

namespace orva {

namespace {

int ColumnsOf(int layout) {
  switch (layout) {
    case 4: return 2;
    case 9: return 3;
    case 16: return 4;
    case 36: return 6;
    case 64: return 8;
    default: return 0;
  }
}

}  // namespace

// Counts do not always round up: 5 to 7 give four cells and 10 to 12 give nine, and SetSplit hides
// the tiles left over. Counts below 4 or above 64 give the single layout.
int CTAVPicChannel::LayoutOfCount(int count) {
  if (count >= 4 && count <= 7) return 4;
  if (count >= 8 && count <= 12) return 9;
  if (count == 13) return 13;
  if (count >= 14 && count <= 16) return 16;
  if (count >= 17 && count <= 36) return 36;
  if (count >= 37 && count <= 64) return 64;
  return 1;
}

CTAVPicChannel::CTAVPicChannel() = default;

// Removal goes through the surface, so the surface must outlive this object once Create has run.
CTAVPicChannel::~CTAVPicChannel() {
  if (!surface_) return;
  if (grid_) surface_->RemoveLayer(grid_, true);
  for (CGDIEngine*& t : tiles_)
    if (t) surface_->RemoveLayer(t, true);
}

// Layout 13 is measured as a 4 by 4 grid, and a layout without columns gets the whole canvas. On
// 720 by 480, layout 9 gives 240 by 160 and layout 13 gives 180 by 120. Division drops any
// remainder, which leaves a strip at the right or bottom edge.
void CTAVPicChannel::CellSize(int layout, int* w, int* h) const {
  const int n = layout == 13 ? 4 : ColumnsOf(layout);
  *w = n ? canvasWidth_ / n : canvasWidth_;
  *h = n ? canvasHeight_ / n : canvasHeight_;
}

// Regular layouts fill row by row: in layout 9 with cells of 240 by 160, slot 5 is column 2, row
// 1, at (480, 160). An unlisted layout or slot stays at (0, 0).
void CTAVPicChannel::GetSlotOrigin(int slot, int* x, int* y) const {
  const int w = cellWidth_, h = cellHeight_;
  *x = *y = 0;
  if (const int n = ColumnsOf(layout_)) {
    *x = (slot % n) * w;
    *y = (slot / n) * h;
  } else if (layout_ == 13) {
    // Slot 0 is the large centre picture, two cells wide and high. Slots 1 to 4 form the top row,
    // 5 to 8 the two sides and 9 to 12 the bottom row.
    if (slot == 0) { *x = w; *y = h; }
    else if (slot >= 1 && slot <= 4) *x = (slot - 1) * w;
    else if (slot == 5) *y = h;
    else if (slot == 6) { *x = 3 * w; *y = h; }
    else if (slot == 7) *y = 2 * h;
    else if (slot == 8) { *x = 3 * w; *y = 2 * h; }
    else if (slot >= 9 && slot <= 12) { *x = (slot - 9) * w; *y = 3 * h; }
  }
}

bool CTAVPicChannel::Create(ILayerControl* surface, CFocusManager* focus, int width, int height) {
  if (!surface) return false;
  surface_ = surface;
  focus_ = focus;
  canvasWidth_ = width;
  canvasHeight_ = height;
  CellSize(64, &cellWidth_, &cellHeight_);
  // Layout 0 has no columns, so tiles created before the first SetSplit all start at (0, 0) with
  // the small cell size.
  layout_ = 0;
  if (grid_) return true;
  auto grid = std::make_unique<CGDIEngine>(0, 0, width, height, 2);
  grid->SetPen(kPsDot, 2, frameColour_);
  // Black is the transparent colour of this layer, so the black fill in DrawGrid lets the tiles
  // below show between the lines.
  grid->SetColorKey(0, true);
  // The pointer is taken before AddLayer, which may empty the unique_ptr; grid_ is set only once
  // the surface has accepted the layer.
  CGDIEngine* raw = grid.get();
  if (!surface->AddLayer(grid)) return false;
  grid_ = raw;
  return true;
}

bool CTAVPicChannel::CreateTile(int index) {
  if (index < 0 || index >= kTiles || !surface_) return false;
  if (tiles_[index]) return true;
  int x = 0, y = 0;
  GetSlotOrigin(index, &x, &y);
  auto tile = std::make_unique<CGDIEngine>(x, y, cellWidth_, cellHeight_, 1);
  tile->FillRect(tile->GetRect(), tileColour_);
  tile->CreateFont(16, QString::fromLatin1(kTileFontFace));
  tile->SetTextMode(0);
  tile->SetVisible(true);
  CGDIEngine* raw = tile.get();
  if (!surface_->AddLayer(tile)) return false;
  tiles_[index] = raw;
  return true;
}

// Stretches the stored bitmap over the whole tile without keeping its proportions, or paints the
// plain tile colour when there is none. It takes the tile's lock itself; SetSplit and ShowSingle
// have left their own locked block before they call it.
void CTAVPicChannel::DrawPicture(int index) {
  CGDIEngine* tile = tiles_[index];
  if (!tile) return;
  AutoLock g(tile->GetLock());
  if (const Bitmap& b = bitmaps_[index]; b && !b->isNull()) {
    tile->SetStretchMode(kColorOnColor);
    tile->StretchFrom(0, 0, tile->GetWidth(), tile->GetHeight(), *b, 0, 0, b->width(), b->height(),
                      kSrcCopy);
  } else {
    tile->FillRect(tile->GetRect(), tileColour_);
  }
  tile->SetChanged(true);
}

void CTAVPicChannel::SetSplit(int count) {
  if (count == layout_) return;
  const int layout = LayoutOfCount(count);
  CellSize(layout, &cellWidth_, &cellHeight_);
  layout_ = layout;
  // For a count of 10, n is 10 but cells is 9, so tile 9 is hidden although it is within the
  // count.
  const int n = std::clamp(count, 0, kTiles);
  const int cells = layout == 1 ? 1 : layout;
  for (int i = 0; i < kTiles; ++i) {
    CGDIEngine* tile = tiles_[i];
    if (!tile) continue;
    // Tiles past the count, or past the layout's last cell, have no cell.
    if (i >= n || (layout != 1 && i >= cells)) {
      AutoLock g(tile->GetLock());
      tile->SetVisible(false);
      tile->SetChanged(true);
      continue;
    }
    int x = 0, y = 0;
    GetSlotOrigin(i, &x, &y);
    // Only the centre picture of layout 13 spans two cells each way, 360 by 240 on a 720 by 480
    // canvas.
    const bool doubled = count == 13 && i == 0;
    {
      AutoLock g(tile->GetLock());
      tile->Resize(x, y, doubled ? 2 * cellWidth_ : cellWidth_, doubled ? 2 * cellHeight_ : cellHeight_);
      tile->SetVisible(true);
    }
    DrawPicture(i);
  }
  DrawGrid();
}

void CTAVPicChannel::ShowSingle(int index) {
  if (index < 0 || index >= kTiles) return;
  layout_ = 1;
  for (CGDIEngine* t : tiles_)
    if (t) {
      AutoLock g(t->GetLock());
      t->SetVisible(false);
      t->SetChanged(true);
    }
  if (CGDIEngine* tile = tiles_[index]) {
    {
      AutoLock g(tile->GetLock());
      tile->Resize(0, 0, canvasWidth_, canvasHeight_);
      tile->SetVisible(true);
    }
    DrawPicture(index);
  }
  // A single picture needs no dividing lines. DrawGrid makes this layer visible again at the next
  // split.
  if (grid_) {
    AutoLock g(grid_->GetLock());
    grid_->SetVisible(false);
    grid_->SetChanged(true);
  }
}

// Paints over the layer only: the stored bitmap stays, so the next DrawPicture of this tile brings
// the picture back.
int CTAVPicChannel::ClearTile(int index, const QString& text) {
  CGDIEngine* tile = Tile(index);
  if (!tile) return index;
  AutoLock g(tile->GetLock());
  tile->FillRect(tile->GetRect(), tileColour_);
  if (!text.isEmpty()) {
    RECT r = tile->GetRect();
    tile->DrawText(text, &r, 0xFFFFFF, kAlignCenter);
  }
  tile->SetChanged(true);
  return 0;
}

void CTAVPicChannel::ClearAllTiles() {
  for (int i = 0; i < kTiles; ++i) ClearTile(i);
}

void CTAVPicChannel::SetTileBitmap(int index, Bitmap bitmap) {
  if (index >= 0 && index < kTiles) bitmaps_[index] = std::move(bitmap);
}

void CTAVPicChannel::DrawGrid() {
  if (!grid_) return;
  AutoLock g(grid_->GetLock());
  grid_->SetPen(kPsDot, 2, frameColour_);
  // Filling with the transparent colour wipes the lines of the previous layout.
  grid_->FillRect(grid_->GetRect(), 0);
  const int w = cellWidth_, h = cellHeight_, cw = canvasWidth_, ch = canvasHeight_;
  // Lines stop at the edges of the centre picture. With cells of 180 by 120, the line at x = 360
  // runs from 0 to 120 and from 360 to 480, leaving the middle free.
  if (layout_ == 13) {
    grid_->DrawLine(w, 0, w, ch);
    grid_->DrawLine(2 * w, 0, 2 * w, h);
    grid_->DrawLine(2 * w, 3 * h, 2 * w, ch);
    grid_->DrawLine(3 * w, 0, 3 * w, ch);
    grid_->DrawLine(0, h, cw, h);
    grid_->DrawLine(0, 2 * h, w, 2 * h);
    grid_->DrawLine(3 * w, 2 * h, cw, 2 * h);
    grid_->DrawLine(0, 3 * h, cw, 3 * h);
  } else if (const int n = ColumnsOf(layout_)) {
    // Starts at 1 and ends before n, so only inner borders are drawn and none along the canvas
    // edge.
    for (int k = 1; k < n; ++k) {
      grid_->DrawLine(k * w, 0, k * w, ch);
      grid_->DrawLine(0, k * h, cw, k * h);
    }
  }
  grid_->SetVisible(true);
  grid_->SetChanged(true);
}

}  // namespace orva
