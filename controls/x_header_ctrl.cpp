/*
 * Paints a flat horizontal header from three palette colours and the model's header data.
 * paintEvent draws the whole width into a pixmap, calling DrawItem for each visible section, and
 * then copies just the exposed part to the viewport. A palette change reloads the three face
 * colours and repaints.
 */
#include "controls/x_header_ctrl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace orva {

CXHeaderCtrl::CXHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  textColor = palette().color(QPalette::ButtonText);
  LoadColors();
  setSectionsClickable(true);
}

void CXHeaderCtrl::LoadColors() {
  highlightColor = palette().color(QPalette::Light);
  shadowColor = palette().color(QPalette::Dark);
  faceColor = palette().color(QPalette::Button);
}

void CXHeaderCtrl::changeEvent(QEvent* e) {
  QHeaderView::changeEvent(e);
  if (e->type() == QEvent::PaletteChange) {
    LoadColors();
    viewport()->update();
  }
}

int CXHeaderCtrl::DrawItem(QPainter& p, const QRect& rect, int logical) {
  if (rect.width() <= 0 || !model()) return 0;
  const QString text = model()->headerData(logical, orientation(), Qt::DisplayRole).toString();
  if (text.isEmpty()) return 0;
  const int align = model()->headerData(logical, orientation(), Qt::TextAlignmentRole).toInt();
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  if (align & Qt::AlignHCenter) flags |= Qt::AlignHCenter;
  else if (align & Qt::AlignRight) flags |= Qt::AlignRight;
  else flags |= Qt::AlignLeft;
  const QFontMetrics fm(p.font());
  p.setPen(textColor);
  p.drawText(rect, flags, fm.elidedText(text, Qt::ElideRight, rect.width()));
  // The width of the unelided text is measured and then capped: a text of 80 pixels in a rect of
  // 50 is drawn elided and reported as 50.
  const int w = std::min(fm.horizontalAdvance(text), rect.width());
  return w > 0 ? w : 0;
}

void CXHeaderCtrl::paintEvent(QPaintEvent* e) {
  const QRect clip = e->rect();
  if (clip.isEmpty()) return;
  // Painted off-screen, then copied in one go.
  QPixmap buffer(viewport()->size() * devicePixelRatioF());
  buffer.setDevicePixelRatio(devicePixelRatioF());
  QPainter p(&buffer);
  p.setFont(font());
  p.fillRect(QRect(QPoint(), viewport()->size()), faceColor);
  const int count = this->count();
  int total = 0;
  // Visual order matters for the divider test below, because a moved section keeps its logical
  // index. Hidden sections add nothing to total.
  for (int visual = 0; visual < count; ++visual) {
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    QRect r(sectionViewportPosition(logical), 0, sectionSize(logical), viewport()->height());
    DrawItem(p, r.adjusted(spacing, 0, -spacing, 0), logical);
    if (dividers && visual != count - 1) {
      // Uses left + width because QRect::right() is one pixel less. A section from 0 with width
      // 100 gets its dark line at 99 and its light line at 100, the first pixel of the next
      // section.
      const int right = r.left() + r.width();
      p.setPen(shadowColor);
      p.drawLine(right - 1, r.top() + 2, right - 1, r.bottom() - 2);
      p.setPen(highlightColor);
      p.drawLine(right, r.top() + 2, right, r.bottom() - 2);
    }
    total += sectionSize(logical);
  }
  if (total > 0) {
    // The frame moves with horizontal scrolling: its left edge leaves the view together with the
    // first section.
    const QRect frame(-offset(), 0, total, viewport()->height());
    p.setPen(highlightColor);
    p.drawLine(frame.topLeft(), frame.topRight());
    p.drawLine(frame.topLeft(), frame.bottomLeft());
    p.setPen(shadowColor);
    p.drawLine(frame.bottomLeft(), frame.bottomRight());
    p.drawLine(frame.topRight(), frame.bottomRight());
  }
  p.end();
  QPainter out(viewport());
  out.drawPixmap(clip, buffer, QRectF(clip.topLeft() * devicePixelRatioF(), clip.size() * devicePixelRatioF()));
}

void CXHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click is a second press.
  QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->globalPosition(), e->button(), e->buttons(),
                    e->modifiers());
  mousePressEvent(&press);
}

}  // namespace orva
