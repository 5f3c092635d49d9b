#include "controls/static_drag_drop.h"

#include <QApplication>
#include <QBuffer>
#include <QDrag>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace orva {

namespace {

const char* const kInsertTexts[] = {"", "bitmap", "image file content", "drag image"};

QByteArray PackDib(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  QByteArray out(40, 0);
  auto put32 = [&](int at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(img.width()));
  put32(8, static_cast<uint32_t>(img.height()));
  const uint16_t planes = 1, bpp = 32;
  std::memcpy(out.data() + 12, &planes, 2);
  std::memcpy(out.data() + 14, &bpp, 2);
  put32(20, static_cast<uint32_t>(img.width() * img.height() * 4));
  for (int y = img.height() - 1; y >= 0; --y)
    out.append(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4);
  return out;
}

}  // namespace

CStaticDragDrop::CStaticDragDrop(QWidget* parent) : MessageWindow<QWidget>(parent) {}

void CStaticDragDrop::RegisterDropTarget() {
  if (registered_) return;
  registered_ = true;
  dropTarget_.SetMessageMode(true);
  if (dropTarget_.DescriptionsUsable()) {
    const QString move = QStringLiteral("Move %1"), copy = QStringLiteral("Copy %1");
    dropTarget_.Description().SetText(DROPIMAGE_MOVE, nullptr, &move);
    dropTarget_.Description().SetText(DROPIMAGE_COPY, nullptr, &copy);
    dropTarget_.SetTextsSet(true);
  }
  dropTarget_.Register(this);
}

bool CStaticDragDrop::SetPictureBitmap(const QImage& picture) {
  RegisterDropTarget();
  if (picture.isNull()) return false;
  picture_ = picture;
  maskReady_ = false;
  update();
  return true;
}

bool CStaticDragDrop::LoadPictureFile(const QString& path) {
  if (path.isEmpty()) return false;
  QImage img(path);
  return !img.isNull() && SetPictureBitmap(img);
}

bool CStaticDragDrop::LoadPictureFileScaled(const QString& path) {
  if (path.isEmpty() || picture_.isNull()) return false;
  QImage img(path);
  if (img.isNull()) return false;
  return SetPictureBitmap(img.scaled(picture_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(picture_.format()));
}

void CStaticDragDrop::UpdateTransparencyMask() {
  if (picture_.isNull()) return;
  masked_ = picture_.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < masked_.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(masked_.scanLine(y));
    for (int x = 0; x < masked_.width(); ++x)
      if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
  }
  maskReady_ = true;
  update();
}

bool CStaticDragDrop::IsImageFileName(const QString& path) {
  static const QStringList kExt = {"bmp", "dib", "rle", "jpg", "jpeg", "jpe", "jfif", "gif", "tif", "tiff", "png", "ico"};
  const int dot = path.lastIndexOf('.');
  return dot >= 0 && kExt.contains(path.mid(dot + 1).toLower());
}

int CStaticDragDrop::GetDropDataKind(const COleDataObject& data) const {
  if (dragging || !isEnabled() || !data.data) return DROPDATA_NONE;
  if (data.data->hasImage() || data.data->hasFormat(kMimeDib) || data.data->hasFormat(kMimeDibV5))
    return DROPDATA_BITMAP;
  if (GetDroppedFileCount(data) == 1) {
    const QString file = ReadDropFileName(data);
    if (QFileInfo::exists(file) && IsImageFileName(file)) return DROPDATA_IMAGEFILE;
  }
  if (data.data->hasFormat(RegisteredFormatMime("DragImageBits"))) return DROPDATA_DRAGIMAGE;
  return DROPDATA_NONE;
}

