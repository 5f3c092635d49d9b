// A picture button with normal, pressed, focus (hover) and disabled pictures, drawn over a
// copy of the parent's background, taking part in its window's focus group.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <array>

#include "media/widgets/mouse_focus.h"
#include "platform/qt/window_messages.h"

namespace orva {

constexpr uint32_t WM_BUTTON_NOTIFY = WM_USER + 8;

class MFCBmpButtonEx : public QAbstractButton, public IFocusObject {
  Q_OBJECT

 public:
  enum Image { kNormal = 0, kPressed = 1, kFocus = 2, kDisabled = 3 };

  explicit MFCBmpButtonEx(QWidget* parent = nullptr);

  // Places the button at the rectangle in the parent with the id; clicks reach a dialog
  // parent as WM_COMMAND of that id.
  bool CreateButton(const QRect& rect, QWidget* parent, int id);
  // The four pictures; a null picture is absent and the following ones move down a place.
  // Light grey RGB(192, 192, 192) is transparent. The button takes the normal picture's size.
  bool LoadBitmaps(const QImage& normal, const QImage& pressed = {}, const QImage& focus = {},
                   const QImage& disabled = {});
  // Copies the parent's pixels under the button from the parent's composed picture.
  void CaptureParentBackground(const QImage& parentPicture);
  void SetLatched(bool latched);
  void DisablePressedLook() { pressedLookOff_ = 1; }
  // Redraws the button by its owner-draw rule.
  void Invalidate() {
    direct_ = -1;
    update();
  }

  void OnFocusChange(bool gained) override;

  uint32_t notifyMessage = 0;
  int buttonId = 0;

  // The picture shown at the last paint (or to be shown at the next), -1 for none.
  int ShownImage() const { return shown_; }
  bool Latched() const { return latched_; }
  // The picture index the owner-draw rule gives for the current state.
  int OwnerDrawImage();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;
  QSize sizeHint() const override;

 private:
  void PostNotify(uint32_t mouseMessage);
  void DrawNow(int index);

  std::array<QPixmap, 4> images_;
  int imageCount_ = 0;
  bool hasPressed_ = false, hasFocusImage_ = false, hasDisabled_ = false;
  QPixmap background_;
  int enabledLook_ = 0;
  bool hasFocus_ = false;
  bool latched_ = false;
  int pressedLookOff_ = 0;
  int shown_ = -1;
  int direct_ = -1;  // picture drawn on a focus change, kept until the next owner draw
};

}  // namespace orva
