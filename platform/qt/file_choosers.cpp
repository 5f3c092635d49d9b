/*
 * Runs Qt's file dialogs modally and hands the chosen path back in a caller's UTF-16 buffer. Both
 * file choosers prepare their dialog through ApplyCommon, which turns the caller's pattern pairs
 * into Qt name filters. Each chooser ends in CopyOut, which decides whether the path fits. A
 * cancelled dialog, an empty selection and a path that is too long all give the same false.
 */
#include "platform/qt/file_choosers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace orva {

namespace {

QString FromU16(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

// Copies a path with its terminator; false when it does not fit.
bool CopyOut(const QString& path, char16_t* buffer, int capacity) {
  // The terminator needs a place too: with a capacity of 260 the longest path that fits has 259
  // characters. On failure nothing is written.
  if (path.isEmpty() || path.size() >= capacity) return false;
  for (int i = 0; i < path.size(); ++i) buffer[i] = path.at(i).unicode();
  buffer[path.size()] = 0;
  return true;
}

void ApplyCommon(QFileDialog& dlg, const FileFilters& pairs, const char16_t* initialFolder) {
  QStringList filters = NameFiltersFromPairs(pairs);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    dlg.selectNameFilter(filters.first());
  }
  if (initialFolder && initialFolder[0]) dlg.setDirectory(FromU16(initialFolder));
}

}  // namespace

QStringList NameFiltersFromPairs(const FileFilters& filters) {
  QStringList out;
  for (const FileFilter& f : filters) {
    QStringList list;
    for (QString pat : QString::fromStdU16String(f.patterns).split(u';', Qt::SkipEmptyParts)) {
      pat = pat.trimmed();
      // "*.bmp; *.png" gives "*.bmp" and "*.png". "*.*" becomes "*", because as a wildcard it
      // would ask for a dot and miss names without one.
      if (!pat.isEmpty()) list << (pat == QLatin1String("*.*") ? QStringLiteral("*") : pat);
    }
    if (list.isEmpty()) continue;
    // Qt reads the patterns from the last bracket of the text.
    QString text = QString::fromStdU16String(f.description).trimmed();
    // A description that already ends in its patterns loses them: "Pictures (*.bmp)" with
    // "*.bmp;*.png" becomes "Pictures (*.bmp *.png)".
    if (text.endsWith(u')') && text.contains(u'(')) text = text.left(text.lastIndexOf(u'(')).trimmed();
    out << QStringLiteral("%1 (%2)").arg(text, list.join(u' '));
  }
  return out;
}

bool BrowseForFolder(char16_t* path, const char16_t* title, QWidget* owner) {
  if (!path) return false;
  QFileDialog dlg(owner, FromU16(title));
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  return CopyOut(QDir::cleanPath(dlg.selectedFiles().first()), path, 260);
}

bool ChooseOpenFile(char16_t* buffer, int capacity, const FileFilters& filters, QWidget* owner,
                    const char16_t* initialFolder) {
  if (!buffer || capacity <= 0) return false;
  // Emptied before the dialog runs, so a cancelled choice doesn't leave the caller's old text
  // behind.
  buffer[0] = 0;
  QFileDialog dlg(owner);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  ApplyCommon(dlg, filters, initialFolder);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  QFileInfo chosen(dlg.selectedFiles().first());
  if (!chosen.isFile()) return false;
  return CopyOut(chosen.absoluteFilePath(), buffer, capacity);
}

bool ChooseSaveFile(char16_t* buffer, int capacity, const FileFilters& filters, QWidget* owner,
                    const char16_t* initialFolder) {
  if (!buffer || capacity <= 0) return false;
  QFileDialog dlg(owner);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
  ApplyCommon(dlg, filters, initialFolder);
  // The buffer is input as well here, so it must come in terminated. It keeps its text when the
  // dialog is cancelled.
  QString proposed = QString::fromUtf16(buffer, static_cast<qsizetype>(std::char_traits<char16_t>::length(buffer)));
  if (!proposed.isEmpty()) dlg.selectFile(proposed);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  QFileInfo chosen(dlg.selectedFiles().first());
  if (!chosen.absoluteDir().exists()) return false;  // the path must exist
  return CopyOut(chosen.absoluteFilePath(), buffer, capacity);
}

}  // namespace orva
