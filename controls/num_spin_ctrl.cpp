/*
 * Steps a number that lives as text in another edit, driven by clicks on two painted arrows or by
 * Up and Down keys caught in an event filter. The text is the only store of the value: GetPos
 * parses it, OnDeltaPos adds the step and limits or wraps the result, and SetPos writes it back
 * through FormatValue. A separate integer position between 0 and intRange_ moves alongside.
 * InitSpinRange rescales that position from the text, so text typed later does not affect it until
 * the range is set again.
 */
#include "controls/num_spin_ctrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orva {

CNumSpinCtrl::CNumSpinCtrl(QWidget* parent) : QWidget(parent) {
  const lconv* lc = std::localeconv();
  decimalPoint = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
  setFixedWidth(16);
  InitSpinRange();
}

void CNumSpinCtrl::SetBuddy(QLineEdit* buddy) {
  // The old edit must lose the filter first, or its arrow keys would still pass through here.
  if (buddy_) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (buddy_) buddy_->installEventFilter(this);
}

void CNumSpinCtrl::SetRangeAndDelta(double minimum, double maximum, double delta) {
  minimum_ = minimum;
  maximum_ = maximum;
  delta_ = delta;
  InitSpinRange();
}

void CNumSpinCtrl::SetPos(double value) {
  if (buddy_) buddy_->setText(FormatValue(value));
}

double CNumSpinCtrl::GetPos() const {
  if (!buddy_) return 0;
  const QByteArray text = buddy_->text().toLocal8Bit();
  // Parsing stops at the first character that does not fit, and empty text gives 0. The decimal
  // point is that of the C locale, the same one snprintf writes in FormatValue.
  return std::strtod(text.constData(), nullptr);
}

void CNumSpinCtrl::SetIntPos(double value) {
  // An empty range would divide by zero below; the old position stays.
  if (maximum_ == minimum_) return;
  int pos;
  // Scales the value into 0 to intRange_ and rounds to the nearest step. With a range of 0 to 10
  // and 5 steps, 4 gives 0.4 * 5 + 0.5 = 2.5, cut to 2.
  if (value < minimum_) pos = 0;
  else if (value > maximum_) pos = intRange_;
  else pos = static_cast<int>((value - minimum_) / (maximum_ - minimum_) * intRange_ + 0.5);
  intPos_ = static_cast<int16_t>(pos);
}

void CNumSpinCtrl::InitSpinRange() {
  if (delta_ == 0) return;
  const double steps = std::fabs((maximum_ - minimum_) / delta_);
  // Whole steps only, so 0 to 10 by 3 gives 3. The cap keeps positions within the 16 bits that
  // SetIntPos casts to.
  intRange_ = steps > 0x7FFF ? 0x7FFF : static_cast<int>(steps);
  SetIntPos(GetPos());
}

QString CNumSpinCtrl::FormatValue(double value) const {
  char buf[512];
  // This first pass also decides the notation: an 'e' in the %g result selects the exponent form
  // for the fixed number of decimals.
  std::snprintf(buf, sizeof buf, "%g", value);
  if (decimals == -1) return QString::fromLocal8Bit(buf);
  const bool exponent = std::strchr(buf, 'e') != nullptr;
  char format[32];
  std::snprintf(format, sizeof format, exponent ? "%%.%de" : "%%.%df", decimals);
  std::snprintf(buf, sizeof buf, format, value);
  std::string text(buf);
  if (!trimTrailingZeros) return QString::fromLocal8Bit(text.c_str());
  auto trim = [this](std::string s) {
    // Without a decimal point the zeros are significant: 100 must not become 1.
    if (s.find(decimalPoint) == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == decimalPoint) s.pop_back();
    return s;
  };
  const size_t e = text.find('e');
  // Only the mantissa is trimmed. With 2 decimals, 1e7 prints as 1.00e+07 and ends as 1e+07;
  // trimming the whole string would eat zeros of an exponent such as e+10.
  if (e != std::string::npos) text = trim(text.substr(0, e)) + text.substr(e);
  else text = trim(text);
  return QString::fromLocal8Bit(text.c_str());
}

void CNumSpinCtrl::OnDeltaPos(int step) {
  double value = GetPos() + step * delta_;
  const double bound = step < 0 ? minimum_ : maximum_;
  // Repeated additions of a step like 0.1 can land a hair past the limit. The tolerance, relative
  // but at least 1e-9, keeps such a value from being taken for an overrun and wrapped.
  const double tolerance = std::max(std::fabs(std::max(value, bound) * 1e-9), 1e-9);
  if (step < 0) {
    if (minimum_ - value > tolerance) value = wrap_ ? maximum_ : minimum_;
  } else if (value - maximum_ > tolerance) {
    value = wrap_ ? minimum_ : maximum_;
  }
  SetPos(value);
  // The up-down control moves its own position as well.
  int pos = intPos_ + step;
  if (pos > intRange_) pos = wrap_ ? 0 : intRange_;
  if (pos < 0) pos = wrap_ ? intRange_ : 0;
  intPos_ = pos;
}

void CNumSpinCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // With an odd height the lower half gets the extra pixel; mousePressEvent splits at the same
  // height() / 2.
  const QRect up(0, 0, width(), height() / 2), down(0, height() / 2, width(), height() - height() / 2);
  for (const QRect& r : {up, down}) {
    p.fillRect(r, palette().button());
    p.setPen(palette().mid().color());
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? palette().buttonText() : palette().mid());
  const int cx = width() / 2;
  auto arrow = [&](const QRect& r, bool pointsUp) {
    const int cy = r.center().y();
    QPolygon tri;
    if (pointsUp) tri << QPoint(cx - 4, cy + 2) << QPoint(cx + 4, cy + 2) << QPoint(cx, cy - 2);
    else tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 2);
    p.drawPolygon(tri);
  };
  arrow(up, true);
  arrow(down, false);
}

void CNumSpinCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  OnDeltaPos(e->position().y() < height() / 2 ? 1 : -1);
}

bool CNumSpinCtrl::eventFilter(QObject* watched, QEvent* event) {
  // Type first: a dying buddy sends events while it is only a QWidget,
  // and reading the QPointer<QLineEdit> then is an invalid downcast.
  if (event->type() == QEvent::KeyPress && watched == buddy_) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
      OnDeltaPos(k->key() == Qt::Key_Up ? 1 : -1);
      // Consumed, so the edit does not handle the key as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orva
