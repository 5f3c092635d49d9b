#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/dialogs/dvr_setting_dlg.h"
#include "config/dialogs/store_access.h"
#include "core/util/ini_file.h"
#include "platform/profile.h"
#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

class DvrDialog : public DialogTest {
 protected:
  void Open() {
    dlg = std::make_unique<CTAVQELDVRSettingDlg>();
    dlg->EnsureInitialized();
  }
  QListWidget* List() { return qobject_cast<QListWidget*>(dlg->GetDlgItem(1018)); }
  QStringList Names() {
    QStringList out;
    for (int i = 0; i < List()->count(); ++i) out << List()->item(i)->text();
    return out;
  }
  QString StoredCamera(int position, int camera) {
    char16_t buf[260] = {};
    env->store().GetValue(SETTING_CAMERA_NAME, camera, position, buf);
    return Q16(buf);
  }
  void SetStoredCamera(int position, int camera, const QString& name) {
    char16_t buf[260] = {};
    PutField(buf, 260, name);
    env->store().SetValue(SETTING_CAMERA_NAME, camera, position, static_cast<const void*>(buf));
  }
  // Opens the camera dialog of the edited DVR; act reads or edits it and closes it.
  void WithCameraDialog(std::function<void(CTAVQELCamNameSetDlg*)> act) {
    WhenModal([act](QWidget* w) {
      auto* cam = dynamic_cast<CTAVQELCamNameSetDlg*>(w);
      if (!cam) return false;
      act(cam);
      return true;
    });
    ASSERT_TRUE(dlg->ClickControl(1063));
  }
  std::unique_ptr<CTAVQELDVRSettingDlg> dlg;
};

TEST_F(DvrDialog, AddingToAnEmptyListGivesDvr0OnPort80) {
  Open();
  EXPECT_EQ(dlg->EditedDvr(), -1);
  for (int id : {1024, 1025, 1026, 1027, 1028, 1059, 1116, 1189})
    EXPECT_FALSE(dlg->GetDlgItem(id)->isEnabled()) << id;
  ASSERT_TRUE(dlg->ClickControl(1029));
  EXPECT_EQ(Names(), QStringList{"DVR0"});
  EXPECT_EQ(dlg->GetDlgItemText(1026), "80");
  EXPECT_TRUE(dlg->GetDlgItem(1024)->isEnabled());
  EXPECT_EQ(env->store().DvrSectionOfPosition(0), u"DVR0");
  auto stored = StoredDvrs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Q16(stored[0].Name), "DVR0");
  EXPECT_EQ(stored[0].Port, 80);
}

// The channel choices come from the language files.
TEST_F(DvrDialog, ChannelChoicesInTheChosenLanguage) {
  env->store().SetLanguage(1);
  Open();
  auto* channels = qobject_cast<QComboBox*>(dlg->GetDlgItem(CTAVQELDVRSettingDlg::kChannelCombo));
  ASSERT_NE(channels, nullptr);
  QStringList shown;
  for (int i = 0; i < channels->count(); ++i) shown << channels->itemText(i);
  EXPECT_EQ(shown, (QStringList{QString::fromUtf8("4 路 DVR"), QString::fromUtf8("8 路 DVR"),
                                QString::fromUtf8("16 路 DVR")}));
}

