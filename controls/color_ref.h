// COLORREF values (0x00BBGGRR) of the control interfaces as QColor, and back.
#pragma once

#include <QColor>

#include "media/render/gdi_types.h"

namespace orva {

inline QColor FromColorRef(COLORREF c) { return QColor(ToQRgb(c)); }
inline COLORREF ToColorRef(const QColor& c) { return FromQRgb(c.rgb()); }

}  // namespace orva
