/*
 * Draws a button from up to four stored pictures over a captured piece of the parent's background.
 * Two sources decide the picture: direct_, set by a focus change and kept, or, when it is -1, the
 * rule in OwnerDrawImage that paintEvent applies. Hovering counts as focus, so mouse moves claim
 * it and leaving gives it up, while presses, releases and enable changes reset direct_ to return
 * to the rule.
 */
#include "controls/bmp_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/qt/dialog_base.h"

namespace orva {

namespace {
QPixmap Masked(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  // The comparison leaves alpha out, so a grey pixel counts whatever its alpha; writing 0 makes it
  // fully transparent.
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((line[x] & 0xFFFFFF) == 0xC0C0C0) line[x] = 0;
  }
  return QPixmap::fromImage(img);
}
}  // namespace

MFCBmpButtonEx::MFCBmpButtonEx(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

bool MFCBmpButtonEx::CreateButton(const QRect& rect, QWidget* parent, int id) {
  buttonId = id;
  enabledLook_ = 1;
  // setParent comes before setGeometry because the rectangle is in the parent's coordinates, and
  // it hides the widget, which is why show() follows.
  setParent(parent);
  setGeometry(rect);
  if (auto* dialog = dynamic_cast<CDialogBase*>(parent)) dialog->BindControl(id, this);
  show();
  return true;
}

bool MFCBmpButtonEx::LoadBitmaps(const QImage& normal, const QImage& pressed, const QImage& focus,
                                 const QImage& disabled) {
  if (normal.isNull()) return false;
  images_ = {};
  imageCount_ = 0;
  images_[imageCount_++] = Masked(normal);
  for (const QImage* img : {&pressed, &focus, &disabled})
    if (!img->isNull()) images_[imageCount_++] = Masked(*img);
  hasPressed_ = !pressed.isNull();
  hasFocusImage_ = !focus.isNull();
  hasDisabled_ = !disabled.isNull();
  resize(normal.size());
  update();
  return true;
}

void MFCBmpButtonEx::CaptureParentBackground(const QImage& parentPicture) {
  if (!parentWidget()) return;
  // geometry() is in parent coordinates, so this cuts out just the pixels under the button.
  // Capture after LoadBitmaps and after a move, since both change that rectangle.
  background_ = QPixmap::fromImage(parentPicture.copy(geometry()));
}

int MFCBmpButtonEx::OwnerDrawImage() {
  enabledLook_ = 1;
  int index;
  if (isDown() && hasPressed_) {
    index = (pressedLookOff_ & 1) ? kNormal : kPressed;
  } else if (!isEnabled() && hasDisabled_) {
    index = kDisabled;
    enabledLook_ = 0;
  } else {
    index = hasFocus_ ? kFocus : kNormal;
  }
  // Latching wins over the down, disabled and focus looks, but enabledLook_ keeps what was found
  // above for OnFocusChange.
  if (latched_) index = kPressed;
  return index;
}

void MFCBmpButtonEx::paintEvent(QPaintEvent*) {
  const int index = direct_ >= 0 ? direct_ : OwnerDrawImage();
  shown_ = index;
  QPainter p(this);
  if (!background_.isNull()) p.drawPixmap(0, 0, background_);
  if (index < imageCount_) p.drawPixmap(0, 0, images_[index]);
}

void MFCBmpButtonEx::DrawNow(int index) {
  direct_ = index;
  shown_ = index;
  update();
}

void MFCBmpButtonEx::OnFocusChange(bool gained) {
  // Without a focus picture nothing changes here and the owner-draw rule stays in charge.
  if (!hasFocusImage_) return;
  hasFocus_ = gained;
  int index;
  if (gained) index = kFocus;
  else if (enabledLook_ == 0) index = kDisabled;
  else index = latched_ ? kPressed : kNormal;
  DrawNow(index);
}

void MFCBmpButtonEx::SetLatched(bool latched) {
  latched_ = latched;
  OnFocusChange(false);
}

void MFCBmpButtonEx::mouseMoveEvent(QMouseEvent* e) {
  if (!HasFocus()) SetFocus();
  QAbstractButton::mouseMoveEvent(e);
}

void MFCBmpButtonEx::leaveEvent(QEvent* e) {
  if (HasFocus()) {
    OnFocusChange(false);
    // A locked manager keeps its owner although the pointer has left.
    if (manager_ && !manager_->locked) manager_->owner = nullptr;
  }
  QAbstractButton::leaveEvent(e);
}

void MFCBmpButtonEx::PostNotify(uint32_t mouseMessage) {
  if (notifyMessage != 0 && parentWidget()) PostMessage(parentWidget(), notifyMessage, buttonId, mouseMessage);
}

void MFCBmpButtonEx::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) PostNotify(WM_LBUTTONDOWN);
  else if (e->button() == Qt::RightButton) PostNotify(WM_RBUTTONDOWN);
  direct_ = -1;  // pressing is an owner draw
  QAbstractButton::mousePressEvent(e);
}

void MFCBmpButtonEx::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) PostNotify(WM_LBUTTONUP);
  else if (e->button() == Qt::RightButton) PostNotify(WM_RBUTTONUP);
  direct_ = -1;
  QAbstractButton::mouseReleaseEvent(e);
}

void MFCBmpButtonEx::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    // A picture kept from a focus change would otherwise hide the new enabled state.
    direct_ = -1;
    update();
  }
  QAbstractButton::changeEvent(e);
}

QSize MFCBmpButtonEx::sizeHint() const {
  return imageCount_ ? images_[0].size() : QSize(16, 16);
}

}  // namespace orva
