// File and folder choosers over QFileDialog.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

class QWidget;

namespace orva {

// One entry of a chooser's type list: its description and its patterns,
// separated by ';' ("*.*" is every file).
struct FileFilter {
  std::u16string description;
  std::u16string patterns;
};
using FileFilters = std::vector<FileFilter>;

// The pairs as Qt name filters, in order; a pair without patterns is left out.
QStringList NameFiltersFromPairs(const FileFilters& filters);

// The folder picker; path is a buffer of 260 characters. True when a folder was
// chosen and its path fits.
bool BrowseForFolder(char16_t* path, const char16_t* title, QWidget* owner);

// The open dialog with the first filter selected; the chosen file must exist.
// The buffer starts empty. True when a file was chosen and its path fits.
bool ChooseOpenFile(char16_t* buffer, int capacity, const FileFilters& filters, QWidget* owner,
                    const char16_t* initialFolder);

// The save dialog offering the buffer's text as the name; its folder must exist;
// no default extension and no question before an existing file is chosen.
bool ChooseSaveFile(char16_t* buffer, int capacity, const FileFilters& filters, QWidget* owner,
                    const char16_t* initialFolder);

}  // namespace orva
