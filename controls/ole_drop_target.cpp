/*
 * Turns Qt drag events on a registered window into messages, and the window's answers back into
 * accepted or ignored events. An enter reads the source's facts from the dragged data, moves and
 * the drop reuse them, and a leave or drop clears them. Answers to enter and move pass through
 * FilterDropEffect before they become a Qt action, and may also update the DropDescription record,
 * which the drag source reads for its cursor. The free functions read files, images and numbers
 * out of the same data and give empty or zero results when a format is missing.
 */
#include "controls/ole_drop_target.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>
#include <cstring>

#include "controls/ui_callback.h"

namespace orva {

const char* const kMimeDib = "application/x-orva-dib";
const char* const kMimeDibV5 = "application/x-orva-dibv5";

namespace {

// A read past the end gives 0 instead of failing, so the parsers can fetch header fields first and
// reject the zeros afterwards. memcpy is used because the offset need not be aligned.
uint32_t U32(const QByteArray& b, qsizetype at) {
  if (at < 0 || at + 4 > b.size()) return 0;
  uint32_t v;
  std::memcpy(&v, b.constData() + at, 4);
  return v;  // little-endian host
}
uint16_t U16(const QByteArray& b, qsizetype at) {
  if (at < 0 || at + 2 > b.size()) return 0;
  uint16_t v;
  std::memcpy(&v, b.constData() + at, 2);
  return v;
}
void PutU32(QByteArray& b, qsizetype at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

uint32_t ToEffects(Qt::DropActions a) {
  uint32_t e = 0;
  if (a & Qt::CopyAction) e |= DROPEFFECT_COPY;
  if (a & Qt::MoveAction) e |= DROPEFFECT_MOVE;
  if (a & Qt::LinkAction) e |= DROPEFFECT_LINK;
  return e;
}
// A Qt drop action is a single value, so a set of effects comes down to one: move before copy
// before link, the same order as in FilterDropEffect.
Qt::DropAction ToAction(uint32_t e) {
  if (e & DROPEFFECT_MOVE) return Qt::MoveAction;
  if (e & DROPEFFECT_COPY) return Qt::CopyAction;
  if (e & DROPEFFECT_LINK) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

}  // namespace

QString RegisteredFormatMime(const QString& name) {
  // A name with a slash is already a MIME type and passes unchanged: image/png stays as it is,
  // while PNG becomes application/x-orva-PNG.
  return name.contains('/') ? name : QStringLiteral("application/x-orva-") + name;
}

uint32_t FilterDropEffect(uint32_t effect, uint32_t allowed, uint32_t preferred) {
  const uint32_t scroll = effect & DROPEFFECT_SCROLL;
  uint32_t rest = effect & ~DROPEFFECT_SCROLL;
  // An answer without an effect stays a refusal; without this return the fallback below would
  // replace it with an allowed effect.
  if (rest == 0) return scroll;
  rest &= allowed;
  if (rest & preferred) rest &= preferred;
  // Reached when the window asked only for effects the source does not allow: a move answered to a
  // source that allows just copy becomes a copy.
  if (rest == 0) rest = (preferred & allowed) ? (preferred & allowed) : allowed;
  uint32_t one = rest;
  if (rest & DROPEFFECT_MOVE) one = DROPEFFECT_MOVE;
  else if (rest & DROPEFFECT_COPY) one = DROPEFFECT_COPY;
  else if (rest & DROPEFFECT_LINK) one = DROPEFFECT_LINK;
  return scroll | one;
}

QByteArray ReadDataBytes(const COleDataObject& d, const QString& mime) {
  if (!d.data || !d.data->hasFormat(mime)) return {};
  return d.data->data(mime);
}

uint32_t ReadDataDWord(const COleDataObject& d, const QString& name) {
  const QByteArray b = ReadDataBytes(d, RegisteredFormatMime(name));
  return b.size() >= 4 ? U32(b, 0) : 0;
}

static QStringList LocalFiles(const COleDataObject& d) {
  QStringList files;
  if (!d.data || !d.data->hasUrls()) return files;
  for (const QUrl& u : d.data->urls())
    if (u.isLocalFile()) files << u.toLocalFile();
  return files;
}

int GetDroppedFileCount(const COleDataObject& d) { return static_cast<int>(LocalFiles(d).size()); }

QString ReadDropFileName(const COleDataObject& d) {
  const QStringList files = LocalFiles(d);
  return files.isEmpty() ? QString() : files.first().left(260);
}

QImage ParsePackedDib(const QByteArray& b) {
  const qsizetype len = b.size();
  const uint32_t headerSize = U32(b, 0);
  if (headerSize < 40 || headerSize > static_cast<uint32_t>(len)) return {};
  const int32_t width = static_cast<int32_t>(U32(b, 4));
  const int32_t height = static_cast<int32_t>(U32(b, 8));
  const uint16_t bpp = U16(b, 14);
  const uint32_t compression = U32(b, 16);
  const uint32_t clrUsed = U32(b, 32);
  // A negative height is valid and marks top-down rows. INT32_MIN is excluded before std::abs,
  // which could not represent its result.
  if (width <= 0 || height == 0 || height == INT32_MIN || width > 32768 || std::abs(height) > 32768) return {};
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return {};
  if (compression != 0 && compression != 3) return {};
  // 64-bit sums keep a huge clrUsed from wrapping around and passing the length check. With
  // clrUsed 0, an 8-bit image has 256 entries of 4 bytes, 1024 in all.
  uint64_t table = 0;
  if (clrUsed != 0) table = uint64_t{clrUsed} * 4;
  else if (bpp <= 8) table = (uint64_t{1} << bpp) * 4;
  else if (compression == 3) table = 12;
  if (bpp <= 8 && clrUsed > (1u << bpp)) return {};
  // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 gives 4 words, so
  // the stride is 16.
  const uint64_t stride = ((uint64_t{static_cast<uint32_t>(width)} * bpp + 31) / 32) * 4;
  const uint64_t pixels = stride * static_cast<uint64_t>(std::abs(height));
  if (uint64_t{headerSize} + table + pixels > static_cast<uint64_t>(len)) return {};
  // A BMP file with a 40-byte header, the colour table and the pixels, for the decoder.
  QByteArray info = b.left(40);
  // The size field has to match the 40 bytes kept, since the colour table now follows them
  // directly.
  PutU32(info, 0, 40);
  info += b.mid(headerSize, static_cast<qsizetype>(table));
  const QByteArray pix = b.mid(headerSize + table, static_cast<qsizetype>(pixels));
  QByteArray file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutU32(file, 2, static_cast<uint32_t>(14 + info.size() + pix.size()));
  PutU32(file, 10, static_cast<uint32_t>(14 + info.size()));
  file += info + pix;
  QImage img;
  img.loadFromData(file, "BMP");
  return img;
}

QImage ReadDropDib(const COleDataObject& d) {
  QByteArray b = ReadDataBytes(d, kMimeDibV5);
  // The older form is tried only when the V5 one is empty, not when that one fails to parse.
  if (b.isEmpty()) b = ReadDataBytes(d, kMimeDib);
  return b.isEmpty() ? QImage() : ParsePackedDib(b);
}

QImage ReadDropBitmap(const COleDataObject& d) {
  if (!d.data || !d.data->hasImage()) return {};
  return qvariant_cast<QImage>(d.data->imageData());
}

QImage ReadDropImage(const COleDataObject& d) {
  static const char* const kFormats[] = {"TIFF", "image/bmp", "image/x-windows-bitmap", "Windows Bitmap",
                                         "image/tiff", "TIFF", "image/png", "PNG", "image/gif", "GIF",
                                         "image/jpeg", "JPEG"};
  for (const char* f : kFormats) {
    const QByteArray b = ReadDataBytes(d, RegisteredFormatMime(QString::fromLatin1(f)));
    if (b.isEmpty()) continue;
    QImage img;
    if (img.loadFromData(b)) return img;
  }
  return {};
}

QImage ParseDragImageBits(const QByteArray& b) {
  const int32_t w = static_cast<int32_t>(U32(b, 0));
  const int32_t h = static_cast<int32_t>(U32(b, 4));
  if (b.size() < 8 || w <= 0 || h <= 0 || w > 8192 || h > 8192) return {};
  const qsizetype pixels = qsizetype{w} * h * 4;
  // The pixels start after 32 bytes unless the length fits a 40-byte header exactly: a 2 by 2
  // image has 16 pixel bytes, so a total of 56 selects 40.
  const qsizetype offset = b.size() == pixels + 40 ? 40 : 32;
  if (offset + pixels > b.size()) return {};
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)  // rows are bottom-up
    std::memcpy(img.scanLine(h - 1 - y), b.constData() + offset + qsizetype{y} * w * 4, w * 4);
  return img;
}

QImage ReadDragImageBits(const COleDataObject& d) {
  return ParseDragImageBits(ReadDataBytes(d, RegisteredFormatMime("DragImageBits")));
}

void SetPerformedDropEffect(const COleDataObject& d, uint32_t effect) {
  if (!d.data) return;
  QByteArray v(4, 0);
  PutU32(v, 0, effect);
  const QString mime = RegisteredFormatMime("Performed DropEffect");
  if (d.data->data(mime) != v) const_cast<QMimeData*>(d.data)->setData(mime, v);
}

// The drop target.

COleDropTargetEx::COleDropTargetEx() = default;

bool COleDropTargetEx::Register(QWidget* window) {
  if (!window) return false;
  window_ = window;
  window->setAcceptDrops(true);
  window->installEventFilter(this);
  return true;
}

void COleDropTargetEx::Revoke() {
  if (window_) window_->removeEventFilter(this);
  window_ = nullptr;
}

uint32_t COleDropTargetEx::FilterDropEffect(uint32_t effect) const {
  return orva::FilterDropEffect(effect, allowed_, preferred_);
}

void COleDropTargetEx::ClearFacts() {
  // allowed_ is left alone, since each enter or move sets it anew and the drop reads the last
  // value.
  entered_ = dragWindow_ = sourceAllowsText_ = false;
  preferred_ = 0;
}

bool COleDropTargetEx::SetDropDescription(int type, const QString* text, bool create) {
  if (!dragWindow_ || !descriptionsUsable_ || !current_) return false;
  const QString mime = RegisteredFormatMime("DropDescription");
  QByteArray bytes = current_->data(mime);
  DropDescriptionRecord rec;
  const bool present = bytes.size() >= static_cast<qsizetype>(sizeof rec);
  // A missing record is created only on request, for a type other than DROPIMAGE_INVALID, and only
  // if the source allows text or the type is above 4.
  if (!present && (!create || type == DROPIMAGE_INVALID || !(sourceAllowsText_ || type > 4))) return false;
  if (present) std::memcpy(&rec, bytes.constData(), sizeof rec);
  bool changed = false;
  if (type == DROPIMAGE_INVALID) changed = ClearDropDescription(rec);
  else {
    if (sourceAllowsText_) changed = description_.FillForTarget(rec, text);
    if (rec.type != type) {
      rec.type = type;
      changed = true;
    }
  }
  if (changed || !present)
    const_cast<QMimeData*>(current_)->setData(mime, QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec));
  return true;
}

void COleDropTargetEx::UpdateDescription(uint32_t effect) {
  if (!sourceAllowsText_) return;
  const int type = static_cast<int>(FilterDropEffect(effect) & ~DROPEFFECT_SCROLL);
  const QString* text = (type >= 0 && type <= 8) ? description_.TextFor(type) : nullptr;
  // Without a text for this type an existing record is cleared, but no new one is created.
  if (!text) SetDropDescription(DROPIMAGE_INVALID, nullptr, false);
  else SetDropDescription(type, text, true);
}

bool COleDropTargetEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || !messageMode_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      const bool enter = event->type() == QEvent::DragEnter;
      allowed_ = ToEffects(e->possibleActions());
      current_ = e->mimeData();
      COleDataObject data{current_};
      if (enter) {
        ClearFacts();
        dragWindow_ = ReadDataDWord(data, "DragWindow") != 0;
        if (dragWindow_ && descriptionsUsable_) sourceAllowsText_ = ReadDataDWord(data, "DragSourceHelperFlags") == 1;
        preferred_ = ReadDataDWord(data, "Preferred DropEffect");
      }
      const QPoint pt = e->position().toPoint();
      DropTargetInfo info{MouseKeyFlags(e->buttons(), e->modifiers()), pt.x(), pt.y(), 0, 0};
      // data and info live on this stack frame, so the handler may use the two pointers during the
      // send but must not keep them.
      const uint32_t answer = static_cast<uint32_t>(SendMessage(
          window_, enter ? WM_DROPTARGET_DRAGENTER : WM_DROPTARGET_DRAGOVER, reinterpret_cast<WPARAM>(&data),
          reinterpret_cast<LPARAM>(&info)));
      const uint32_t effect = FilterDropEffect(answer);
      // Done after the send, so that texts the window sets while handling the message are already
      // in description_.
      if (textsSet_) UpdateDescription(effect);
      entered_ = true;
      if (effect & ~DROPEFFECT_SCROLL) {
        e->setDropAction(ToAction(effect));
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      SendMessage(window_, WM_DROPTARGET_DRAGLEAVE, 0, 0);
      // The order matters: clearing the record needs dragWindow_ and current_, which the next two
      // statements reset.
      SetDropDescription(DROPIMAGE_INVALID, nullptr, false);
      ClearFacts();
      current_ = nullptr;
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      current_ = e->mimeData();
      COleDataObject data{current_};
      const QPoint pt = e->position().toPoint();
      const uint32_t suggested = ToEffects(e->dropAction());
      DropTargetInfo info{0, pt.x(), pt.y(), suggested, allowed_};
      LRESULT result = SendMessage(window_, WM_DROPTARGET_DROPEX, reinterpret_cast<WPARAM>(&data),
                                   reinterpret_cast<LPARAM>(&info));
      uint32_t performed;
      // An answer of -1 asks for the plain drop message instead. That one returns only yes or no,
      // so a nonzero answer counts as the suggested effect.
      if (result == -1) {
        DropTargetInfo plain{0, pt.x(), pt.y(), suggested, 0};
        performed = SendMessage(window_, WM_DROPTARGET_DROP, reinterpret_cast<WPARAM>(&data),
                                reinterpret_cast<LPARAM>(&plain))
                        ? suggested
                        : DROPEFFECT_NONE;
      } else {
        performed = static_cast<uint32_t>(result);
      }
      // Written only if the source stated a preference and no result is there yet, so a value
      // stored by the handler itself is kept.
      if (preferred_ != 0 && !current_->hasFormat(RegisteredFormatMime("Performed DropEffect")))
        SetPerformedDropEffect(data, performed);
      if (performed != DROPEFFECT_NONE) {
        e->setDropAction(ToAction(performed));
        e->accept();
      } else {
        e->ignore();
      }
      ClearFacts();
      current_ = nullptr;
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace orva
