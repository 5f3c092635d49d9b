/*
 * Lets the user build groups of DVR cameras, see them as preview tiles, exchange them with ini
 * files and save them. Groups live in memory as records while the dialog is open: OnOpen loads
 * them from the store, the add, delete, select and import handlers change the records, and OnOK
 * writes them back, while OnClosed discards them. Choosing cameras goes through a second dialog,
 * which takes one bit mask per DVR and returns new ones by callback. The two sides index
 * differently, the chooser by position in the DVR list and the records by DVR number, so masks are
 * converted on the way in and out.
 */
#include "config/dialogs/group_dlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "config/dialogs/store_access.h"
#include "controls/muti_tree_ctrl.h"
#include "core/util/file_util.h"
#include "media/render/layer_draw_dib.h"
#include "media/wall/pic_channel.h"
#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/profile.h"
#include "platform/qt/file_choosers.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

const FileFilters kIniFilter = {{u"ini", u"*.ini"}};
const FileFilters kLinkFilter = {{u"lnk", u"*.lnk"}};

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// Pads to at least two digits: 7 gives "07", but 100 gives "100". Group DVR lists are read back
// two digits at a time, which is why numbers from 100 up are kept out of them.
QString TwoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar('0')); }

// The DVR numbers by position in the DVR list (-1 for a position without one).
std::vector<int> DvrNumbers() {
  // The clamp bounds the vector and the store reads below even when the stored count is negative
  // or too large.
  const int n = std::clamp(StoreGetInt(SETTING_DVR_COUNT), 0, kMaxDvrNumbers);
  std::vector<int> numbers(n);
  for (int p = 0; p < n; ++p) numbers[p] = StoreGetInt(SETTING_DVR_NUMBER, 0, p);
  return numbers;
}

// Guards the use of a DVR number as an index into ChannelMask; the -1 of an empty position fails
// here.
bool ValidNumber(int n) { return n >= 0 && n < kMaxDvrNumbers; }

// A tile's label: the DVR name on one line of the tile, cut at a character
// boundary with an ellipsis when it is too wide, and the camera number below,
// which a long name would otherwise push out of the tile.
QString TileLabel(CGDIEngine* tile, const QString& name, int camera) {
  const QString number = QStringLiteral("[%1]").arg(TwoDigits(camera));
  const int room = tile ? tile->GetWidth() - 4 : 0;  // the outline reaches 2 pixels further
  // A failed measurement counts as width 0, so such a name is treated as fitting. With no tile,
  // room is 0 and the test below returns before this is called.
  auto width = [tile](const QString& text) {
    SIZE size{};
    return tile->MeasureText(text, static_cast<int>(text.size()), &size) ? size.cx : 0;
  };
  if (room <= 0 || width(name) <= room) return name + QLatin1Char('\n') + number;
  const QString dots(QChar(0x2026));
  // Longest prefix that fits together with the ellipsis. It stays 0 when not even the first
  // character fits, and the label is then the ellipsis above the camera number.
  int keep = 0;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
  for (int pos = graphemes.toNextBoundary(); pos > 0; pos = graphemes.toNextBoundary()) {
    if (width(name.left(pos) + dots) > room) break;
    keep = pos;
  }
  return name.left(keep) + dots + QLatin1Char('\n') + number;
}

}  // namespace

void CPreviewStatic::paintEvent(QPaintEvent*) {
  // The hook renders into picture first, so the image drawn below is current.
  if (beforePaint) beforePaint();
  QPainter p(this);
  if (!picture.isNull()) p.drawImage(0, 0, picture);
}

// Camera selection.

CTAVQELSelectCamera::CTAVQELSelectCamera(QWidget* parent) : CQelDialog(parent) {
  resize(360, 480);
  SetReopens(true);
}

void CTAVQELSelectCamera::BuildControls() {
  tree_ = new CMfcMutiTreeCtrl(this, kTree);
  tree_->setGeometry(16, 16, 328, 380);
  BindControl(kTree, tree_);
  AddLabel(kCounterLabel, QRect(16, 404, 150, 24));
  AddLabel(kCounter, QRect(170, 404, 100, 24));
  AddButton(IDOK, QRect(168, 440, 84, 26));
  AddButton(IDCANCEL, QRect(260, 440, 84, 26));
  OnNotify(kTree, NM_CLICK, [this](NMHDR* hdr) {
    return OnTreeClick(reinterpret_cast<TreeNotify*>(hdr)->item);
  });
}

