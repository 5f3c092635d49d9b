/*
 * Arranges up to kWallTiles video tiles and their captions in split, paged or single-tile views,
 * with a grid and a selection frame, and feeds video packets to the tiles. The layout being edited
 * is work_; Publish copies it with a bit mask of the visible tiles, and the packet path reads that
 * copy through Layout(). Create or CreatePlayback must supply the surface first, and CreateTile
 * also needs a layout above 0, which SetSplit sets. Packets are painted between EnterPainter and
 * LeavePainter, and the destructor waits for that count to reach 0 before it frees the tiles.
 */
#include "media/wall/channel_manager.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "core/protocol/packet.h"
#include "platform/heap.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

// Where a caption hangs, in pixels of a 1440 x 960 canvas: x is the middle of the text, from which
// GetTextOrigin takes half the width, and y is its top. In kAnchors4 the upper row ends at 480, so
// its captions start at 450, 30 above that edge, while the lower row's start at 484, 4 below it.
struct Anchor {
  int x, y;
};

constexpr Anchor kAnchors1[] = {{720, 90}};
constexpr Anchor kAnchors4[] = {{360, 450}, {1080, 450}, {360, 484}, {1080, 484}};
constexpr Anchor kAnchors6[] = {{480, 610}, {1200, 290}, {1200, 610},
                                {240, 644}, {720, 644},  {1200, 644}};
constexpr Anchor kAnchors9[] = {{240, 290}, {720, 290}, {1200, 290}, {240, 324}, {720, 324},
                                {1200, 324}, {240, 644}, {720, 644}, {1200, 644}};
// Slot 0 is the doubled one in the centre, from 360 to 1080 across and 240 to 720 down; the other
// twelve run round it row by row.
constexpr Anchor kAnchors13[] = {{720, 690},  {180, 210}, {540, 210}, {900, 210}, {1260, 210},
                                 {180, 244},  {1260, 244}, {180, 690}, {1260, 690}, {180, 724},
                                 {540, 724},  {900, 724},  {1260, 724}};
constexpr Anchor kAnchors16[] = {{180, 210}, {540, 210}, {900, 210}, {1260, 210},
                                 {180, 244}, {540, 244}, {900, 244}, {1260, 244},
                                 {180, 690}, {540, 690}, {900, 690}, {1260, 690},
                                 {180, 724}, {540, 724}, {900, 724}, {1260, 724}};

// Cells along a side of the canvas. The doubled slot takes four cells, so 6 slots fill 3 x 3 (4 +
// 5) and 13 fill 4 x 4 (4 + 12). The 0 for an unknown layout is passed on by CellsOf and the cell
// sizes.
int DivisorOf(int layout) {
  switch (layout) {
    case 1: return 1;
    case 4: return 2;
    case 6: case 9: return 3;
    case 13: case 16: return 4;
    case 25: return 5;
    case 36: return 6;
    case 64: return 8;
    default: return 0;
  }
}

bool IsDoubled(int layout) { return layout == 6 || layout == 13; }

}  // namespace

int SquareLayoutColumns(int layout) {
  switch (layout) {
    case 4: return 2;
    case 9: return 3;
    case 16: return 4;
    case 25: return 5;
    case 36: return 6;
    case 64: return 8;
    default: return 0;
  }
}

// Chooses the grid for a number of pictures, which need not match its cells: 5 gives 4 cells, 8
// gives 9. Counts below 4 or above 64 fall through to the single layout.
int CChannelManager::LayoutOfCount(int count) {
  if (count >= 4 && count <= 5) return 4;
  if (count >= 6 && count <= 7) return 6;
  if (count >= 8 && count <= 12) return 9;
  if (count == 13) return 13;
  if (count >= 14 && count <= 16) return 16;
  if (count >= 17 && count <= 25) return 25;
  if (count >= 26 && count <= 36) return 36;
  if (count >= 37 && count <= 64) return 64;
  return 1;
}

int CChannelManager::CellsOf(int layout) { return DivisorOf(layout) ? layout : 0; }

int CChannelManager::TextSizeOfLayout(int layout) {
  if (layout == 64) return 12;
  if (layout == 25 || layout == 36) return 14;
  return 21;
}

CChannelManager::CChannelManager() {
  // Entries are the tile index plus one, so that 0 can stand for an empty slot.
  for (int i = 0; i < kWallTiles; ++i) tileMap_[i] = static_cast<uint8_t>(i + 1);
  Publish();
}

CChannelManager::~CChannelManager() {
  // No painter may hold a tile once it is freed.
  closing_ = true;
  while (painters_ > 0) std::this_thread::yield();
  ILayerControl* surface = surface_;
  for (int i = 0; i < kWallTiles; ++i) {
    // The exchange hides the tile from GetTile, and the unique_ptr keeps it alive until its layer
    // has been taken off the surface below.
    std::unique_ptr<CCameraSetting> tile(tiles_[i].exchange(nullptr));
    std::unique_ptr<CCameraText> text(texts_[i].exchange(nullptr));
    if (surface && tile && tile->Layer()) surface->RemoveLayer(tile->Layer(), true);
    if (surface && text && text->Layer()) surface->RemoveLayer(text->Layer(), true);
  }
  if (surface && gridLayer_) surface->RemoveLayer(gridLayer_, true);
  if (surface && selectionLayer_) surface->RemoveLayer(selectionLayer_, true);
}

