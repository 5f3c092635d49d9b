/*
 * Edits the DVR list live: an added, changed or deleted DVR goes to the store at once, while
 * copies_ and blocks_ hold the same entries by list position. Opening therefore keeps a copy of
 * the list file, the entries with their passwords and their numbers, which Cancel uses to undo the
 * edit; OK cleans the groups and tells the main window. edited_ is the position whose values the
 * fields show, and StoreEdited must run before the fields show another. Camera names are edited in
 * a child dialog, which can ask this one to fetch them through a temporary session whose events
 * arrive on another thread.
 */
#include "config/dialogs/dvr_setting_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "config/dialogs/store_access.h"
#include "core/device/dvr_session.h"
#include "core/net/net_client.h"
#include "core/util/text_util.h"
#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/qt/file_choosers.h"
#include "platform/qt/gui_thread.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

constexpr int kTitleParam = 2702;
// Bytes each camera takes in the title parameter: camera c starts at c * 91, so the fourth one (c
// = 3) starts at byte 273.
constexpr size_t kTitleSlot = 91;
const FileFilters kIniFilter = {{u"ini", u"*.ini"}};

std::filesystem::path FsPath(const std::u16string& p) { return std::filesystem::path(ToUtf8(p)); }

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// capacity counts characters without the terminator, so the buffer is one longer. A caller filling
// a field of 128 units asks for 127.
QString ProfileText(const std::u16string& section, const char16_t* key, int capacity,
                    const std::u16string& file) {
  std::vector<char16_t> buf(capacity + 1, 0);
  ReadIniString(file.c_str(), section.c_str(), key, buf.data(), capacity + 1);
  return QString::fromUtf16(buf.data());
}

int ProfileInt(const std::u16string& section, const char16_t* key, const std::u16string& file) {
  return ReadIniInt(file.c_str(), section.c_str(), key);
}

void WriteKey(const std::u16string& section, const QString& key, const QString& value,
              const std::u16string& file) {
  WriteIniString(file.c_str(), section.c_str(), U16(key).c_str(), U16(value).c_str());
}

// Decides whether an imported entry is already listed. Password and Channel are not compared: an
// entry that differs from a listed DVR only in its channel count is taken as the same one and not
// added.
bool SameDvr(const DvrEntry& a, const DvrEntry& b) {
  return FieldText(a.Name, 128) == FieldText(b.Name, 128) &&
         FieldText(a.Address, 255) == FieldText(b.Address, 255) &&
         FieldText(a.Username, 9) == FieldText(b.Username, 9) && a.Port == b.Port &&
         a.HQ == b.HQ && a.LowBandwidth == b.LowBandwidth;
}

}  // namespace

// Camera names.

CTAVQELCamNameSetDlg::CTAVQELCamNameSetDlg(CTAVQELDVRSettingDlg* owner)
    : CQelDialog(owner), owner_(owner) {
  resize(520, 380);
  SetReopens(true);
}

void CTAVQELCamNameSetDlg::BuildControls() {
  // Eight cameras to a column. For c = 9 the column and row are both 1, so the label reads "10"
  // and sits at x = 266, y = 52.
  for (int c = 0; c < CameraNameBlock::kCameras; ++c) {
    const int col = c / 8, row = c % 8;
    auto* label = new QLabel(QStringLiteral("%1").arg(c + 1, 2, 10, QChar('0')), this);
    label->setGeometry(16 + col * 250, 16 + row * 36, 24, 24);
    AddEdit(kFirstEdit + c, QRect(44 + col * 250, 16 + row * 36, 212, 24))->setMaxLength(259);
  }
  AddButton(kFetchButton, QRect(16, 336, 200, 28));
  AddButton(IDOK, QRect(328, 336, 84, 28));
  AddButton(IDCANCEL, QRect(420, 336, 84, 28));
  // The owner holds the session, so the request is posted to it and this dialog goes on running.
  // The names come back later through SetFetchedNames.
  OnCommand(kFetchButton, [this](uint32_t) {
    if (owner_) PostMessage(owner_, WM_FETCH_CAMERA_NAMES, 0, 0);
  });
}

void CTAVQELCamNameSetDlg::OnOpen() {
  setWindowTitle(LangText(127));
  SetDlgItemText(kFetchButton, LangText(126));
  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  // Works on a private copy; without a caller's block the fields start empty.
  block_ = caller_ ? *caller_ : CameraNameBlock{};
  for (int c = 0; c < CameraNameBlock::kCameras; ++c)
    SetDlgItemText(kFirstEdit + c, FieldText(block_.names[c], CameraNameBlock::kUnits));
  // Set last, so fetched names are accepted only once the fields hold the caller's names and
  // cannot be overwritten by them.
  open_ = true;
}

void CTAVQELCamNameSetDlg::OnClosed() { open_ = false; }