// Takes kMaxDvrNumbers masks ordered by DVR position, not by DVR number. Call it before the dialog
// opens, because OnOpen builds the check boxes from this copy.
void CTAVQELSelectCamera::SetMasks(const uint32_t* masks) {
  std::copy(masks, masks + kMaxDvrNumbers, masks_.begin());
}

void CTAVQELSelectCamera::OnOpen() {
  setWindowTitle(LangText(33));
  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  SetDlgItemText(kCounterLabel, LangText(59));
  tree_->clear();
  checked_ = 0;
  const int dvrs = std::clamp(StoreGetInt(SETTING_DVR_COUNT), 0, kMaxDvrNumbers);
  for (int p = 0; p < dvrs; ++p) {
    DvrEntry d{};
    StoreGet(SETTING_DVR, 0, p, &d);
    // One root is inserted for every position, even for a DVR without cameras, so that OnOK can
    // use the root's index as the DVR position.
    QTreeWidgetItem* root = tree_->InsertItem(FieldText(d.Name, 128));
    // A DVR whose number has no two-digit form cannot be part of a group.
    const bool choosable = StoreGetInt(SETTING_DVR_NUMBER, 0, p) < 100;
    if (d.Channel < 1) {
      tree_->SetItemStateImage(root, choosable ? kStateChecked : kStateNone);
      continue;
    }
    int on = 0;
    // A mask has 32 bits, so rows stop at 32 cameras whatever Channel says.
    for (int j = 0; j < d.Channel && j < 32; ++j) {
      QTreeWidgetItem* cam = tree_->InsertItem(QStringLiteral("Camera%1").arg(j + 1), root);
      if (!choosable) {
        tree_->SetItemStateImage(cam, kStateNone);
        continue;
      }
      // Bit j stands for camera j + 1: a mask of 5 checks Camera1 and Camera3.
      const bool checked = (masks_[p] >> j) & 1u;
      tree_->SetCheck(cam, checked);
      on += checked;
    }
    checked_ += on;
    if (!choosable) tree_->SetItemStateImage(root, kStateNone);
    else if (on == d.Channel) tree_->SetCheck(root, true);
    else tree_->SetItemStateImage(root, on ? kStatePartial : kStateUnchecked);
  }
  tree_->expandAll();
  ShowCount();
}

void CTAVQELSelectCamera::ShowCount() {
  SetDlgItemText(kCounter, QStringLiteral("%1 / %2").arg(checked_).arg(kMaxCameras));
}

// Keeps checked_ in step with a click before the tree itself changes the clicked box. For a single
// camera this adjusts the count and leaves the box to the tree; for a DVR it sets the boxes of the
// cameras below as well.
LRESULT CTAVQELSelectCamera::OnTreeClick(QTreeWidgetItem* item) {
  if (!item) return 0;
  // The box has not advanced yet; a checked box shows partly checked while pressed.
  const int state = tree_->GetItemStateImage(item);
  // Rows without a box belong to DVRs that cannot be in a group, and clicking them must not change
  // the count.
  if (state == kStateNone) return 0;
  const bool wasChecked = state == kStateChecked || state == kStatePartial;
  if (item->parent()) {
    // At the limit a checked camera can still be released, but an unchecked one must not become
    // checked, so the count stays as it is.
    if (checked_ >= kMaxCameras) {
      if (wasChecked) --checked_;
      else tree_->SetItemStateImage(item, kStatePartial);  // the release leaves it unchecked
    } else {
      checked_ += wasChecked ? -1 : 1;
    }
  } else {
    // A partly checked DVR counts as checked, so clicking it clears all its cameras rather than
    // filling in the rest.
    const bool check = !wasChecked;
    for (int i = 0; i < item->childCount(); ++i) {
      // Cameras are taken from the top until the limit is reached. With three places left,
      // clicking a DVR that has none of its 16 cameras chosen checks the first three.
      if (check && checked_ > kMaxCameras - 1) break;
      QTreeWidgetItem* cam = item->child(i);
      const bool on = tree_->GetCheck(cam) == 1;
      // Cameras already in the wanted state are skipped, otherwise they would be counted twice.
      if (on == check) continue;
      tree_->SetCheck(cam, check);
      checked_ += check ? 1 : -1;
    }
  }
  ShowCount();
  return 0;
}

