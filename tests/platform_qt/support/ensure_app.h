// The tests' application object, made here when the program has none yet.
#pragma once

#include <QApplication>

namespace orva::testing {

inline QApplication* EnsureApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
  static int argc = 1;
  static char name[] = "orva_tests";
  static char* argv[] = {name, nullptr};
  return new QApplication(argc, argv);
}

}  // namespace orva::testing
