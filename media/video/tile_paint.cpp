/*
 * Decodes one frame of a tile and brings the picture to its layer, either converted straight into
 * the surface's locked texture or through the layer's own image and a kept picture. The two paths
 * meet in the layer's stale flag: the image path sets it, and the texture path clears it and then
 * refreshes the surface's layer size even if the dimensions match. Both return false when no
 * picture was delivered.
 */
#include "media/video/tile_paint.h"

#include "media/video/yuv_convert.h"

namespace orva {

bool PaintTileTexture(TileDecoder& decoder, ILayerControl* surface, CMemDCLayer* layer,
                      const uint8_t* frame, uint32_t length, LayerResize resize, int* width,
                      int* height) {
  TilePicture pic;
  // Decode comes first even without a surface or layer, because later H.264 pictures may be
  // predicted from this one.
  if (!decoder.Decode(frame, length, &pic) || !surface || !layer) return false;
  bool stale = false;
  if (layer->IsTextureStale()) {
    // This picture is newer than the one a GDI painter left for the texture;
    // no pass takes that one in now.
    AutoLock g(layer->GetLock());
    // Read again under the lock, since the flag may have changed after the unlocked test.
    stale = layer->IsTextureStale();
    layer->SetTextureStale(false);
  }
  if (pic.width != layer->GetWidth() || pic.height != layer->GetHeight()) {
    if (resize == LayerResize::kDropPicture) layer->ResizeWithoutPicture(0, 0, pic.width, pic.height);
    else layer->Resize(0, 0, pic.width, pic.height);
    surface->UpdateLayerSize(layer);
  } else if (stale) {
    // The GDI painter sized the layer, not the texture.
    surface->UpdateLayerSize(layer);
  }
  const int key = layer->GetTextureKey();
  int tw = 0, th = 0, pitch = 0;
  uint8_t* bits = surface->LockLayerTexture(key, &tw, &th, &pitch);
  if (!bits) return false;
  ConvertYuvToRgb32(decoder.Tables(), pic.y, pic.u, pic.v, bits, pic.width, pic.height, pic.stride,
                    pitch, tw, th);
  surface->UnlockLayerTexture(key);
  {
    // The layer is marked changed only once the texture is written and unlocked.
    AutoLock g(layer->GetLock());
    layer->SetChanged(true);
  }
  if (width) *width = pic.width;
  if (height) *height = pic.height;
  return true;
}

bool PaintTileLayer(TileDecoder& decoder, CMemDCLayer* layer, const uint8_t* frame, uint32_t length,
                    int* width, int* height) {
  TilePicture pic;
  if (!decoder.Decode(frame, length, &pic) || !layer) return false;
  // Decoding is done before the lock is taken; from here the size, image, pending picture and
  // flags change under one hold of it.
  AutoLock g(layer->GetLock());
  if (pic.width != layer->GetWidth() || pic.height != layer->GetHeight())
    layer->ResizeWithoutPicture(0, 0, pic.width, pic.height);
  const QSize shown = layer->ShownSize(), whole(pic.width, pic.height);
  // Compares areas, in 64 bits: 1920 x 1080 shown at 640 x 360 is 230400 against 2073600 pixels,
  // so it is reduced. Shown at 2560 x 1440 it is not, and the image keeps the picture's own size.
  const bool reduce = !shown.isEmpty() && static_cast<int64_t>(shown.width()) * shown.height() <
                                              static_cast<int64_t>(pic.width) * pic.height;
  if (!shown.isEmpty() && shown != whole) {
    // Shown at another size: kept for the pass, which converts it straight
    // into its cell; the layer keeps a picture (of the cell's size when
    // smaller) for other draws.
    std::shared_ptr<const KeptPicture> kept = decoder.Keep(pic);
    // An image the layer already has is enough, whatever its size; one is requested only when
    // there is none. No pixels are converted on this path.
    if (kept && (layer->GetImage() || layer->PictureOfSize(reduce ? shown : whole))) {
      layer->SetPendingVideoPicture(std::move(kept));
      layer->SetTextureStale(true);
      layer->SetChanged(true);
      if (width) *width = pic.width;
      if (height) *height = pic.height;
      return true;
    }
  }
  // With an empty shown size, or one equal to the picture's, reduce is false and the conversion is
  // one to one.
  QImage* img = layer->PictureOfSize(reduce ? shown : whole);
  if (!img) return false;
  const int pitch = static_cast<int>(img->bytesPerLine());
  if (reduce)
    ConvertYuvToRgb32Scaled(decoder.Tables(), pic.y, pic.u, pic.v, pic.width, pic.height, pic.stride, img->bits(),
                            pitch, shown.width(), shown.height());
  else
    ConvertYuvToRgb32TopDown(decoder.Tables(), pic.y, pic.u, pic.v, img->bits(), pic.width, pic.height,
                             pic.stride, pitch);
  // Kept after the conversion has read the planes, so the layer can convert the picture again
  // without another decode.
  layer->SetVideoPicture(decoder.Keep(pic));
  layer->SetTextureStale(true);
  layer->SetChanged(true);
  if (width) *width = pic.width;
  if (height) *height = pic.height;
  return true;
}

}  // namespace orva
