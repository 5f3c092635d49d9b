/*
 * Ties a layer engine to a decoder for a video tile and to a string for a caption tile. For a
 * picture the caller first matches the decoder to the packet with ResizeDecoder, then decodes into
 * the layer, the texture or nowhere, and last stamps the tile with SetFrameTime. A change of a
 * caption's text or font runs under the engine's lock and ends in Redraw, which paints the text
 * afresh and flags the layer as changed.
 */
#include "player/view/camera.h"

#include <ctime>

#include "media/video/tile_paint.h"

namespace orva::player {

CCameraBase::CCameraBase(CGDIEngine* engine)
    : engine_(engine),
      x_(engine ? engine->GetX() : 0),
      y_(engine ? engine->GetY() : 0),
      width_(engine ? engine->GetWidth() : 0),
      height_(engine ? engine->GetHeight() : 0) {}

void CCameraBase::SetRect(int x, int y, int width, int height) {
  // The place is kept below even without an engine, so a tile with none still remembers it.
  if (engine_) {
    engine_->Resize(x, y, width, height);
    engine_->FillRect(engine_->GetRect(), kEmptyTileColour);
  }
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

// Video tile.

CCameraSetting::CCameraSetting(CGDIEngine* engine, int pictureWidth, int pictureHeight)
    : CCameraBase(engine) {
  // The picture size handed in is not used: every tile starts at 720 x 576
  // and follows the pictures it receives.
  decoder_.CreateDecoder(1);
}

void CCameraSetting::SetVisible(bool visible) {
  visible_ = visible;
  if (engine_) engine_->SetVisible(visible);
}

void CCameraSetting::ResizeDecoder(int width, int height) {
  // Called for each packet decoded, so an unchanged size must leave the decoder and the pictures
  // it refers to alone.
  if (decoder_.GetWidth() == width && decoder_.GetHeight() == height) return;
  decoder_.Resize(width, height);
}

bool CCameraSetting::DecodeToLayer(const uint8_t* data, uint32_t length, int* width, int* height) {
  // Converted straight into the engine's picture, at the size the tile is shown.
  return PaintTileLayer(decoder_, surface_ ? engine_ : nullptr, data, length, width, height);
}

bool CCameraSetting::DecodeToTexture(const uint8_t* data, uint32_t length, int* width, int* height) {
  return PaintTileTexture(decoder_, surface_, engine_, data, length, LayerResize::kKeepPicture, width,
                          height);
}

bool CCameraSetting::DecodeHidden(const uint8_t* data, uint32_t length) {
  // The picture is dropped; the call matters for the state it leaves in the decoder.
  TilePicture pic;
  return decoder_.Decode(data, length, &pic);
}

void CCameraSetting::SetFrameTime(uint32_t seconds) {
  // The recording's second; 0 reads as "nothing decoded yet" in OnTileVideoPacket. The arrival
  // time beside it is the computer's clock.
  frameTime_ = seconds;
  arrivalTime_ = static_cast<uint32_t>(std::time(nullptr));
}

// Caption tile.

CCameraText::CCameraText(CGDIEngine* engine) : CCameraBase(engine) {
  if (!engine_) return;
  engine_->CreateFont(22);
  engine_->SetTextMode(kTextGdi);
}

void CCameraText::SetVisible(bool visible) {
  visible_ = visible;
  if (!engine_) return;
  AutoLock g(engine_->GetLock());
  engine_->SetVisible(visible);
  engine_->SetChanged(true);
}

void CCameraText::Redraw() {
  // Colour 0 is the caption layer's colour key, so the cleared background shows the video beneath.
  engine_->FillRect(engine_->GetRect(), 0);
  engine_->DrawText(text_, kTextLeft, 0, 0, engine_->GetWidth(), engine_->GetHeight());
  engine_->SetChanged(true);
}

void CCameraText::SetText(const QString& text) {
  if (!engine_) return;
  AutoLock g(engine_->GetLock());
  text_ = text.left(kMaxChars);
  Redraw();
}

QString CCameraText::Text() const {
  if (!engine_) return text_;
  AutoLock g(engine_->GetLock());
  return text_;
}

void CCameraText::SetFontSize(int height) {
  if (!engine_) return;
  AutoLock g(engine_->GetLock());
  if (engine_->FontHeight() == height) return;
  // The new font changes the text's width, so a centred caption has to be placed again afterwards.
  engine_->DeleteFont();
  engine_->CreateFont(height);
  Redraw();
}

int CCameraText::GetTextWidth() {
  if (!engine_) return 0;
  AutoLock g(engine_->GetLock());
  return engine_->MeasureText(text_).cx;
}

void CCameraText::MoveTo(int x, int y) {
  if (engine_) engine_->SetPosition(x, y);
  x_ = x;
  y_ = y;
}

}  // namespace orva::player
