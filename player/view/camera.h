// The tiles of the player's channel view: a video tile decodes its channel
// into its own layer, a caption tile shows the channel's name.
#pragma once

#include <atomic>
#include <cstdint>

#include <QString>

#include "media/render/layer_control.h"
#include "media/video/tile_decoder.h"
#include "player/view/gdi_engine.h"

namespace orva::player {

// Empty tiles are blue 192.
constexpr COLORREF kEmptyTileColour = 0xC00000;

class CCameraBase {
 public:
  // The engine lives in the surface's layer list; the owner removes it.
  explicit CCameraBase(CGDIEngine* engine);
  virtual ~CCameraBase() = default;
  CCameraBase(const CCameraBase&) = delete;
  CCameraBase& operator=(const CCameraBase&) = delete;

  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const { return visible_; }
  // Resizes the engine, fills it with the empty colour and keeps the values.
  virtual void SetRect(int x, int y, int width, int height);

  CGDIEngine* Engine() const { return engine_; }

 protected:
  CGDIEngine* engine_;
  std::atomic<int> x_, y_, width_, height_;
  std::atomic<bool> visible_{true};
};

class CCameraSetting : public CCameraBase {
 public:
  // Makes the tile's decoder at once, for 720 x 576 pictures.
  CCameraSetting(CGDIEngine* engine, int pictureWidth, int pictureHeight);

  void SetVisible(bool visible) override;
  void SetLayerControl(ILayerControl* surface) { surface_ = surface; }

  // Re-creates the decoder when the picture size changes.
  void ResizeDecoder(int width, int height);
  // Decode and paint into the engine (GDI) or the layer's texture (OpenGL).
  // True when a picture was painted; its size goes to width and height.
  bool DecodeToLayer(const uint8_t* data, uint32_t length, int* width, int* height);
  bool DecodeToTexture(const uint8_t* data, uint32_t length, int* width, int* height);
  // Decodes without painting: a picture that later ones are decoded from.
  bool DecodeHidden(const uint8_t* data, uint32_t length);
  void SetFrameTime(uint32_t seconds);
  uint32_t FrameTime() const { return frameTime_; }
  uint32_t ArrivalTime() const { return arrivalTime_; }

  const TileDecoder& Decoder() const { return decoder_; }

 private:
  TileDecoder decoder_;
  ILayerControl* surface_ = nullptr;
  std::atomic<uint32_t> frameTime_{0};
  std::atomic<uint32_t> arrivalTime_{0};
};

class CCameraText : public CCameraBase {
 public:
  static constexpr int kMaxChars = 15;

  explicit CCameraText(CGDIEngine* engine);

  void SetVisible(bool visible) override;
  // Keeps the first 15 characters and draws them.
  void SetText(const QString& text);
  QString Text() const;
  void SetFontSize(int height);
  int GetTextWidth();
  // Moves the engine and keeps the position.
  void MoveTo(int x, int y);
  int X() const { return x_; }
  int Y() const { return y_; }

 private:
  void Redraw();  // engine lock held
  QString text_;
};

}  // namespace orva::player
