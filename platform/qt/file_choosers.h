// File and folder choosers over QFileDialog.
#pragma once

#include <QStringList>

class QWidget;

namespace orva {

// Windows filter text (description and pattern pairs, zero-separated, ended by
// an extra zero; patterns separated by ';') as Qt name filters.
QStringList NameFiltersFromPairs(const char16_t* filter);

// The folder picker; path is a buffer of 260 characters. True when a folder was
// chosen and its path fits.
bool BrowseForFolder(char16_t* path, const char16_t* title, QWidget* owner);

// The open dialog with the first filter selected; the chosen file must exist.
// The buffer starts empty. True when a file was chosen and its path fits.
bool ChooseOpenFile(char16_t* buffer, int capacity, const char16_t* filter, QWidget* owner,
                    const char16_t* initialFolder);

// The save dialog offering the buffer's text as the name; its folder must exist;
// no default extension and no question before an existing file is chosen.
bool ChooseSaveFile(char16_t* buffer, int capacity, const char16_t* filter, QWidget* owner,
                    const char16_t* initialFolder);

}  // namespace orva
