// boxshow CAPTION TEXT: shows one error box with the programs' own box code
// and ends when it is closed. Exit status 2 on bad arguments.
#include <QApplication>
#include <cstdio>

#include "platform/qt/message_box.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: boxshow CAPTION TEXT\n");
    return 2;
  }
  orva::ShowMessageBox(nullptr, QString::fromUtf8(argv[2]), QString::fromUtf8(argv[1]), orva::MB_ICONERROR);
  return 0;
}