// A fetch can finish after the dialog has closed; its names are then dropped. They go into the
// fields only, so Cancel still discards them. A list shorter than the number of cameras leaves the
// remaining fields alone, while an empty name clears its field.
void CTAVQELCamNameSetDlg::SetFetchedNames(const std::vector<QString>& names) {
  if (!open_) return;
  for (int c = 0; c < CameraNameBlock::kCameras && c < static_cast<int>(names.size()); ++c)
    SetDlgItemText(kFirstEdit + c, names[c]);
}

// Writes straight into the caller's block, which must live until exec returns. Nothing else in
// this dialog changes that block, so after Cancel it is as it was.
void CTAVQELCamNameSetDlg::OnOK() {
  if (caller_)
    for (int c = 0; c < CameraNameBlock::kCameras; ++c)
      PutField(caller_->names[c], CameraNameBlock::kUnits, GetDlgItemText(kFirstEdit + c));
  EndDialog(IDOK);
}

// DVR list.

CTAVQELDVRSettingDlg::CTAVQELDVRSettingDlg(QWidget* parent) : CQelDialog(parent) {
  resize(560, 404);
  SetReopens(true);
  cameras_ = std::make_unique<CTAVQELCamNameSetDlg>(this);
}

CTAVQELDVRSettingDlg::~CTAVQELDVRSettingDlg() {
  // The session goes first: its callback uses this dialog and reads cameras_, so neither may be
  // taken down while its threads run.
  DropSession();
  cameras_.reset();
}

void CTAVQELDVRSettingDlg::BuildControls() {
  list_ = AddList(kDvrList, QRect(16, 16, 180, 316));
  AddGroupBox(kGroupBox, QRect(210, 8, 334, 324));
  // The five edits get consecutive ids from kNameEdit on. ClearFields and EnableFields walk the
  // range up to kPasswordEdit, so the ids must stay contiguous.
  for (int i = 0; i < 5; ++i) {
    AddLabel(kFirstLabel + i, QRect(222, 36 + i * 32, 110, 24));
    AddEdit(kNameEdit + i, QRect(336, 36 + i * 32, 196, 24));
  }
  // Lets only digits in, but not only valid ports: an empty field or 99999 passes here and is
  // refused in StoreEdited.
  qobject_cast<QLineEdit*>(GetDlgItem(kPortEdit))
      ->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  // Each field takes no more than the store keeps of it.
  const std::pair<int, int> kept[] = {{kNameEdit, std::size(DvrEntry{}.Name) - 1},
                                      {kAddressEdit, std::size(DvrEntry{}.Address) - 1},
                                      {kUserEdit, std::size(DvrEntry{}.Username) - 1},
                                      {kPasswordEdit, std::size(DvrEntry{}.Password) - 1}};
  for (const auto& [id, chars] : kept) qobject_cast<QLineEdit*>(GetDlgItem(id))->setMaxLength(chars);
  qobject_cast<QLineEdit*>(GetDlgItem(kPasswordEdit))->setEchoMode(QLineEdit::Password);
  auto* address = qobject_cast<QLineEdit*>(GetDlgItem(kAddressEdit));
  connect(address, &QLineEdit::editingFinished, this, [address] {
    if (address->text() != address->text().trimmed()) address->setText(address->text().trimmed());
  });
  AddLabel(kChannelLabel, QRect(222, 196, 110, 24));
  auto* channels = AddCombo(kChannelCombo, QRect(336, 196, 196, 24));
  channels->addItems({QString(), QString(), QString()});  // texts at each opening
  AddCheck(kHighQuality, QRect(222, 230, 310, 24));
  AddCheck(kLowBandwidth, QRect(222, 260, 310, 24));
  AddButton(kCameraNames, QRect(222, 294, 310, 28));
  AddButton(kAddButton, QRect(16, 340, 86, 26));
  AddButton(kDeleteButton, QRect(110, 340, 86, 26));
  AddButton(kImportButton, QRect(210, 340, 106, 26));
  AddButton(kExportButton, QRect(324, 340, 106, 26));
  // Enter presses OK, as in the other dialogs.
  AddButton(IDOK, QRect(366, 372, 86, 26))->setDefault(true);
  AddButton(IDCANCEL, QRect(458, 372, 86, 26));

  // The signal also fires when code changes the list or its current row. quiet_ marks those
  // changes, so that they do not store the fields or load another DVR.
  connect(list_, &QListWidget::currentRowChanged, this, [this] {
    if (!quiet_) OnSelect();
  });
  OnCommand(kAddButton, [this](uint32_t) { OnAdd(); });
  OnCommand(kDeleteButton, [this](uint32_t) { OnDelete(); });
  OnCommand(kCameraNames, [this](uint32_t) { OnCameraNames(); });
  OnCommand(kExportButton, [this](uint32_t) { OnExport(); });
  OnCommand(kImportButton, [this](uint32_t) { OnImport(); });
  OnMessageId(WM_FETCH_CAMERA_NAMES, [this](WPARAM, LPARAM) {
    OnFetch();
    return LRESULT(0);
  });
}