// Each field takes no more than the store keeps of it; a port outside 1 to
// 65535 is refused with a box, whatever would have stored it, and nothing of
// the DVR is stored meanwhile.
TEST_F(DvrDialog, FieldsTakeWhatTheStoreKeepsAndAPortOutOfRangeIsRefused) {
  AddStoredDvr(NewDvr("front", "10.0.0.1"));
  AddStoredDvr(NewDvr("back", "10.0.0.2"));
  Open();
  const struct {
    int id, typed, kept;
  } fields[] = {{1024, 200, 127}, {1025, 300, 254}, {1027, 9, 8}, {1028, 16, 15}};
  for (const auto& f : fields) {
    auto* edit = qobject_cast<QLineEdit*>(dlg->GetDlgItem(f.id));
    edit->clear();
    edit->insert(QString(f.typed, QChar('a' + f.id % 26)));  // as typed or pasted
    EXPECT_EQ(dlg->GetDlgItemText(f.id).size(), f.kept) << f.id;
  }
  qobject_cast<QComboBox*>(dlg->GetDlgItem(1059))->setCurrentIndex(1);
  const std::string before = ReadBytes(env->SettingsFile("DVRSetting.ini"));
  const std::vector<std::pair<std::string, std::function<void()>>> stores = {
      {"OK", [&] { dlg->ClickControl(IDOK); }},
      {"Add", [&] { dlg->ClickControl(1029); }},
      {"another row", [&] { List()->setCurrentRow(1); }}};
  for (const char* port : {"0", "65536", "70000", ""}) {
    for (const auto& [what, store] : stores) {
      dlg->SetDlgItemText(1026, port);
      store();
      const auto boxes = Boxes();
      ASSERT_EQ(boxes.size(), 1u) << what << " with port " << port;
      EXPECT_EQ(boxes[0].text, LangText(9752));
      EXPECT_EQ(dlg->result(), 0) << what << " closed the dialog";
      EXPECT_EQ(List()->currentRow(), 0) << what;
      EXPECT_EQ(List()->count(), 2) << what;
      EXPECT_EQ(dlg->GetDlgItemText(1026), port) << what;
      EXPECT_EQ(ReadBytes(env->SettingsFile("DVRSetting.ini")), before) << what << " with port " << port;
    }
  }
  dlg->SetDlgItemText(1026, "65535");
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(dlg->result(), IDOK);
  EXPECT_TRUE(Boxes().empty());
  const DvrEntry d = StoredDvrs().at(0);
  EXPECT_EQ(Q16(d.Name), QString(127, QChar('a' + 1024 % 26)));
  EXPECT_EQ(Q16(d.Address), QString(254, QChar('a' + 1025 % 26)));
  EXPECT_EQ(Q16(d.Username), QString(8, QChar('a' + 1027 % 26)));
  EXPECT_EQ(Q16(d.Password), QString(15, QChar('a' + 1028 % 26)));
  EXPECT_EQ(d.Port, 65535);
  EXPECT_EQ(d.Channel, 8);
  EXPECT_EQ(mainWindow->Of(WM_USER + 1).size(), 1u);
}

// Names are kept as typed, blanks and quotes at their ends included, as the
// settings file is read back by another reader and after a new start; an
// address loses the blanks around it where it is typed (no DVR address holds
// one), and the field shows what is kept.
TEST_F(DvrDialog, NamesKeepTheirSpacesAndAnAddressIsTrimmedWhereTyped) {
  AddStoredDvr(NewDvr("front", "10.0.0.1"));
  Open();
  List()->setCurrentRow(0);
  const QString name = "  Sp ace  ", user = " us ", quoted = "\"q\"";
  auto* address = qobject_cast<QLineEdit*>(dlg->GetDlgItem(1025));
  address->clear();
  address->insert("127.0.0.1 ");
  emit address->editingFinished();  // the field left
  EXPECT_EQ(address->text(), "127.0.0.1");
  dlg->SetDlgItemText(1024, name);
  dlg->SetDlgItemText(1027, user);
  ASSERT_TRUE(dlg->ClickControl(1029));  // a second DVR, named with quotes
  dlg->SetDlgItemText(1024, quoted);
  address->clear();
  address->insert("  10.0.0.9  ");  // OK pressed at once
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(dlg->result(), IDOK);
  EXPECT_EQ(address->text(), "10.0.0.9");
  // Read back by the ini reader alone, and by a new run's store.
  const std::u16string file = QString::fromStdString(env->SettingsFile("DVRSetting.ini")).toStdU16String();
  auto read = [&](const char16_t* section, const char16_t* key) {
    char16_t buf[300] = {};
    GetPrivateProfileStringW(section, key, u"", buf, 300, file.c_str());
    return Q16(buf);
  };
  EXPECT_EQ(read(u"DVR0", u"Name"), name);
  EXPECT_EQ(read(u"DVR0", u"Username"), user);
  EXPECT_EQ(read(u"DVR0", u"IP"), "127.0.0.1");
  EXPECT_EQ(read(u"DVR1", u"Name"), quoted);
  EXPECT_EQ(read(u"DVR1", u"IP"), "10.0.0.9");
  env->Reopen();
  const auto stored = StoredDvrs();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Q16(stored[0].Name), name);
  EXPECT_EQ(Q16(stored[0].Username), user);
  EXPECT_EQ(Q16(stored[0].Address), "127.0.0.1");
  EXPECT_EQ(Q16(stored[1].Name), quoted);
  Open();
  EXPECT_EQ(Names(), (QStringList{name, quoted}));
}

