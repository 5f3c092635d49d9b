/*
 * Offers a picture as drag data, produces its bytes when a consumer asks for them and runs the
 * drag. Formats come from two places: bytes cached at once, which QMimeData keeps, and delayed
 * entries, which retrieveData sends through OnRenderData to the owner's callback; cached bytes
 * win. The free functions can serve such a callback by making an image, a DIB or an encoded file.
 * The drag image and the description flag have to be set before CreateDrag, which reads them once
 * and hands this object to the drag.
 */
#include "controls/ole_data_source.h"

#include <QApplication>
#include <QBuffer>
#include <QDrag>
#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QTimer>
#include <cstring>

#include "controls/ole_drop_source.h"
#include "controls/ole_drop_target.h"
#include "controls/ui_callback.h"
#include "platform/text_codec.h"

namespace orva {

const char* const kMimeBitmap = "application/x-qt-image";
const char* const kMimeTiff = "application/x-orva-TIFF";

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t LCS_sRGB = 0x73524742;
constexpr uint32_t FD_ATTRIBUTES = 0x4;
constexpr uint32_t FD_FILESIZE = 0x40;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 128;
// Record sizes in the narrow and wide descriptor lists. After the name offset of 72, 260 bytes
// remain in the first and 520 in the second, which is 260 characters in both.
constexpr int kDescriptorA = 332, kDescriptorW = 592, kNameOffset = 72;

// Copies in host byte order, and works at unaligned offsets. The range is not checked: the caller
// must have sized the array to hold the value at this offset.
void Put32(QByteArray& b, qsizetype at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(QByteArray& b, qsizetype at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// The name under which a registered format is known; CF_TIFF is "TIFF".
QString FormatName(const QString& mime) {
  static const QString prefix = RegisteredFormatMime(QString());
  return mime.startsWith(prefix) ? mime.mid(prefix.size()) : mime;
}

uint32_t ToEffect(Qt::DropAction a) {
  switch (a) {
    case Qt::CopyAction: return DROPEFFECT_COPY;
    case Qt::MoveAction: return DROPEFFECT_MOVE;
    case Qt::LinkAction: return DROPEFFECT_LINK;
    default: return DROPEFFECT_NONE;
  }
}

Qt::DropActions ToActions(uint32_t effects) {
  Qt::DropActions a;
  if (effects & DROPEFFECT_COPY) a |= Qt::CopyAction;
  if (effects & DROPEFFECT_MOVE) a |= Qt::MoveAction;
  if (effects & DROPEFFECT_LINK) a |= Qt::LinkAction;
  return a;
}

// A picture in a layout that a DIB section has (32, 24 or 16 bits, or indexed).
QImage AsDibLayout(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_Indexed8:
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
      return image;
    case QImage::Format_MonoLSB:
      // A DIB keeps the leftmost pixel of a byte in the highest bit, which is the order of
      // Format_Mono.
      return image.convertToFormat(QImage::Format_Mono);
    case QImage::Format_RGB888:
      // 24-bit DIB pixels are stored blue first.
      return image.convertToFormat(QImage::Format_BGR888);
    default:
      return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  }
}

struct Masks {
  uint32_t red = 0, green = 0, blue = 0;
};
Masks BitfieldMasks(QImage::Format f) {
  if (f == QImage::Format_RGB16) return {0xF800, 0x07E0, 0x001F};
  if (f == QImage::Format_RGB555) return {0x7C00, 0x03E0, 0x001F};
  // Zero masks tell the callers that the format needs no bit fields.
  return {};
}

// Ends the drag when the drop source says so (Escape or the other button).
class DragLoopFilter : public QObject {
 public:
  explicit DragLoopFilter(const COleDropSourceEx& source) : source_(source) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    DragDecision d = DragDecision::Continue;
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      d = source_.QueryContinueDrag(true, 0);
    } else if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
      const auto* me = static_cast<QMouseEvent*>(e);
      d = source_.QueryContinueDrag(false, MouseKeyFlags(me->buttons(), me->modifiers()));
    }
    // Only a cancel is swallowed. Other decisions let the event travel on, so Qt itself handles
    // moves and the drop.
    if (d != DragDecision::Cancel) return false;
    QDrag::cancel();
    return true;
  }

 private:
  const COleDropSourceEx& source_;
};

}  // namespace

