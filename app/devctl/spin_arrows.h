// An up-down control: two small arrows beside a number box. Up reports delta -1,
// down +1, as the system's up-down control does.
#pragma once

#include <QWidget>
#include <functional>

namespace orva {

class SpinArrows : public QWidget {
  Q_OBJECT

 public:
  explicit SpinArrows(QWidget* parent, std::function<void(int delta)> onDelta);
  void Press(int delta) { if (onDelta_) onDelta_(delta); }

 private:
  std::function<void(int)> onDelta_;
};

}  // namespace orva