void CChannelManager::Publish() {
  // Readers hold the old copy for as long as they need it, so a change is made in a new object and
  // swapped in whole. shown is rebuilt from the tiles' own flags, bit i for tile i.
  auto next = std::make_shared<WallLayout>(work_);
  next->shown = 0;
  for (int i = 0; i < kWallTiles; ++i)
    if (const CCameraSetting* t = GetTile(i); t && t->IsVisible()) next->shown |= uint64_t{1} << i;
  // Declared outside the lock's block: if this is the last reference, the old layout is freed
  // after the lock is released.
  std::shared_ptr<const WallLayout> old;
  {
    std::lock_guard<std::mutex> g(publishLock_);
    old = std::exchange(published_, std::move(next));
  }
}

std::shared_ptr<const WallLayout> CChannelManager::Layout() const {
  std::lock_guard<std::mutex> g(publishLock_);
  return published_;
}

// Counts first and looks at closing_ second. The other way round, the destructor could raise
// closing_ and read a count of 0 between the two steps, then free tiles a painter is about to use.
bool CChannelManager::EnterPainter() {
  ++painters_;
  if (!closing_) return true;
  --painters_;
  return false;
}

void CChannelManager::LeavePainter() { --painters_; }

CCameraSetting* CChannelManager::GetTile(int index) const {
  return index >= 0 && index < kWallTiles ? tiles_[index].load() : nullptr;
}

CCameraText* CChannelManager::GetText(int index) const {
  return index >= 0 && index < kWallTiles ? texts_[index].load() : nullptr;
}

bool CChannelManager::IsTextShown(int index) const {
  return index >= 0 && index < kWallTiles && textShown_[index] != 0;
}

// ---- creation

bool CChannelManager::MakeOverlays() {
  ILayerControl* surface = surface_;
  const int cw = work_.canvasWidth, ch = work_.canvasHeight;
  if (!gridLayer_) {
    auto grid = std::make_unique<CGDIEngine>(0, 0, cw, ch, kGridLevel);
    grid->SetPen(kPsDot, 2, gridColour_);
    grid->SetColorKey(0, true);
    CGDIEngine* raw = grid.get();
    if (!surface->AddLayer(grid)) return false;
    gridLayer_ = raw;
  }
  if (!selectionLayer_) {
    auto sel = std::make_unique<CGDIEngine>(0, 0, static_cast<int>(work_.cellWidth),
                                            static_cast<int>(work_.cellHeight), kGridLevel);
    sel->DrawFrameRect(0, 0, sel->GetWidth(), sel->GetHeight(), kSelectionColour, 0, 4);
    sel->SetColorKey(0, true);
    CGDIEngine* raw = sel.get();
    if (!surface->AddLayer(sel)) return false;
    selectionLayer_ = raw;
  }
  return true;
}

bool CChannelManager::Create(ILayerControl* surface, CFocusManager* focus) {
  Change change(this);
  if (!surface) return false;
  surface_ = surface;
  focus_ = focus;
  // No tiles exist yet, so this is a provisional cell size. The layout of 0 makes CreateTile
  // refuse until SetSplit has run.
  work_.cellWidth = GetCellWidth(64);
  work_.cellHeight = GetCellHeight(64);
  work_.tileCount = 0;
  work_.layout = 0;
  return MakeOverlays();
}

bool CChannelManager::CreatePlayback(ILayerControl* surface, int tileCount, CFocusManager* focus) {
  Change change(this);
  if (!surface) return false;
  surface_ = surface;
  focus_ = focus;
  const int count = std::clamp(tileCount, 0, kWallTiles);
  work_.tileCount = count;
  int layout = 1;
  if (count >= 4 && count <= 8) layout = 4;
  else if (count >= 9 && count <= 15) layout = 9;
  else if (count == 16) layout = 16;
  else if (count == 64) layout = 64;
  work_.cellWidth = GetCellWidth(layout);
  work_.cellHeight = GetCellHeight(layout);
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    int x = 0, y = 0;
    // Tiles beyond the layout share slots with earlier ones: of 8 tiles in a layout of 4, tile 5
    // starts in slot 1. MakeTile leaves the tiles hidden, though here the captions are visible.
    GetSlotOrigin(layout, i % layout, &x, &y);
    ok = MakeTile(i, x, y, static_cast<int>(work_.cellWidth), true);
  }
  // MakeOverlays stands first so that it runs even when a tile failed; ok first would skip it.
  ok = MakeOverlays() && ok;
  DrawGrid(layout);
  return ok;
}

bool CChannelManager::CreateTile(int index) {
  Change change(this);
  ILayerControl* surface = surface_;
  const int layout = work_.layout;
  if (index < 0 || index >= kWallTiles || !surface || layout <= 0) return false;
  int x = 0, y = 0;
  GetSlotOrigin(layout, index % layout, &x, &y);
  if (!MakeTile(index, x, y, work_.canvasWidth, false)) return false;
  // Counted before ShowNewTile, which shows a tile on a page when its index is below the count.
  // Loops such as HideAllTiles run up to this count, so tiles should be made in index order from
  // 0.
  work_.tileCount = work_.tileCount + 1;
  // SetSplit skips a layout already in place, so a tile made after it is
  // shown here, wherever the current layout puts it.
  ShowNewTile(index);
  return true;
}

bool CChannelManager::SetVideoSize(int width, int height) {
  if (width < 16 || height < 16 || width > kMaxTilePicture || height > kMaxTilePicture) return false;
  videoWidth_ = width;
  videoHeight_ = height;
  return true;
}