void CTAVQELSelectCamera::OnOK() {
  // The masks are rebuilt from the rows shown, so bits that came in through SetMasks for cameras
  // without a row are dropped.
  masks_.fill(0);
  for (int p = 0; p < tree_->topLevelItemCount() && p < kMaxDvrNumbers; ++p) {
    QTreeWidgetItem* root = tree_->topLevelItem(p);
    for (int k = 0; k < root->childCount() && k < 32; ++k) {
      const int state = tree_->GetItemStateImage(root->child(k));
      // Partly checked counts as chosen for a camera, as it is how a checked box looks while
      // pressed.
      if (state == kStateChecked || state == kStatePartial) masks_[p] |= 1u << k;
    }
  }
  // The callback runs before the dialog ends and gets a pointer to this dialog's own array, which
  // the next SetMasks or OK overwrites; a receiver that needs the masks later must copy them.
  if (callback_) callback_(context_, masks_.data());
  EndDialog(IDOK);
}

// Groups.

CTAVQELGroupDlg::CTAVQELGroupDlg(QWidget* parent) : CQelDialog(parent) {
  resize(960, 600);  // whole on a 1024 x 600 screen
  SetReopens(true);
  selection_ = std::make_unique<CTAVQELSelectCamera>(this);
}

CTAVQELGroupDlg::~CTAVQELGroupDlg() {
  FreePreview();
  // The chooser also has this dialog as its Qt parent. Destroying it here, before the base class
  // deletes its children, takes it off that list, so it is deleted once.
  selection_.reset();
}

void CTAVQELGroupDlg::BuildControls() {
  AddLabel(kStartLabel, QRect(16, 12, 150, 24));
  AddCombo(kStartCombo, QRect(170, 12, 220, 24));
  groupList_ = AddList(kGroupList, QRect(16, 46, 170, 250));
  AddLabel(kNameLabel, QRect(16, 302, 170, 22));
  AddEdit(kNameEdit, QRect(16, 324, 170, 24))->setMaxLength(127);
  AddButton(kAddButton, QRect(16, 356, 82, 26));
  AddButton(kDeleteButton, QRect(104, 356, 82, 26));
  AddButton(kSelectButton, QRect(16, 388, 170, 26));
  cameraList_ = AddList(kCameraList, QRect(16, 420, 170, 136));
  cameraList_->setTextElideMode(Qt::ElideMiddle);  // a long name keeps its camera number in view
  AddButton(kImportButton, QRect(16, 564, 82, 26));
  AddButton(kExportButton, QRect(104, 564, 82, 26));
  AddButton(kLinkButton, QRect(200, 564, 150, 26))->hide();
  AddButton(IDOK, QRect(770, 564, 84, 26));
  AddButton(IDCANCEL, QRect(860, 564, 84, 26));
  preview_ = new CPreviewStatic(this);
  BindControl(kPreview, preview_);
  // The hook stays set after closing, when the surface is gone; Present checks for that.
  preview_->beforePaint = [this] { Present(); };

  connect(groupList_, &QListWidget::currentRowChanged, this, [this] {
    // quiet_ is set around changes the code itself makes to the list. Without it they would run
    // OnSelect, which copies the name field into the selected group.
    if (!quiet_) OnSelect();
  });
  OnCommand(kAddButton, [this](uint32_t) { OnAdd(); });
  OnCommand(kDeleteButton, [this](uint32_t) { OnDelete(); });
  OnCommand(kSelectButton, [this](uint32_t) { OnSelectCameras(); });
  OnCommand(kImportButton, [this](uint32_t) { OnImport(); });
  OnCommand(kExportButton, [this](uint32_t) { OnExport(); });
  OnCommand(kLinkButton, [this](uint32_t) { OnCreateLink(); });
}