TEST_F(DvrDialog, AfterRemovingPosition1TheNewPosition1ShowsItsOwnCameraNames) {
  for (int i = 0; i < 3; ++i) {
    AddStoredDvr(NewDvr(QString("d%1").arg(i), "127.0.0.1"));
    SetStoredCamera(i, 0, QString("cam of d%1").arg(i));
  }
  Open();
  List()->setCurrentRow(1);
  ASSERT_TRUE(dlg->ClickControl(1030));
  EXPECT_EQ(Names(), (QStringList{"d0", "d2"}));
  EXPECT_EQ(dlg->EditedDvr(), -1);
  EXPECT_EQ(dlg->GetDlgItemText(1024), "");
  List()->setCurrentRow(1);
  QString shown;
  WithCameraDialog([&](CTAVQELCamNameSetDlg* cam) {
    shown = cam->GetDlgItemText(1160);
    cam->SetDlgItemText(1161, "door");
    cam->ClickControl(IDOK);
  });
  EXPECT_EQ(shown, "cam of d2");
  EXPECT_EQ(StoredCamera(1, 1), "door");
  // Cancel of the camera dialog stores nothing.
  WithCameraDialog([&](CTAVQELCamNameSetDlg* cam) {
    cam->SetDlgItemText(1161, "hall");
    cam->ClickControl(IDCANCEL);
  });
  EXPECT_EQ(StoredCamera(1, 1), "door");
}

TEST_F(DvrDialog, DeleteTakesTheCameraNamesAndOkTakesTheNumberOutOfGroups) {
  AddStoredDvr(NewDvr("a", "127.0.0.1"));
  const int b = AddStoredDvr(NewDvr("b", "127.0.0.1"));
  SetStoredCamera(1, 3, "kept?");
  CTAVQELSetting& s = env->store();
  s.SetValue(SETTING_GROUP_NAME, 0, 0, static_cast<const void*>(u"g"));
  s.SetValue(SETTING_GROUP_DVRS, 0, 0, static_cast<const void*>(u"0001"));
  s.SetValue(SETTING_GROUP_MEMBER, 0, 0, static_cast<const void*>(u"3"));
  s.SetValue(SETTING_GROUP_MEMBER, b, 0, static_cast<const void*>(u"5"));
  Open();
  List()->setCurrentRow(1);
  ASSERT_TRUE(dlg->ClickControl(1030));
  // A DVR added in the same session does not take the freed number (whoever
  // holds it means the deleted DVR) and starts with no names and no groups.
  ASSERT_TRUE(dlg->ClickControl(1029));
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  const int added = s.GetValue(SETTING_DVR_NUMBER, 0, 1, nullptr);
  EXPECT_GE(added, 0);
  EXPECT_NE(added, b);
  EXPECT_NE(added, 0);
  EXPECT_EQ(s.GetValue(SETTING_GROUP_MEMBER, added, 0, nullptr), 0);
  EXPECT_EQ(StoredCamera(1, 3), "");
  char16_t dvrs[260] = {};
  s.GetValue(SETTING_GROUP_DVRS, 0, 0, dvrs);
  EXPECT_EQ(Q16(dvrs), "00");
  EXPECT_EQ(s.GetValue(SETTING_GROUP_MEMBER, b, 0, nullptr), 0);
  EXPECT_EQ(s.GetValue(SETTING_GROUP_MEMBER, 0, 0, nullptr), 3);
  EXPECT_EQ(ReadUtf16File(env->SettingsFile("Group.ini")).find("01="), std::string::npos);
}

