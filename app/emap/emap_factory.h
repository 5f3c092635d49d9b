// The e-map windows as the main window plugs them in.
#pragma once

#include <memory>

class QDialog;
class QWidget;

namespace orva {

class IEMapView;

std::unique_ptr<QDialog> MakeEMapEditor(QWidget* parent);
// The map view of the program's main window (one for the whole run).
IEMapView* ProgramEMapView();

}  // namespace orva
