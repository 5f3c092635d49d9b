// An up-down control for floating-point values kept as text in its buddy edit.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace orva {

class CNumSpinCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CNumSpinCtrl(QWidget* parent = nullptr);

  void SetBuddy(QLineEdit* buddy);
  QLineEdit* Buddy() const { return buddy_; }
  void SetWrap(bool wrap) { wrap_ = wrap; }

  void SetRangeAndDelta(double minimum, double maximum, double delta);
  void SetPos(double value);
  double GetPos() const;
  void SetIntPos(double value);
  void InitSpinRange();
  QString FormatValue(double value) const;
  // An arrow press or key of the user: step is +1 or -1.
  void OnDeltaPos(int step);

  int decimals = -1;
  bool trimTrailingZeros = true;
  char decimalPoint;

  int IntRange() const { return intRange_; }
  int IntPos() const { return intPos_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double minimum_ = 0, maximum_ = 100, delta_ = 1;
  int intRange_ = 100;
  int intPos_ = 0;
  bool wrap_ = false;
  QPointer<QLineEdit> buddy_;
};

}  // namespace orva
