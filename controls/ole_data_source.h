// Data source for dragging pictures out: formats rendered on request, the drag image, and the
// drag itself.
#pragma once

#include <QImage>
#include <QMap>
#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "controls/drop_description.h"

class QDrag;

namespace orva {

class COleDropSourceEx;

// Clipboard formats that have no name of their own here.
extern const char* const kMimeBitmap;  // CF_BITMAP: the picture itself (Qt's image data)
extern const char* const kMimeTiff;    // CF_TIFF

// One offered format: its MIME name and, for file contents, the file index (-1 otherwise).
struct FormatEtc {
  QString format;
  int32_t index = -1;
};

class COleDataSourceEx : public QMimeData {
  Q_OBJECT

 public:
  // Asked for every offered format that nothing is cached under. The medium is a QByteArray,
  // or a QImage for kMimeBitmap.
  using RenderCallback =
      std::function<bool(QObject* owner, const COleDataSourceEx& source, const FormatEtc& format, QVariant& medium)>;

  explicit COleDataSourceEx(QObject* owner = nullptr, RenderCallback render = {});

  // Offers a format that is rendered when a consumer asks for it.
  void DelayRenderData(const FormatEtc& format);
  // Stores data under a format at once.
  void CacheData(const QString& format, const QByteArray& bytes) { setData(format, bytes); }
  bool OnRenderData(const FormatEtc& format, QVariant& medium) const;
  QStringList formats() const override;

  CDropDescription& Description() { return description_; }
  const CDropDescription& Description() const { return description_; }
  bool TextsSet() const { return textsSet_; }
  void SetTextsSet(bool on) { textsSet_ = on; }
  // Qt draws the description texts into the drag cursors; there is no theme switch for it.
  static bool DescriptionsUsable() { return true; }

  // Drag image from a copy of the picture; offset x or y below 0 means half the size, larger
  // values are cut to the size, no offset means the centre.
  bool SetDragImageFromBitmap(const QImage& picture, std::optional<QPoint> cursorOffset);
  const QImage& DragImage() const { return dragImage_; }
  QPoint DragHotSpot() const { return hotSpot_; }

  // Builds the drag of this data with its image and description cursors. The drag takes this
  // data source: it is deleted together with the drag.
  QDrag* CreateDrag(QObject* dragSource, COleDropSourceEx& dropSource);
  // Waits until the mouse leaves the start rectangle around the press point, then runs the drag
  // with the allowed effects; answers the performed effect. The drag takes this data source
  // whether or not it starts; do not use it afterwards.
  uint32_t DoDragDropEx(QWidget* window, QPoint pressGlobal, Qt::MouseButtons buttons, uint32_t allowedEffects);

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  bool InitDragImage(QImage image, std::optional<QPoint> cursorOffset, QRgb key);

  QPointer<QObject> owner_;
  RenderCallback render_;
  std::vector<FormatEtc> delayed_;
  CDropDescription description_;
  bool textsSet_ = false;
  QImage dragImage_;
  QPoint hotSpot_;
};

// The picture in the asked format: kMimeBitmap gives the image, the DIB formats a packed DIB,
// anything else an encoded file (by the format's name).
bool RenderBitmap(const QImage& picture, const FormatEtc& format, QVariant& medium);
// Packed DIB (header, colour part, bottom-up pixels); version 5 has the 124-byte header.
QByteArray BitmapToDib(const QImage& picture, bool version5);
// Image writer format for a clipboard format name ("image/png", "PNG", "FileContents" ...);
// null when the name names no encoder.
const char* EncoderForFormat(const QString& mime);
// Whether an encoder for the format exists here.
bool CanEncodeFormat(const QString& mime);
QByteArray EncodeBitmap(const QImage& picture, const QString& mime);
// Gives black pixels of pictures above 15 bits per pixel the smallest non-black value.
void ReplaceBlackPixels(QImage& picture);

struct VirtualFile {
  uint64_t size = 0;
  QString name;
};
// Caches "FileGroupDescriptorW" and "FileGroupDescriptor" for the files; false when a name
// does not fit.
bool CacheFileDescriptors(COleDataSourceEx& source, const std::vector<VirtualFile>& files);

}  // namespace orva
