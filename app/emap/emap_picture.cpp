#include "app/emap/emap_picture.h"

#include <QFile>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "config/multi_language.h"
#include "core/util/picture_bytes.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

QString Lang(int id) { return QString::fromStdU16String(std::u16string(U16View(GetLangText(id)))); }

// While a picture is decoded on this thread: raised when the JPEG decoder
// says its data ended early (it then hands out a picture grey below the cut).
thread_local bool* t_cutNoted = nullptr;
std::atomic<QtMessageHandler> g_outerHandler{nullptr};

void NoteCutPicture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (t_cutNoted && context.category && std::strcmp(context.category, "qt.gui.imageio.jpeg") == 0 &&
      message.contains(QLatin1String("premature end"), Qt::CaseInsensitive)) {
    *t_cutNoted = true;
    return;
  }
  if (const QtMessageHandler outer = g_outerHandler.load()) outer(type, context, message);
}

// The picture formats the reader knows, as "BMP, JPEG, PNG".
QString ReadableFormats() {
  QStringList names;
  for (const QByteArray& f : QImageReader::supportedImageFormats()) {
    const QString name = QString::fromLatin1(f).toUpper();
    if (name != QLatin1String("JPG") && !names.contains(name)) names << name;
  }
  names.sort();
  return names.join(QLatin1String(", "));
}

// The file's bytes checked before a decoder reads it: a BMP or PNG cut short.
bool FileCut(QFile& file) {
  const qint64 size = file.size();
  const QByteArray head = file.peek(kPictureHeadBytes);
  QByteArray tail;
  if (size >= static_cast<qint64>(kPictureTailBytes)) {
    const qint64 at = file.pos();
    file.seek(size - static_cast<qint64>(kPictureTailBytes));
    tail = file.read(kPictureTailBytes);
    file.seek(at);
  }
  return PictureFileCut(std::string_view(head.constData(), static_cast<size_t>(head.size())), size,
                        std::string_view(tail.constData(), static_cast<size_t>(tail.size())));
}

}  // namespace

QImage ReadMapPicture(const QString& path, QSize size, QString* why, qint64 maxMBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *why = file.errorString();
    return {};
  }
  QImageReader reader(&file);
  if (!reader.canRead()) {
    *why = Lang(9601).arg(ReadableFormats());
    return {};
  }
  if (FileCut(file)) {
    *why = Lang(9602);
    return {};
  }
  // No decoder takes more than the bound, whatever the header says.
  if (reader.allocationLimit() > maxMBytes) reader.setAllocationLimit(static_cast<int>(maxMBytes));
  const QSize full = reader.size();
  if (full.isValid()) {
    // The decoder holds the whole picture before scaling: raise the reader's
    // limit to what this one needs, within bounds.
    const QImage::Format format = reader.imageFormat();
    const qint64 bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 line = (qint64(full.width()) * std::max<qint64>(bits, 32) + 31) / 32 * 4;
    // Compared line by line first: a header's sizes can pass any product.
    const bool huge = line > 0 && full.height() > maxMBytes * 1024 * 1024 / line;
    const qint64 mbytes = huge ? maxMBytes + 1 : line * full.height() / (1024 * 1024) + 1;
    if (mbytes > maxMBytes) {
      *why = Lang(9603).arg(full.width()).arg(full.height());
      return {};
    }
    if (reader.allocationLimit() > 0 && mbytes > reader.allocationLimit())
      reader.setAllocationLimit(static_cast<int>(mbytes));
  }
  if (size.isValid() && !size.isEmpty() && size != full) reader.setScaledSize(size);
  bool cut = false;
  t_cutNoted = &cut;
  // A read inside another keeps the outer handler.
  const QtMessageHandler outer = qInstallMessageHandler(&NoteCutPicture);
  if (outer != &NoteCutPicture) g_outerHandler = outer;
  QImage picture = reader.read();
  if (outer != &NoteCutPicture) qInstallMessageHandler(outer);
  t_cutNoted = nullptr;
  // A picture that decoded only in part is not the picture.
  if (cut) {
    *why = Lang(9602);
    return {};
  }
  if (picture.isNull()) {
    *why = reader.error() == QImageReader::DeviceError ? reader.errorString() : Lang(9602);
    return {};
  }
  if (size.isValid() && !size.isEmpty() && picture.size() != size)
    picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return picture;
}

QImage ReadMapPictureToFit(const QString& path, QSize window, QString* why, qint64 maxMBytes) {
  const QSize own = QImageReader(path).size();
  const bool shrink =
      !window.isEmpty() && own.isValid() && (own.width() > window.width() || own.height() > window.height());
  return ReadMapPicture(path, shrink ? window : QSize(), why, maxMBytes);
}

}  // namespace orva
