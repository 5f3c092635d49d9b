/*
 * Encodes a picture into a QSaveFile, which writes to a temporary file and puts it in the target's
 * place only at commit.
 */
#include "platform/qt/save_bitmap.h"

#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

namespace orva {

bool SaveBitmapToFile(const QImage& bitmap, const char16_t* path) {
  if (bitmap.isNull() || !path || !path[0]) return false;
  const QString file = QString::fromUtf16(path);
  const QByteArray format = QFileInfo(file).suffix().toLower().toLatin1();
  // "shot.PNG" is looked up as "png". Testing before the open means an unknown extension touches
  // no file.
  if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) return false;
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  QImageWriter writer(&out, format);
  if (!writer.write(bitmap)) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

}  // namespace orva