bool CChannelManager::MakeTile(int index, int slotX, int slotY, int textWidth, bool textVisible) {
  ILayerControl* surface = surface_;
  const int cellW = static_cast<int>(work_.cellWidth), cellH = static_cast<int>(work_.cellHeight);
  if (!tiles_[index]) {
    // An empty tile's layer is its cell (stretched like a picture); the first
    // picture gives it the picture's size.
    auto layer = std::make_unique<CGDIEngine>(0, 0, std::max(cellW, 1), std::max(cellH, 1), kTileLevel);
    layer->FillRect(layer->GetRect(), kEmptyTileColour);
    auto tile = std::make_unique<CCameraSetting>(layer.get(), videoWidth_, videoHeight_);
    tile->SetSurface(surface);
    tile->SetDestRect(RECT{slotX, slotY, slotX + cellW, slotY + cellH}, true);
    // On refusal the layer comes back to us and goes with the tile.
    if (!surface->AddLayer(layer)) return false;
    if (surface->IsDirect3D()) tile->FillTexture(kEmptyTileTexel);
    tile->SetVisible(false);
    // Stored last, when the surface has taken the layer, so that GetTile does not hand out a
    // half-made tile.
    tiles_[index] = tile.release();
  }
  if (!texts_[index]) {
    auto layer = std::make_unique<CGDIEngine>(slotX, slotY + cellH - kTextLayerHeight, textWidth,
                                              kTextLayerHeight, kTextLevel);
    auto text = std::make_unique<CCameraText>(layer.get());
    text->SetColorKey(0, true);
    text->SetVisible(textVisible);
    if (!surface->AddLayer(layer)) return false;
    texts_[index] = text.release();
  }
  return true;
}

void CChannelManager::SetCanvasSize(int width, int height, bool relayout) {
  Change change(this);
  if (width == work_.canvasWidth && height == work_.canvasHeight) return;
  work_.canvasWidth = width;
  work_.canvasHeight = height;
  if (!gridLayer_ || !relayout) return;
  gridLayer_->Resize(0, 0, width, height);
  const int layout = work_.layout;
  // SetSplit returns at once when the count equals the current layout; -1 equals none of them.
  work_.layout = -1;
  SetSplit(layout);
}

// ---- geometry

float CChannelManager::GetCellWidth(int layout) const {
  if (layout == 0) return work_.cellWidth;
  const int d = DivisorOf(layout);
  return d ? static_cast<float>(work_.canvasWidth) / d : 0.f;
}

float CChannelManager::GetCellHeight(int layout) const {
  if (layout == 0) return work_.cellHeight;
  const int d = DivisorOf(layout);
  return d ? static_cast<float>(work_.canvasHeight) / d : 0.f;
}

void CChannelManager::GetSlotOrigin(int layout, int slot, int* x, int* y) const {
  const float w = GetCellWidth(layout), h = GetCellHeight(layout);
  float fx = 0, fy = 0;
  if (const int n = SquareLayoutColumns(layout)) {
    fx = (slot % n) * w;
    fy = (slot / n) * h;
  } else if (layout == 6) {
    // Slot 0 stays at the origin, and callers of SlotRect ask for its doubling. On 1440 x 960 the
    // cell is 480 x 320, so slot 2 starts at 960, 320 and slot 4 at 480, 640.
    if (slot == 1) fx = 2 * w;
    else if (slot == 2) { fx = 2 * w; fy = h; }
    else if (slot >= 3 && slot <= 5) { fx = (slot - 3) * w; fy = 2 * h; }
  } else if (layout == 13) {
    if (slot == 0) { fx = w; fy = h; }
    else if (slot >= 1 && slot <= 4) fx = (slot - 1) * w;
    else if (slot == 5) fy = h;
    else if (slot == 6) { fx = 3 * w; fy = h; }
    else if (slot == 7) fy = 2 * h;
    else if (slot == 8) { fx = 3 * w; fy = 2 * h; }
    else if (slot >= 9 && slot <= 12) { fx = (slot - 9) * w; fy = 3 * h; }
  }
  *x = static_cast<int>(fx);
  *y = static_cast<int>(fy);
}

RECT CChannelManager::SlotRect(int layout, int slot, bool doubled) const {
  int x = 0, y = 0;
  GetSlotOrigin(layout, slot, &x, &y);
  int w = static_cast<int>(GetCellWidth(layout)), h = static_cast<int>(GetCellHeight(layout));
  if (doubled) {
    w *= 2;
    h *= 2;
  }
  return RECT{x, y, x + w, y + h};
}

// Leaves x and y alone for a layout without anchors or a slot outside the table, so callers fill
// in a fallback first. The result is in pixels of a 1440 x 960 canvas, whatever the cell size is.
void CChannelManager::GetTextOrigin(int layout, int slot, int index, int* x, int* y) const {
  const Anchor* table = nullptr;
  int rows = 0;
  switch (layout) {
    case 1: table = kAnchors1; rows = 1; break;
    case 4: table = kAnchors4; rows = 4; break;
    case 6: table = kAnchors6; rows = 6; break;
    case 8: case 9: table = kAnchors9; rows = 9; break;
    case 13: table = kAnchors13; rows = 13; break;
    case 16: table = kAnchors16; rows = 16; break;
    case 25: case 36: case 64: break;
    default: return;
  }
  if (slot < 0) return;
  CCameraText* text = GetText(index);
  // Half the width in the caption's present font, so the text size has to be set before this call.
  const int half = (text ? text->GetTextWidth() : 0) / 2;
  if (table) {
    if (slot >= rows) return;
    *x = table[slot].x - half;
    *y = table[slot].y;
    return;
  }
  // Where there is no table the caption is centred near the bottom of its cell. In a layout of 64,
  // slot 10 is column 2, row 1: x = 360 + 90 less half the text, y = 120 + 120 - 16 = 224.
  int cw = 180, ch = 120, cols = 8, lift = 16;
  if (layout == 25) { cw = 288; ch = 192; cols = 5; lift = 18; }
  if (layout == 36) { cw = 240; ch = 160; cols = 6; lift = 18; }
  *x = (slot % cols) * cw + cw / 2 - half;
  *y = (slot / cols) * ch + ch - lift;
}