TEST_F(DvrDialog, CancelAfterADeleteBringsTheDvrBackWithItsPasswordAndNames) {
  AddStoredDvr(NewDvr("a", "127.0.0.1", 80, "admin", "pa"));
  AddStoredDvr(NewDvr("b", "127.0.0.1", 81, "user", "pb"));
  SetStoredCamera(1, 0, "gate");
  const std::string before = ReadBytes(env->SettingsFile("DVRSetting.ini"));
  Open();
  List()->setCurrentRow(1);
  ASSERT_TRUE(dlg->ClickControl(1030));
  ASSERT_TRUE(dlg->ClickControl(1029));  // a new DVR takes b's number
  dlg->SetDlgItemText(1028, "other");
  ASSERT_TRUE(dlg->ClickControl(1029));  // and one more, with a new number
  dlg->SetDlgItemText(1028, "third");
  dlg->reject();  // the close box: Cancel
  EXPECT_EQ(dlg->result(), IDCANCEL);
  EXPECT_EQ(ReadBytes(env->SettingsFile("DVRSetting.ini")), before);
  auto stored = StoredDvrs();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Q16(stored[1].Name), "b");
  EXPECT_EQ(Q16(stored[1].Password), "pb");
  EXPECT_EQ(Q16(stored[0].Password), "pa");
  EXPECT_EQ(StoredCamera(1, 0), "gate");
  EXPECT_EQ(env->store().ReadPasswordValue(nullptr, "DVR2"), u"");
  CRegistryKey k;
  ASSERT_TRUE(k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", nullptr));
  char value[300];
  EXPECT_FALSE(k.GetStringA("DVR2", value, sizeof value));
  // Neither Cancel nor OK leaves the backup beside the settings.
  EXPECT_FALSE(std::filesystem::exists(env->SettingsFile("DVRSettingTemp.ini")));
  Open();
  EXPECT_TRUE(std::filesystem::exists(env->SettingsFile("DVRSettingTemp.ini")));
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_FALSE(std::filesystem::exists(env->SettingsFile("DVRSettingTemp.ini")));
}

