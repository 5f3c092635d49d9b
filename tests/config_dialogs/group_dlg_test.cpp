/*
 * Drives the group settings dialog through its numbered controls and checks the lists, the group
 * records, the settings store and the files it leaves. A test first puts DVRs and groups into the
 * store, then calls Open, since the dialog takes its data from the store at that point. Answers
 * for modal windows and file dialogs are registered before the click that brings them up. Message
 * boxes are collected rather than shown for input, and Boxes() hands back those since its last
 * call. Groups hold one channel mask per DVR number, and most expectations follow from that and
 * from the two-digit DVR list.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <csignal>
#include <filesystem>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>

#include "config/dialogs/group_dlg.h"
#include "config/dialogs/store_access.h"
#include "controls/muti_tree_ctrl.h"
#include "media/wall/pic_channel.h"
#include "core/util/ini_file.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

// The point is in the coordinates of w itself. Both events are delivered before sendEvent returns,
// so they can live on the stack and the caller may read the new state at once. The release carries
// NoButton as its button state, because by then no button is held down.
void Click(QWidget* w, QPoint pt) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pt), QPointF(w->mapToGlobal(pt)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pt), QPointF(w->mapToGlobal(pt)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The dialog is a member of this derived fixture, so it is destroyed before the members of
// DialogTest.
class GroupDialog : public DialogTest {
 protected:
  // May be called again in one test: the new dialog is built first, then the assignment destroys
  // the former one. The dialog is initialized without being shown, so tests that need painting
  // call show() themselves.
  void Open() {
    dlg = std::make_unique<CTAVQELGroupDlg>();
    dlg->EnsureInitialized();
  }
  QListWidget* Groups() { return qobject_cast<QListWidget*>(dlg->GetDlgItem(1047)); }
  QComboBox* Start() { return qobject_cast<QComboBox*>(dlg->GetDlgItem(1115)); }
  QStringList Items(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
  }
  // On an empty store the DVRs get the numbers 0 to n-1, equal to their positions, and the tests
  // rely on this when they write DVR lists and masks.
  void AddDvrs(int n, int channels = 16) {
    for (int i = 0; i < n; ++i) AddStoredDvr(NewDvr(QString("D%1").arg(i), "127.0.0.1", 80, "admin", "", channels));
  }
  // dvrs is a run of two-digit DVR numbers, so "0002" means DVRs 0 and 2. members maps a DVR
  // number to its channel mask, where bit 0 is the first camera; the mask is stored as decimal
  // text, 0x8000 as "32768".
  void StoreGroup(int g, const QString& name, const QString& dvrs, std::map<int, int> members) {
    CTAVQELSetting& s = env->store();
    // Named strings keep the UTF-16 buffers alive while SetValue reads them through untyped
    // pointers.
    const std::u16string n = name.toStdU16String(), d = dvrs.toStdU16String();
    s.SetValue(SETTING_GROUP_NAME, 0, g, static_cast<const void*>(n.c_str()));
    s.SetValue(SETTING_GROUP_DVRS, 0, g, static_cast<const void*>(d.c_str()));
    for (auto [number, mask] : members) {
      const std::u16string m = QString::number(mask).toStdU16String();
      s.SetValue(SETTING_GROUP_MEMBER, number, g, static_cast<const void*>(m.c_str()));
    }
  }
  // Runs the camera selection of the selected group; act works on it before OK.
  void WithSelection(std::function<void(CTAVQELSelectCamera*)> act) {
    // Registered before the click below, because that click runs the selection as a modal dialog
    // and the test gets control back only after it has closed. This is also why act may capture
    // the test's locals by reference. A modal widget of another type is left alone.
    WhenModal([act](QWidget* w) {
      auto* sel = dynamic_cast<CTAVQELSelectCamera*>(w);
      if (!sel) return false;
      act(sel);
      sel->ClickControl(IDOK);
      return true;
    });
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(dlg->ClickControl(1055));
  }
  std::unique_ptr<CTAVQELGroupDlg> dlg;
};

// The name is "Group" plus the count after adding. With two groups and one deleted the count is 1,
// so the next one is again "Group2": names need not be unique.
TEST_F(GroupDialog, NewGroupsAreNamedAfterTheCountAndDeletingTheStartGroupResetsTheCombo) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1100));
  ASSERT_TRUE(dlg->ClickControl(1100));
  EXPECT_EQ(Items(Groups()), (QStringList{"Group1", "Group2"}));
  // Adding a group does not select it; -1 stands for no selection.
  EXPECT_EQ(dlg->SelectedGroup(), -1);
  // Entry 0 of the combo is "Do not use", so the group in row g is entry g + 1, and entry 1 is the
  // group deleted below.
  Start()->setCurrentIndex(1);
  Groups()->setCurrentRow(0);
  ASSERT_TRUE(dlg->ClickControl(1053));
  EXPECT_EQ(Start()->currentIndex(), 0);
  EXPECT_EQ(Start()->currentText(), "Do not use");
  EXPECT_EQ(dlg->SelectedGroup(), 0);  // the group now in its place
  ASSERT_TRUE(dlg->ClickControl(1100));
  EXPECT_EQ(Items(Groups()), (QStringList{"Group2", "Group2"}));
}

// A group's name is kept as typed, with the blanks around it, in the group
// file (read back by the ini reader alone) and at the next opening.
TEST_F(GroupDialog, NamesKeepTheirSpaces) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1100));
  ASSERT_TRUE(dlg->ClickControl(1100));
  Groups()->setCurrentRow(0);
  dlg->SetDlgItemText(1057, "  Front door ");
  Groups()->setCurrentRow(1);
  // Profile readers customarily strip surrounding blanks and one pair of enclosing quotes from a
  // value. These two names would lose characters if they were written to the file bare.
  dlg->SetDlgItemText(1057, "'back'");
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  const std::u16string file = QString::fromStdString(env->SettingsFile("Group.ini")).toStdU16String();
  char16_t buf[200] = {};
  GetPrivateProfileStringW(u"GROUP0", u"Name", u"", buf, 200, file.c_str());
  EXPECT_EQ(Q16(buf), "  Front door ");
  GetPrivateProfileStringW(u"GROUP1", u"Name", u"", buf, 200, file.c_str());
  EXPECT_EQ(Q16(buf), "'back'");
  env->Reopen();
  // A new dialog is built here, so the names checked below come from what OK stored and not from
  // the fields of the first one.
  Open();
  EXPECT_EQ(Items(Groups()), (QStringList{"  Front door ", "'back'"}));
  EXPECT_EQ(Start()->itemText(1), "  Front door ");
}

// A name pasted with a line break: one at its end goes, one inside is refused
// with a box, at a change of group and at OK; nothing is stored for it.
TEST_F(GroupDialog, PastedLineBreaksInANameAndANameCutAtItsLength) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1100));
  ASSERT_TRUE(dlg->ClickControl(1100));
  Groups()->setCurrentRow(0);
  dlg->SetDlgItemText(1057, "Front\ndoor");
  Groups()->setCurrentRow(1);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(9795));
  // The refused change puts the selection back on the group whose name is at fault, so the user
  // can correct it.
  EXPECT_EQ(Groups()->currentRow(), 0);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(9795));
  // OK was refused: the dialog has not been accepted, and the group file does not exist yet.
  EXPECT_EQ(dlg->result(), 0);
  EXPECT_FALSE(std::filesystem::exists(env->SettingsFile("Group.ini")));
  dlg->SetDlgItemText(1057, "Front door\r\n");
  Groups()->setCurrentRow(1);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Items(Groups()).at(0), "Front door");
  // 70 emoji of two units each: the field's 127 units keep 63 of them.
  QString emoji;
  for (int i = 0; i < 70; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
  auto* edit = qobject_cast<QLineEdit*>(dlg->GetDlgItem(1057));
  edit->clear();
  edit->insert(emoji);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_TRUE(Boxes().empty());
  const std::u16string file = QString::fromStdString(env->SettingsFile("Group.ini")).toStdU16String();
  char16_t buf[260] = {};
  GetPrivateProfileStringW(u"GROUP0", u"Name", u"", buf, 260, file.c_str());
  EXPECT_EQ(Q16(buf), "Front door");
  GetPrivateProfileStringW(u"GROUP1", u"Name", u"", buf, 260, file.c_str());
  // 127 is odd, so a cut exactly there would leave half a surrogate pair. The 64th emoji is
  // dropped whole, which leaves 63 * 2 = 126 units.
  EXPECT_EQ(Q16(buf), emoji.left(126));
}

// Import passes each value through the rule its field applies and names what
// it refused; a file without groups imports nothing and says so. An export
// that is not written whole says "Export failed" with the reason.
TEST_F(GroupDialog, ImportRefusesWhatTheFieldsRefuseAndAnExportNotWrittenSaysWhy) {
  AddDvrs(2);
  const std::u16string file = FromUtf8(env->File("groups.ini"));
  // One good group and three with a single bad value each: a mask that needs more than 16 bits, a
  // DVR list of odd length that cannot be split into pairs, and a negative mask.
  const struct {
    const char16_t *name, *dvrs, *key, *mask;
  } groups[] = {{u"ok", u"0001", u"01", u"3"},
                {u"wide", u"00", u"00", u"70000"},
                {u"odd", u"001", u"00", u"1"},
                {u"neg", u"00", u"00", u"-1"}};
  int i = 0;
  for (const auto& g : groups) {
    const std::u16string section = u"GROUP" + FromUtf8(std::to_string(i));
    // i goes up here, after the section name has been built from it, so index and section agree,
    // and after the loop i is the number of groups for Count.
    WriteIniString(file.c_str(), u"GLOBAL", FromUtf8(std::to_string(i++)).c_str(), section.c_str());
    WriteIniString(file.c_str(), section.c_str(), u"Name", g.name);
    WriteIniString(file.c_str(), section.c_str(), u"DVR", g.dvrs);
    WriteIniString(file.c_str(), section.c_str(), g.key, g.mask);
  }
  WriteIniString(file.c_str(), u"GLOBAL", u"Count", FromUtf8(std::to_string(i)).c_str());
  Open();
  AnswerFileDialog(QString::fromStdU16String(file));
  ASSERT_TRUE(dlg->ClickControl(1063));
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The box names each refused value with its group, in file order. One bad value drops the whole
  // group, so only "ok" reaches the list.
  EXPECT_EQ(boxes[0].text, LangText(9794).arg(QString::fromStdU16String(file),
                                               "\"wide\": 00=70000, \"odd\": DVR=001, \"neg\": 00=-1"));
  EXPECT_EQ(Items(Groups()), QStringList{"ok"});
  // A DVR list is no group file.
  const std::u16string dvrs = FromUtf8(env->SettingsFile("DVRSetting.ini"));
  AnswerFileDialog(QString::fromStdU16String(dvrs));
  ASSERT_TRUE(dlg->ClickControl(1063));
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(9793).arg(QString::fromStdU16String(dvrs)));
  EXPECT_EQ(Items(Groups()), QStringList{"ok"});

  // Under a file-size limit of 64 bytes the export's header fits, its groups do not.
  ScratchFolder elsewhere;
  const std::string out = elsewhere.File("GroupExport.ini");
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead, whose
  // text "File too large" is expected in the box.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The line
  // "[Version 1]" with its line end takes 13 UTF-16 units, 26 bytes, and so stays below 64.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  AnswerFileDialog(QString::fromStdString(out));
  dlg->ClickControl(1001);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The size limit and the signal handling apply to the whole process, so both are restored before
  // anything is checked.
  std::signal(SIGXFSZ, oldHandler);
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(9792).arg(QString::fromStdString(out), "cannot be written: File too large"));
  // A failed export leaves no partial file behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The store holds 70 groups and the dialog takes the first 64. The start combo then has 65
// entries, one more for "Do not use". The add command is still accepted at the limit, but changes
// neither the count nor the list.
TEST_F(GroupDialog, AtSixtyFourGroupsAddDoesNothingAndOpeningReadsAtMostSixtyFour) {
  for (int g = 0; g < 70; ++g) StoreGroup(g, QString("g%1").arg(g), "", {});
  Open();
  EXPECT_EQ(dlg->GroupCount(), 64);
  ASSERT_TRUE(dlg->ClickControl(1100));
  EXPECT_EQ(dlg->GroupCount(), 64);
  EXPECT_EQ(Groups()->count(), 64);
  EXPECT_EQ(Start()->count(), 65);
}

TEST_F(GroupDialog, TreeCountStopsAtSixtyFour) {
  AddDvrs(5);
  // 60 cameras chosen: three whole DVRs and twelve of the fourth.
  StoreGroup(0, "big", "0001020304", {{0, 0xFFFF}, {1, 0xFFFF}, {2, 0xFFFF}, {3, 0x0FFF}});
  Open();
  Groups()->setCurrentRow(0);
  // Filled inside the selection handler and compared after the selection has closed.
  int afterDvr = 0, afterLimitClick = 0, afterUncheck = 0;
  QStringList fifthStates;
  WithSelection([&](CTAVQELSelectCamera* sel) {
    CMfcMutiTreeCtrl* tree = sel->Tree();
    EXPECT_EQ(sel->CheckedCount(), 60);
    EXPECT_EQ(sel->GetDlgItemText(1062), "60 / 64");
    QTreeWidgetItem* dvr4 = tree->topLevelItem(4);
    QTreeWidgetItem* dvr3 = tree->topLevelItem(3);
    EXPECT_EQ(tree->GetItemStateImage(dvr3), kStatePartial);
    // StateIconRect is used in viewport coordinates, and item views take their mouse events on the
    // viewport, so the click goes there and not to the tree. With 60 cameras checked, checking
    // this DVR has room for 4 of its 16: cameras 0 to 3 are checked, the rest stay unchecked and
    // the DVR shows as partial.
    Click(tree->viewport(), tree->StateIconRect(dvr4).center());
    afterDvr = sel->CheckedCount();
    for (int i = 0; i < 6; ++i) fifthStates << QString::number(tree->GetCheck(dvr4->child(i)));
    EXPECT_EQ(tree->GetItemStateImage(dvr4), kStatePartial);
    // At the limit a click on an unchecked camera leaves it unchecked.
    Click(tree->viewport(), tree->StateIconRect(dvr4->child(5)).center());
    afterLimitClick = sel->CheckedCount();
    EXPECT_EQ(tree->GetCheck(dvr4->child(5)), 0);
    // A checked camera can still be unchecked.
    Click(tree->viewport(), tree->StateIconRect(dvr4->child(0)).center());
    afterUncheck = sel->CheckedCount();
    EXPECT_EQ(tree->GetCheck(dvr4->child(0)), 0);
    EXPECT_EQ(sel->GetDlgItemText(1062), "63 / 64");
  });
  EXPECT_EQ(afterDvr, 64);
  EXPECT_EQ(fifthStates, (QStringList{"1", "1", "1", "1", "0", "0"}));
  EXPECT_EQ(afterLimitClick, 64);
  EXPECT_EQ(afterUncheck, 63);
  const GroupRecord* g = dlg->Group(0);
  // Cameras 0 to 3 gave 0xF; unchecking camera 0 leaves 0xE.
  EXPECT_EQ(g->ChannelMask[4], 0xEu);
  EXPECT_EQ(Q16(g->DvrList), "0001020304");
}

// The stored list names DVR 1 only. After the selection is confirmed the list is rebuilt from all
// DVRs, so it becomes "000102" even though no camera is left in the group.
TEST_F(GroupDialog, UncheckingADvrItemClearsItsCamerasAndTheGroupStillListsEveryDvr) {
  AddDvrs(3, 4);
  StoreGroup(0, "g", "01", {{1, 0x3}});
  Open();
  Groups()->setCurrentRow(0);
  // A camera is labelled with the DVR name and its number counted from 1, so bits 0 and 1 of mask
  // 0x3 give [01] and [02].
  EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg->GetDlgItem(1049))), (QStringList{"D1-[01]", "D1-[02]"}));
  WithSelection([&](CTAVQELSelectCamera* sel) {
    CMfcMutiTreeCtrl* tree = sel->Tree();
    QTreeWidgetItem* d1 = tree->topLevelItem(1);
    Click(tree->viewport(), tree->StateIconRect(d1).center());  // partly checked reads as checked
    EXPECT_EQ(tree->GetItemStateImage(d1), kStateUnchecked);
    EXPECT_EQ(sel->CheckedCount(), 0);
  });
  EXPECT_TRUE(Items(qobject_cast<QListWidget*>(dlg->GetDlgItem(1049))).isEmpty());
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  char16_t dvrs[260] = {};
  env->store().GetValue(SETTING_GROUP_DVRS, 0, 0, dvrs);
  EXPECT_EQ(Q16(dvrs), "000102");
  EXPECT_EQ(env->store().GetValue(SETTING_GROUP_MEMBER, 1, 0, nullptr), 0);
  // The main window has received this message exactly once over the whole test.
  EXPECT_EQ(mainWindow->Of(WM_USER + 1).size(), 1u);
}

// Calls DvrListFor directly, without opening a dialog. Up to 64 DVRs are all listed; beyond that
// only those with a chosen camera are, so 70 DVRs with cameras at positions 2 and 66 give "0266".
// A number of 100 or more does not fit in two digits and is left out in either case.
TEST_F(GroupDialog, DvrTextKeepsTwoDigitPairs) {
  const struct {
    const char* what;
    int dvrs;
    std::vector<std::pair<int, uint32_t>> chosen;  // position, mask
    int bigNumberAt;                               // position whose number is 100, or -1
    QString expected;
  } rows[] = {
      {"three DVRs, all listed", 3, {{1, 1}}, -1, "000102"},
      {"more than 64: only those with cameras", 70, {{2, 1}, {66, 8}}, -1, "0266"},
      {"number 100 left out", 3, {{0, 1}, {1, 1}}, 1, "0002"},
  };
  for (const auto& row : rows) {
    // Maps a position to a DVR number. The two are equal except at bigNumberAt, which shows that
    // the masks go in by position and come out in the record by number.
    std::vector<int> numbers(row.dvrs);
    for (int p = 0; p < row.dvrs; ++p) numbers[p] = p;
    if (row.bigNumberAt >= 0) numbers[row.bigNumberAt] = 100;
    ChannelMasks masks{};
    for (auto [p, m] : row.chosen) masks[p] = m;
    GroupRecord rec;
    EXPECT_EQ(CTAVQELGroupDlg::DvrListFor(masks.data(), numbers, &rec), row.expected) << row.what;
    for (auto [p, m] : row.chosen)
      if (numbers[p] < 100) { EXPECT_EQ(rec.ChannelMask[numbers[p]], m) << row.what; }
    // In the last row position 1 has a camera chosen but carries number 100, so its mask is
    // dropped along with its list entry.
    EXPECT_EQ(rec.ChannelMask[100], 0u) << row.what;
  }
}

TEST_F(GroupDialog, ExportBytesGroupFileAfterOkAndImportOfTheExportAddsNothing) {
  AddDvrs(3);
  StoreGroup(0, "Front", "0002", {{0, 5}, {2, 0x8000}});
  StoreGroup(1, QString::fromUtf8("後門"), "01", {{1, 1}});
  Open();
  ScratchFolder elsewhere;
  const std::string file = elsewhere.File("GroupExport.ini");
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  ASSERT_EQ(Boxes().size(), 1u);
  // The export writes all index keys before Count, unlike the store's own file below. Masks are
  // decimal, so 0x8000 appears as 32768, and DVRs without cameras get no line.
  const std::string exported =
      "[Version 1]\r\n"
      "[GLOBAL]\r\n0=GROUP0\r\n1=GROUP1\r\nCount=2\r\n"
      "[GROUP0]\r\nName=Front\r\nDVR=0002\r\n00=5\r\n02=32768\r\n"
      "[GROUP1]\r\nName=後門\r\nDVR=01\r\n01=1\r\n";
  EXPECT_EQ(ReadUtf16File(file), exported);
  // The store adds a group's key before it counts it.
  const std::string groupFile =
      "[Version 1]\r\n"
      "[GLOBAL]\r\n0=GROUP0\r\nCount=2\r\n1=GROUP1\r\n"
      "[GROUP0]\r\nName=Front\r\nDVR=0002\r\n00=5\r\n02=32768\r\n"
      "[GROUP1]\r\nName=後門\r\nDVR=01\r\n01=1\r\n";
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1063));
  // Both groups in the file are already in the dialog, so the import adds no duplicates.
  EXPECT_EQ(dlg->GroupCount(), 2);
  // OK rewrites the group file in dialog order.
  Start()->setCurrentIndex(2);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(ReadUtf16File(env->SettingsFile("Group.ini")), groupFile);
  // The start group is stored as its combo entry: 2 is the second group, since entry 0 is "Do not
  // use".
  EXPECT_EQ(env->store().GetValue(SETTING_AUTO_CONNECT, 0, 0, nullptr), 2);

  // A fresh installation takes both groups.
  dlg.reset();
  // The dialog goes before the settings it was opened on, and the old environment before the new
  // one is made. The exported file survives because it lies in a folder of its own.
  env.reset();
  env = std::make_unique<SettingsEnvironment>();
  Open();
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1063));
  // No DVRs were added to this environment, yet both groups arrive: import does not require the
  // DVRs they refer to.
  EXPECT_EQ(Items(Groups()), (QStringList{"Front", QString::fromUtf8("後門")}));
  EXPECT_EQ(dlg->Group(0)->ChannelMask[2], 0x8000u);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(ReadUtf16File(env->SettingsFile("Group.ini")), groupFile);
}

TEST_F(GroupDialog, PreviewTakesItsPlaceAtTheFirstPaintAndLabelsTheGroupsCameras) {
  AddDvrs(2);
  // 0x1F has five cameras and 0xF four, nine in all, so entry 5 of the camera list is the first
  // camera of D1.
  StoreGroup(0, "nine", "0001", {{0, 0x1F}, {1, 0xF}});
  Open();
  QWidget* preview = dlg->GetDlgItem(1051);
  EXPECT_EQ(preview->geometry(), QRect(200, 50, 730, 490));
  dlg->show();
  // Painting happens in the event loop, so events have to be pumped until the geometry changes
  // from its initial value.
  ASSERT_TRUE(PumpUntil([&] { return preview->geometry() != QRect(200, 50, 730, 490); }));
  QWidget* list = dlg->GetDlgItem(1047);
  QWidget* combo = dlg->GetDlgItem(1115);
  const int right = list->x() + list->width(), bottom = combo->y() + combo->height();
  // The preview starts 10 to the right of the list and 10 below the combo. Subtracting 20 from the
  // width leaves a margin of 10 at the right edge, and subtracting 60 from the height leaves 50
  // free at the bottom.
  EXPECT_EQ(preview->geometry(),
            QRect(right + 10, bottom + 10, dlg->width() - right - 20, dlg->height() - bottom - 60));
  Groups()->setCurrentRow(0);
  EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg->GetDlgItem(1049))).size(), 9);
  EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg->GetDlgItem(1049))).at(5), "D1-[01]");
  EXPECT_EQ(dlg->GetDlgItemText(1057), "nine");
  // Renaming in the field reaches the list when another group is chosen.
  dlg->SetDlgItemText(1057, "renamed");
  ASSERT_TRUE(dlg->ClickControl(1100));
  Groups()->setCurrentRow(1);
  EXPECT_EQ(Groups()->item(0)->text(), "renamed");
  dlg->reject();
  // The dialog held two groups by then, but the store still counts the one it started with.
  EXPECT_EQ(env->store().GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr), 1);  // Cancel stores nothing
}

TEST_F(GroupDialog, PreviewTilesOfLongNamedDvrsKeepTheirCameraNumbers) {
  const QString cjk = QString::fromUtf8("東區倉庫監視錄影主機").repeated(6);
  // Both names are 60 characters long, one in wide characters and one in narrow ones with spaces,
  // so that neither is likely to fit a tile in full.
  const QString ascii = QStringLiteral("north gate warehouse recorder unit spare ").repeated(2).left(60);
  AddStoredDvr(NewDvr(cjk, "127.0.0.1"));
  AddStoredDvr(NewDvr(ascii, "127.0.0.1"));
  StoreGroup(0, "cjk", "00", {{0, 0xFFFF}});
  StoreGroup(1, "ascii", "01", {{1, 0xFFFF}});
  Open();
  QWidget* preview = dlg->GetDlgItem(1051);
  dlg->show();
  ASSERT_TRUE(PumpUntil([&] { return preview->geometry() != QRect(200, 50, 730, 490); }));
  for (int g : {0, 1}) {
    SCOPED_TRACE(g ? "ascii" : "cjk");
    Groups()->setCurrentRow(g);
    const QImage shown = preview->grab().toImage();
    // 64 cells, 8 a row: the group's 16 cameras fill the first two rows, each
    // labelled with the name and its own number, so no two look alike.
    const double cw = shown.width() / 8.0, ch = shown.height() / 8.0;
    std::vector<QImage> tiles;
    // Tile 9, for example, is column 1 of row 1. Each copy is inset by 3 pixels on every side, so
    // a difference has to come from inside the cell and not from its edge.
    for (int t = 0; t < 16; ++t)
      tiles.push_back(shown.copy(QRect(int((t % 8) * cw) + 3, int((t / 8) * ch) + 3, int(cw) - 6, int(ch) - 6)));
    for (int a = 0; a < 16; ++a)
      for (int b = a + 1; b < 16; ++b) EXPECT_NE(tiles[a], tiles[b]) << "tiles " << a << " and " << b;
  }
  dlg->reject();
}

}  // namespace
}  // namespace orva::testing

namespace orva::testing {
namespace {

TEST_F(GroupDialog, CreateLinkNeedsAStartGroupAndWritesALauncher) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1100));
  // The dialog has not been shown, so isVisible() would be false for every control. isVisibleTo
  // asks whether the button would appear if the dialog did.
  EXPECT_FALSE(dlg->GetDlgItem(1205)->isVisibleTo(dlg.get()));
  // The button stays hidden; its command still works.
  SendMessage(dlg.get(), WM_COMMAND, MakeWParam(1205, 0), 0);
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The combo is still at "Do not use", so the command ends in a box and writes no launcher.
  EXPECT_EQ(boxes[0].text, LangText(151));
  Start()->setCurrentIndex(1);
  ScratchFolder desk;
  // The chosen name has no extension; the launcher is written with ".desktop" appended.
  AnswerFileDialog(QString::fromStdString(desk.File("Front door")));
  SendMessage(dlg.get(), WM_COMMAND, MakeWParam(1205, 0), 0);
  const std::string launcher = ReadBytes(desk.File("Front door.desktop"));
  EXPECT_NE(launcher.find("Group1"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("orva"), std::string::npos) << launcher;
  EXPECT_NE(launcher.find("Link Group"), std::string::npos) << launcher;
}

}  // namespace
}  // namespace orva::testing

namespace orva::testing {
namespace {

TEST_F(GroupDialog, ADvrNumberedHundredOrMoreHasNoCheckBoxes) {
  {
    // The batch lives only for this block, so it has ended before the store is read below.
    ProfileWriteBatch batch;
    AddDvrs(101, 4);
  }
  // The 101st DVR gets number 100, the first that two digits cannot express.
  ASSERT_EQ(env->store().GetValue(SETTING_DVR_NUMBER, 0, 100, nullptr), 100);
  StoreGroup(0, "g", "", {});
  Open();
  Groups()->setCurrentRow(0);
  WithSelection([&](CTAVQELSelectCamera* sel) {
    CMfcMutiTreeCtrl* tree = sel->Tree();
    // A failed ASSERT leaves only this lambda. WithSelection still clicks OK afterwards, so the
    // modal dialog closes.
    ASSERT_EQ(tree->topLevelItemCount(), 101);
    QTreeWidgetItem* last = tree->topLevelItem(100);
    // Neither the DVR nor its cameras can be checked, since a group's DVR list has no way to name
    // it. Number 99 is the last one that can.
    EXPECT_EQ(tree->GetItemStateImage(last), kStateNone);
    EXPECT_EQ(tree->GetItemStateImage(last->child(0)), kStateNone);
    EXPECT_EQ(tree->GetItemStateImage(tree->topLevelItem(99)), kStateUnchecked);
    Click(tree->viewport(), tree->StateIconRect(tree->topLevelItem(99)->child(1)).center());
  });
  // More than 64 DVRs: only the DVR with a chosen camera is listed.
  EXPECT_EQ(Q16(dlg->Group(0)->DvrList), "99");
  // Child 1 is the second camera, bit 1, hence mask 2.
  EXPECT_EQ(dlg->Group(0)->ChannelMask[99], 2u);
}

}  // namespace
}  // namespace orva::testing