// ---- layout and pages

void CChannelManager::PlaceInCell(int tile, int layout, int slot, bool doubled) {
  if (CCameraSetting* t = GetTile(tile)) t->SetDestRect(SlotRect(layout, slot, doubled), true);
}

// Puts tile d into slot i. count is what was asked for and layout the grid chosen for it; the
// doubling, the text size and the anchors go by count, the rectangle by layout.
void CChannelManager::ShowInSplit(int i, int d, int layout, int count) {
  const bool special = count == 6 || count == 13;
  const int textSize = count <= 24 ? 28 : (count == 25 || count == 36) ? 14 : 12;
  if (CCameraSetting* tile = GetTile(d)) {
    tile->SetDestRect(SlotRect(layout, i, special && i == 0), true);
    tile->SetVisible(true);
  }
  if (CCameraText* text = GetText(d)) {
    text->SetTextSize(textSize);
    int x = 0, y = 0;
    // The slot's corner is the fallback: a count such as 10 has no anchors of its own, and its
    // captions stay at the top left of their cells.
    GetSlotOrigin(layout, i, &x, &y);
    GetTextOrigin(count, i, d, &x, &y);
    text->SetPosition(x, y);
    text->SetVisible(textShown_[d] != 0);
  }
}

void CChannelManager::SetSplit(int count) {
  Change change(this);
  if (count == work_.layout) return;
  work_.page = 0;
  HideAllTiles();
  const int layout = LayoutOfCount(count);
  work_.cellWidth = GetCellWidth(layout);
  work_.cellHeight = GetCellHeight(layout);
  work_.layout = layout;
  work_.previousLayout = layout;
  work_.splitCount = count;
  work_.view = WallLayout::View::kSplit;
  const bool special = count == 6 || count == 13;
  const int n = std::min(count, kWallTiles);
  for (int i = 0; i < n; ++i) {
    // The two layouts with a doubled slot follow tileMap_, which SetSlotTile can rearrange; the
    // others show tile i in slot i. An empty slot gives -1 and is passed over.
    const int d = special ? tileMap_[i] - 1 : i;
    if (d < 0 || d >= kWallTiles) continue;
    ShowInSplit(i, d, layout, count);
  }
  DrawGrid(layout);
  SetGridVisible(true);
  if (selectionLayer_) {
    SetSelectionVisible(false);
    FrameSelection(RECT{0, 0, static_cast<int>(work_.cellWidth), static_cast<int>(work_.cellHeight)});
  }
  // The pictures of the last layout's sizes, and decoders that went with a
  // link, were freed between blocks still in use.
  ReturnFreedHeapPages();
}

void CChannelManager::ShowNewTile(int index) {
  const int layout = work_.layout;
  if (layout <= 0) return;
  if (work_.view == WallLayout::View::kSplit) {
    const int count = work_.splitCount;
    if (LayoutOfCount(count) != layout) return;
    const bool special = count == 6 || count == 13;
    const int i = special ? GetSlotOfTile(index) : index;
    if (i >= 0 && i < std::min(count, kWallTiles)) ShowInSplit(i, index, layout, count);
  } else if (work_.view == WallLayout::View::kPage && layout != 1) {
    // The tile's place on the current page: with a step of 7, page 1 starts at tile 7, and tile 9
    // belongs in cell 2.
    const int i = index - work_.pageStep * work_.page;
    if (i >= 0 && i < CellsOf(layout) && index < work_.tileCount) ShowInPage(i, index, layout);
  }
}

// A single layout has a page per tile, the doubled ones have one page, and the rest round up: 20
// tiles in 9 cells make (20 + 8) / 9 = 3.
int CChannelManager::GetPageCount() const {
  const int layout = work_.layout, count = work_.tileCount;
  if (layout == 1) return count;
  if (layout == 6 || layout == 13) return 1;
  const int cells = CellsOf(layout);
  if (cells <= 0) return 0;
  return (count + cells - 1) / cells;
}

bool CChannelManager::ShowPage(int page, bool overlap) {
  Change change(this);
  work_.overlap = false;
  const int layout = work_.layout;
  if (page < 0 || page >= GetPageCount() || layout == 6 || layout == 13) return false;
  work_.page = page;
  HideAllTiles();
  if (layout == 1) {
    ShowSingleTile(page);
    return true;
  }
  int step = CellsOf(layout);
  if (layout == 9 && overlap) {
    work_.overlap = true;
    // Steps by 7 while showing 9, so page 0 holds tiles 0 to 8 and page 1 tiles 7 to 15; two tiles
    // appear on both.
    step = 7;
  }
  work_.view = WallLayout::View::kPage;
  work_.pageStep = step;
  for (int i = 0; i < CellsOf(layout); ++i) {
    const int t = i + step * page;
    // The first missing tile or caption ends the page, while a tile that exists beyond tileCount
    // is passed over.
    if (!GetTile(t) || !GetText(t)) break;
    if (t >= work_.tileCount) continue;
    ShowInPage(i, t, layout);
  }
  return true;
}