COleDataSourceEx::COleDataSourceEx(QObject* owner, RenderCallback render) : owner_(owner), render_(std::move(render)) {}

void COleDataSourceEx::DelayRenderData(const FormatEtc& format) {
  // Entries are matched by name alone, so offering the same format with another index replaces the
  // earlier entry.
  for (FormatEtc& f : delayed_)
    if (f.format == format.format) {
      f = format;
      return;
    }
  delayed_.push_back(format);
}

QStringList COleDataSourceEx::formats() const {
  QStringList list = QMimeData::formats();
  for (const FormatEtc& f : delayed_)
    if (!list.contains(f.format)) list << f.format;
  return list;
}

bool COleDataSourceEx::OnRenderData(const FormatEtc& format, QVariant& medium) const {
  // Asks the base class on purpose: the override in this class also lists delayed formats, which
  // would then be taken for cached ones.
  if (QMimeData::formats().contains(format.format)) {
    medium = QMimeData::retrieveData(format.format, QMetaType(QMetaType::QByteArray));
    return medium.isValid();
  }
  // The QPointer turns null when the owner is destroyed, so a late request fails and does not
  // reach the callback with a dangling owner.
  if (!owner_ || !render_) return false;
  return render_(owner_.data(), *this, format, medium);
}

QVariant COleDataSourceEx::retrieveData(const QString& mimeType, QMetaType type) const {
  if (QMimeData::formats().contains(mimeType)) return QMimeData::retrieveData(mimeType, type);
  for (const FormatEtc& f : delayed_) {
    if (f.format != mimeType) continue;
    QVariant medium;
    // The medium goes back as the callback made it, without conversion to the requested type.
    return OnRenderData(f, medium) ? medium : QVariant();
  }
  return {};
}

bool COleDataSourceEx::SetDragImageFromBitmap(const QImage& picture, std::optional<QPoint> cursorOffset) {
  if (picture.isNull()) return false;
  const QRgb key = QApplication::palette().color(QPalette::Base).rgb();
  // A deep copy, because the pixel changes below must not reach the caller's picture.
  QImage copy = picture.copy();
  if (copy.isNull()) return false;
  // Black is shifted to a near-black only when the key colour is not black itself. With a black
  // key the black pixels stay as they are, and InitDragImage makes them transparent.
  if (copy.depth() > 15 && qRgb(qRed(key), qGreen(key), qBlue(key)) != qRgb(0, 0, 0)) ReplaceBlackPixels(copy);
  return InitDragImage(std::move(copy), cursorOffset, key);
}

// Fixes the hot spot, then cuts the key colour out of the image. For a 100 x 60 image an offset of
// (-1, 80) gives the hot spot (50, 60): the negative x takes half the width and y is cut to the
// height.
bool COleDataSourceEx::InitDragImage(QImage image, std::optional<QPoint> cursorOffset, QRgb key) {
  const int w = image.width(), h = image.height();
  if (!cursorOffset) {
    hotSpot_ = QPoint(w / 2, h / 2);
  } else {
    hotSpot_.setX(cursorOffset->x() < 0 ? w / 2 : std::min(cursorOffset->x(), w));
    hotSpot_.setY(cursorOffset->y() < 0 ? h / 2 : std::min(cursorOffset->y(), h));
  }
  // Pixels of the key colour show what lies under the drag image.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x)
      if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
  }
  dragImage_ = std::move(image);
  QByteArray layered(4, 0);
  Put32(layered, 0, 1);
  CacheData(RegisteredFormatMime(QStringLiteral("IsShowingLayered")), layered);
  return true;
}

