// The step under a video tile of either program's channel view: one frame's
// picture into its layer's texture.
#pragma once

#include <cstdint>

#include "media/render/layer_control.h"
#include "media/video/tile_decoder.h"

namespace orva {

// How a layer follows a picture of another size: drop its own picture (the
// texture holds the picture) or give it a new one of the new size.
enum class LayerResize { kDropPicture, kKeepPicture };

// Decodes one frame and paints it into the layer's texture: the layer (and the
// surface with it) takes the picture's size, the texture is locked, the picture
// converted into it and the texture unlocked; the layer is then marked changed.
// False when nothing was painted: no picture, no surface or layer, no texture.
// The painted picture's size goes to *width and *height when they are given.
bool PaintTileTexture(TileDecoder& decoder, ILayerControl* surface, CMemDCLayer* layer,
                      const uint8_t* frame, uint32_t length, LayerResize resize,
                      int* width = nullptr, int* height = nullptr);

// Decodes one frame and paints it into the layer's own picture, for a
// surface that composes with GDI: converted at the size the last pass showed
// the layer at when that is smaller than the picture (in one pass from the
// decoder's planes), else whole and exactly. The layer takes the picture's
// size and keeps the decoded picture (CMemDCLayer::SetVideoPicture); it is
// marked changed, and stale for a texture. False when nothing was painted:
// no picture or no layer (the frame is decoded all the same).
bool PaintTileLayer(TileDecoder& decoder, CMemDCLayer* layer, const uint8_t* frame, uint32_t length,
                    int* width = nullptr, int* height = nullptr);

}  // namespace orva