void CChannelManager::ShowInPage(int i, int t, int layout) {
  CCameraSetting* tile = GetTile(t);
  CCameraText* text = GetText(t);
  if (!tile || !text) return;
  tile->SetDestRect(SlotRect(layout, i, false), true);
  tile->SetVisible(true);
  text->SetTextSize(TextSizeOfLayout(layout));
  int x = 0, y = 0;
  GetSlotOrigin(layout, i, &x, &y);
  GetTextOrigin(layout, i, t, &x, &y);
  text->SetPosition(x, y);
  text->SetVisible(textShown_[t] != 0);
}

void CChannelManager::HideAllTiles() {
  Change change(this);
  ILayerControl* surface = surface_;
  const int count = std::min<int>(work_.tileCount, kWallTiles);
  for (int i = 0; i < count; ++i) {
    if (CCameraSetting* tile = GetTile(i)) {
      if (tile->GetLayerLevel() != kTileLevel && surface)
        surface->SetLayerLevel(tile->Layer(), kTileLevel);
      tile->SetVisible(false);
    }
    if (CCameraText* text = GetText(i)) text->SetVisible(false);
  }
  SetSelectionVisible(false);
}

void CChannelManager::ShowSingleTileAt(int x, int y) {
  Change change(this);
  work_.previousLayout = static_cast<int>(work_.layout);
  work_.layout = 1;
  work_.view = WallLayout::View::kSingle;
  const RECT whole{0, 0, work_.canvasWidth, work_.canvasHeight};
  const int count = std::min<int>(work_.tileCount, kWallTiles);
  for (int i = 0; i < count; ++i) {
    CCameraSetting* tile = GetTile(i);
    CCameraText* text = GetText(i);
    // Tested before the tile is hidden, because ContainsPoint is false for a hidden tile.
    const bool hit = tile && tile->ContainsPoint(x, y);
    if (tile) tile->SetVisible(false);
    if (hit) {
      tile->SetDestRect(whole, true);
      tile->SetVisible(true);
      work_.page = i;
      if (text) {
        text->SetTextSize(21);
        int tx = 0, ty = 0;
        GetTextOrigin(1, 0, i, &tx, &ty);
        text->SetPosition(tx, ty);
        text->SetVisible(textShown_[i] != 0);
      }
    } else if (text) {
      text->SetVisible(false);
    }
  }
  SetGridVisible(false);
  SetSelectionVisible(false);
}

// Leaves page and previousLayout to the caller: ShowPage sets the page beforehand, RestoreView
// puts back both afterwards. An index without a tile leaves the tiles hidden.
void CChannelManager::ShowSingleTile(int index) {
  Change change(this);
  work_.layout = 1;
  work_.view = WallLayout::View::kSingle;
  HideAllTiles();
  CCameraSetting* tile = GetTile(index);
  if (tile) {
    tile->SetDestRect(RECT{0, 0, work_.canvasWidth, work_.canvasHeight}, true);
    tile->SetVisible(true);
    if (CCameraText* text = GetText(index)) {
      text->SetTextSize(21);
      int x = 0, y = 0;
      GetTextOrigin(1, 0, index, &x, &y);
      text->SetPosition(x, y);
      text->SetVisible(textShown_[index] != 0);
    }
  }
  SetGridVisible(false);
}

void CChannelManager::ToggleSingleTileAt(int x, int y) {
  Change change(this);
  if (TileFromPoint(x, y) < 0) return;
  if (work_.layout == 1) {
    // Read out now because SetSplit sets previousLayout to the layout it chooses.
    const int previous = work_.previousLayout;
    if (previous == 1) return;
    const bool overlap = work_.overlap;
    SetSplit(previous);
    ShowPage(savedPage_, overlap);
  } else {
    // Taken before ShowSingleTileAt, which overwrites the page with the index of the tile hit.
    savedPage_ = work_.page;
    ShowSingleTileAt(x, y);
  }
}

CChannelManager::View CChannelManager::SaveView() const {
  View v;
  v.layout = work_.layout;
  v.splitCount = work_.splitCount;
  v.previousLayout = work_.previousLayout;
  v.page = work_.page;
  v.returnPage = savedPage_;
  v.overlap = work_.overlap;
  v.kind = work_.view;
  for (int i = 0; i < kWallTiles; ++i)
    if (textShown_[i] != 0) v.captions |= uint64_t{1} << i;
  return v;
}

void CChannelManager::RestoreView(const View& v) {
  Change change(this);
  for (int i = 0; i < kWallTiles; ++i)
    if (v.captions >> i & 1) textShown_[i] = 1;
  // A single view is rebuilt from the layout it came from, a split from its count, since 5
  // pictures and 4 share a layout, and a paged view from its layout.
  const int base = v.layout == 1                      ? v.previousLayout
                   : v.kind == WallLayout::View::kSplit ? v.splitCount
                                                        : v.layout;
  if (base <= 0) return;
  work_.layout = 0;  // every tile placed anew, in the layout shown now too
  SetSplit(base);
  if (v.layout == 1) {
    // SetSplit has reset the page and previousLayout, so the saved values go in after it.
    ShowSingleTile(v.page);
    work_.page = v.page;
    work_.previousLayout = v.previousLayout;
    savedPage_ = v.returnPage;
  } else if (v.kind == WallLayout::View::kPage) {
    ShowPage(v.page, v.overlap);
    savedPage_ = v.returnPage;
  }
}