QDrag* COleDataSourceEx::CreateDrag(QObject* dragSource, COleDropSourceEx& dropSource) {
  if (textsSet_) {
    const DropDescriptionRecord record;  // zeroed, type -1
    // The bytes are copied into the cache, so the local record may go out of scope.
    CacheData(RegisteredFormatMime(QStringLiteral("DropDescription")),
              QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
  }
  dropSource.SetDataObject(this);
  // The drop source gets a pointer into this object, which therefore has to stay alive as long as
  // the drop source uses it.
  dropSource.SetDescription(textsSet_ ? &description_ : nullptr);

  auto* drag = new QDrag(dragSource);
  drag->setMimeData(this);
  if (!dragImage_.isNull()) {
    drag->setPixmap(QPixmap::fromImage(dragImage_));
    drag->setHotSpot(hotSpot_);
  }
  for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
    const QPixmap cursor = dropSource.CursorFor(ToEffect(a));
    if (!cursor.isNull()) drag->setDragCursor(cursor, a);
  }
  // The lambda holds dropSource by reference. Whoever calls this must keep the drop source alive,
  // or cut the connection, for as long as the drag can emit the signal.
  QObject::connect(drag, &QDrag::actionChanged, drag, [drag, &dropSource](Qt::DropAction a) {
    QString text;
    if (dropSource.GiveFeedback(ToEffect(a))) text = dropSource.FeedbackText();
    // An empty text passes a null pixmap, which brings back the native cursor for that action.
    drag->setDragCursor(text.isEmpty() ? QPixmap() : DescriptionCursorPixmap(text), a);
  });
  return drag;
}

uint32_t COleDataSourceEx::DoDragDropEx(QWidget* window, QPoint pressGlobal, Qt::MouseButtons buttons,
                                        uint32_t allowedEffects) {
  COleDropSourceEx dropSource;
  if (!dropSource.OnBeginDrag(window, pressGlobal, buttons)) {
    // No QDrag was created to take ownership, so the object has to dispose of itself here.
    // Deferred deletion lets the caller's current call finish first.
    deleteLater();
    return DROPEFFECT_NONE;
  }
  // A QPointer, because Qt may delete the drag by the time exec returns.
  QPointer<QDrag> drag = CreateDrag(window, dropSource);
  DragLoopFilter filter(dropSource);
  bool running = true;
  // Installed from inside the drag loop, so that it sees the input before Qt's own filter.
  QTimer::singleShot(0, &filter, [&] {
    if (running) qApp->installEventFilter(&filter);
  });
  const Qt::DropAction result = drag->exec(ToActions(allowedEffects));
  running = false;
  qApp->removeEventFilter(&filter);
  // A drag that still exists could emit the signal after this function returns, when the lambda's
  // reference to the local dropSource is dead.
  if (drag) QObject::disconnect(drag, &QDrag::actionChanged, nullptr, nullptr);
  return ToEffect(result);
}

// Rendering.

const char* EncoderForFormat(const QString& mime) {
  const QString name = FormatName(mime);
  // Names that are not MIME types are compared without regard to case; the MIME types have to
  // match exactly.
  auto is = [&](const char* shortName) { return name.compare(QLatin1String(shortName), Qt::CaseInsensitive) == 0; };
  if (name == QLatin1String("image/bmp") || name == QLatin1String("image/x-windows-bmp") || is("Windows Bitmap") ||
      is("FileContents"))
    return "bmp";
  if (name == QLatin1String("image/png") || is("PNG")) return "png";
  if (name == QLatin1String("image/gif") || is("GIF")) return "gif";
  if (name == QLatin1String("image/jpeg") || is("JPEG")) return "jpeg";
  if (name == QLatin1String("image/tiff") || is("TIFF")) return "tiff";
  return nullptr;
}

bool CanEncodeFormat(const QString& mime) {
  const char* encoder = EncoderForFormat(mime);
  // A known name is not enough, since the writers come partly from image plugins: "GIF" maps to
  // gif, yet the answer is false where no gif writer is installed.
  return encoder && QImageWriter::supportedImageFormats().contains(encoder);
}

QByteArray EncodeBitmap(const QImage& picture, const QString& mime) {
  if (picture.isNull() || !CanEncodeFormat(mime)) return {};
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, EncoderForFormat(mime));
  const QImage image = picture.hasAlphaChannel() ? picture.convertToFormat(QImage::Format_ARGB32) : picture;
  // A failed write may have left some bytes in the buffer, so an empty array is returned and
  // callers can test for emptiness.
  return writer.write(image) ? out : QByteArray();
}