void CTAVQELGroupDlg::OnOpen() {
  setWindowTitle(LangText(14));
  // OnClosed frees the preview objects, so they are made anew at each opening. The size given here
  // is provisional; LayoutPreview replaces it at the first paint.
  if (!pics_) {
    preview_->setGeometry(200, 50, 730, 490);
    preview_->picture = QImage(730, 490, QImage::Format_RGB32);
    preview_->picture.fill(Qt::black);
    surface_ = std::make_unique<CLayerDrawDib>();
    surface_->Create(&preview_->picture);
    previewFocus_ = std::make_unique<CFocusManager>();
    pics_ = std::make_unique<CTAVPicChannel>();
    pics_->Create(surface_.get(), previewFocus_.get(), 720, 480);
    for (int i = 0; i < CTAVPicChannel::kTiles; ++i) pics_->CreateTile(i);
    pics_->SetSplit(CTAVPicChannel::kTiles);
  }
  firstPaint_ = true;

  quiet_ = true;
  for (auto& g : groups_) g.reset();
  const std::vector<int> numbers = DvrNumbers();
  count_ = std::clamp(StoreGetInt(SETTING_GROUP_COUNT), 0, kMaxGroups);
  groupList_->clear();
  auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kStartCombo));
  combo->clear();
  // This entry takes index 0, so group g sits at index g + 1 in the combo. OnDelete and
  // OnCreateLink depend on that offset.
  combo->addItem(QStringLiteral("Do not use"));
  for (int g = 0; g < count_; ++g) {
    auto rec = std::make_unique<GroupRecord>();
    PutField(rec->Name, 128, StoreGetText(SETTING_GROUP_NAME, 0, g));
    PutField(rec->DvrList, 130, StoreGetText(SETTING_GROUP_DVRS, 0, g));
    // Masks are loaded for the DVRs now in the list. Those of a DVR since removed are left out,
    // and OnOK, which writes from these records, does not store them again.
    for (int n : numbers)
      if (ValidNumber(n)) rec->ChannelMask[n] = static_cast<uint32_t>(StoreGetInt(SETTING_GROUP_MEMBER, n, g));
    groupList_->addItem(FieldText(rec->Name, 128));
    combo->addItem(FieldText(rec->Name, 128));
    groups_[g] = std::move(rec);
  }
  selected_ = -1;
  groupList_->setCurrentRow(-1);
  const int start = StoreGetInt(SETTING_AUTO_CONNECT);
  // The stored value is the combo index: 0 for no group, 3 for the third group. A value beyond the
  // groups present, such as 3 with two groups, leaves the combo without a selection.
  combo->setCurrentIndex(start >= 0 && start <= count_ ? start : -1);
  quiet_ = false;
  SetDlgItemText(kNameEdit, {});
  cameraList_->clear();
  pics_->ClearAllTiles();

  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  SetDlgItemText(kAddButton, LangText(21));
  SetDlgItemText(kDeleteButton, LangText(22));
  SetDlgItemText(kSelectButton, LangText(33));
  SetDlgItemText(kNameLabel, LangText(34));
  SetDlgItemText(kStartLabel, LangText(35));
  SetDlgItemText(kImportButton, LangText(140));
  SetDlgItemText(kExportButton, LangText(141));
  SetDlgItemText(kLinkButton, LangText(150));
}

// The order matters: pics_ was given raw pointers to the focus manager and the surface, so it goes
// first.
void CTAVQELGroupDlg::FreePreview() {
  pics_.reset();
  previewFocus_.reset();
  surface_.reset();
}

void CTAVQELGroupDlg::OnClosed() {
  FreePreview();
  for (auto& g : groups_) g.reset();
  count_ = 0;
  selected_ = -1;
}

// Fits the preview to the space right of the group list and below the start combo. At 960 by 600
// the list ends at x 186 and the combo at y 36, which gives 754 by 504 at (196, 46), ending at y
// 550 above the button row at 564. The lower bound of 1 keeps the image from being empty in a tiny
// window.
void CTAVQELGroupDlg::LayoutPreview() {
  QWidget* list = GetDlgItem(kGroupList);
  QWidget* combo = GetDlgItem(kStartCombo);
  const int right = list->x() + list->width();
  const int bottom = combo->y() + combo->height();
  const int w = std::max(1, width() - right - 20);
  const int h = std::max(1, height() - bottom - 60);
  preview_->setGeometry(right + 10, bottom + 10, w, h);
  // The surface holds the address of this member. Assigning a new image keeps that address valid,
  // whereas replacing the preview widget would not.
  preview_->picture = QImage(w, h, QImage::Format_RGB32);
  preview_->picture.fill(Qt::black);
}

void CTAVQELGroupDlg::Present() {
  if (surface_) surface_->Render(RECT{0, 0, preview_->picture.width(), preview_->picture.height()});
}

void CTAVQELGroupDlg::paintEvent(QPaintEvent* e) {
  // Done at the first paint after opening, and once per opening, since it replaces the image and
  // blacks it out.
  if (firstPaint_ && pics_) {
    firstPaint_ = false;
    LayoutPreview();
  }
  CQelDialog::paintEvent(e);
}

