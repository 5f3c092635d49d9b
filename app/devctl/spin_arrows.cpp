/*
 * Stacks two arrow buttons that report steps of -1 and +1 through one callback; the owner decides
 * what a step does.
 */
#include "app/devctl/spin_arrows.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace orva {

SpinArrows::SpinArrows(QWidget* parent, std::function<void(int)> onDelta)
    : QWidget(parent), onDelta_(std::move(onDelta)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up, down}) {
    // A held arrow repeats its click, so the owner gets a steady run of single steps.
    b->setAutoRepeat(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(b);
  }
  connect(up, &QToolButton::clicked, this, [this] { Press(-1); });
  connect(down, &QToolButton::clicked, this, [this] { Press(1); });
}

}  // namespace orva
