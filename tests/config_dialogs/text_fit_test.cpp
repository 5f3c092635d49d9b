// Every text of every dialog fits its control in both languages, and every character
// shown has a glyph in the font that draws it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <functional>

#include "config/dialogs/account_dlg.h"
#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/group_dlg.h"
#include "config/dialogs/login_dlg.h"
#include "config/dialogs/polling_dlg.h"
#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

// One finding: where names the dialog and control, and text holds the whole text if it is too
// wide, or just the one character that has no glyph.
struct Problem {
  QString where;
  QString text;
};

// Room a control leaves for its text: frames, padding and check-box indicators.
int TextRoom(QWidget* w) {
  // A check box 100 pixels wide leaves 76 for its text and a combo box of that width 72. Types not
  // listed, such as labels, get their full width.
  if (qobject_cast<QCheckBox*>(w)) return w->width() - 24;
  if (qobject_cast<QPushButton*>(w)) return w->width() - 10;
  if (qobject_cast<QComboBox*>(w)) return w->width() - 28;
  if (qobject_cast<QGroupBox*>(w)) return w->width() - 16;
  return w->width();
}

// Collects findings instead of failing on the spot, so one run can report them all. The text is
// measured in the widget's own font, which may differ from the dialog's.
void CheckText(QWidget* w, const QString& text, int room, const QString& where,
               std::vector<Problem>* tooWide, std::vector<Problem>* noGlyph) {
  if (text.isEmpty()) return;
  const QFontMetrics fm(w->font());
  if (fm.horizontalAdvance(text) > room) tooWide->push_back({where, text});
  // Spaces need no glyph, and half of a surrogate pair cannot be looked up alone, so both are
  // skipped. A character missing twice in a text is listed twice.
  for (QChar c : text)
    if (!c.isSpace() && !c.isSurrogate() && !fm.inFont(c)) noGlyph->push_back({where, QString(c)});
}

void CheckDialog(CDialogBase* dlg, const QString& name, std::vector<Problem>* tooWide,
                 std::vector<Problem>* noGlyph) {
  // The search goes through nested children too, so controls inside a group box are covered.
  for (QWidget* w : dlg->findChildren<QWidget*>()) {
    const int id = dlg->GetDlgCtrlID(w);
    // The dialog itself is not shown, so isVisible would be false for every control. isVisibleTo
    // asks whether the control would appear if the dialog did. Widgets without a control number
    // are passed over.
    if (!id || !w->isVisibleTo(dlg)) continue;
    const QString where = QStringLiteral("%1 control %2").arg(name).arg(id);
    // Check boxes and push buttons are both abstract buttons and share this branch; TextRoom tells
    // them apart again.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) CheckText(w, b->text(), TextRoom(w), where, tooWide, noGlyph);
    else if (auto* l = qobject_cast<QLabel*>(w)) CheckText(w, l->text(), TextRoom(w), where, tooWide, noGlyph);
    else if (auto* g = qobject_cast<QGroupBox*>(w)) CheckText(w, g->title(), TextRoom(w), where, tooWide, noGlyph);
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
      // Each entry is measured, not just the current one, since any of them can be chosen.
      for (int i = 0; i < c->count(); ++i) CheckText(w, c->itemText(i), TextRoom(w), where, tooWide, noGlyph);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i)
        CheckText(w, list->item(i)->text(), list->width() - 30, where, tooWide, noGlyph);
    }
  }
  // A caption has no control to fit into, so the huge room leaves only the glyph check in effect.
  CheckText(dlg, dlg->windowTitle(), 10000, name + " caption", tooWide, noGlyph);
}

// Adds a parameter to the dialog fixture: the language number that GetParam returns.
class TextFit : public DialogTest, public ::testing::WithParamInterface<int> {};

TEST_P(TextFit, EveryDialogsTextsFitAndHaveGlyphs) {
  // Language and stored DVR are set before any dialog is built, so that the dialogs start from
  // them.
  env->store().SetLanguage(GetParam());
  AddStoredDvr(NewDvr("Lobby", "127.0.0.1", 80, "admin", "", 16));
  // Holds factories, not dialogs, so each dialog is created inside the loop and destroyed before
  // the next one is made.
  std::vector<std::pair<QString, std::function<std::unique_ptr<CDialogBase>()>>> dialogs = {
      {"accounts", [] { return std::make_unique<CTAVQELAccountDlg>(); }},
      {"DVR list", [] { return std::make_unique<CTAVQELDVRSettingDlg>(); }},
      {"groups", [] { return std::make_unique<CTAVQELGroupDlg>(); }},
      {"login", [] { return std::make_unique<CTAVQELLoginDlg>(); }},
      {"polling", [] { return std::make_unique<CTavQELDvrPollingDlg>(); }},
      {"progress", [] { return std::make_unique<CTavProgressDlg>(); }},
  };
  std::vector<Problem> tooWide, noGlyph;
  for (auto& [name, make] : dialogs) {
    std::unique_ptr<CDialogBase> dlg = make();
    dlg->EnsureInitialized();
    // Selects the first account so that the dialog is checked with a row chosen.
    if (auto* accounts = dynamic_cast<CTAVQELAccountDlg*>(dlg.get()))
      qobject_cast<QListWidget*>(accounts->GetDlgItem(1092))->setCurrentRow(0);
    CheckDialog(dlg.get(), name, &tooWide, &noGlyph);
    if (auto* dvr = dynamic_cast<CTAVQELDVRSettingDlg*>(dlg.get())) {
      // This inner dialog is reached through its parent dialog and needs its own initialization
      // before its texts can be checked. The camera selection below is handled the same way.
      dvr->CameraDialog()->EnsureInitialized();
      CheckDialog(dvr->CameraDialog(), "camera names", &tooWide, &noGlyph);
    }
    if (auto* groups = dynamic_cast<CTAVQELGroupDlg*>(dlg.get())) {
      groups->CameraSelection()->EnsureInitialized();
      CheckDialog(groups->CameraSelection(), "camera selection", &tooWide, &noGlyph);
    }
  }
  // ADD_FAILURE does not end the test, so both lists are printed in full.
  for (const Problem& p : tooWide) ADD_FAILURE() << "too wide: " << p.where.toStdString() << ": " << p.text.toStdString();
  for (const Problem& p : noGlyph) ADD_FAILURE() << "no glyph: " << p.where.toStdString() << ": " << p.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TextFit, ::testing::Values(0, 1));

}  // namespace
}  // namespace orva::testing