uint32_t CStaticDragDrop::DragEffect(uint32_t keyState) const {
  if (dataKind == DROPDATA_NONE) return DROPEFFECT_NONE;
  if (dataKind == DROPDATA_BITMAP) return (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  return DROPEFFECT_COPY;
}

LRESULT CStaticDragDrop::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  const auto* data = reinterpret_cast<const COleDataObject*>(wParam);
  const auto* info = reinterpret_cast<const DropTargetInfo*>(lParam);
  switch (msg) {
    case WM_DROPTARGET_DRAGENTER:
      dataKind = GetDropDataKind(*data);
      [[fallthrough]];
    case WM_DROPTARGET_DRAGOVER: {
      const uint32_t effect = DragEffect(info->keyState);
      if (dataKind != DROPDATA_NONE && dropTarget_.SourceAllowsText() && dropTarget_.DescriptionsUsable()) {
        const QString insert = QString::fromLatin1(kInsertTexts[dataKind]);
        dropTarget_.Description().SetInsert(&insert);
      }
      return effect;
    }
    case WM_DROPTARGET_DROPEX:
      return OnDropTargetDropEx(*data, *info);
    default:
      return 0;
  }
}

LRESULT CStaticDragDrop::OnDropTargetDropEx(const COleDataObject& data, const DropTargetInfo& info) {
  if (!dropEnabled) return 0;
  if (QWidget* main = GetAppMainWindow())
    SendMessage(main, WM_DEVICE_LIST_CHANGED, reinterpret_cast<WPARAM>(&data), 0);
  if ((info.effect & (DROPEFFECT_COPY | DROPEFFECT_MOVE)) && SetPictureFromData(data, dataKind)) return info.effect;
  return 0;
}

bool CStaticDragDrop::SetPictureFromData(const COleDataObject& data, int kind) {
  QImage img;
  if (kind == DROPDATA_BITMAP) {
    img = ReadDropDib(data);
    if (img.isNull()) img = ReadDropBitmap(data);
    if (img.isNull()) img = ReadDropImage(data);
  } else if (kind == DROPDATA_IMAGEFILE) {
    return LoadPictureFile(ReadDropFileName(data));
  } else if (kind == DROPDATA_DRAGIMAGE) {
    img = ReadDragImageBits(data);
  }
  return !img.isNull() && SetPictureBitmap(img);
}

QMimeData* CStaticDragDrop::CreateDataSource() const {
  if (picture_.isNull()) return nullptr;
  auto* mime = new QMimeData;
  mime->setImageData(picture_);
  mime->setData(kMimeDib, PackDib(picture_));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture_.save(&buffer, "PNG");
  mime->setData("image/png", png);
  return mime;
}

void CStaticDragDrop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!maskReady_) {
    p.drawImage(0, 0, picture_);
    return;
  }
  // The parent's picture under the control shows through the key colour.
  if (auto* parentPicture = qobject_cast<CStaticDragDrop*>(parentWidget()); parentPicture && !parentPicture->picture_.isNull()) {
    const QImage scaled = parentPicture->picture_.scaled(parentWidget()->size());
    p.drawImage(QPoint(0, 0), scaled, geometry());
  }
  p.drawImage(0, 0, masked_);
}

void CStaticDragDrop::mousePressEvent(QMouseEvent* e) {
  if (!dragEnabled || e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  SetFocus();
  QMimeData* mime = CreateDataSource();
  if (!mime) {
    QWidget::mousePressEvent(e);
    return;
  }
  const QPoint start = e->globalPosition().toPoint();
  // The drag starts only when the mouse leaves the start rectangle with the button down.
  bool moved = false;
  while (QApplication::mouseButtons() & Qt::LeftButton) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if ((QCursor::pos() - start).manhattanLength() >= QApplication::startDragDistance()) {
      moved = true;
      break;
    }
  }
  if (!moved) {
    delete mime;
    return;
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  drag->setPixmap(QPixmap::fromImage(picture_));
  drag->setHotSpot(QPoint(picture_.width() / 2, picture_.height() - 1));
  Qt::DropActions actions;
  if (dragEffects & DROPEFFECT_COPY) actions |= Qt::CopyAction;
  if (dragEffects & DROPEFFECT_MOVE) actions |= Qt::MoveAction;
  dragging = true;
  drag->exec(actions);
  dragging = false;
}

void CStaticDragDrop::mouseDoubleClickEvent(QMouseEvent* e) {
  SendUIMessage(this, UICB_DBLCLK, 2, tag);
  QWidget::mouseDoubleClickEvent(e);
}

}  // namespace orva