// ---- tiles and texts

void CChannelManager::ShowTile(int index, bool show) {
  Change change(this);
  if (CCameraSetting* tile = GetTile(index)) tile->SetVisible(show);
}

void CChannelManager::SetTileText(int index, const QString& text) {
  if (CCameraText* t = GetText(index)) t->SetText(text);
}

void CChannelManager::ShowTileText(int index, bool show, bool place) {
  if (index < 0 || index >= kWallTiles) return;
  // Remembered for a hidden tile too; ShowInSplit, ShowInPage and the single views look it up when
  // they show the tile.
  textShown_[index] = show ? 1 : 0;
  CCameraText* text = GetText(index);
  CCameraSetting* tile = GetTile(index);
  if (!text || !tile || !tile->IsVisible()) return;
  text->SetVisible(show);
  if (place && show) PlaceTileText(index);
}

void CChannelManager::PlaceTileText(int index) {
  CCameraText* text = GetText(index);
  // Painters call this too: it reads the published layout.
  const std::shared_ptr<const WallLayout> l = Layout();
  const int layout = l->layout;
  if (!text || layout <= 0) return;
  // On an ordinary page tile 11 of a layout of 9 lies in slot 2. On overlap page 1, which starts
  // at tile 7, it lies in slot 11 - 7 = 4.
  int slot = index % layout;
  if (layout == 9 && l->overlap && l->page == 1) slot = index - 7;
  text->SetTextSize(TextSizeOfLayout(layout));
  // The caption's own position is the fallback, so it stays put when GetTextOrigin has no anchor
  // for the slot.
  int x = text->Layer()->GetX(), y = text->Layer()->GetY();
  GetTextOrigin(layout, slot, index, &x, &y);
  text->SetPosition(x, y);
}

void CChannelManager::PlaceTile(int index, int slot) {
  const int layout = work_.layout;
  if (slot < 0 || slot >= layout) return;
  PlaceInCell(index, layout, slot, false);
  CCameraText* text = GetText(index);
  if (!text) return;
  text->SetTextSize(TextSizeOfLayout(layout));
  if (layout == 1) return;  // sized, but left where it is
  int x = 0, y = 0;
  GetSlotOrigin(layout, slot, &x, &y);
  if (layout == 25 || layout == 36 || layout == 64) {
    const int lift = layout == 64 ? 16 : 18;
    // Centred by the stored cell size, not by the fixed pixels of GetTextOrigin. On 1440 x 960
    // both agree: in a layout of 64 the cell is 180 x 120, and in the top row the caption starts
    // at 120 - 16 = 104.
    x = x + static_cast<int>(work_.cellWidth) / 2 - text->GetTextWidth() / 2;
    y = y + static_cast<int>(work_.cellHeight) - lift;
  } else {
    GetTextOrigin(layout, slot, index, &x, &y);
  }
  text->SetPosition(x, y);
}

bool CChannelManager::IsSlotShown(int slot) const {
  const CCameraSetting* tile = GetTile(GetTileAtSlot(slot));
  return tile && tile->IsVisible();
}

int CChannelManager::TileFromPoint(int x, int y) const {
  for (int i = 0; i < kWallTiles; ++i) {
    const CCameraSetting* tile = GetTile(i);
    if (tile && tile->ContainsPoint(x, y)) return i;
  }
  return -1;
}

int CChannelManager::GetTileAtSlot(int slot) const {
  return slot >= 0 && slot < kWallTiles ? tileMap_[slot] - 1 : -1;
}

int CChannelManager::GetSlotOfTile(int tile) const {
  for (int i = 0; i < kWallTiles; ++i)
    if (tileMap_[i] == tile + 1) return i;
  return -1;
}

// Gives a slot another tile by swapping the two entries. With entries 1, 2, 3, putting tile 2 into
// slot 0 finds its entry 3 in slot 2, writes the old 1 there and 3 into slot 0, which leaves 3, 2,
// 1.
void CChannelManager::SetSlotTile(int slot, int tile) {
  Change change(this);
  if (slot < 0 || slot >= kWallTiles || tile < 0 || tile >= kWallTiles) return;
  const int old = tileMap_[slot];
  int remembered = 0;
  if (old != 0) {
    for (int i = 0; i < kWallTiles; ++i) {
      if (tileMap_[i] == tile + 1) {
        tileMap_[i] = static_cast<uint8_t>(old);
        remembered = i;
        break;
      }
    }
  }
  tileMap_[slot] = static_cast<uint8_t>(tile + 1);
  const int layout = work_.layout;
  if (!IsDoubled(layout)) return;
  auto show = [&](int t, int s) {
    PlaceInCell(t, layout, s, s == 0);
    if (CCameraSetting* ts = GetTile(t)) ts->SetVisible(true);
    if (CCameraText* text = GetText(t)) {
      int x = 0, y = 0;
      GetSlotOrigin(layout, s, &x, &y);
      GetTextOrigin(layout, s, t, &x, &y);
      text->SetPosition(x, y);
      text->SetVisible(true);
    }
  };
  show(tile, slot);
  const int oldTile = old - 1;
  if (oldTile < 0 || oldTile == tile) return;
  // The old tile now sits in slot remembered. In a layout of 6, a swap with slot 7 puts it outside
  // the view, so it is hidden; after a swap with slot 3 it is shown there.
  if (remembered >= CellsOf(layout)) {
    if (CCameraSetting* t = GetTile(oldTile)) t->SetVisible(false);
    if (CCameraText* text = GetText(oldTile)) text->SetVisible(false);
  } else {
    show(oldTile, remembered);
  }
}