// Shows a group's cameras in the list and on the tiles, and its name in the edit field. Without a
// record for g it clears the list and tiles but leaves the name field alone, so OnDelete empties
// that itself.
void CTAVQELGroupDlg::ShowGroup(int g) {
  if (pics_) pics_->ClearAllTiles();
  cameraList_->clear();
  const GroupRecord* rec = Group(g);
  if (!rec) return;
  const QString dvrs = FieldText(rec->DvrList, 130);
  int tile = 0;
  // DvrList is a run of two-digit DVR numbers: "0307" means DVR 3, then DVR 7. A single digit left
  // at the end is ignored.
  for (int i = 0; i + 1 < dvrs.size(); i += 2) {
    const int d = dvrs.mid(i, 2).toInt();
    DvrEntry entry{};
    // The DVR is asked for by number here, with 1 as the second argument; the camera chooser
    // passes 0 and a list position.
    StoreGet(SETTING_DVR, 1, d, &entry);
    const QString name = FieldText(entry.Name, 128);
    for (int c = 1; c <= 16; ++c) {
      if (!((rec->ChannelMask[d] >> (c - 1)) & 1u)) continue;
      cameraList_->addItem(QStringLiteral("%1-[%2]").arg(name, TwoDigits(c)));
      if (pics_ && tile < CTAVPicChannel::kTiles)
        pics_->ClearTile(tile, TileLabel(pics_->Tile(tile), name, c));
      // Counts on past the last tile, so cameras that find no tile still appear in the list.
      ++tile;
    }
  }
  SetDlgItemText(kNameEdit, FieldText(rec->Name, 128));
  Present();
  preview_->update();
}

void CTAVQELGroupDlg::SelectRow(int row) {
  quiet_ = true;
  groupList_->setCurrentRow(row);
  quiet_ = false;
}

// Moves from group selected_ to the row now current. On entry the name field still holds the text
// of the old group, so it must be saved before ShowGroup overwrites it. If the name is refused,
// the old row is selected again and nothing else changes.
void CTAVQELGroupDlg::OnSelect() {
  const int sel = groupList_->currentRow();
  if (sel != selected_ && selected_ >= 0 && groups_[selected_]) {
    // A name pasted with a line break: one at its end goes, one inside is refused.
    QString name;
    if (!TakeNameField(kNameEdit, 14, &name)) {
      SelectRow(selected_);
      return;
    }
    PutField(groups_[selected_]->Name, 128, name);
    name = FieldText(groups_[selected_]->Name, 128);
    if (QListWidgetItem* item = groupList_->item(selected_)) item->setText(name);
  }
  ShowGroup(sel);
  selected_ = sel;
  selection_->SetCallback(&CTAVQELGroupDlg::OnCamerasChosen, this);
}

// Appends an empty group without selecting it. make_unique zeroes the record, which the byte
// comparison in OnImport relies on.
void CTAVQELGroupDlg::OnAdd() {
  if (count_ >= kMaxGroups) return;
  auto rec = std::make_unique<GroupRecord>();
  const QString name = QStringLiteral("Group%1").arg(count_ + 1);
  PutField(rec->Name, 128, name);
  groups_[count_++] = std::move(rec);
  quiet_ = true;
  groupList_->addItem(name);
  qobject_cast<QComboBox*>(GetDlgItem(kStartCombo))->addItem(name);
  quiet_ = false;
}

void CTAVQELGroupDlg::OnDelete() {
  const int sel = selected_;
  if (sel < 0 || sel >= count_) return;
  // Closes the gap so that slots 0 to count_ - 1 match the list rows: deleting 1 of 4 moves 2 to 1
  // and 3 to 2. If the last group is deleted nothing moves, and the reset below frees it.
  for (int i = sel; i + 1 < count_; ++i) groups_[i] = std::move(groups_[i + 1]);
  groups_[count_ - 1].reset();
  --count_;
  // Taking the row out changes the current row while selected_ still holds the old index, which by
  // now may belong to the next group. Unless silenced, OnSelect could write the deleted group's
  // name into that one.
  quiet_ = true;
  delete groupList_->takeItem(sel);
  auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kStartCombo));
  // If the deleted group was the start group, the choice falls back to "Do not use" instead of
  // passing to a neighbour.
  if (combo->currentIndex() == sel + 1) combo->setCurrentIndex(0);
  combo->removeItem(sel + 1);
  quiet_ = false;
  selected_ = -1;
  // Selects the group before the deleted one, or the new first group if the first was deleted, or
  // nothing when none is left.
  const int next = sel > 0 ? sel - 1 : (count_ > 0 ? 0 : -1);
  SelectRow(next);
  if (next >= 0) {
    ShowGroup(next);
    selected_ = next;
  } else {
    ShowGroup(-1);
    SetDlgItemText(kNameEdit, {});
    Present();
  }
}

