// Dialog fonts: Liberation Sans stands in for "Microsoft Sans Serif" and "Tahoma";
// Noto Sans CJK TC serves the Traditional Chinese texts.
#pragma once

#include <QFont>

namespace orva {

// A font of the given pixel height (a negative Windows height is the same) and weight.
QFont DialogFont(int pixelHeight = 11, int weight = 400);

}  // namespace orva