int CChannelManager::SaveSlotPicture(int slot, const QString& path) {
  const int t = GetTileAtSlot(slot);
  CCameraSetting* tile = GetTile(t);
  if (!tile) return t;
  tile->Layer()->SaveAsPng(path);
  return 0;
}

void CChannelManager::ShowTileMessage(const QString& text, int index) {
  CCameraSetting* tile = GetTile(index);
  if (!tile) return;
  tile->ShowMessage(text, kTileMessageColour, 0xFFFFFF);
}

// ---- selection and grid

void CChannelManager::SetSelectionVisible(bool visible) {
  if (!selectionLayer_) return;
  AutoLock g(selectionLayer_->GetLock());
  selectionLayer_->SetVisible(visible);
  selectionLayer_->SetChanged(true);
}

void CChannelManager::SetGridVisible(bool visible) {
  if (!gridLayer_) return;
  AutoLock g(gridLayer_->GetLock());
  gridLayer_->SetVisible(visible);
  gridLayer_->SetChanged(true);
}

void CChannelManager::FrameSelection(const RECT& rect) {
  if (!selectionLayer_ || rect.Width() <= 0 || rect.Height() <= 0) return;
  AutoLock g(selectionLayer_->GetLock());
  if (rect.Width() != selectionLayer_->GetWidth() || rect.Height() != selectionLayer_->GetHeight())
    selectionLayer_->Resize(rect.left, rect.top, rect.Width(), rect.Height());
  else
    selectionLayer_->SetPosition(rect.left, rect.top);
  selectionLayer_->DrawFrameRect(0, 0, rect.Width(), rect.Height(), kSelectionColour, 0, 4);
  selectionLayer_->SetChanged(true);
}

void CChannelManager::SelectTile(int index) {
  CCameraSetting* tile = GetTile(index);
  if (selectionEnabled_ && tile && tile->IsVisible() && work_.layout != 1) {
    selected_ = index;
    RECT r = tile->GetDestRect();
    // Shifted one pixel up and left, as the grid lines of the plain layouts lie one pixel before
    // the cell edge.
    r = RECT{r.left - 1, r.top - 1, r.right - 1, r.bottom - 1};
    FrameSelection(r);
    SetSelectionVisible(true);
  } else {
    SetSelectionVisible(false);
  }
}

void CChannelManager::DrawGrid(int layout) {
  CGDIEngine* g = gridLayer_;
  if (!g) return;
  AutoLock lock(g->GetLock());
  g->SetPen(kPsDot, 2, gridColour_);
  g->FillRect(g->GetRect(), 0);
  const float w = GetCellWidth(layout), h = GetCellHeight(layout);
  const int cw = work_.canvasWidth, ch = work_.canvasHeight;
  // Multiplied before the cut to whole pixels, as in GetSlotOrigin, so that lines and tiles stay
  // together.
  auto kx = [&](int k) { return static_cast<int>(k * w); };
  auto ky = [&](int k) { return static_cast<int>(k * h); };
  auto vline = [&](int x, int y0, int y1) { g->DrawLine(x, y0, x, y1); };
  auto hline = [&](int y, int x0, int x1) { g->DrawLine(x0, y, x1, y); };
  switch (layout) {
    case 4:
      vline(kx(1) - 1, 0, ch);
      hline(ky(1) - 1, 0, cw);
      break;
    case 6:
      // The doubled slot covers the first two columns and rows, so this line starts below it and
      // the upper horizontal one starts to its right.
      vline(kx(1) - 1, ky(2) - 1, ch);
      vline(kx(2) - 1, 0, ch);
      hline(ky(1) - 1, kx(2) - 1, cw);
      hline(ky(2) - 1, 0, cw);
      break;
    case 9:
      for (int k = 1; k <= 2; ++k) {
        vline(kx(k) - 1, 0, ch);
        hline(ky(k) - 1, 0, cw);
      }
      break;
    case 13:
      vline(kx(1), 0, ch);
      vline(kx(2), 0, ky(1));
      vline(kx(2), ky(3), ch);
      vline(kx(3), 0, ch);
      hline(ky(1), 0, cw);
      hline(ky(2), 0, kx(1));
      hline(ky(2), kx(3), cw);
      hline(ky(3), 0, cw);
      break;
    case 16: case 25: case 36: case 64: {
      const int n = SquareLayoutColumns(layout);
      for (int k = 1; k < n; ++k) {
        vline(kx(k) - 1, 0, ch);
        hline(ky(k) - 1, 0, cw);
      }
      break;
    }
    default:
      break;
  }
  g->SetChanged(true);
}

// ---- mouse

void CChannelManager::OnLButtonDown(int x, int y) {
  if (work_.layout == 1) return;
  int found = -1;
  const int count = std::min<int>(work_.tileCount, kWallTiles);
  for (int i = 0; i < count; ++i) {
    const CCameraSetting* tile = GetTile(i);
    if (!tile || !tile->IsVisible()) continue;
    const RECT r = tile->GetDestRect();
    // Edges do not count here, unlike in ContainsPoint, so a click on the border between two tiles
    // selects neither.
    if (x > r.left && x < r.right && y > r.top && y < r.bottom) found = i;
  }
  if (found < 0) return;
  selected_ = found;
  if (!selectionEnabled_) return;
  RECT r = GetTile(found)->GetDestRect();
  r.left = std::max(r.left - 1, 0);
  r.top = std::max(r.top - 1, 0);
  FrameSelection(r);
  SetSelectionVisible(true);
}

