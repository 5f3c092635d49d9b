// The program's font faces mapped to the fonts installed here.
#pragma once

#include <QFont>
#include <QString>

namespace orva {

// "Microsoft Sans Serif" and "Tahoma" become Liberation Sans; Noto Sans CJK TC
// stands behind every face for Traditional Chinese. `height` is the
// character cell height in pixels (a negative value counts the same).
QFont MakeUiFont(const QString& face, int height, bool bold);

}  // namespace orva