// Lays out header, masks or palette, and pixels in one zero-filled block, so fields not written
// below stay 0. Example: 3 x 2 pixels at 24 bits with the 40-byte header have a stride of ((72 +
// 31) / 32) * 4 = 12, so the pixels take 24 bytes and the block 64.
QByteArray BitmapToDib(const QImage& picture, bool version5) {
  if (picture.isNull()) return {};
  const QImage img = AsDibLayout(picture);
  const int w = img.width(), h = img.height(), bpp = img.depth();
  const Masks masks = BitfieldMasks(img.format());
  const bool bitfields = masks.red != 0;
  uint32_t clrUsed = 0;
  if (bpp <= 8) {
    clrUsed = static_cast<uint32_t>(img.colorCount());
    // An indexed picture without a colour table gets the full count for its depth, 256 at 8 bits,
    // and the entries stay zero.
    if (clrUsed == 0) clrUsed = 1u << bpp;
  }
  const qsizetype headerSize = version5 ? 124 : 40;
  const qsizetype colourSize = bpp <= 8 ? qsizetype{clrUsed} * 4 : (bitfields ? 12 : 0);
  const qsizetype stride = ((qsizetype{w} * bpp + 31) / 32) * 4;
  const qsizetype pixelSize = stride * h;

  QByteArray dib(headerSize + colourSize + pixelSize, 0);
  Put32(dib, 0, static_cast<uint32_t>(headerSize));
  Put32(dib, 4, static_cast<uint32_t>(w));
  // A positive height declares the rows as bottom-up, which the copy loop at the end has to match.
  Put32(dib, 8, static_cast<uint32_t>(h));
  Put16(dib, 12, 1);
  Put16(dib, 14, static_cast<uint16_t>(bpp));
  Put32(dib, 16, bitfields ? BI_BITFIELDS : BI_RGB);
  Put32(dib, 20, static_cast<uint32_t>(pixelSize));
  Put32(dib, 24, static_cast<uint32_t>(img.dotsPerMeterX()));
  Put32(dib, 28, static_cast<uint32_t>(img.dotsPerMeterY()));
  Put32(dib, 32, clrUsed);
  if (version5) {
    if (bitfields) {
      Put32(dib, 40, masks.red);
      Put32(dib, 44, masks.green);
      Put32(dib, 48, masks.blue);
    }
    Put32(dib, 56, LCS_sRGB);
  }
  qsizetype at = headerSize;
  if (bitfields) {
    Put32(dib, at, masks.red);
    Put32(dib, at + 4, masks.green);
    Put32(dib, at + 8, masks.blue);
  } else if (bpp <= 8) {
    const QList<QRgb> table = img.colorTable();
    // The top byte of a palette entry is reserved in a DIB, so the alpha that QRgb carries there
    // is masked off.
    for (qsizetype i = 0; i < table.size() && i < qsizetype{clrUsed}; ++i) Put32(dib, at + i * 4, table[i] & 0xFFFFFF);
  }
  at += colourSize;
  // Only the bytes that hold pixels are copied, 9 of a 12-byte row in the example above; the
  // padding stays zero and does not depend on how QImage pads its own lines.
  const qsizetype rowBytes = (qsizetype{w} * bpp + 7) / 8;
  for (int y = 0; y < h; ++y)  // bottom-up
    std::memcpy(dib.data() + at + qsizetype{h - 1 - y} * stride, img.constScanLine(y), rowBytes);
  return dib;
}

// On failure the medium is left untouched. Besides a null picture, a format name without a usable
// encoder leads there, because EncodeBitmap then returns no bytes.
bool RenderBitmap(const QImage& picture, const FormatEtc& format, QVariant& medium) {
  if (picture.isNull()) return false;
  if (format.format == QLatin1String(kMimeBitmap)) {
    medium = picture;
    return true;
  }
  QByteArray bytes;
  if (format.format == QLatin1String(kMimeDib) || format.format == QLatin1String(kMimeDibV5))
    bytes = BitmapToDib(picture, format.format == QLatin1String(kMimeDibV5));
  else
    bytes = EncodeBitmap(picture, format.format);
  if (bytes.isEmpty()) return false;
  medium = bytes;
  return true;
}