void CChannelManager::OnMouseWheel(int16_t delta, int x, int y) {
  if (!IsDoubled(work_.layout)) return;
  const int count = work_.tileCount;
  const int tile = TileFromPoint(x, y);
  if (tile < 0 || count <= 0) return;
  const int slot = GetSlotOfTile(tile);
  if (slot < 0) return;
  // Wraps at both ends: with 13 tiles, back from tile 0 gives (0 - 1 + 13) % 13 = 12. SetSlotTile
  // then swaps it with the tile under the mouse.
  const int next = delta > 0 ? (tile + 1) % count : (tile - 1 + count) % count;
  SetSlotTile(slot, next);
}

// ---- blanking and play time

void CChannelManager::ClearTiles(uint64_t mask) {
  ForgetPictures(mask);
  const int count = std::min<int>(Layout()->tileCount, kWallTiles);
  for (int i = 0; i < count; ++i)
    if (mask & (uint64_t{1} << i))
      if (CCameraText* text = GetText(i)) text->ClearText(0);
}

void CChannelManager::ForgetPictures(uint64_t mask) {
  ILayerControl* surface = surface_;
  const int count = std::min<int>(Layout()->tileCount, kWallTiles);
  for (int i = 0; i < count; ++i) {
    if (!(mask & (uint64_t{1} << i))) continue;
    if (CCameraSetting* tile = GetTile(i)) {
      if (surface && surface->IsDirect3D()) tile->FillTexture(kEmptyTileTexel);
      else tile->FillColour(kEmptyTileColour);
      // Time 0 also raises the key-frame wait, so the tile stays blank until a key frame arrives.
      tile->SetFrameTime(0);
    }
  }
}

// The latest or earliest frame time among the tiles that are still receiving. The first pass finds
// the newest arrival and, for earliest, a starting value no frame time exceeds. The second leaves
// out arrivals more than 2 seconds behind: with arrivals 100, 99, 97 and frame times 50, 48, 10
// the third is skipped, giving 50 or 48.
uint32_t CChannelManager::GetPlayTime(bool earliest) const {
  int64_t latest = 0;
  uint32_t result = 0;
  for (int i = 0; i < kWallTiles; ++i)
    if (const CCameraSetting* t = GetTile(i)) {
      latest = std::max<int64_t>(latest, t->GetArrivalTime());
      if (earliest) result = std::max(result, t->GetFrameTime());
    }
  for (int i = 0; i < kWallTiles; ++i) {
    const CCameraSetting* t = GetTile(i);
    if (!t || static_cast<int64_t>(t->GetArrivalTime()) < latest - 2) continue;
    const uint32_t ft = t->GetFrameTime();
    if (earliest ? ft < result : ft > result) result = ft;
  }
  return result;
}

// ---- packets

bool OnTileVideoPacket(void* context, int ownerIndex, SamplePtr& sample, int mediaType, int tile) {
  // False means the sample was not taken and still belongs to the caller; true means it was
  // consumed, even if the packet is then dropped.
  if (mediaType != MEDIA_VIDEO_FRAME) return false;
  SamplePtr s = std::move(sample);
  auto* grid = static_cast<CChannelManager*>(context);
  // EnterPainter comes last in the test, so a return from here has counted no painter; Leave then
  // balances the count on the later returns.
  if (!grid || !s || !s->data || !grid->EnterPainter()) return true;
  struct Leave {
    CChannelManager* g;
    ~Leave() { g->LeavePainter(); }
  } leave{grid};
  VideoHeader h;
  // Short or damaged packets are dropped.
  if (!ParseVideo(s->data, s->length, &h)) return true;
  CCameraSetting* t = grid->GetTile(tile);
  if (!t) return true;
  if (!grid->Layout()->Shows(tile)) {
    // Not decoded: shown again, the tile keeps its last picture until a key
    // frame, instead of decoding pictures whose references it never saw.
    t->WaitForKeyFrame();
    return true;
  }
  const int width = std::clamp(h.width, 16, kMaxTilePicture);
  const int height = std::clamp(h.height, 16, kMaxTilePicture);
  // Has to come before the key-frame test, as a new size raises the wait.
  t->EnsureDecoderSize(width, height);
  // A new decoder starts on a key frame: a resolution code alone (never 0 for
  // CIF or D1) would start it on P-frames whose parameter sets it never saw.
  if (h.keyFrame || !t->WaitsForKeyFrame()) {
    if (h.keyFrame) t->EndKeyFrameWait();
    ILayerControl* surface = grid->Surface();
    if (surface && surface->IsDirect3D()) t->PaintTexture(h.frame, h.frameLen);
    else t->PaintGdi(h.frame, h.frameLen);
    t->SetFrameTime(h.seconds);
  }
  CCameraText* text = grid->GetText(tile);
  if (s->channelName && text) {
    const QString name = QString::fromStdU16String(FromUtf16Le(s->channelName, kChannelNameBlock));
    // An unchanged name is not drawn again. A new one may have another width, so its centring is
    // worked out afresh.
    if (name != text->GetText()) {
      text->SetText(name);
      grid->PlaceTileText(tile);
    }
  }
  return true;
}

}  // namespace orva