TEST_F(DvrDialog, WithoutAListAtOpeningCancelRemovesWhatWasWrittenAndNoOldCopyReturns) {
  // An old backup (a run that ended with the dialog open left it), and no list now.
  AddStoredDvr(NewDvr("old", "127.0.0.1"));
  std::filesystem::rename(env->SettingsFile("DVRSetting.ini"), env->SettingsFile("DVRSettingTemp.ini"));
  Open();
  EXPECT_FALSE(std::filesystem::exists(env->SettingsFile("DVRSettingTemp.ini")));
  ASSERT_TRUE(dlg->ClickControl(1029));
  dlg->SetDlgItemText(1028, "secret");
  dlg->reject();
  EXPECT_FALSE(std::filesystem::exists(env->SettingsFile("DVRSetting.ini")));
  EXPECT_TRUE(StoredDvrs().empty());
  CRegistryKey k;
  ASSERT_TRUE(k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", nullptr));
  char value[300];
  EXPECT_FALSE(k.GetStringA("DVR0", value, sizeof value));
}

TEST_F(DvrDialog, ExportRenumbersByPositionWithoutPasswordsAndImportsIntoAFreshFolder) {
  for (int i = 0; i < 8; ++i) AddStoredDvr(NewDvr(QString("x%1").arg(i), "127.0.0.1"));
  for (int p = 6; p >= 0; --p)
    if (p != 3) env->store().SetValue(SETTING_DVR_DELETE, 0, p, static_cast<const void*>(nullptr));
  // Left: DVR3 and DVR7.
  DvrEntry a = NewDvr(QString::fromUtf8("大門"), "cam.local", 8000, "op", "pw1", 8);
  a.HQ = 1;
  env->store().SetValue(SETTING_DVR, 0, 0, static_cast<const void*>(&a));
  SetStoredCamera(0, 0, QString::fromUtf8("入口"));
  Open();
  ASSERT_EQ(Names(), (QStringList{QString::fromUtf8("大門"), "x7"}));
  ScratchFolder elsewhere;
  const std::string file = elsewhere.File("DvrExport.ini");
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1187));
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(143));
  std::string cams0, cams1;
  for (int c = 0; c < 16; ++c) {
    cams0 += "Camera" + std::to_string(c) + "=" + (c == 0 ? "入口" : "") + "\r\n";
    cams1 += "Camera" + std::to_string(c) + "=\r\n";
  }
  const std::string expected =
      std::string("[Version 1]\r\n") +
      "[MAP]\r\n0=DVR0\r\n1=DVR1\r\n"
      "[DVR0]\r\nName=大門\r\nIP=cam.local\r\nPort=8000\r\nUsername=op\r\nHQ=1\r\nChannel=8\r\nLowBandwidth=0\r\n"
      "[DVR0-CameraName]\r\n" + cams0 +
      "[DVR1]\r\nName=x7\r\nIP=127.0.0.1\r\nPort=80\r\nUsername=admin\r\nHQ=0\r\nChannel=16\r\nLowBandwidth=0\r\n"
      "[DVR1-CameraName]\r\n" + cams1 +
      "[DVR]\r\nCOUNT=2\r\n";
  EXPECT_EQ(ReadUtf16File(file), expected);
  dlg->reject();

  // A fresh installation takes both, names and camera names included, without passwords.
  dlg.reset();
  env.reset();
  env = std::make_unique<SettingsEnvironment>();
  Open();
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  EXPECT_EQ(Names(), (QStringList{QString::fromUtf8("大門"), "x7"}));
  // A second import in the same opening adds nothing.
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  EXPECT_EQ(Names().size(), 2);
  QString cam;
  List()->setCurrentRow(0);
  WithCameraDialog([&](CTAVQELCamNameSetDlg* c) {
    cam = c->GetDlgItemText(1160);
    c->ClickControl(IDOK);
  });
  EXPECT_EQ(cam, QString::fromUtf8("入口"));
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  auto stored = StoredDvrs();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Q16(stored[0].Name), QString::fromUtf8("大門"));
  EXPECT_EQ(Q16(stored[0].Password), "");
  EXPECT_EQ(stored[0].Port, 8000);
  EXPECT_EQ(stored[0].HQ, 1);
  EXPECT_EQ(StoredCamera(0, 0), QString::fromUtf8("入口"));
  // And again after reopening: nothing new.
  Open();
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  EXPECT_EQ(Names().size(), 2);
  dlg->reject();
}

