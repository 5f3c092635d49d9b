// Text layers of the disk-pane widgets: one player drawing engine per widget,
// with the panel's bold font, drawing white shadowed text.
#pragma once

#include <memory>

#include <QString>

#include "player/view/gdi_engine.h"

namespace orva::player {

using WidgetTextLayer = CGDIEngine;

// A hidden, black-keyed text layer with a font of fontHeight pixels.
std::unique_ptr<WidgetTextLayer> MakeWidgetTextLayer(int x, int y, int width, int height,
                                                     int level, int fontHeight);
// Fills the layer black and draws the text over the whole layer; format 0
// left, 1 centred, 2 right. Marks the layer changed.
void DrawWidgetText(WidgetTextLayer* layer, const QString& text, int format);

}  // namespace orva::player
