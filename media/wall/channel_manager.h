// The video wall: up to 64 camera tiles with captions, laid out in one of
// nine layouts on a layered drawing surface, with paging, a single-tile view,
// grid lines and a selection frame.
#pragma once

#include <atomic>
#include <cstdint>

#include <QString>

#include "core/filters/media_filter.h"
#include "media/render/gdi_engine.h"
#include "media/render/layer_control.h"
#include "media/wall/camera_tile.h"
#include "media/widgets/mouse_focus.h"

namespace orva {

class CFocusManager;

constexpr int kWallTiles = 64;
constexpr int kTileLevel = 1;
constexpr int kGridLevel = 3;
constexpr int kTextLevel = 4;
constexpr COLORREF kGridColour = 0xFFFFFF;
constexpr COLORREF kSelectionColour = 192;    // red 192
constexpr COLORREF kTileMessageColour = 0xCC0000;  // blue 204
constexpr int kTextLayerHeight = 24;

// Threads: everything here runs on the owner's user-interface thread, except
// OnTileVideoPacket, which delivery threads call (one packet of a tile at a
// time, different tiles at once); it reads the tile tables, a tile's
// visibility and the surface, each a single published word, and draws under
// the tile's layer lock. ClearTiles and GetPlayTime may run beside it. The
// destructor waits for painters inside OnTileVideoPacket before it frees tiles
// and turns later packets away.
class CChannelManager : public IMouseEventObject {
 public:
  CChannelManager();
  ~CChannelManager() override;
  CChannelManager(const CChannelManager&) = delete;
  CChannelManager& operator=(const CChannelManager&) = delete;

  // Live view: grid and selection layers; tiles follow with CreateTile.
  bool Create(ILayerControl* surface, CFocusManager* focus);
  // Playback: all tiles of the count with visible captions one cell wide.
  bool CreatePlayback(ILayerControl* surface, int tileCount, CFocusManager* focus);
  // Needs a surface and a layout. False when the surface refuses a layer.
  bool CreateTile(int index);
  // Picture size the decoders of tiles created from now on start with
  // (720 x 576 by default). False, and nothing changed, outside 16..4096.
  bool SetVideoSize(int width, int height);
  int GetVideoWidth() const { return videoWidth_; }
  int GetVideoHeight() const { return videoHeight_; }
  void SetCanvasSize(int width, int height, bool relayout);

  void SetSplit(int count);
  bool ShowPage(int page, bool overlap);
  int GetPageCount() const;
  int GetPage() const { return page_; }
  int GetDivision() const { return layout_; }
  int GetPreviousDivision() const { return previousLayout_; }
  void ShowSingleTile(int index);
  void ShowSingleTileAt(int x, int y);
  // The double-click action.
  void ToggleSingleTileAt(int x, int y);
  void HideAllTiles();

  void ShowTile(int index, bool show);
  void SetTileText(int index, const QString& text);
  void ShowTileText(int index, bool show, bool place);
  void PlaceTileText(int index);
  // Leaves (x, y) alone for a layout without anchors.
  void GetTextOrigin(int layout, int slot, int index, int* x, int* y) const;
  void PlaceTile(int index, int slot);
  bool IsSlotShown(int slot) const;
  int TileFromPoint(int x, int y) const;
  int GetTileAtSlot(int slot) const;
  int GetSlotOfTile(int tile) const;
  void SetSlotTile(int slot, int tile);
  // 0, or the tile index when the slot has no tile.
  int SaveSlotPicture(int slot, const QString& path);
  void ShowTileMessage(const QString& text, int index);

  void SelectTile(int index);
  int GetSelectedTile() const { return selected_; }
  void EnableSelectionFrame(bool on) { selectionEnabled_ = on; }
  void DrawGrid(int layout);
  void GetSlotOrigin(int layout, int slot, int* x, int* y) const;
  float GetCellWidth(int layout) const;
  float GetCellHeight(int layout) const;
  // The cell of a slot, doubled for slot 0 when `doubled`.
  RECT SlotRect(int layout, int slot, bool doubled) const;

