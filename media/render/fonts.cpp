/*
 * Builds a font from a face name and a pixel height, replacing an empty or known Windows face and
 * turning hinting off.
 */
#include "media/render/fonts.h"

#include <cstdlib>

#include <QStringList>

namespace orva {

QFont MakeUiFont(const QString& face, int height, bool bold) {
  QString family = face;
  if (face.isEmpty() || face.compare(u"Microsoft Sans Serif", Qt::CaseInsensitive) == 0 ||
      face.compare(u"Tahoma", Qt::CaseInsensitive) == 0 ||
      face.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0)
    family = QStringLiteral("Liberation Sans");
  QFont font;
  font.setFamilies(QStringList{family, QStringLiteral("Noto Sans CJK TC")});
  // Qt wants a pixel size above zero: 0 becomes 16, and -12 and 12 both give 12.
  font.setPixelSize(height == 0 ? 16 : std::abs(height));
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace orva
