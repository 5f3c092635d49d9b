/*
 * Builds dialog fonts whose families are tried in the order listed.
 */
#include "platform/qt/ui_fonts.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

namespace orva {

QFont DialogFont(int pixelHeight, int weight) {
  QFont f;
  f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK TC"),
                 QStringLiteral("Noto Sans CJK SC")});
  // Qt rejects a pixel size of zero, so 0 becomes 1; -11 becomes 11.
  f.setPixelSize(std::max(1, std::abs(pixelHeight)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

}  // namespace orva