  // Bit i blanks tile i.
  void ClearTiles(uint64_t mask);
  // The earliest (or latest) frame time among tiles fed within 2 s of the newest.
  uint32_t GetPlayTime(bool earliest) const;

  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override {}
  void OnMouseWheel(int16_t delta, int x, int y) override;
  bool HitTest(int x, int y) override { return true; }

  ILayerControl* Surface() const { return surface_; }
  CCameraSetting* GetTile(int index) const;
  // Painters: false once the grid is being destroyed; a true Enter needs a Leave.
  bool EnterPainter();
  void LeavePainter();
  CCameraText* GetText(int index) const;
  CGDIEngine* GridLayer() const { return gridLayer_; }
  CGDIEngine* SelectionLayer() const { return selectionLayer_; }
  int GetTileCount() const { return tileCount_; }
  int CanvasWidth() const { return canvasWidth_; }
  int CanvasHeight() const { return canvasHeight_; }
  bool IsOverlapPaging() const { return overlap_ != 0; }
  bool IsTextShown(int index) const;

  // Layout of a SetSplit count, and cells per page of a layout.
  static int LayoutOfCount(int count);
  static int CellsOf(int layout);

 private:
  bool MakeTile(int index, int slotX, int slotY, int textWidth, bool textVisible);
  bool MakeOverlays();
  // Moves the selection layer onto a rectangle and redraws its frame.
  void FrameSelection(const RECT& rect);
  void SetSelectionVisible(bool visible);
  void SetGridVisible(bool visible);
  static int TextSizeOfLayout(int layout);
  void PlaceInCell(int tile, int layout, int slot, bool doubled);
  // Shows tile d in slot i of a SetSplit(count) layout.
  void ShowInSplit(int i, int d, int layout, int count);
  // Shows tile t in cell i of the current page.
  void ShowInPage(int i, int t, int layout);
  // Shows a tile created after the layout was applied where that layout puts it.
  void ShowNewTile(int index);

  std::atomic<ILayerControl*> surface_{nullptr};
  CFocusManager* focus_ = nullptr;
  std::atomic<CCameraSetting*> tiles_[kWallTiles] = {};
  std::atomic<CCameraText*> texts_[kWallTiles] = {};
  CGDIEngine* gridLayer_ = nullptr;
  CGDIEngine* selectionLayer_ = nullptr;
  std::atomic<float> cellWidth_{0.f};
  std::atomic<float> cellHeight_{0.f};
  std::atomic<int> layout_{0};
  std::atomic<int> previousLayout_{0};
  std::atomic<int> textShown_[kWallTiles] = {};
  std::atomic<int> overlap_{0};
  COLORREF gridColour_ = kGridColour;
  std::atomic<int> page_{0};
  std::atomic<int> tileCount_{16};
  std::atomic<int> selected_{0};
  std::atomic<int> canvasWidth_{1440};
  std::atomic<int> canvasHeight_{960};
  std::atomic<int> videoWidth_{720};
  std::atomic<int> videoHeight_{576};
  // What the current layout shows: a SetSplit count, a page, or one tile.
  enum class View { kNone, kSplit, kPage, kSingle };
  std::atomic<View> view_{View::kNone};
  std::atomic<int> splitCount_{0};
  std::atomic<int> pageStep_{0};
  uint8_t tileMap_[kWallTiles];
  std::atomic<int> painters_{0};
  std::atomic<bool> closing_{false};
  int savedPage_ = 0;
  bool selectionEnabled_ = true;
};

// The tile packet handler, in the shape of StreamerFrameSink: context is the
// grid and `tile` the tile index. Takes every video sample (type 4), painting
// it when the tile is shown; refuses everything else.
bool OnTileVideoPacket(void* grid, int ownerIndex, SamplePtr& sample, int mediaType, int tile);

// Columns of a square layout (4, 9, 16, 25, 36 or 64 tiles); 0 for the others.
int SquareLayoutColumns(int layout);

// Largest picture a packet may ask a tile decoder for.
constexpr int kMaxTilePicture = 4096;

}  // namespace orva