void CTAVQELGroupDlg::OnSelectCameras() {
  if (selected_ < 0 || selected_ >= count_) return;
  const std::vector<int> numbers = DvrNumbers();
  ChannelMasks masks{};
  // Converts from DVR number to list position. With DVRs numbered 4 and 2 at positions 0 and 1,
  // masks[0] comes from ChannelMask[4] and masks[1] from ChannelMask[2].
  for (size_t p = 0; p < numbers.size(); ++p)
    if (ValidNumber(numbers[p]) && groups_[selected_]) masks[p] = groups_[selected_]->ChannelMask[numbers[p]];
  selection_->SetMasks(masks.data());
  selection_->SetCallback(&CTAVQELGroupDlg::OnCamerasChosen, this);
  selection_->exec();
}

// Builds the DVR list text of a group from masks ordered by position, and stores the mask of each
// DVR it lists under that DVR's number. Numbers {4, 2} with masks {1, 0} give "0402", with 1 in
// ChannelMask[4] and 0 in ChannelMask[2]. A null record yields the text alone.
QString CTAVQELGroupDlg::DvrListFor(const uint32_t* masks, const std::vector<int>& numbers,
                                    GroupRecord* record) {
  std::vector<size_t> listed;
  for (size_t p = 0; p < numbers.size() && p < kMaxDvrNumbers; ++p)
    if (numbers[p] >= 0 && numbers[p] < 100) listed.push_back(p);
  // The text holds 64 DVRs of two digits. Up to that many are all listed, even those without a
  // chosen camera; beyond it, those with a chosen camera get the room.
  if (listed.size() > 64) {
    std::vector<size_t> chosen;
    for (size_t p : listed)
      if (masks[p]) chosen.push_back(p);
    listed.swap(chosen);
  }
  QString text;
  for (size_t p : listed) {
    // 128 characters and the terminator fit the 130 units of DvrList.
    if (text.size() >= 128) break;
    text += TwoDigits(numbers[p]);
    if (record) record->ChannelMask[numbers[p]] = masks[p];
  }
  return text;
}

// Called from the chooser's OnOK while OnSelectCameras is still waiting in exec. It changes the
// record in memory; the store is written when this dialog is confirmed.
void CTAVQELGroupDlg::OnCamerasChosen(void* context, const uint32_t* masks) {
  auto* self = static_cast<CTAVQELGroupDlg*>(context);
  const int g = self->selected_;
  if (g < 0 || g >= kMaxGroups) return;
  if (!self->groups_[g]) self->groups_[g] = std::make_unique<GroupRecord>();
  GroupRecord* rec = self->groups_[g].get();
  const QString text = DvrListFor(masks, DvrNumbers(), rec);
  PutField(rec->DvrList, 130, text);
  self->ShowGroup(g);
}