void CTAVQELDVRSettingDlg::OnOpen() {
  setWindowTitle(LangText(13));
  listPath_ = DvrListPath();
  // Drops the four characters of the extension: "list.ini" gives "listTemp.ini". A path of four
  // characters or fewer gives no backup path, and the later steps that use the backup are then
  // skipped.
  backupPath_ = listPath_.size() > 4 ? listPath_.substr(0, listPath_.size() - 4) + u"Temp.ini" : u"";
  std::error_code ec;
  listExisted_ = std::filesystem::exists(FsPath(listPath_), ec);
  // The copy Cancel puts back; without a list there is nothing to put back.
  if (!backupPath_.empty()) {
    // With no list at opening, a backup left from an earlier edit is removed, so it cannot be
    // mistaken for this one's.
    if (listExisted_)
      std::filesystem::copy_file(FsPath(listPath_), FsPath(backupPath_),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    else
      std::filesystem::remove(FsPath(backupPath_), ec);
  }

  // Clearing and refilling the list moves its current row; unguarded, OnSelect would store the old
  // fields in the middle of the reload.
  quiet_ = true;
  list_->clear();
  FreeAll();
  openingEntries_.clear();
  openingNumbers_.clear();
  openingNumberAt_.clear();
  addedNumbers_.clear();
  removedNumbers_.clear();
  // The stored count is held within 0 and kMaxDvrs, since it indexes the fixed arrays below.
  const int n = std::clamp(StoreGetInt(SETTING_DVR_COUNT), 0, kMaxDvrs);
  for (int p = 0; p < n; ++p) {
    auto entry = std::make_unique<DvrEntry>();
    StoreGet(SETTING_DVR, 0, p, entry.get());
    list_->addItem(FieldText(entry->Name, 128));
    auto block = std::make_unique<CameraNameBlock>();
    ReadCameraNames(p, block.get());
    // Kept apart from copies_, which change with each edit; Cancel takes the passwords from here.
    openingEntries_.push_back(*entry);
    // Position and number are different things. Deleting a DVR shifts the positions after it,
    // while the number stays with its section, so passwords and groups go by number.
    const int number = StoreGetInt(SETTING_DVR_NUMBER, 0, p);
    openingNumbers_.insert(number);
    openingNumberAt_.push_back(number);
    copies_[p] = std::move(entry);
    blocks_[p] = std::move(block);
  }
  count_ = n;
  edited_ = -1;
  ClearFields();
  if (count_ > 0) {
    list_->setCurrentRow(0);
    ShowDvr(0);
    edited_ = 0;
  }
  EnableFields(edited_ >= 0);
  quiet_ = false;

  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  SetDlgItemText(kAddButton, LangText(21));
  SetDlgItemText(kDeleteButton, LangText(22));
  if (auto* g = qobject_cast<QGroupBox*>(GetDlgItem(kGroupBox))) g->setTitle(LangText(25));
  for (int i = 0; i < 5; ++i) SetDlgItemText(kFirstLabel + i, LangText(26 + i));
  SetDlgItemText(kChannelLabel, LangText(31));
  if (auto* channels = qobject_cast<QComboBox*>(GetDlgItem(kChannelCombo)))
    for (int i = 0; i < 3; ++i) channels->setItemText(i, LangText(9533 + i));
  SetDlgItemText(kHighQuality, LangText(32));
  SetDlgItemText(kLowBandwidth, LangText(149));
  SetDlgItemText(kCameraNames, LangText(127));
  SetDlgItemText(kImportButton, LangText(140));
  SetDlgItemText(kExportButton, LangText(141));
}

void CTAVQELDVRSettingDlg::ReadCameraNames(int p, CameraNameBlock* block) {
  // The names of SETTING_CAMERA_NAME, read with the section looked up once per DVR.
  CTAVQELSetting* s = Store();
  // Without a store or a section for this position the block stays as the caller made it.
  if (!s) return;
  // A DVR in section "DVR3" has its camera names in "DVR3-CameraName", under the keys Camera0,
  // Camera1 and so on.
  const std::u16string section = s->DvrSectionOfPosition(p);
  if (section.empty()) return;
  const std::u16string names = section + u"-CameraName";
  for (int c = 0; c < CameraNameBlock::kCameras; ++c) {
    const std::u16string key = u"Camera" + U16(QString::number(c));
    ReadIniString(s->DvrFilePath(), names.c_str(), key.c_str(), block->names[c], CameraNameBlock::kUnits);
  }
}

void CTAVQELDVRSettingDlg::FreeAll() {
  for (auto& c : copies_) c.reset();
  for (auto& b : blocks_) b.reset();
  count_ = 0;
  edited_ = -1;
}

void CTAVQELDVRSettingDlg::DropSession() {
  // Cleared before the session ends, so an event still on its way finds null and returns, and
  // names already queued for the GUI thread no longer match and are dropped.
  fetching_ = nullptr;
  session_.reset();  // its threads end before it goes
}

void CTAVQELDVRSettingDlg::OnClosed() {
  DropSession();
  // Frees the block last handed to the camera names dialog as well; OnCameraNames sets a new one
  // before each exec.
  FreeAll();
  SetDlgItemText(kPasswordEdit, {});
}

void CTAVQELDVRSettingDlg::ClearFields() {
  for (int id = kNameEdit; id <= kPasswordEdit; ++id) SetDlgItemText(id, {});
  qobject_cast<QCheckBox*>(GetDlgItem(kHighQuality))->setChecked(false);
  qobject_cast<QCheckBox*>(GetDlgItem(kLowBandwidth))->setChecked(false);
}

void CTAVQELDVRSettingDlg::EnableFields(bool on) {
  for (int id = kNameEdit; id <= kPasswordEdit; ++id) GetDlgItem(id)->setEnabled(on);
  for (int id : {kChannelCombo, kHighQuality, kLowBandwidth}) GetDlgItem(id)->setEnabled(on);
}

void CTAVQELDVRSettingDlg::SelectRow(int row) {
  quiet_ = true;
  list_->setCurrentRow(row);
  quiet_ = false;
}

// Moves the fields into the copy at edited_ and writes it to the store. True when nothing is being
// edited. False means the user has been told, and callers must then stay on this DVR. Port and
// names are checked before the copy is touched, so a refused value leaves it unchanged; after a
// failed write the copy already holds the new values.
bool CTAVQELDVRSettingDlg::StoreEdited() {
  const int p = edited_;
  if (p < 0 || p >= kMaxDvrs || !copies_[p]) return true;
  // A port is taken as typed or refused, never wrapped into another.
  bool number = false;
  const uint port = GetDlgItemText(kPortEdit).toUInt(&number);
  // An empty field fails the conversion and 0 fails the range. The upper limit matters because
  // Port has 16 bits: 70000 would be kept as 4464.
  if (!number || port < 1 || port > 65535) {
    ShowMessageBox(this, LangText(9752), LangText(13), MB_ICONERROR);
    GetDlgItem(kPortEdit)->setFocus();
    return false;
  }
  // A name pasted with a line break: one at its end goes, one inside is refused.
  QString name, user;
  if (!TakeNameField(kNameEdit, 13, &name) || !TakeNameField(kUserEdit, 13, &user)) return false;
  DvrEntry& d = *copies_[p];
  PutField(d.Name, 128, name);
  ShowKeptField(kNameEdit, d.Name, 128);
  // Blanks around an address reach no DVR: they go, and the field shows it.
  const QString address = GetDlgItemText(kAddressEdit).trimmed();
  if (address != GetDlgItemText(kAddressEdit)) SetDlgItemText(kAddressEdit, address);
  PutField(d.Address, 255, address);
  d.Port = static_cast<uint16_t>(port);
  PutField(d.Username, 9, user);
  ShowKeptField(kUserEdit, d.Username, 9);
  PutField(d.Password, 16, GetDlgItemText(kPasswordEdit));
  if (QListWidgetItem* item = list_->item(p)) item->setText(FieldText(d.Name, 128));
  const int sel = qobject_cast<QComboBox*>(GetDlgItem(kChannelCombo))->currentIndex();
  // The three items stand for 4, 8 and 16 channels. With no item selected (-1) the entry keeps the
  // value it had.
  if (sel >= 0) d.Channel = sel == 0 ? 4 : sel == 1 ? 8 : 16;
  d.HQ = qobject_cast<QCheckBox*>(GetDlgItem(kHighQuality))->isChecked() ? 1 : 0;
  d.LowBandwidth = qobject_cast<QCheckBox*>(GetDlgItem(kLowBandwidth))->isChecked() ? 1 : 0;
  // Made before the store call and asked after it, here and at the other writes: the outcome is
  // taken from the check, not from what the call returns.
  WriteCheck written;
  StoreSet(SETTING_DVR, 0, p, &d);
  return Told(written);
}

bool CTAVQELDVRSettingDlg::Told(const WriteCheck& written) {
  if (written.ok()) return true;
  // Both values go in with one arg call, so a "%2" within the path is not replaced by the reason.
  ShowMessageBox(this, LangText(9796).arg(QString::fromStdString(written.fault().path),
                                          QString::fromStdString(written.fault().reason)),
                 LangText(13), MB_ICONERROR);
  return false;
}

// Fills the fields only. The caller sets edited_ and enables the fields, and must have stored the
// previous DVR before.
void CTAVQELDVRSettingDlg::ShowDvr(int p) {
  if (p < 0 || p >= kMaxDvrs || !copies_[p]) return;
  const DvrEntry& d = *copies_[p];
  SetDlgItemText(kNameEdit, FieldText(d.Name, 128));
  SetDlgItemText(kAddressEdit, FieldText(d.Address, 255));
  SetDlgItemText(kPortEdit, QString::number(d.Port));
  SetDlgItemText(kUserEdit, FieldText(d.Username, 9));
  SetDlgItemText(kPasswordEdit, FieldText(d.Password, 16));
  // A channel count other than 8 or 16 shows as the first item, and the next StoreEdited then
  // stores it as 4.
  qobject_cast<QComboBox*>(GetDlgItem(kChannelCombo))
      ->setCurrentIndex(d.Channel == 8 ? 1 : d.Channel == 16 ? 2 : 0);
  qobject_cast<QCheckBox*>(GetDlgItem(kHighQuality))->setChecked(d.HQ != 0);
  qobject_cast<QCheckBox*>(GetDlgItem(kLowBandwidth))->setChecked(d.LowBandwidth != 0);
}

// The list has already moved when this runs, while edited_ still names the row left behind, so the
// fields are stored to the old DVR first. Going from row 2 to row 5 with a bad port puts the
// selection back on 2. With no row selected, edited_ becomes -1 and the fields are disabled.
void CTAVQELDVRSettingDlg::OnSelect() {
  if (!StoreEdited()) {
    SelectRow(edited_);
    return;
  }
  const int sel = list_->currentRow();
  ShowDvr(sel);
  edited_ = sel;
  EnableFields(edited_ >= 0);
}

int CTAVQELDVRSettingDlg::AddToStore(const DvrEntry& entry) {
  // A copy, because the store overwrites the name with the section name; the caller's entry keeps
  // the name to be shown.
  DvrEntry written = entry;
  // A number deleted in this edit still names the deleted DVR to whoever holds
  // it (a connected slot, a group): the new entry gets another.
  if (CTAVQELSetting* s = Store()) s->AddDvrAvoiding(&written, removedNumbers_);
  // The store hands the new section name back in the record's name.
  const QString section = FieldText(written.Name, 128);
  bool ok = false;
  // "DVR12" gives 12, which is remembered so that Cancel can delete its password. A name without
  // the prefix, or with something other than a number after it, gives -1.
  const int number = section.startsWith(QStringLiteral("DVR")) ? section.mid(3).toInt(&ok) : -1;
  if (ok) addedNumbers_.insert(number);
  return ok ? number : -1;
}

void CTAVQELDVRSettingDlg::OnAdd() {
  if (!StoreEdited()) return;
  if (count_ >= kMaxDvrs) {
    ShowTextBox(this, 81);
    return;
  }
  const int n = count_;
  auto entry = std::make_unique<DvrEntry>();
  // Only the displayed name, made from the count: with three DVRs listed the new one is called
  // DVR3. The section number is chosen separately in AddToStore and may differ.
  PutField(entry->Name, 128, QStringLiteral("DVR%1").arg(n));
  entry->Port = 80;
  {
    WriteCheck written;
    AddToStore(*entry);
    if (!Told(written)) return;  // nothing added where nothing was stored
  }
  list_->addItem(FieldText(entry->Name, 128));
  copies_[n] = std::move(entry);
  if (!blocks_[n]) blocks_[n] = std::make_unique<CameraNameBlock>();
  ++count_;
  SelectRow(n);
  StoreEdited();
  // edited_ changes only after the fields show the new entry. Set earlier, a StoreEdited in
  // between would write the previous DVR's fields into the new one.
  ShowDvr(n);
  edited_ = n;
  EnableFields(true);
}

void CTAVQELDVRSettingDlg::OnDelete() {
  const int p = edited_;
  if (p < 0 || p >= count_) return;
  // Closes the gap so that positions match the list rows and the store again. Deleting position 1
  // of 4 moves 2 to 1 and 3 to 2, and slot 3 is emptied; the first move frees the deleted entry.
  for (int i = p; i + 1 < count_; ++i) {
    copies_[i] = std::move(copies_[i + 1]);
    blocks_[i] = std::move(blocks_[i + 1]);
  }
  copies_[count_ - 1].reset();
  blocks_[count_ - 1].reset();
  --count_;
  quiet_ = true;
  // takeItem hands over the item, so it is deleted here. Taking it can move the current row, hence
  // quiet_; the row is then cleared so that no DVR is selected.
  delete list_->takeItem(p);
  list_->setCurrentRow(-1);
  quiet_ = false;
  ClearFields();
  // The camera names go with the DVR, so a DVR given its number later starts without them.
  const int number = StoreGetInt(SETTING_DVR_NUMBER, 0, p);
  WriteCheck written;
  // Both calls go by position, so the names must go first: once the DVR is deleted, p means the
  // one after it. The number was read beforehand for the same reason.
  StoreDo(SETTING_CAMERA_NAMES_DELETE, 0, p);
  StoreDo(SETTING_DVR_DELETE, 0, p);
  Told(written);
  // Remembered for two uses: AddToStore does not give the number out again during this edit, and
  // OK removes it from the groups.
  if (number >= 0) removedNumbers_.insert(number);
  edited_ = -1;
  EnableFields(false);
}

void CTAVQELDVRSettingDlg::OnCameraNames() {
  const int p = edited_;
  if (p < 0 || p >= count_) return;
  if (!blocks_[p]) blocks_[p] = std::make_unique<CameraNameBlock>();
  cameras_->SetBlock(blocks_[p].get());
  if (cameras_->exec() != IDOK) return;
  // The names are written to the store as soon as the inner dialog is confirmed, not when this one
  // is.
  WriteCheck written;
  for (int c = 0; c < CameraNameBlock::kCameras; ++c)
    StoreSetText(SETTING_CAMERA_NAME, c, p, FieldText(blocks_[p]->names[c], CameraNameBlock::kUnits));
  Told(written);
}

// Returns one entry per camera whatever the size. With 200 bytes, cameras 0 and 1 have full slots,
// camera 2 has the 18 bytes from 182 on, and the others get empty names.
std::vector<QString> CTAVQELDVRSettingDlg::TitlesFromParameter(const uint8_t* bytes, size_t size) {
  std::vector<QString> names;
  for (int c = 0; c < CameraNameBlock::kCameras; ++c) {
    const size_t at = c * kTitleSlot;
    if (at >= size) {
      names.emplace_back();
      continue;
    }
    const char* slot = reinterpret_cast<const char*>(bytes + at);
    // A title that fills its slot has no terminator, so the length is bounded by the slot and by
    // what is left of the data.
    const size_t n = strnlen(slot, std::min(kTitleSlot, size - at));
    std::string text(slot, n);
    int units = 0;
    // The first call has no buffer and only asks for the length; the second fills the buffer,
    // which is then cut to the count it reports.
    Utf8ToUtf16(text.c_str(), nullptr, &units);
    std::u16string out(units, u'\0');
    Utf8ToUtf16(text.c_str(), out.data(), &units);
    out.resize(units);
    names.push_back(QString::fromStdU16String(out));
  }
  return names;
}

void CTAVQELDVRSettingDlg::OnSessionEvent(int, void* context, int kind, const void* data, int32_t,
                                          int32_t) {
  // On the session's thread.
  if (kind != DVR_EVT_SYSENVLOADED || DvrEventNumber(data) != 1) return;
  // The dialog itself, as given to SetEventCallback. The session pointer is read once and kept, so
  // that the GUI thread can later tell whether it is still the current one.
  auto* self = static_cast<CTAVQELDVRSettingDlg*>(context);
  CTavDVRHi35xx* session = self->fetching_.load();
  if (!session) return;
  // Zeroed, so slots the device does not fill read as empty titles.
  std::vector<uint8_t> titles(kTitleSlot * CameraNameBlock::kCameras, 0);
  if (session->GetSysEnvParam(kTitleParam, titles.data(), titles.size()) != 0) return;
  std::vector<QString> names = TitlesFromParameter(titles.data(), titles.size());
  // The names of a session that a later fetch replaced are dropped.
  CTAVQELCamNameSetDlg* cameras = self->cameras_.get();
  RunOnGuiThread(
      [self, session, cameras, names] {
        // Checked again because this runs later. DropSession is also called on the GUI thread, so
        // the session cannot be replaced between this test and the update.
        if (self->fetching_.load() == session) cameras->SetFetchedNames(names);
      },
      cameras);
}

void CTAVQELDVRSettingDlg::OnFetch() {
  const int p = edited_;
  if (p < 0 || p >= count_ || !copies_[p]) return;
  DropSession();
  // The connection uses the stored copy, so what has just been typed is taken over first. If it is
  // refused, no session is left, as the earlier one is already gone.
  if (!StoreEdited()) return;
  const DvrEntry& d = *copies_[p];
  char host[260] = {};
  WideToMultiByte(std::u16string(FieldText(d.Address, 255).toStdU16String()).c_str(), host,
                  sizeof host, 0);
  sockaddr_in address{};
  if (!ResolveHostIPv4(host, d.Port, &address)) return;  // no address, no connection
  char user[9] = {}, password[16] = {};
  WideToMultiByte(std::u16string(FieldText(d.Username, 9).toStdU16String()).c_str(), user,
                  sizeof user, 0);
  WideToMultiByte(std::u16string(FieldText(d.Password, 16).toStdU16String()).c_str(), password,
                  sizeof password, 0);
  session_ = std::make_unique<CTavDVRHi35xx>();
  // The session pointer, login and callback are all in place before Connect, since events may
  // arrive from then on and OnSessionEvent ignores them while fetching_ is null.
  fetching_ = session_.get();
  session_->SetValue(p);
  session_->SetLogin(user, password);
  std::memset(password, 0, sizeof password);
  session_->SetEventCallback(&CTAVQELDVRSettingDlg::OnSessionEvent, this);
  session_->Connect(FormatIPv4(address).c_str(), d.Port);
}

void CTAVQELDVRSettingDlg::OnExport() {
  char16_t path[260] = u"DvrExport.ini";
  if (!ChooseSaveFile(path, 260, kIniFilter, this, nullptr)) return;
  const std::u16string file = path;
  // Asked before anything is written; afterwards the file would exist either way and a failed
  // export could not tell whether to remove it.
  const bool existed = PathFileExists(file.c_str());
  WriteCheck check;
  {
    // The inner block ends the batch before the file is read back below.
    ProfileWriteBatch batch;  // the file is written once
    for (int i = 0; i < count_; ++i) {
      if (!copies_[i]) continue;
      const DvrEntry& d = *copies_[i];
      // Sections are numbered by position, not by the store's numbers: DVRs numbered 2, 5 and 9
      // are exported as DVR0, DVR1 and DVR2. The password is not among the keys written.
      const QString section = QStringLiteral("DVR%1").arg(i);
      WriteKey(u"MAP", QString::number(i), section, file);
      const std::u16string s = U16(section);
      WriteKey(s, "Name", FieldText(d.Name, 128), file);
      WriteKey(s, "IP", FieldText(d.Address, 255), file);
      WriteKey(s, "Port", QString::number(d.Port), file);
      WriteKey(s, "Username", FieldText(d.Username, 9), file);
      WriteKey(s, "HQ", QString::number(d.HQ), file);
      WriteKey(s, "Channel", QString::number(d.Channel), file);
      WriteKey(s, "LowBandwidth", QString::number(d.LowBandwidth), file);
      if (blocks_[i]) {
        const std::u16string names = U16(section + QStringLiteral("-CameraName"));
        for (int c = 0; c < CameraNameBlock::kCameras; ++c)
          WriteKey(names, QStringLiteral("Camera%1").arg(c),
                   FieldText(blocks_[i]->names[c], CameraNameBlock::kUnits), file);
      }
    }
    WriteKey(u"DVR", "COUNT", QString::number(count_), file);
    batch.Commit();
  }
  // Read again: every DVR is in the file under its name.
  bool whole = check.ok() && ProfileInt(u"DVR", u"COUNT", file) == count_;
  for (int i = 0; whole && i < count_; ++i) {
    const std::u16string section = U16(QStringLiteral("DVR%1").arg(i));
    whole = !copies_[i] || (ProfileText(section, u"Name", 127, file) == FieldText(copies_[i]->Name, 128) &&
                            ProfileInt(section, u"Port", file) == copies_[i]->Port);
  }
  if (!whole) {
    // A file this export began is not left behind half made; one that was there stays as it was.
    std::error_code ec;
    if (!existed) std::filesystem::remove(FsPath(file), ec);
    const QString reason = check.ok() ? QStringLiteral("it does not read back as written")
                                      : QString::fromStdString(check.fault().reason);
    ShowMessageBox(this, LangText(9792).arg(QString::fromStdU16String(file), reason), LangText(13), MB_ICONERROR);
    return;
  }
  ShowTextBox(this, 143);
}

void CTAVQELDVRSettingDlg::OnImport() {
  char16_t path[260] = {};
  if (!ChooseOpenFile(path, 260, kIniFilter, this, nullptr)) return;
  const std::u16string file = path;
  const QString fileName = QString::fromStdU16String(file);
  // Imported DVRs are added to those listed, none is replaced. A missing or negative COUNT gives
  // no more than zero entries and a large one is cut to kMaxDvrs.
  const int n = std::clamp(ProfileInt(u"DVR", u"COUNT", file), 0, kMaxDvrs);
  QStringList refused;
  int listed = 0, added = 0;
  WriteCheck check;
  {
    ProfileWriteBatch batch;
    for (int i = 0; i < n; ++i) {
      const std::u16string section = U16(ProfileText(u"MAP", U16(QString::number(i)).c_str(), 259, file));
      // A position without a section in MAP is passed over and does not count as listed.
      if (section.empty()) continue;
      ++listed;
      DvrEntry d{};
      PutField(d.Name, 128, ProfileText(section, u"Name", 127, file));
      PutField(d.Address, 255, ProfileText(section, u"IP", 254, file));
      PutField(d.Username, 9, ProfileText(section, u"Username", 8, file));
      // Each value passes the rule its field applies when typed; an entry with one
      // that does not is not imported, and is named.
      const QString label = QStringLiteral("\"%1\"").arg(FieldText(d.Name, 128));
      const QString portText = ProfileText(section, u"Port", 16, file);
      bool number = false;
      const uint port = portText.toUInt(&number);
      if (!number || port < 1 || port > 65535) {
        refused << QStringLiteral("%1: Port=%2").arg(label, portText);
        continue;
      }
      d.Port = static_cast<uint16_t>(port);
      const QString channelText = ProfileText(section, u"Channel", 16, file);
      d.Channel = channelText.toInt(&number);
      if (!number || (d.Channel != 4 && d.Channel != 8 && d.Channel != 16)) {
        refused << QStringLiteral("%1: Channel=%2").arg(label, channelText);
        continue;
      }
      // Only 1 switches the option on; another value, such as 2, is read as off and does not
      // refuse the entry.
      d.HQ = ProfileInt(section, u"HQ", file) == 1 ? 1 : 0;
      d.LowBandwidth = ProfileInt(section, u"LowBandwidth", file) == 1 ? 1 : 0;
      auto block = std::make_unique<CameraNameBlock>();
      const std::u16string names = section + u"-CameraName";
      for (int c = 0; c < CameraNameBlock::kCameras; ++c)
        PutField(block->names[c], CameraNameBlock::kUnits,
                 ProfileText(names, U16(QStringLiteral("Camera%1").arg(c)).c_str(), 259, file));
      bool known = false;
      // count_ grows as entries are added, so this also finds an entry that occurs twice in the
      // same file; the second one is skipped.
      for (int k = 0; k < count_ && !known; ++k) known = copies_[k] && SameDvr(*copies_[k], d);
      // A full list does not end the loop: the entries after it are still checked, so those with
      // bad values are named too.
      if (known || count_ >= kMaxDvrs) continue;
      list_->addItem(FieldText(d.Name, 128));
      AddToStore(d);
      copies_[count_] = std::make_unique<DvrEntry>(d);
      blocks_[count_] = std::move(block);
      ++count_;
      ++added;
    }
    batch.Commit();
  }
  if (!Told(check)) return;
  // One message per import, the most serious first: a failed write, refused entries, nothing
  // listed, nothing new, success. With three listed, one refused and two added it is a warning
  // naming the refused one; with none added it is an error.
  if (!refused.isEmpty()) {
    ShowMessageBox(this, LangText(9794).arg(fileName, refused.join(QStringLiteral(", "))), LangText(13),
                   added ? MB_ICONWARNING : MB_ICONERROR);
    return;
  }
  if (listed == 0) {
    ShowMessageBox(this, LangText(9793).arg(fileName), LangText(13), MB_ICONERROR);
    return;
  }
  if (added == 0) {
    ShowMessageBox(this, LangText(9797).arg(fileName), LangText(13), MB_ICONINFORMATION);
    return;
  }
  ShowTextBox(this, 142);
}

// Called only from OK, so a cancelled edit leaves the groups alone. The numbers are still free to
// remove at that point, because AddToStore gives none of them to a DVR added in the same edit.
void CTAVQELDVRSettingDlg::RemoveDeletedFromGroups() {
  const std::set<int>& gone = removedNumbers_;
  if (gone.empty()) return;
  const int groups = std::clamp(StoreGetInt(SETTING_GROUP_COUNT), 0, 64);
  ProfileWriteBatch batch;
  for (int g = 0; g < groups; ++g) {
    const QString dvrs = StoreGetText(SETTING_GROUP_DVRS, 0, g);
    QString kept;
    // A group's DVRs are one string with two digits each. With 5 deleted, "010512" is read as 01,
    // 05, 12 and becomes "0112".
    for (int i = 0; i + 1 < dvrs.size(); i += 2) {
      const QString pair = dvrs.mid(i, 2);
      if (!gone.count(pair.toInt())) kept += pair;
    }
    // Written only when something was removed, so groups without a deleted DVR keep their stored
    // text untouched.
    if (kept != dvrs) StoreSetText(SETTING_GROUP_DVRS, 0, g, kept);
    for (int n : gone) DeleteGroupMember(g, n);
  }
}

void CTAVQELDVRSettingDlg::OnOK() {
  // A failure here or in the group step keeps the dialog open with the backup still on disk, so
  // Cancel can still undo everything.
  if (!StoreEdited()) return;
  if (CTAVQELSetting* s = Store()) s->ValidateDvrFile();
  {
    WriteCheck written;
    RemoveDeletedFromGroups();
    if (!Told(written)) return;
  }
  // Posted after the writes, so the main window finds the finished list when it handles the
  // message.
  PostMessage(GetAppMainWindow(), WM_DEVICE_LIST_CHANGED, 0, 0);
  std::error_code ec;
  if (!backupPath_.empty()) std::filesystem::remove(FsPath(backupPath_), ec);
  EndDialog(IDOK);
}

// With numbers 0 and 1 at opening and 2 added since, the password of 2 is deleted and those of 0
// and 1 are written again. A list file that did not exist at opening is removed.
void CTAVQELDVRSettingDlg::OnCancel() {
  DropSession();
  // Passwords of DVRs added meanwhile go; the list file and the listed DVRs' passwords
  // come back as they were at opening.
  for (int n : addedNumbers_)
    if (!openingNumbers_.count(n)) DeleteDvrPassword(n);
  std::error_code ec;
  if (listExisted_ && !backupPath_.empty())
    std::filesystem::copy_file(FsPath(backupPath_), FsPath(listPath_),
                               std::filesystem::copy_options::overwrite_existing, ec);
  else if (!listExisted_)
    std::filesystem::remove(FsPath(listPath_), ec);
  // openingEntries_ and openingNumberAt_ are filled together, so one index serves both. An entry
  // without a valid number has nowhere to put its password and is skipped.
  for (size_t p = 0; p < openingEntries_.size(); ++p)
    if (openingNumberAt_[p] >= 0) WriteDvrPassword(openingNumberAt_[p], openingEntries_[p].Password);
  // Comes after the copy back, which needs this file.
  if (!backupPath_.empty()) std::filesystem::remove(FsPath(backupPath_), ec);
  EndDialog(IDCANCEL);
}

}  // namespace orva
