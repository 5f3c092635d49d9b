/*
 * Arranges the video and caption tiles on the surface and feeds decoded packets to them.
 * CreatePlayback makes the layers from the size given to SetSurfaceSize, so that size has to be
 * set first. SetSplit then picks a layout and ShowPage the channels in it; both hide the tiles,
 * work out the slots from the surface size, and move and show the tiles needed. A slot is a place
 * in the layout and a tile is a channel's layer, and the two differ on later pages and where
 * tileMap_ reorders them. OnTileVideoPacket decodes only for visible tiles, so the layout also
 * decides which channels are decoded.
 */
#include "player/view/channel_manager.h"

#include <algorithm>
#include <cmath>

#include "core/protocol/packet.h"
#include "media/wall/channel_manager.h"
#include "platform/text_codec.h"
#include "player/event_log.h"

namespace orva::player {

namespace {

// The point a caption hangs from: x is its middle and y its top, on a fixed 720 x 480 grid that
// does not follow the surface size.
struct Anchor {
  int x, y;
};

constexpr Anchor kAnchors1[] = {{360, 70}};
constexpr Anchor kAnchors2[] = {{360, 50}, {540, 242}};
// Captions gather at the dividing line: the upper row's 24-high strips end at 216 + 24 = 240, the
// middle of 480, and the lower row's start just below it at 244.
constexpr Anchor kAnchors4[] = {{180, 216}, {540, 216}, {180, 244}, {540, 244}};
// The order must follow the slot order in GetSlotOrigin: slot 0 is the big tile, then come two on
// the right and three along the bottom.
constexpr Anchor kAnchors6[] = {{238, 296}, {600, 136}, {600, 296}, {116, 324}, {360, 324}, {600, 324}};
constexpr Anchor kAnchors9[] = {{116, 136}, {360, 136}, {600, 136}, {116, 164}, {360, 164},
                                {600, 164}, {116, 324}, {360, 324}, {600, 324}};
// Slot 0 is the big tile in the middle; the others run in the order GetSlotOrigin gives them.
constexpr Anchor kAnchors13[] = {{360, 335}, {88, 95},   {280, 95},  {440, 95},  {624, 95},
                                 {88, 124},  {624, 124}, {88, 335},  {624, 335}, {88, 364},
                                 {280, 364}, {440, 364}, {624, 364}};
constexpr Anchor kAnchors16[] = {{88, 95},   {280, 95},  {440, 95},  {624, 95},
                                 {88, 124},  {280, 124}, {440, 124}, {624, 124},
                                 {88, 335},  {280, 335}, {440, 335}, {624, 335},
                                 {88, 364},  {280, 364}, {440, 364}, {624, 364}};

// N comes from the table, so a table can grow without a count to keep in step. A slot outside it
// returns false and leaves *a as it was.
template <size_t N>
bool Lookup(const Anchor (&table)[N], int slot, Anchor* a) {
  if (slot < 0 || slot >= static_cast<int>(N)) return false;
  *a = table[slot];
  return true;
}

// A multiple of the tile size as the grid lines take it: truncated for the
// first, raised to the next whole number for the others.
int GridMultiple(int k, float size) {
  // For a surface 704 wide in three columns the size is 234.67: k = 1 gives 234, k = 2 gives
  // 469.33 and so 470. DrawGrid then takes one off each.
  const float v = k * size;
  return k == 1 ? static_cast<int>(v) : static_cast<int>(std::ceil(v));
}

// Not a plain rounding up: 5 goes down to 4 and 7 to 6, while 8 goes up to 9 and 14 to 16. Counts
// of 2 and 3, and those outside 1 to 64, give the single tile.
int LayoutOfCount(int count) {
  if (count >= 1 && count <= 3) return 1;
  if (count == 4 || count == 5) return 4;
  if (count == 6 || count == 7) return 6;
  if (count >= 8 && count <= 12) return 9;
  if (count == 13) return 13;
  if (count >= 14 && count <= 16) return 16;
  if (count >= 17 && count <= 25) return 25;
  if (count >= 26 && count <= 36) return 36;
  if (count >= 37 && count <= 64) return 64;
  return 1;
}

// The edges count as inside, so a point on the edge two tiles share lies in both; the caller's
// search order decides between them.
bool Contains(const RECT& r, int x, int y) {
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

}  // namespace

CChannelManager::CChannelManager() {
  // The map holds tile numbers from 1, and SetSplit takes one off when it reads them. It starts as
  // slot i showing tile i.
  for (int i = 0; i < kMaxTiles; ++i) tileMap_[i] = static_cast<uint8_t>(i + 1);
}

CChannelManager::~CChannelManager() {
  // The layers go first because their engines are reached through the tiles deleted in the next
  // loop.
  for (int i = 0; i < kMaxTiles; ++i) {
    if (surface_ && video_[i]) surface_->RemoveLayer(video_[i]->Engine(), true);
    if (surface_ && captions_[i]) surface_->RemoveLayer(captions_[i]->Engine(), true);
  }
  for (int i = 0; i < kMaxTiles; ++i) {
    delete video_[i];
    video_[i] = nullptr;
    delete captions_[i];
    captions_[i] = nullptr;
  }
  if (surface_) {
    if (grid_) surface_->RemoveLayer(grid_, true);
    if (selection_) surface_->RemoveLayer(selection_, true);
  }
  grid_ = selection_ = nullptr;
}

// Null stands both for a number out of range and for a tile whose layer could not be made, so
// callers need only the one test.
CCameraSetting* CChannelManager::VideoTile(int tile) const {
  return tile >= 0 && tile < kMaxTiles ? video_[tile] : nullptr;
}

CCameraText* CChannelManager::CaptionTile(int tile) const {
  return tile >= 0 && tile < kMaxTiles ? captions_[tile] : nullptr;
}

void CChannelManager::SetCaptionShown(int tile, bool shown) {
  // Only noted here: the caption itself changes when a layout, a page or a single tile is next
  // shown.
  if (tile >= 0 && tile < kMaxTiles) captionShown_[tile] = shown ? 1 : 0;
}

bool CChannelManager::CaptionShown(int tile) const {
  return tile >= 0 && tile < kMaxTiles && captionShown_[tile] != 0;
}

void CChannelManager::SetSurfaceSize(int width, int height) {
  // Touches no layer. ResizeVideoArea is the call that also lays the tiles out again.
  surfaceWidth_ = width;
  surfaceHeight_ = height;
}

void CChannelManager::SetTilePictureSize(int width, int height) {
  tilePictureWidth_ = width;
  tilePictureHeight_ = height;
}

// The size stays a fraction so that later columns do not drift: at 704 wide the third of three
// columns starts at 2 x 234.67 = 469, not at 2 x 234 = 468. Layout 6 is built on a 3 x 3 grid and
// 13 on a 4 x 4 one, their big tile covering 2 x 2 cells.
float CChannelManager::GetTileWidth(int layout) const {
  const float w = static_cast<float>(surfaceWidth_);
  switch (layout) {
    case 4: return w / 2;
    case 6: case 8: case 9: return w / 3;
    case 13: case 16: return w / 4;
    case 25: return w / 5;
    case 36: return w / 6;
    case 64: return w / 8;
    default: return w;
  }
}

float CChannelManager::GetTileHeight(int layout) const {
  const float h = static_cast<float>(surfaceHeight_);
  switch (layout) {
    case 4: return h / 2;
    case 6: case 8: case 9: return h / 3;
    case 13: case 16: return h / 4;
    case 25: return h / 5;
    case 36: return h / 6;
    case 64: return h / 8;
    default: return h;
  }
}

void CChannelManager::SetTileSize(int layout) {
  tileWidth_ = GetTileWidth(layout);
  tileHeight_ = GetTileHeight(layout);
}

// A slot outside the layout leaves *x and *y untouched, so callers must give them a value
// beforehand. A layout without a case of its own gets the corner 0, 0.
void CChannelManager::GetSlotOrigin(int layout, int slot, int* x, int* y) const {
  const float w = GetTileWidth(layout), h = GetTileHeight(layout);
  auto at = [&](float cx, float cy) {
    *x = static_cast<int>(cx);
    *y = static_cast<int>(cy);
  };
  if (slot < 0) return;
  switch (layout) {
    case 4:
      if (slot < 4) at((slot % 2) * w, (slot / 2) * h);
      return;
    case 6: {
      // Column and row of each slot's top left cell. Slot 0 covers 2 x 2 cells, which is why cells
      // (1, 0), (0, 1) and (1, 1) are missing.
      static constexpr float kCells[6][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
      if (slot < 6) at(kCells[slot][0] * w, kCells[slot][1] * h);
      return;
    }
    case 9:
      if (slot < 9) at((slot % 3) * w, (slot / 3) * h);
      return;
    case 13:
      // The big tile takes the four middle cells and the small ones ring it: 1 to 4 along the top,
      // 5 to 8 down the sides by turns left and right, 9 to 12 along the bottom.
      if (slot == 0) at(w, h);
      else if (slot <= 4) at((slot - 1) * w, 0);
      else if (slot == 5) at(0, h);
      else if (slot == 6) at(3 * w, h);
      else if (slot == 7) at(0, 2 * h);
      else if (slot == 8) at(3 * w, 2 * h);
      else if (slot <= 12) at((slot - 9) * w, 3 * h);
      return;
    case 16: case 25: case 36: case 64: {
      const int cols = SquareLayoutColumns(layout);
      // Slots fill row by row: with five columns slot 7 is column 2 of row 1.
      if (slot < layout) at((slot % cols) * w, (slot / cols) * h);
      return;
    }
    default:
      at(0, 0);
      return;
  }
}

// Where the layout or slot has no anchor, *x and *y stay as they came in; PlaceCaption relies on
// that to pass a fallback place.
void CChannelManager::GetTextAnchor(int layout, int tile, int slot, int* x, int* y) {
  Anchor a{};
  bool found = false;
  switch (layout) {
    case 1: found = Lookup(kAnchors1, slot, &a); break;
    case 2: found = Lookup(kAnchors2, slot, &a); break;
    case 4: found = Lookup(kAnchors4, slot, &a); break;
    case 6: found = Lookup(kAnchors6, slot, &a); break;
    case 8: case 9: found = Lookup(kAnchors9, slot, &a); break;
    case 13: found = Lookup(kAnchors13, slot, &a); break;
    case 16: found = Lookup(kAnchors16, slot, &a); break;
    // These grids are regular enough to compute: slot 7 of 25 is column 2, row 1, so its anchor is
    // 2 x 144 + 72 = 360 across and 96 + 78 = 174 down.
    case 25: a = {(slot % 5) * 144 + 72, (slot / 5) * 96 + 78}; found = slot >= 0; break;
    case 36: a = {(slot % 6) * 120 + 60, (slot / 6) * 80 + 62}; found = slot >= 0; break;
    case 64: a = {(slot % 8) * 90 + 45, (slot / 8) * 60 + 44}; found = slot >= 0; break;
    default: break;
  }
  if (!found) return;
  CCameraText* caption = CaptionTile(tile);
  // Measured in the caption's current font and text, so both must be set before this call or the
  // caption ends up off centre.
  const int width = caption ? caption->GetTextWidth() : 0;
  *x = a.x - width / 2;
  *y = a.y;
}

void CChannelManager::DrawGrid(int layout) {
  if (!grid_) return;
  AutoLock g(grid_->GetLock());
  // Wipes the previous layout's lines; 0 is the layer's colour key, so only the lines drawn next
  // cover the video.
  grid_->FillRect(grid_->GetRect(), 0);
  const int W = surfaceWidth_, H = surfaceHeight_;
  const float w = GetTileWidth(layout), h = GetTileHeight(layout);
  // A column count of zero sends the layout on to the uneven cases below, whose lines must stop at
  // the big tile.
  if (const int cols = SquareLayoutColumns(layout)) {
    // One line fewer than there are columns, each one pixel before the tile boundary it marks.
    for (int k = 1; k < cols; ++k) {
      const int x = GridMultiple(k, w) - 1, y = GridMultiple(k, h) - 1;
      grid_->DrawLine(x, 0, x, H);
      grid_->DrawLine(0, y, W, y);
    }
  } else if (layout == 6) {
    // The big tile fills the upper left up to x2 and y2, so the x1 line starts only at y2 and the
    // y1 line only at x2.
    const int x1 = GridMultiple(1, w) - 1, x2 = GridMultiple(2, w) - 1;
    const int y1 = GridMultiple(1, h) - 1, y2 = GridMultiple(2, h) - 1;
    grid_->DrawLine(x1, y2, x1, H);
    grid_->DrawLine(x2, 0, x2, H);
    grid_->DrawLine(x2, y1, W, y1);
    grid_->DrawLine(0, y2, W, y2);
  } else if (layout == 13) {
    // The big tile lies between x1, x3, y1 and y3, so the x2 and y2 lines are drawn in two pieces
    // that leave it free.
    const int x1 = static_cast<int>(w), x2 = static_cast<int>(2 * w), x3 = static_cast<int>(3 * w);
    const int y1 = static_cast<int>(h), y2 = static_cast<int>(2 * h), y3 = static_cast<int>(3 * h);
    grid_->DrawLine(x1, 0, x1, H);
    grid_->DrawLine(x2, 0, x2, y1);
    grid_->DrawLine(x2, y3, x2, H);
    grid_->DrawLine(x3, 0, x3, H);
    grid_->DrawLine(0, y1, W, y1);
    grid_->DrawLine(0, y2, x1, y2);
    grid_->DrawLine(x3, y2, W, y2);
    grid_->DrawLine(0, y3, W, y3);
  }
  grid_->SetChanged(true);
}

// May run again: tiles and overlays that exist are kept and only the missing ones are made. A null
// surface changes nothing.
void CChannelManager::CreatePlayback(ILayerControl* surface, int count, CFocusManager* focus) {
  if (!surface) return;
  surface_ = surface;
  const int n = std::clamp(count, 0, kMaxTiles);
  channelCount_ = n;
  const int W = surfaceWidth_, H = surfaceHeight_;
  // The size the layers start with; SetSplit and ShowPage set new rectangles when they lay the
  // tiles out.
  int sizeLayout = 1;
  if (n >= 4 && n <= 8) sizeLayout = 4;
  else if (n >= 9 && n <= 15) sizeLayout = 9;
  else if (n == 16) sizeLayout = 16;
  else if (n == 64) sizeLayout = 64;
  SetTileSize(sizeLayout);
  const int tw = static_cast<int>(tileWidth_), th = static_cast<int>(tileHeight_);
  int x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    GetSlotOrigin(n, i, &x, &y);
    if (!video_[i]) {
      // The picture is as large as the whole surface and is scaled into the tile's rectangle, so a
      // tile can be enlarged without making its layer again.
      auto engine = std::make_unique<CGDIEngine>(0, 0, W, H, kLayerLevelVideo);
      engine->FillRect(engine->GetRect(), kEmptyTileColour);
      engine->SetDestRect(RECT{x, y, x + tw, y + th}, true);
      CGDIEngine* raw = engine.get();
      // The raw pointer is taken before this call because the surface's layer list holds the
      // engine afterwards. If the layer is refused the tile stays null, and the other methods pass
      // over it.
      if (surface_->AddLayer(engine)) {
        video_[i] = new CCameraSetting(raw, tilePictureWidth_, tilePictureHeight_);
        video_[i]->SetLayerControl(surface_);
        // FillRect above coloured the engine's own picture; the texture needs the same blue
        // written into it. Pixels are four bytes with blue first, and rows are pitch bytes apart,
        // which may be more than lw x 4.
        if (surface_->IsDirect3D()) {
          int lw = 0, lh = 0, pitch = 0;
          const int key = raw->GetTextureKey();
          if (uint8_t* bits = surface_->LockLayerTexture(key, &lw, &lh, &pitch)) {
            for (int r = 0; r < lh; ++r) {
              uint8_t* p = bits + static_cast<size_t>(r) * pitch;
              for (int c = 0; c < lw; ++c, p += 4) {
                p[0] = 192;
                p[1] = 0;
                p[2] = 0;
              }
            }
            surface_->UnlockLayerTexture(key);
          }
        }
      }
    }
    // Video stays hidden until a layout shows it, so no packet is decoded for this tile before
    // then.
    if (video_[i]) video_[i]->SetVisible(false);
    if (!captions_[i]) {
      auto engine = std::make_unique<CGDIEngine>(x, y + th - 24, tw, 24, 4);
      CGDIEngine* raw = engine.get();
      if (surface_->AddLayer(engine)) captions_[i] = new CCameraText(raw);
    }
    if (captions_[i]) {
      // Makes the 0 that Redraw clears the caption with transparent.
      captions_[i]->Engine()->SetColorKey(0, true);
      captions_[i]->SetVisible(true);
    }
  }
  if (!grid_) {
    auto engine = std::make_unique<CGDIEngine>(0, 0, W, H, kLayerLevelOverlay);
    CGDIEngine* raw = engine.get();
    if (surface_->AddLayer(engine)) grid_ = raw;
  }
  if (grid_) {
    grid_->SetPen(kPenDot, 2, gridColour_);
    grid_->SetColorKey(0, true);
    DrawGrid(n);
  }
  if (!selection_) {
    // At least one pixel each way, so a surface size still at zero does not ask for an empty
    // layer.
    auto engine = std::make_unique<CGDIEngine>(0, 0, std::max(tw, 1), std::max(th, 1), kLayerLevelOverlay);
    engine->DrawFrame();
    engine->SetColorKey(0, true);
    engine->SetVisible(false);
    CGDIEngine* raw = engine.get();
    if (surface_->AddLayer(engine)) selection_ = raw;
  }
  focus_ = focus;
}

void CChannelManager::PlaceCaption(int tile, int layout, int slot, int fontHeight, int x, int y) {
  CCameraText* caption = CaptionTile(tile);
  if (!caption) return;
  // The order matters: the font sets the text's width, the anchor is centred with that width, and
  // only then is the caption moved. The x and y passed in are used where the layout has no anchor.
  caption->SetFontSize(fontHeight);
  GetTextAnchor(layout, tile, slot, &x, &y);
  caption->MoveTo(x, y);
}

void CChannelManager::SetSplit(int count) {
  // Asking for the layout already shown does nothing, not even a return to page 0. ResizeVideoArea
  // sets layout_ to -1 to get past this.
  if (count == layout_) return;
  page_ = 0;
  HideAllTiles();
  const int layout = LayoutOfCount(count);
  SetTileSize(layout);
  layout_ = layout;
  previousLayout_ = layout;
  const float w = tileWidth_, h = tileHeight_;
  // Only the layouts with a big tile go through tileMap_, which decides the channel that gets the
  // big slot.
  const bool bigFirst = count == 13 || count == 6;
  const int font = count < 25 ? 22 : (count <= 36 ? 14 : 12);
  int x = 0, y = 0;
  for (int i = 0; i < count && i < kMaxTiles; ++i) {
    GetSlotOrigin(layout, i, &x, &y);
    const int t = bigFirst ? tileMap_[i] - 1 : i;
    if (CCameraSetting* v = VideoTile(t)) {
      // Slot 0 spans two cells each way; the others take one.
      const float cw = bigFirst && i == 0 ? 2 * w : w, ch = bigFirst && i == 0 ? 2 * h : h;
      {
        // Rectangle and changed flag are set under one lock, so whoever else takes that lock finds
        // both or neither.
        AutoLock g(v->Engine()->GetLock());
        v->Engine()->SetDestRect(RECT{x, y, x + static_cast<int>(cw), y + static_cast<int>(ch)}, true);
        v->Engine()->SetChanged(true);
      }
      v->SetVisible(true);
    }
    if (CCameraText* c = CaptionTile(t)) {
      // The anchor goes by the count asked for, not the layout: 2 has a table of its own although
      // its layout is 1, and 10 has none, so its captions stay at the x and y passed in.
      PlaceCaption(t, count, i, font, x, y);
      c->SetVisible(CaptionShown(t));
    }
  }
  DrawGrid(layout);
  if (grid_) grid_->SetVisible(gridVisible_ != 0);
  if (selection_) {
    selection_->SetVisible(false);
    // The frame is kept at the size of one small tile; OnLButtonDown only moves it. It is drawn
    // again because its size changed.
    selection_->Resize(0, 0, std::max(static_cast<int>(w), 1), std::max(static_cast<int>(h), 1));
    selection_->DrawFrame();
    selection_->SetChanged(true);
  }
}

// Rounded up, so a part-filled last page counts: 16 channels nine at a time give (16 + 8) / 9 = 2
// pages. Layouts 6 and 13 have a single page.
int CChannelManager::GetPageCount() const {
  const int n = channelCount_;
  switch (static_cast<int>(layout_)) {
    case 1: return n;
    case 4: return (n + 3) / 4;
    case 8: case 9: return (n + 8) / 9;
    case 16: case 25: case 36: case 64: return (n + layout_ - 1) / layout_;
    default: return 1;
  }
}

bool CChannelManager::ShowPage(int page, bool overlapping) {
  // Cleared before the checks, so a refused page also ends the overlapping mode. Layouts 6 and 13
  // are always refused and keep what SetSplit arranged.
  overlapping_ = 0;
  const int layout = layout_;
  if (page < 0 || page >= GetPageCount() || layout == 13 || layout == 6) return false;
  page_ = page;
  int step = layout;
  HideAllTiles();
  if (layout == 1) {
    // With one tile to a page the page number is the tile number.
    selectedTile_ = page;
    ShowSingleTile(page);
    return true;
  }
  if (layout == 9 && overlapping) {
    overlapping_ = 1;
    // Page 1 then shows tiles 7 to 15 in place of 9 to 17, so 16 channels fill both pages, with 7
    // and 8 on each.
    step = 7;
  }
  const float w = GetTileWidth(layout), h = GetTileHeight(layout);
  const int font = layout < 25 ? 21 : (layout <= 36 ? 14 : 12);
  for (int s = 0; s < layout; ++s) {
    const int t = page * step + s;
    // The first tile that was never made ends a part-filled page, which still counts as shown.
    if (!VideoTile(t) || !CaptionTile(t)) return true;
    int x = 0, y = 0;
    GetSlotOrigin(layout, s, &x, &y);
    // Tiles left from an earlier CreatePlayback with more channels can still exist here; they stay
    // hidden.
    if (t < channelCount_) {
      CCameraSetting* v = video_[t];
      {
        AutoLock g(v->Engine()->GetLock());
        v->Engine()->SetDestRect(RECT{x, y, x + static_cast<int>(w), y + static_cast<int>(h)}, true);
        v->Engine()->SetChanged(true);
      }
      v->SetVisible(true);
      PlaceCaption(t, layout, s, font, x, y);
      captions_[t]->SetVisible(CaptionShown(t));
    }
  }
  return true;
}

// Leaves page_, previousLayout_ and savedPage_ alone, so ToggleSingleTileAt can still find its way
// back after a resize comes through here.
void CChannelManager::ShowSingleTile(int tile) {
  layout_ = 1;
  selectedTile_ = tile;
  HideAllTiles();
  const int W = surfaceWidth_, H = surfaceHeight_;
  if (CCameraSetting* v = VideoTile(tile)) {
    {
      AutoLock g(v->Engine()->GetLock());
      v->Engine()->SetDestRect(RECT{0, 0, W, H}, true);
      v->Engine()->SetChanged(true);
    }
    v->SetVisible(true);
  }
  if (CCameraText* c = CaptionTile(tile)) {
    c->SetFontSize(21);
    // Centred on 360, as in the one-tile anchor table. The font is set first because the width
    // depends on it.
    c->MoveTo(360 - c->GetTextWidth() / 2, 70);
    c->SetVisible(CaptionShown(tile));
  }
  if (grid_) {
    grid_->SetVisible(false);
    grid_->SetChanged(true);
  }
}

void CChannelManager::ToggleSingleTileAt(int x, int y) {
  const int n = channelCount_;
  if (n <= 0) return;
  int hit = -1;
  // Only visible tiles count, and the lowest number wins where two share an edge.
  for (int i = 0; i < n && hit < 0; ++i)
    if (video_[i] && video_[i]->IsVisible() && Contains(video_[i]->Engine()->GetDestRect(), x, y)) hit = i;
  if (hit < 0) return;
  if (layout_ != 1) {
    // Saved before layout_ and page_ are overwritten, since page_ holds the tile's number while it
    // is enlarged. The next call restores from these two.
    savedPage_ = page_;
    previousLayout_ = static_cast<int>(layout_);
    layout_ = 1;
    const int W = surfaceWidth_, H = surfaceHeight_;
    for (int i = 0; i < n; ++i) {
      if (!video_[i]) continue;
      if (i == hit) {
        video_[i]->SetVisible(false);
        {
          AutoLock g(video_[i]->Engine()->GetLock());
          video_[i]->Engine()->SetDestRect(RECT{0, 0, W, H}, true);
          video_[i]->Engine()->SetChanged(true);
        }
        video_[i]->SetVisible(true);
        selectedTile_ = i;
        page_ = i;
        if (CCameraText* c = captions_[i]) {
          c->SetFontSize(21);
          c->MoveTo(360 - c->GetTextWidth() / 2, 70);
          c->SetVisible(CaptionShown(i));
        }
      } else {
        video_[i]->SetVisible(false);
        if (captions_[i]) captions_[i]->SetVisible(false);
      }
    }
    for (CGDIEngine* l : {grid_, selection_}) {
      if (!l) continue;
      l->SetVisible(false);
      l->SetChanged(true);
    }
    return;
  }
  const int previous = previousLayout_;
  // The single tile was not reached from a larger layout, so there is nothing to go back to.
  if (previous == 1 || previous == 2) return;  // no picture-in-picture in the player
  // Read first because ShowPage clears the member. SetSplit puts the page back to 0, so the saved
  // page has to be shown after it, not before.
  const bool overlapping = overlapping_ != 0;
  SetSplit(previous);
  ShowPage(savedPage_, overlapping);
}

void CChannelManager::HideAllTiles() {
  for (int i = 0; i < channelCount_ && i < kMaxTiles; ++i) {
    if (CCameraSetting* v = video_[i]) {
      // A tile moved to another level goes back to the video level, so it does not cover the tiles
      // shown next.
      if (v->Engine()->GetLevel() != kLayerLevelVideo && surface_)
        surface_->SetLayerLevel(v->Engine(), kLayerLevelVideo);
      v->SetVisible(false);
    }
    if (captions_[i]) captions_[i]->SetVisible(false);
  }
  if (selection_) selection_->SetVisible(false);
}

void CChannelManager::PlaceText(int tile) {
  const int layout = layout_;
  if (layout <= 0 || !CaptionTile(tile)) return;
  int slot = tile % layout;
  // On the overlapping second page tile 15 sits in slot 15 - 7 = 8, where the remainder by nine
  // would say 6. A tile below 7 gets a negative slot, finds no anchor and keeps its place.
  if (layout == 9 && page_ == 1 && overlapping_) slot = tile - 7;
  const int font = layout == 64 ? 12 : (layout == 25 || layout == 36) ? 14 : 21;
  CCameraText* c = captions_[tile];
  PlaceCaption(tile, layout, slot, font, c->X(), c->Y());
}

void CChannelManager::ShowCaptionName(int channel, const QString& name) {
  CCameraText* caption = CaptionTile(channel);
  if (!caption) return;
  // The new name has another width, so the caption is placed again to stay centred.
  caption->SetText(name);
  PlaceText(channel);
}

bool CChannelManager::AskCaptionName(int channel, const QString& name) {
  if (channel < 0 || channel >= kMaxTiles) return false;
  // The last name asked for is kept for each channel, so packets that go on carrying it bring one
  // request, not one each. The lock makes the compare and the store one step.
  std::lock_guard<std::mutex> g(askedLock_);
  if (asked_[channel] == name) return false;
  asked_[channel] = name;
  return true;
}

void CChannelManager::ResizeVideoArea(int width, int height) {
  // An empty area is ignored, which keeps the last usable size and layout.
  if (width <= 0 || height <= 0) return;
  if (width == surfaceWidth_ && height == surfaceHeight_) return;
  SetSurfaceSize(width, height);
  if (grid_) {
    // Visibility and colour key are set again after the resize, so the grid comes back as it was.
    const bool shown = grid_->IsVisible();
    grid_->Resize(0, 0, width, height);
    grid_->SetColorKey(0, true);
    grid_->SetVisible(shown);
  }
  const int layout = layout_;
  if (layout <= 0) return;
  if (layout == 1) {
    ShowSingleTile(selectedTile_);
    return;
  }
  // SetSplit overwrites page_ and previousLayout_, so they are read before it and put back after.
  // The -1 keeps SetSplit from returning early for a layout that has not changed.
  const int page = page_;
  const bool overlapping = overlapping_ != 0;
  const int previous = previousLayout_;
  layout_ = -1;
  SetSplit(layout);
  previousLayout_ = previous;
  ShowPage(page, overlapping);
}

void CChannelManager::OnLButtonDown(int x, int y) {
  buttonDown_ = 1;
  if (layout_ == 1) return;
  for (int i = 0; i < channelCount_; ++i) {
    CCameraSetting* v = video_[i];
    if (!v || !v->IsVisible()) continue;
    const RECT r = v->Engine()->GetDestRect();
    // Here the edges do not count, so a press on a dividing line picks no tile and pressedTile_
    // keeps its old value.
    if (x > r.left && x < r.right && y > r.top && y < r.bottom) {
      pressedTile_ = i;
      if (selectionEnabled_ && selection_) {
        // One pixel up and left puts the frame on the grid line, except at the surface's edge,
        // where the position would go below zero.
        selection_->SetPosition(r.left > 0 ? r.left - 1 : r.left, r.top > 0 ? r.top - 1 : r.top);
        selection_->SetVisible(true);
        selection_->SetChanged(true);
      }
      break;
    }
  }
}

void CChannelManager::OnLButtonUp(int x, int y) { buttonDown_ = 0; }

// Takes the sample over and returns true on every path, dropped packets included, so the caller
// cannot tell from the result whether a picture was shown.
bool OnTileVideoPacket(CChannelManager* view, SamplePtr& sample, int channel) {
  if (!sample) return true;
  SamplePtr s = std::move(sample);
  VideoHeader h;
  // A packet whose extra bytes run past its length is dropped.
  if (!view || !s->data || !ParseVideo(s->data, s->length, &h)) return true;
  bool shown = false;
  int width = h.width, height = h.height;
  // A channel outside the view gives a null tile: its packet is parsed and may be logged, but not
  // decoded.
  CCameraSetting* tile = channel < view->ChannelCount() ? view->VideoTile(channel) : nullptr;
  if (s->decodeOnly) {
    // Only a step's way to its picture: decoded, not shown, not logged.
    if (tile && tile->IsVisible() && (tile->FrameTime() != 0 || h.flags != 0)) {
      tile->ResizeDecoder(h.width, h.height);
      tile->DecodeHidden(h.frame, h.frameLen);
      tile->SetFrameTime(h.seconds);
    }
    return true;
  }
  if (tile && tile->IsVisible()) {
    tile->ResizeDecoder(h.width, h.height);
    // A tile whose frame time is 0 waits for a packet with flags set; from then on it takes them
    // all. Setting the time back to 0 would start the wait again.
    if (tile->FrameTime() != 0 || h.flags != 0) {
      int pw = 0, ph = 0;
      shown = view->Surface() && view->Surface()->IsDirect3D()
                  ? tile->DecodeToTexture(h.frame, h.frameLen, &pw, &ph)
                  : tile->DecodeToLayer(h.frame, h.frameLen, &pw, &ph);
      if (shown) {
        // The log gives the size of the picture painted, or the packet header's when none was.
        width = pw;
        height = ph;
      }
      // Set even when nothing was painted, so one failed decode does not send the tile back to
      // waiting.
      tile->SetFrameTime(h.seconds);
    }
  }
  CCameraText* caption = channel < view->ChannelCount() ? view->CaptionTile(channel) : nullptr;
  if (s->channelName && caption) {
    // Cut to the length SetText keeps; otherwise a longer name would differ from the caption on
    // each packet and be set again and again.
    const QString name = QString::fromStdU16String(FromUtf16Le(s->channelName, kChannelNameBlock))
                             .left(CCameraText::kMaxChars);
    if (name != caption->Text()) {
      // Without a handler the name is drawn at once. With one, the handler is called once for a
      // new name, although the caption may still show the old one when the next packets arrive.
      if (!view->onCaptionName) view->ShowCaptionName(channel, name);
      else if (view->AskCaptionName(channel, name)) view->onCaptionName(channel, name);
    }
  }
  if (EventLog::Enabled())
    EventLog::Write("video %d %u %u %d %d %dx%d", channel, h.seconds, h.stamp, h.keyFrame ? 1 : 0,
                    shown ? 1 : 0, width, height);
  return true;
}

}  // namespace orva::player
