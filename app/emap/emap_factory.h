// The e-map windows as the main window plugs them in.
#pragma once

#include <memory>

class QDialog;
class QWidget;

namespace orva {

std::unique_ptr<QDialog> MakeEMapEditor(QWidget* parent);

}  // namespace orva
