// The video wall: up to 64 camera tiles with captions, laid out in one of
// nine layouts on a layered drawing surface, with paging, a single-tile view,
// grid lines and a selection frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

// What the wall shows. The grid publishes one immutable value after each
// change of layout, page or shown tiles, never a half-made one.
struct WallLayout {
  enum class View { kNone, kSplit, kPage, kSingle };
  int layout = 0;  // cells of the layout (1 for a single tile), 0 before any
  int previousLayout = 0;
  int page = 0;  // the page, or the tile of a single view
  int tileCount = 16;
  float cellWidth = 0.f;
  float cellHeight = 0.f;
  int canvasWidth = 1440;
  int canvasHeight = 960;
  bool overlap = false;
  View view = View::kNone;  // what the layout came from: a SetSplit count, a page, one tile
  int splitCount = 0;
  int pageStep = 0;
  uint64_t shown = 0;  // bit i: tile i is shown

  bool Shows(int tile) const { return tile >= 0 && tile < 64 && (shown >> tile & 1) != 0; }
};

// Threads: everything here runs on the owner's user-interface thread, except
// OnTileVideoPacket, which delivery threads call (one packet of a tile at a
// time, different tiles at once); it reads the tile tables, the surface and
// the published layout (Layout), and draws under the tile's layer lock.
// ClearTiles, GetPlayTime and Layout may run on any thread. The getters of
// the layout read the user-interface thread's working copy. The destructor
// waits for painters inside OnTileVideoPacket before it frees tiles and turns
// later packets away.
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
  int GetPage() const { return work_.page; }
  int GetDivision() const { return work_.layout; }
  int GetPreviousDivision() const { return work_.previousLayout; }
  // The layout as last published; any thread.
  std::shared_ptr<const WallLayout> Layout() const;
  void ShowSingleTile(int index);
  void ShowSingleTileAt(int x, int y);
  // The double-click action.
  void ToggleSingleTileAt(int x, int y);
  // The view as the operator left it (layout, page or enlarged tile, the page a
  // double-click returns to, the captions shown), to be given back exactly.
  struct View {
    int layout = 0;
    int splitCount = 0;
    int previousLayout = 0;
    int page = 0;
    int returnPage = 0;
    bool overlap = false;
    WallLayout::View kind = WallLayout::View::kNone;
    uint64_t captions = 0;
  };
  View SaveView() const;
  // Captions hidden since the view was saved come back; those shown stay.
  void RestoreView(const View& v);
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
  // As ClearTiles, but the captions stay: the tiles show no picture, as before
  // their first one, and wait for a key frame.
  void ForgetPictures(uint64_t mask);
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
  int GetTileCount() const { return work_.tileCount; }
  int CanvasWidth() const { return work_.canvasWidth; }
  int CanvasHeight() const { return work_.canvasHeight; }
  bool IsOverlapPaging() const { return work_.overlap; }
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

  // Publishes the working layout when the outermost change ends.
  struct Change {
    explicit Change(CChannelManager* m) : m(m) { ++m->changeDepth_; }
    ~Change() {
      if (--m->changeDepth_ == 0) m->Publish();
    }
    CChannelManager* m;
  };
  void Publish();

  std::atomic<ILayerControl*> surface_{nullptr};
  CFocusManager* focus_ = nullptr;
  std::atomic<CCameraSetting*> tiles_[kWallTiles] = {};
  std::atomic<CCameraText*> texts_[kWallTiles] = {};
  CGDIEngine* gridLayer_ = nullptr;
  CGDIEngine* selectionLayer_ = nullptr;
  WallLayout work_;  // the user-interface thread's working copy
  int changeDepth_ = 0;
  mutable std::mutex publishLock_;
  std::shared_ptr<const WallLayout> published_;  // publishLock_
  std::atomic<int> textShown_[kWallTiles] = {};  // set from session threads too
  COLORREF gridColour_ = kGridColour;
  std::atomic<int> selected_{0};
  std::atomic<int> videoWidth_{720};
  std::atomic<int> videoHeight_{576};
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