TEST_F(DvrDialog, ImportReadsAtMost512Dvrs) {
  const std::u16string file = FromUtf8(env->File("many.ini"));
  WriteIniString(file.c_str(), u"DVR", u"COUNT", u"100000");
  for (int i = 0; i < 3; ++i) {
    const std::u16string section = u"DVR" + FromUtf8(std::to_string(i));
    WriteIniString(file.c_str(), u"MAP", FromUtf8(std::to_string(i)).c_str(), section.c_str());
    WriteIniString(file.c_str(), section.c_str(), u"Name", (u"n" + FromUtf8(std::to_string(i))).c_str());
    WriteIniString(file.c_str(), section.c_str(), u"Port", u"80");
    WriteIniString(file.c_str(), section.c_str(), u"Channel", u"4");
  }
  Open();
  AnswerFileDialog(QString::fromStdU16String(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  // Positions past the file's DVRs name no entry: nothing of them joins.
  EXPECT_EQ(Names(), (QStringList{"n0", "n1", "n2"}));
  EXPECT_LE(dlg->DvrCount(), CTAVQELDVRSettingDlg::kMaxDvrs);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(142));
  dlg->reject();
}

// What an import brings passes the rules of the fields it goes into: an entry
// whose port or channel count the dialog would refuse is not stored, and is
// named; a file that holds no DVR list imports nothing and says so.
TEST_F(DvrDialog, ImportRefusesWhatTheFieldsRefuseAndSaysWhenItImportsNothing) {
  const std::u16string file = FromUtf8(env->File("refused.ini"));
  const struct {
    const char16_t *name, *port, *channel;
  } entries[] = {{u"far", u"70000", u"16"}, {u"zero", u"0", u"16"}, {u"ok", u"8000", u"8"},
                 {u"five", u"80", u"5"},    {u"text", u"http", u"4"}};
  int i = 0;
  for (const auto& e : entries) {
    const std::u16string section = u"DVR" + FromUtf8(std::to_string(i));
    WriteIniString(file.c_str(), u"MAP", FromUtf8(std::to_string(i++)).c_str(), section.c_str());
    WriteIniString(file.c_str(), section.c_str(), u"Name", e.name);
    WriteIniString(file.c_str(), section.c_str(), u"IP", u"10.1.1.1");
    WriteIniString(file.c_str(), section.c_str(), u"Port", e.port);
    WriteIniString(file.c_str(), section.c_str(), u"Channel", e.channel);
  }
  WriteIniString(file.c_str(), u"DVR", u"COUNT", FromUtf8(std::to_string(i)).c_str());
  Open();
  AnswerFileDialog(QString::fromStdU16String(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, LangText(9794).arg(QString::fromStdU16String(file),
                                               "\"far\": Port=70000, \"zero\": Port=0, \"five\": Channel=5, "
                                               "\"text\": Port=http"));
  EXPECT_EQ(Names(), QStringList{"ok"});
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  // Read back by another reader: the list file holds the one DVR, as imported.
  const std::u16string list = FromUtf8(env->SettingsFile("DVRSetting.ini"));
  EXPECT_EQ(ReadIniInt(list.c_str(), u"DVR", u"COUNT"), 1);
  EXPECT_EQ(ReadIniInt(list.c_str(), u"DVR0", u"Port"), 8000);
  EXPECT_EQ(ReadIniInt(list.c_str(), u"DVR0", u"Channel"), 8);

  // A group file, a text file: nothing imported, and said.
  const std::string groups = env->File("Group.ini"), text = env->File("notes.ini");
  WriteIniString(FromUtf8(groups).c_str(), u"GLOBAL", u"Count", u"1");
  WriteIniString(FromUtf8(groups).c_str(), u"GLOBAL", u"0", u"GROUP0");
  WriteIniString(FromUtf8(groups).c_str(), u"GROUP0", u"Name", u"Yard");
  { std::ofstream(text) << "just some words\n"; }
  Open();
  for (const std::string& f : {groups, text}) {
    AnswerFileDialog(QString::fromStdString(f));
    ASSERT_TRUE(dlg->ClickControl(1001));
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << f;
    EXPECT_EQ(boxes[0].text, LangText(9793).arg(QString::fromStdString(f)));
    EXPECT_EQ(Names(), QStringList{"ok"});
  }
  // The same file again adds nothing, and says why.
  AnswerFileDialog(QString::fromStdU16String(file));
  ASSERT_TRUE(dlg->ClickControl(1001));
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.startsWith(LangText(9794).left(10))) << boxes[0].text.toStdString();
  dlg->reject();
}

// An export that could not be written whole says "Export failed" with the
// reason: a file it began is not left behind, one that was there stays whole.
TEST_F(DvrDialog, AnExportThatIsNotWrittenSaysSoWithTheReason) {
  for (int i = 0; i < 30; ++i) AddStoredDvr(NewDvr(QString("dvr%1").arg(i), "10.0.0.1"));
  Open();
  ScratchFolder elsewhere;
  const std::string file = elsewhere.File("DvrExport.ini"), kept = elsewhere.File("Old.ini");
  { std::ofstream(kept) << "an earlier export"; }
  const std::string keptBytes = ReadBytes(kept);
  // A file-size limit of 1 KB: the header fits, the list does not.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const std::string& f : {file, kept}) {
    AnswerFileDialog(QString::fromStdString(f));
    dlg->ClickControl(1187);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, LangText(9792).arg(QString::fromStdString(file), "cannot be written: File too large"));
  EXPECT_EQ(boxes[1].text, LangText(9792).arg(QString::fromStdString(kept), "cannot be written: File too large"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ReadBytes(kept), keptBytes);
  // Without the limit the same export is written and read back whole.
  AnswerFileDialog(QString::fromStdString(file));
  ASSERT_TRUE(dlg->ClickControl(1187));
  ASSERT_EQ(Boxes().at(0).text, LangText(143));
  EXPECT_EQ(ReadIniInt(FromUtf8(file).c_str(), u"DVR", u"COUNT"), 30);
  dlg->reject();
}

// A name pasted with a line break (a copied spreadsheet cell): one at its end
// goes, as blanks go off an address; one inside is refused with a box and
// nothing is stored. A name cut at the field's length keeps whole characters.
TEST_F(DvrDialog, PastedLineBreaksAndNamesCutAtTheFieldsLength) {
  AddStoredDvr(NewDvr("front", "10.0.0.1"));
  Open();
  List()->setCurrentRow(0);
  const std::string before = ReadBytes(env->SettingsFile("DVRSetting.ini"));
  for (const int id : {1024, 1027}) {
    dlg->SetDlgItemText(id, "Ga\nte");
    ASSERT_TRUE(dlg->ClickControl(IDOK));
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << id;
    EXPECT_EQ(boxes[0].text, LangText(9795));
    EXPECT_EQ(dlg->result(), 0) << id;
    EXPECT_EQ(ReadBytes(env->SettingsFile("DVRSetting.ini")), before) << id;
    dlg->SetDlgItemText(id, id == 1024 ? "front" : "admin");
  }
  dlg->SetDlgItemText(1024, "Gate\r\n");
  dlg->SetDlgItemText(1027, "guard\n");
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(dlg->result(), IDOK);
  const std::u16string list = FromUtf8(env->SettingsFile("DVRSetting.ini"));
  char16_t name[260] = {}, user[260] = {};
  ReadIniString(list.c_str(), u"DVR0", u"Name", name, 260);
  ReadIniString(list.c_str(), u"DVR0", u"Username", user, 260);
  EXPECT_EQ(Q16(name), "Gate");
  EXPECT_EQ(Q16(user), "guard");

  // 70 emoji of two units each into a field of 127 units: 63 of them.
  Open();
  List()->setCurrentRow(0);
  auto* edit = qobject_cast<QLineEdit*>(dlg->GetDlgItem(1024));
  QString emoji;
  for (int i = 0; i < 70; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
  edit->clear();
  edit->insert(emoji);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  ReadIniString(list.c_str(), u"DVR0", u"Name", name, 260);
  EXPECT_EQ(Q16(name), emoji.left(126));
  EXPECT_FALSE(Q16(name).contains(QChar(0xFFFD)));
}

TEST(CameraTitles, EachTitleIsReadWithinItsNinetyOneBytes) {
  std::vector<uint8_t> p(16 * 91, 0);
  auto put = [&](int c, const std::string& s) { std::copy(s.begin(), s.end(), p.begin() + c * 91); };
  put(0, "Gate");
  put(1, "\xE5\xA4\xA7\xE9\x96\x80");  // 大門
  put(2, std::string(91, 'x'));        // no terminator: the next title starts right after
  put(3, "Yard");
  put(15, std::string(91, 'z'));       // the last one ends with the parameter
  auto names = CTAVQELDVRSettingDlg::TitlesFromParameter(p.data(), p.size());
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names[0], "Gate");
  EXPECT_EQ(names[1], QString::fromUtf8("大門"));
  EXPECT_EQ(names[2], QString(91, 'x'));
  EXPECT_EQ(names[3], "Yard");
  EXPECT_EQ(names[4], "");
  EXPECT_EQ(names[15], QString(91, 'z'));
}

}  // namespace
}  // namespace orva::testing
