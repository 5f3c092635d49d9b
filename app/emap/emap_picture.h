// The e-map picture reader: a map picture file (BMP and the other formats the
// image reader knows) read for the editor and the view. Links the GUI
// library's image reading only, no widgets.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace orva {

// The most a map picture may take while it is decoded (16384 x 16384 at 32 bits).
constexpr qint64 kMaxMapPictureMBytes = 1024;

// Reads a map picture at the size given (scaled, the aspect not kept), or at
// its own size for an empty one. Large pictures are read within a bounded
// memory limit (maxMBytes while decoded). Null, with the reason in *why, when
// it cannot be read.
QImage ReadMapPicture(const QString& path, QSize size, QString* why, qint64 maxMBytes = kMaxMapPictureMBytes);

// Reads a map picture for a window of the size given: at its own size when
// it fits, else at the window's (the view's way).
QImage ReadMapPictureToFit(const QString& path, QSize window, QString* why, qint64 maxMBytes = kMaxMapPictureMBytes);

}  // namespace orva