// Adds the groups of an ini file to those in memory. GLOBAL holds Count and, under the keys 0, 1
// and so on, the section name of each group. A refused group is skipped and the rest are still
// imported; nothing reaches the store until OnOK.
void CTAVQELGroupDlg::OnImport() {
  char16_t path[260] = {};
  if (!ChooseOpenFile(path, 260, kIniFilter, this, nullptr)) return;
  const std::u16string file = path;
  const QString fileName = QString::fromStdU16String(file);
  const int n = std::clamp(ReadIniInt(file.c_str(), u"GLOBAL", u"Count"), 0, kMaxGroups);
  QStringList refused;
  int listed = 0, added = 0;
  for (int i = 0; i < n; ++i) {
    char16_t section[260] = {};
    ReadIniString(file.c_str(), u"GLOBAL", U16(QString::number(i)).c_str(), section, 260);
    if (!section[0]) continue;
    ++listed;
    auto rec = std::make_unique<GroupRecord>();
    char16_t name[260] = {};
    ReadIniString(file.c_str(), section, u"Name", name, 260);
    PutField(rec->Name, 128, FieldText(name, 260));
    const QString label = QStringLiteral("\"%1\"").arg(FieldText(rec->Name, 128));
    // Each value passes the rule its field applies; a group with one that does
    // not is not imported, and is named.
    char16_t dvrs[260] = {};
    ReadIniString(file.c_str(), section, u"DVR", dvrs, 260);
    const QString dvrText = FieldText(dvrs, 260);
    static const QRegularExpression kPairs(QStringLiteral("^([0-9][0-9])*$"));
    // Accepts pairs of digits, at most 64 of them. An empty list passes, while "123" is refused
    // for its odd length.
    if (dvrText.size() > 128 || !kPairs.match(dvrText).hasMatch()) {
      refused << QStringLiteral("%1: DVR=%2").arg(label, dvrText);
      continue;
    }
    PutField(rec->DvrList, 130, dvrText);
    QString badMask;
    for (int j = 0; j < kMaxDvrNumbers && badMask.isEmpty(); ++j) {
      char16_t value[32] = {};
      // A missing or empty key means no cameras of that DVR, matching OnExport, which leaves out
      // zero masks.
      if (ReadIniString(file.c_str(), section, U16(TwoDigits(j)).c_str(), value, 32) == 0) continue;
      bool number = false;
      const uint mask = FieldText(value, 32).toUInt(&number);
      // Masks are decimal numbers of at most 16 bits, one per camera: "05=3" selects cameras 1 and
      // 2 of DVR 5. The first bad value ends the loop and is the one reported.
      if (!number || mask > 0xFFFFu) badMask = QStringLiteral("%1=%2").arg(TwoDigits(j), FieldText(value, 32));
      else rec->ChannelMask[j] = mask;
    }
    if (!badMask.isEmpty()) {
      refused << QStringLiteral("%1: %2").arg(label, badMask);
      continue;
    }
    // Buffers are zero past their text, so equal groups are equal byte for byte.
    bool known = false;
    // count_ grows as groups are added, so a group listed twice in the same file is also caught
    // here.
    for (int k = 0; k < count_ && !known; ++k)
      known = groups_[k] && std::memcmp(groups_[k].get(), rec.get(), sizeof(GroupRecord)) == 0;
    if (known || count_ >= kMaxGroups) continue;
    const QString shown = FieldText(rec->Name, 128);
    groups_[count_++] = std::move(rec);
    ++added;
    quiet_ = true;
    groupList_->addItem(shown);
    qobject_cast<QComboBox*>(GetDlgItem(kStartCombo))->addItem(shown);
    quiet_ = false;
  }
  if (!refused.isEmpty()) {
    // Refused groups are reported ahead of the other outcomes: as a warning if some groups were
    // still added, as an error if none were.
    ShowMessageBox(this, LangText(9794).arg(fileName, refused.join(QStringLiteral(", "))), LangText(14),
                   added ? MB_ICONWARNING : MB_ICONERROR);
    return;
  }
  if (listed == 0) {
    ShowMessageBox(this, LangText(9793).arg(fileName), LangText(14), MB_ICONERROR);
    return;
  }
  // Reached when every listed group was already present or found no free slot.
  if (added == 0) {
    ShowMessageBox(this, LangText(9797).arg(fileName), LangText(14), MB_ICONINFORMATION);
    return;
  }
  ShowTextBox(this, 142);
}

void CTAVQELGroupDlg::OnExport() {
  char16_t path[260] = u"GroupExport.ini";
  if (!ChooseSaveFile(path, 260, kIniFilter, this, nullptr)) return;
  const std::u16string file = path;
  const char16_t* f = file.c_str();
  // Must be asked before writing, since it decides whether a failed export may delete the file.
  const bool existed = PathFileExists(f);
  WriteCheck check;
  {
    ProfileWriteBatch batch;  // the file is written once
    for (int i = 0; i < count_; ++i) {
      if (!groups_[i]) continue;
      const std::u16string section = U16(QStringLiteral("GROUP%1").arg(i));
      WriteIniString(f, u"GLOBAL", U16(QString::number(i)).c_str(), section.c_str());
      WriteIniString(f, section.c_str(), u"Name", groups_[i]->Name);
      WriteIniString(f, section.c_str(), u"DVR", groups_[i]->DvrList);
      for (int j = 0; j < kMaxDvrNumbers; ++j)
        if (groups_[i]->ChannelMask[j])
          WriteIniString(f, section.c_str(), U16(TwoDigits(j)).c_str(),
                         U16(QString::number(groups_[i]->ChannelMask[j])).c_str());
    }
    WriteIniString(f, u"GLOBAL", u"Count", U16(QString::number(count_)).c_str());
    batch.Commit();
  }
  // Read again: every group is in the file under its name.
  bool whole = check.ok() && ReadIniInt(f, u"GLOBAL", u"Count") == count_;
  for (int i = 0; whole && i < count_; ++i) {
    if (!groups_[i]) continue;
    char16_t name[260] = {};
    ReadIniString(f, U16(QStringLiteral("GROUP%1").arg(i)).c_str(), u"Name", name, 260);
    whole = FieldText(name, 260) == FieldText(groups_[i]->Name, 128);
  }
  if (!whole) {
    // A file this export began is not left behind half made; one that was there stays as it was.
    if (!existed) ::unlink(ToUtf8(file).c_str());
    const QString reason = check.ok() ? QStringLiteral("it does not read back as written")
                                      : QString::fromStdString(check.fault().reason);
    ShowMessageBox(this, LangText(9792).arg(QString::fromStdU16String(file), reason), LangText(14), MB_ICONERROR);
    return;
  }
  ShowTextBox(this, 143);
}

