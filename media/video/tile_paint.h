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

}  // namespace orva