void ReplaceBlackPixels(QImage& picture) {
  if (picture.depth() <= 15) return;
  // Leaves 16, 24 or 32 bits per pixel, the layouts the loop below can handle. The caller's image
  // may come back in another format than it went in.
  picture = AsDibLayout(picture);
  const int w = picture.width(), h = picture.height();
  const Masks masks = BitfieldMasks(picture.format());
  uint32_t replacement = 0x010101;
  if (masks.red && masks.green && masks.blue)
    replacement = (masks.red & (~masks.red + 1)) | (masks.green & (~masks.green + 1)) | (masks.blue & (~masks.blue + 1));
  const int bytes = picture.depth() / 8;
  for (int y = 0; y < h; ++y) {
    uchar* line = picture.scanLine(y);
    for (int x = 0; x < w; ++x) {
      uchar* px = line + qsizetype{x} * bytes;
      if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, px, 2);
        if (v == 0) {
          v = static_cast<uint16_t>(replacement);
          std::memcpy(px, &v, 2);
        }
      } else if (px[0] == 0 && px[1] == 0 && px[2] == 0) {
        px[0] = static_cast<uchar>(replacement);
        px[1] = static_cast<uchar>(replacement >> 8);
        px[2] = static_cast<uchar>(replacement >> 16);
      }
    }
  }
}

bool CacheFileDescriptors(COleDataSourceEx& source, const std::vector<VirtualFile>& files) {
  const qsizetype n = static_cast<qsizetype>(files.size());
  // A count of 4 bytes followed by fixed-size records. With two files the wide list has 4 + 2 *
  // 592 = 1188 bytes, and its second record starts at 596 with the name at 668.
  QByteArray ansi(4 + kDescriptorA * n, 0), wide(4 + kDescriptorW * n, 0);
  Put32(ansi, 0, static_cast<uint32_t>(n));
  Put32(wide, 0, static_cast<uint32_t>(n));
  for (qsizetype i = 0; i < n; ++i) {
    const VirtualFile& f = files[static_cast<size_t>(i)];
    const std::string name8 = EncodeCodePage(std::u16string_view(reinterpret_cast<const char16_t*>(f.name.utf16()), f.name.size()), kCodePageAnsi);
    // Both lengths count, since a character may take more than one byte in the code page. The
    // limit of 259 leaves a zero terminator in the 260-character field and keeps the copies below
    // inside their record.
    if (f.name.size() > 259 || name8.size() > 259) return false;
    // A size of 0 is treated as unknown: the size flag stays off.
    const uint32_t flags = FD_ATTRIBUTES | (f.size != 0 ? FD_FILESIZE : 0);
    for (auto [bytes, base] : {std::pair{&ansi, 4 + kDescriptorA * i}, std::pair{&wide, 4 + kDescriptorW * i}}) {
      Put32(*bytes, base, flags);
      Put32(*bytes, base + 36, FILE_ATTRIBUTE_NORMAL);
      // The 64-bit size is split with the high half first: 0x100000002 is stored as 1 and then 2.
      Put32(*bytes, base + 64, static_cast<uint32_t>(f.size >> 32));
      Put32(*bytes, base + 68, static_cast<uint32_t>(f.size));
    }
    std::memcpy(ansi.data() + 4 + kDescriptorA * i + kNameOffset, name8.data(), name8.size());
    std::memcpy(wide.data() + 4 + kDescriptorW * i + kNameOffset, f.name.utf16(), f.name.size() * 2);
  }
  // Caching waits until the loop has accepted every name, so a false return leaves the source
  // without a partial list.
  source.CacheData(RegisteredFormatMime(QStringLiteral("FileGroupDescriptorW")), wide);
  source.CacheData(RegisteredFormatMime(QStringLiteral("FileGroupDescriptor")), ansi);
  return true;
}

}  // namespace orva
