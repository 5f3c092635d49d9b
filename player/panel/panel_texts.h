// The panel's built-in texts: English and Traditional Chinese.
#pragma once

#include <QString>

#include "player/view/cut_file.h"

namespace orva::player {

constexpr int kPanelTextCount = 22;

// Text `index` (0 to 21) of the English (chinese = false) or the Traditional
// Chinese table; empty for an index outside the table.
QString PanelText(bool chinese, int index);

// What became of a file cut short whose rename the storage refused: copied
// under its cut name, removed, or left under its whole name, and why.
QString CutNamingText(bool chinese, const CutNaming& named);

// True when the user's interface language is Traditional Chinese (Taiwan).
bool UserLanguageIsTraditionalChinese();

}  // namespace orva::player
