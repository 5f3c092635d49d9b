// A flat list header painted in the button colours, double-buffered.
#pragma once

#include <QColor>
#include <QHeaderView>

namespace orva {

class CXHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CXHeaderCtrl(QWidget* parent = nullptr);

  int spacing = 6;
  bool dividers = true;
  QColor textColor;  // kept when the system colours change
  QColor highlightColor, shadowColor, faceColor;

 protected:
  // Draws one item's content into rect; returns the width of the drawn text.
  virtual int DrawItem(QPainter& p, const QRect& rect, int logicalIndex);
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void LoadColors();
};

}  // namespace orva
