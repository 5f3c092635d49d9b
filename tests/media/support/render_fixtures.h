// Small pictures and pixel reads for the drawing-surface tests.
#pragma once

#include <QImage>

#include "media/render/gdi_types.h"
#include "media/render/mem_dc_layer.h"

namespace orva {

// A Format_RGB32 picture of one COLORREF.
QImage Solid(int w, int h, COLORREF colour);
// COLORREF of a pixel.
COLORREF Colour(const QImage& img, int x, int y);
// COLORREF of a layer's selected picture.
COLORREF PixelAt(CMemDCLayer& layer, int x, int y);
// Largest difference of any colour channel over two pictures of one size;
// 256 when the sizes differ.
int MaxChannelDiff(const QImage& a, const QImage& b);
// Makes the Qt application object once (the platform comes from the environment).
void EnsureGuiApp();

}  // namespace orva
