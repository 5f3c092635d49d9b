// The player's channel view: the video area above the panel, one video tile
// and one caption tile per channel, laid out in 1, 4, 6, 9, 13, 16, 25, 36 or
// 64 cells with grid lines between them, with pages and a one-tile view.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <atomic>
#include <cstdint>

#include "core/filters/media_filter.h"
#include "media/render/layer_control.h"
#include "media/widgets/mouse_focus.h"
#include "player/view/camera.h"
#include "player/view/gdi_engine.h"

namespace orva::player {

class CChannelManager : public IMouseEventObject {
 public:
  static constexpr int kMaxTiles = 64;
  static constexpr COLORREF kFrameColour = 0x0000C0;

  CChannelManager();
  ~CChannelManager() override;
  CChannelManager(const CChannelManager&) = delete;
  CChannelManager& operator=(const CChannelManager&) = delete;

  // Makes the first `count` tiles (at most 64) and the grid and selection
  // layers on the surface. The owner calls SetSplit next.
  void CreatePlayback(ILayerControl* surface, int count, CFocusManager* focus);
  // Lays out the first `count` tiles in the layout the count selects.
  void SetSplit(int count);
  bool ShowPage(int page, bool overlapping);
  void ShowSingleTile(int tile);
  // The double click: a tile's one-tile view, or back to the layout.
  void ToggleSingleTileAt(int x, int y);
  int GetPageCount() const;
  // Re-places a caption after its text changed.
  void PlaceText(int tile);
  void HideAllTiles();
  void DrawGrid(int layout);

  float GetTileWidth(int layout) const;
  float GetTileHeight(int layout) const;
  void GetSlotOrigin(int layout, int slot, int* x, int* y) const;
  void GetTextAnchor(int layout, int tile, int slot, int* x, int* y);

  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  bool HitTest(int x, int y) override { return true; }

  // Read and written by the owner.
  int Layout() const { return layout_; }
  void SetLayoutField(int layout) { layout_ = layout; }
  int PreviousLayout() const { return previousLayout_; }
  int Page() const { return page_; }
  int SelectedTile() const { return selectedTile_; }
  bool OverlappingPages() const { return overlapping_; }
  int ChannelCount() const { return channelCount_; }
  void SetCaptionShown(int tile, bool shown);
  bool CaptionShown(int tile) const;
  int SurfaceWidth() const { return surfaceWidth_; }
  int SurfaceHeight() const { return surfaceHeight_; }
  void SetSurfaceSize(int width, int height);
  // A new video-area size: the grid layer follows it and the current layout
  // and page, or the one-tile view, are laid out again.
  void ResizeVideoArea(int width, int height);
  void SetTilePictureSize(int width, int height);
  int TilePictureWidth() const { return tilePictureWidth_; }
  int TilePictureHeight() const { return tilePictureHeight_; }

  CCameraSetting* VideoTile(int tile) const;
  CCameraText* CaptionTile(int tile) const;
  // Where a channel name that the stream brings goes to be drawn, set by the
  // owner before samples come (the GUI thread draws captions: a delivery
  // thread never draws text); unset, it is drawn at once.
  std::function<void(int channel, const QString& name)> onCaptionName;
  // The caption of the channel shows name (on the GUI thread).
  void ShowCaptionName(int channel, const QString& name);
  // On the delivery thread: true once per new name of the channel.
  bool AskCaptionName(int channel, const QString& name);
  ILayerControl* Surface() const { return surface_; }
  CGDIEngine* GridLayer() const { return grid_; }
  CGDIEngine* SelectionLayer() const { return selection_; }

 private:
  void SetTileSize(int layout);
  void PlaceCaption(int tile, int layout, int slot, int fontHeight, int x, int y);

  ILayerControl* surface_ = nullptr;
  CFocusManager* focus_ = nullptr;
  std::array<CCameraSetting*, kMaxTiles> video_{};
  std::array<CCameraText*, kMaxTiles> captions_{};
  std::mutex askedLock_;
  std::array<QString, kMaxTiles> asked_;
  std::array<std::atomic<int>, kMaxTiles> captionShown_{};
  CGDIEngine* grid_ = nullptr;
  CGDIEngine* selection_ = nullptr;
  std::atomic<float> tileWidth_{720};
  std::atomic<float> tileHeight_{480};
  std::atomic<int> layout_{0};
  std::atomic<int> previousLayout_{0};
  std::atomic<int> selectedTile_{0};
  int gridVisible_ = 1;
  std::atomic<int> overlapping_{0};
  COLORREF gridColour_ = 0xFFFFFF;
  std::atomic<int> page_{0};
  std::atomic<int> channelCount_{16};
  int buttonDown_ = 0;
  int pressedTile_ = 0;
  std::atomic<int> surfaceWidth_{720};
  std::atomic<int> surfaceHeight_{480};
  int tilePictureWidth_ = 720;
  int tilePictureHeight_ = 576;
  std::array<uint8_t, kMaxTiles> tileMap_{};
  int savedPage_ = 0;
  int selectionEnabled_ = 1;
};

// The view's frame sink for one video sample on the delivery thread: decodes
// and paints it in its channel's tile when that tile is shown. Always takes
// the sample.
bool OnTileVideoPacket(CChannelManager* view, SamplePtr& sample, int channel);

}  // namespace orva::player
