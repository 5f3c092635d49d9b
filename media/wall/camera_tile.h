// The elements of the channel grid: a video tile that owns its decoder and
// paints pictures into its layer, and the caption line under it.
#pragma once

#include <atomic>
#include <cstdint>

#include <QImage>
#include <QString>

#include "media/render/gdi_engine.h"
#include "media/render/layer_control.h"
#include "media/video/tile_decoder.h"

namespace orva {

constexpr COLORREF kEmptyTileColour = 0xC00000;  // blue 192
constexpr uint32_t kEmptyTileTexel = 0xFF0000C0;
constexpr const char* kTileFontFace = "Microsoft Sans Serif";

// A tile's message over the whole picture (top row first): one line, centred,
// as large as a fifth of the height allows and never wider than nine tenths
// of the width.
void ComposeTileMessage(QImage& picture, const QString& text, COLORREF background, COLORREF colour);

class CCameraBase {
 public:
  CCameraBase() = default;
  virtual ~CCameraBase() = default;
  CCameraBase(const CCameraBase&) = delete;
  CCameraBase& operator=(const CCameraBase&) = delete;

  virtual void SetVisible(bool visible);
  virtual bool IsVisible() const { return visible_; }
  // New picture of that size, filled with blue 192.
  virtual void SetRect(int x, int y, int width, int height);

  // The layer is not owned; the grid deletes it.
  void Attach(CGDIEngine* layer);
  CGDIEngine* Layer() const { return layer_; }
  void SetDestRect(const RECT& rect, bool on);
  RECT GetDestRect() const;
  // Visible and within the destination rectangle, edges included.
  bool ContainsPoint(int x, int y) const;
  void FillColour(COLORREF colour);
  void DrawMessage(const RECT& rect, const QString& text, COLORREF background, COLORREF colour,
                   int size);
  int GetWidth() const;
  int GetHeight() const;
  int GetLayerLevel() const;
  void SetColorKey(COLORREF colour, bool on);

 protected:
  CGDIEngine* layer_ = nullptr;
  std::atomic<int> x_{0}, y_{0}, width_{0}, height_{0};
  std::atomic<bool> visible_{false};
};

class CCameraSetting : public CCameraBase {
 public:
  CCameraSetting(CGDIEngine* layer, int videoWidth, int videoHeight);
  ~CCameraSetting() override;

  void SetSurface(ILayerControl* surface) { surface_ = surface; }
  ILayerControl* Surface() const { return surface_; }
  // Shows or hides the layer without marking it changed.
  void SetVisible(bool visible) override;

  // Re-creates the decoder only when the size differs from its own; a new
  // decoder waits for a key frame.
  void EnsureDecoderSize(int width, int height);
  // True until a key frame reaches the decoder after it was made or the tile blanked.
  bool WaitsForKeyFrame() const { return waitKey_; }
  void EndKeyFrameWait() { waitKey_ = false; }
  // A packet of the tile was not decoded: the next decode is a key frame's.
  void WaitForKeyFrame() { waitKey_ = true; }
  // Pictures decoded and drawn into the layer or its texture.
  uint64_t PaintedFrames() const { return painted_; }
  // Decode one frame and paint it into the layer's texture / bitmap.
  void PaintTexture(const uint8_t* payload, uint32_t length);
  void PaintGdi(const uint8_t* payload, uint32_t length);
  // Time 0 blanks the tile: it waits for a key frame again.
  void SetFrameTime(uint32_t time);
  uint32_t GetFrameTime() const { return frameTime_; }
  uint32_t GetArrivalTime() const { return static_cast<uint32_t>(arrival_.load()); }
  // Every pixel of the layer's texture; nothing without a texture.
  void FillTexture(uint32_t texel);
  // A text across the whole tile on a background, centred and sized to fit the
  // picture, in the texture when the surface shows textures, else in the layer.
  void ShowMessage(const QString& text, COLORREF background, COLORREF colour);

  TileDecoder& Decoder() { return decoder_; }

 private:
  TileDecoder decoder_;
  ILayerControl* surface_ = nullptr;
  std::atomic<uint32_t> frameTime_{0};
  std::atomic<int64_t> arrival_{0};
  std::atomic<bool> waitKey_{true};
  std::atomic<uint64_t> painted_{0};
};

class CCameraText : public CCameraBase {
 public:
  static constexpr int kMaxChars = 15;

  explicit CCameraText(CGDIEngine* layer);

  // Keeps at most the first 15 characters; redraws white on black.
  void SetText(const QString& text);
  QString GetText() const;
  void SetTextSize(int size);
  int GetTextSize() const;
  int GetTextWidth() const;
  void ClearText(COLORREF colour);
  void SetPosition(int x, int y);

 private:
  void Redraw();  // layer lock held

  QString text_;
};

}  // namespace orva
