/*
 * Makes the widgets' text layers and draws into them; the maker hands ownership to the caller, and
 * drawing takes a null layer as nothing to do, so widgets need no check.
 */
#include "player/disk/widget_text.h"

namespace orva::player {

std::unique_ptr<WidgetTextLayer> MakeWidgetTextLayer(int x, int y, int width, int height,
                                                     int level, int fontHeight) {
  auto layer = std::make_unique<WidgetTextLayer>(x, y, width, height, level);
  layer->CreateFont(fontHeight);
  layer->SetColorKey(0, true);
  layer->SetVisible(false);
  return layer;
}

void DrawWidgetText(WidgetTextLayer* layer, const QString& text, int format) {
  if (layer) layer->DrawText(text, format, 0, 0, layer->GetWidth(), layer->GetHeight());
}

}  // namespace orva::player
