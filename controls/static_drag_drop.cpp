/*
 * A picture control whose image can be dragged out or replaced by a drop. For an incoming drag,
 * OnMessage classifies the data on enter and keeps the result in dataKind, on which the effect of
 * each move and the reading at the drop rely. A left press builds a data source that offers
 * picture_ in several formats and renders them on request, with dragging set while the drag runs.
 * New pictures go through SetPictureBitmap, which also registers the drop target and invalidates
 * the transparency mask.
 */
#include "controls/static_drag_drop.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace orva {

namespace {

// Indexed by dataKind in OnMessage, so the order must follow the DROPDATA_ values.
const char* const kInsertTexts[] = {"", "bitmap", "image file content", "drag image"};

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
  // Registration comes before the null check, so even a call with an empty picture makes the
  // control a drop target.
  RegisterDropTarget();
  if (picture.isNull()) return false;
  picture_ = picture;
  // The mask was made from the previous picture; painting uses the plain picture until
  // UpdateTransparencyMask runs again.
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
  // The current picture supplies the size and pixel format, so one must exist: a 200 by 100 file
  // loaded over a 64 by 64 picture is stretched to 64 by 64.
  if (path.isEmpty() || picture_.isNull()) return false;
  QImage img(path);
  if (img.isNull()) return false;
  return SetPictureBitmap(img.scaled(picture_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(picture_.format()));
}

void CStaticDragDrop::UpdateTransparencyMask() {
  if (picture_.isNull()) return;
  // Works on a 32-bit copy, so each pixel is one QRgb and picture_ keeps its white for dragging
  // out.
  masked_ = picture_.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < masked_.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(masked_.scanLine(y));
    // Alpha is left out of the comparison: a pure white pixel becomes fully transparent, while
    // 0xFFFFFE stays.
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
  // The dragging flag stops the control from accepting its own picture during a drag that began
  // here.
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
  // This is only a wish, which the drop target filters: a move over a source that allows just copy
  // ends up as a copy.
  if (dataKind == DROPDATA_BITMAP) return (keyState & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  return DROPEFFECT_COPY;
}

LRESULT CStaticDragDrop::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // A leave message carries 0 in both parameters, so the pointers may be followed only in the
  // cases that receive them.
  const auto* data = reinterpret_cast<const COleDataObject*>(wParam);
  const auto* info = reinterpret_cast<const DropTargetInfo*>(lParam);
  switch (msg) {
    case WM_DROPTARGET_DRAGENTER:
      dataKind = GetDropDataKind(*data);
      [[fallthrough]];
    case WM_DROPTARGET_DRAGOVER: {
      const uint32_t effect = DragEffect(info->keyState);
      // The insert text is set before returning, since the drop target updates its description
      // right after this send.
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
  // The answer is 0 and not -1, so the refusal is final and no plain drop message follows.
  if (!dropEnabled) return 0;
  if (QWidget* main = GetAppMainWindow())
    SendMessage(main, WM_DEVICE_LIST_CHANGED, reinterpret_cast<WPARAM>(&data), 0);
  if ((info.effect & (DROPEFFECT_COPY | DROPEFFECT_MOVE)) && SetPictureFromData(data, dataKind)) return info.effect;
  return 0;
}

bool CStaticDragDrop::SetPictureFromData(const COleDataObject& data, int kind) {
  QImage img;
  if (kind == DROPDATA_BITMAP) {
    // Later forms are tried only while the image is null: the DIB formats, then Qt's own image,
    // then the encoded ones.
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

bool CStaticDragDrop::RenderPicture(QObject* owner, const COleDataSourceEx&, const FormatEtc& format,
                                    QVariant& medium) {
  auto* self = qobject_cast<CStaticDragDrop*>(owner);
  return self && RenderBitmap(self->picture_, format, medium);
}

COleDataSourceEx* CStaticDragDrop::CreateDataSource() {
  if (picture_.isNull()) return nullptr;
  auto* source = new COleDataSourceEx(this, &CStaticDragDrop::RenderPicture);
  source->DelayRenderData({QString::fromLatin1(kMimeDibV5)});
  source->DelayRenderData({QString::fromLatin1(kMimeDib)});
  source->DelayRenderData({QString::fromLatin1(kMimeBitmap)});
  // The encoded forms that this system's image writers provide.
  for (const char* mime : {kMimeTiff, "image/png", "image/gif", "image/jpeg"})
    if (CanEncodeFormat(QString::fromLatin1(mime))) source->DelayRenderData({QString::fromLatin1(mime)});
  const QString contents = RegisteredFormatMime(QStringLiteral("FileContents"));
  // The descriptor list has to be cached first; if that fails, the contents are not offered. Index
  // 0 is the list's single entry.
  if (CanEncodeFormat(contents) && CacheFileDescriptors(*source, {{0, QStringLiteral("Image.bmp")}}))
    source->DelayRenderData({contents, 0});
  return source;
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
    // geometry() is in the parent's coordinates, so it selects the covered part directly: a 50 by
    // 40 control at (20, 10) shows that rectangle of the scaled picture.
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
  COleDataSourceEx* source = CreateDataSource();
  if (!source) {
    QWidget::mousePressEvent(e);
    return;
  }
  // A press that is already over (one made up without the button state) starts nothing.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    delete source;
    return;
  }
  if (source->DescriptionsUsable()) {
    const QString copy = QStringLiteral("COPY");
    source->Description().SetText(DROPIMAGE_COPY, &copy, &copy);
    source->SetTextsSet(true);
  }
  // Cursor at the bottom centre of the picture.
  source->SetDragImageFromBitmap(picture_, QPoint(-1, 30000));
  // The control may be destroyed while the drag runs; the guard then prevents the write to
  // dragging afterwards.
  QPointer<CStaticDragDrop> self(this);
  dragging = true;
  source->DoDragDropEx(this, e->globalPosition().toPoint(), e->buttons(), dragEffects);
  if (self) dragging = false;
}

void CStaticDragDrop::mouseDoubleClickEvent(QMouseEvent* e) {
  SendUIMessage(this, UICB_DBLCLK, 2, tag);
  QWidget::mouseDoubleClickEvent(e);
}

}  // namespace orva
