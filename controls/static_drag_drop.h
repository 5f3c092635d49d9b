// A picture control that can be dragged out and takes pictures and image files dropped on it.
#pragma once

#include <QImage>
#include <QWidget>

#include "media/widgets/mouse_focus.h"
#include "controls/ole_data_source.h"
#include "controls/ole_drop_target.h"
#include "controls/ui_callback.h"

namespace orva {


constexpr int DROPDATA_NONE = 0;
constexpr int DROPDATA_BITMAP = 1;
constexpr int DROPDATA_IMAGEFILE = 2;
constexpr int DROPDATA_DRAGIMAGE = 3;

class CStaticDragDrop : public MessageWindow<QWidget>, public IFocusObject, public IUICallBack {
  Q_OBJECT

 public:
  explicit CStaticDragDrop(QWidget* parent = nullptr);

  bool SetPictureBitmap(const QImage& picture);
  bool LoadPictureFile(const QString& path);
  bool LoadPictureFileScaled(const QString& path);
  int GetPictureHeight() const { return picture_.isNull() ? 0 : picture_.height(); }
  const QImage& Picture() const { return picture_; }
  // Makes the key colour (white) transparent when painting over the parent.
  void UpdateTransparencyMask();

  int GetDropDataKind(const COleDataObject& data) const;
  static bool IsImageFileName(const QString& path);
  // Builds the data offered by a drag of the picture, rendered on request; null without a
  // picture. The caller owns it until a drag takes it.
  COleDataSourceEx* CreateDataSource();

  bool dragEnabled = true;
  bool dropEnabled = true;
  bool dragging = false;
  uint32_t dragEffects = DROPEFFECT_COPY;
  int32_t tag = 0;
  int dataKind = DROPDATA_NONE;

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  virtual LRESULT OnDropTargetDropEx(const COleDataObject& data, const DropTargetInfo& info);
  bool SetPictureFromData(const COleDataObject& data, int kind);
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  uint32_t DragEffect(uint32_t keyState) const;
  static bool RenderPicture(QObject* owner, const COleDataSourceEx& source, const FormatEtc& format,
                            QVariant& medium);
  void RegisterDropTarget();

  QImage picture_;
  QImage masked_;
  bool maskReady_ = false;
  bool registered_ = false;
  COleDropTargetEx dropTarget_;
};

}  // namespace orva