void CTAVQELGroupDlg::OnCreateLink() {
  const int start = qobject_cast<QComboBox*>(GetDlgItem(kStartCombo))->currentIndex();
  // Index 0 is "Do not use" and -1 is no selection; neither names a group to link to.
  if (start <= 0) {
    ShowTextBox(this, 151);
    return;
  }
  char16_t path[260] = {};
  if (!ChooseSaveFile(path, 260, kLinkFilter, this, nullptr)) return;
  QString link = QString::fromUtf16(path);
  if (!link.endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive)) link += QStringLiteral(".lnk");
  const std::u16string target = U16(InstallFolder() + QStringLiteral("orva"));
  const std::string link8 = ToUtf8(U16(link));
  // The shortcut passes the group's place in the combo, not its name: the third group gives
  // "Group3" even if it has been renamed.
  CreateShortcut(target.c_str(), link8.c_str(), U16(QStringLiteral("Group%1").arg(start)).c_str(),
                 u"Link Group");
}

void CTAVQELGroupDlg::OnOK() {
  // OnSelect saves an edited name when the row changes, so the name of the group still selected
  // has to be taken here. A refused name keeps the dialog open before anything is stored.
  if (selected_ >= 0 && groups_[selected_]) {
    QString name;
    if (!TakeNameField(kNameEdit, 14, &name)) return;
    PutField(groups_[selected_]->Name, 128, name);
  }
  // Set up ahead of the writes, because its verdict on them is asked for at the end.
  WriteCheck check;
  ProfileWriteBatch batch;  // the group file is written once
  const int stored = StoreGetInt(SETTING_GROUP_COUNT);
  // The stored groups are removed and all records written anew, so deleted groups and old masks do
  // not linger. Index 0 is passed each time, as the remaining groups move down after each
  // deletion.
  for (int i = 0; i < stored; ++i) StoreDo(SETTING_GROUP_DELETE, 0, 0);
  for (int i = 0; i < count_; ++i) {
    if (!groups_[i]) continue;
    const GroupRecord& g = *groups_[i];
    StoreSetText(SETTING_GROUP_NAME, 0, i, FieldText(g.Name, 128));
    StoreSetText(SETTING_GROUP_DVRS, 0, i, FieldText(g.DvrList, 130));
    for (int j = 0; j < kMaxDvrNumbers; ++j)
      if (g.ChannelMask[j]) StoreSetText(SETTING_GROUP_MEMBER, j, i, QString::number(g.ChannelMask[j]));
  }
  batch.Commit();
  StoreSetInt(SETTING_AUTO_CONNECT, qobject_cast<QComboBox*>(GetDlgItem(kStartCombo))->currentIndex());
  // Posted whether or not the writes succeeded.
  PostMessage(GetAppMainWindow(), WM_DEVICE_LIST_CHANGED, 0, 0);
  // Groups that were not stored are said, and the dialog stays with them.
  if (!check.ok()) {
    ShowMessageBox(this, LangText(9796).arg(QString::fromStdString(check.fault().path),
                                            QString::fromStdString(check.fault().reason)),
                   LangText(14), MB_ICONERROR);
    // The records are still in memory, so OK can be pressed again; the stored count is then read
    // afresh.
    return;
  }
  EndDialog(IDOK);
}

}  // namespace orva
