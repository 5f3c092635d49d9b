/*
 * Edits maps made of a picture and a table of marks. The table holds the data: the frame's icons
 * only mirror it, joined by the mark id kept as icon tag and row data, and saving reads the table
 * back. Drops and double-clicks on the frame reach OnMarkNotify as WM_EMAP_MARK_NOTIFY, which
 * changes rows and runs the property dialog. modified guards unsaved edits, and current_ names the
 * open map. With a web server set, messages from the online map work on the same table.
 */
#include "app/emap/emap_editor.h"

#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/emap/emap_web_map.h"
#include "app/emap/emap_web_server.h"
#include "app/shell/startup.h"
#include "config/multi_language.h"
#include "config/setting_records.h"
#include "config/tavqel_setting.h"
#include "controls/mfc_list_box.h"
#include "controls/ole_drop_target.h"
#include "controls/x_list_ctrl.h"
#include "media/widgets/skin_image.h"
#include "platform/qt/file_choosers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/save_bitmap.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

constexpr uint32_t kListColour = CXListCtrl::kDefaultColor;  // the mark list's own

QString Lang(int id) { return QString::fromStdU16String(std::u16string(U16View(GetLangText(id)))); }
QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string U(const QString& s) { return s.toStdU16String(); }

int ReadDvrCount() {
  CTAVQELSetting* s = GetSettingStore();
  return s ? s->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) : 0;
}

// The entry is cleared first, so it is blank when there is no setting store. True says only that
// the store exists, not that the position was filled.
bool ReadDvrEntry(int position, DvrEntry* out) {
  *out = DvrEntry{};
  CTAVQELSetting* s = GetSettingStore();
  if (!s) return false;
  s->GetValue(SETTING_DVR, 0, position, out);
  return true;
}

}  // namespace

// Gives a null image when the skin has no such picture; OnInitDialog tests for that before it
// takes the frame's size from one.
QImage EMapSkinPicture(int id) {
  Bitmap b = SkinPicture(OrvaSkinModule(), id);
  return b ? *b : QImage();
}

namespace {

// Texts of the editor's own boxes.
constexpr int kTextUnsaved = 9610, kTextMessage = 9611, kTextNotSavedIn = 9612;

// A folder that refuses a new file: true with the system's error.
bool FolderRefuses(const std::string& folder, int* error) {
  // The folder must end with its separator, since the name is simply appended. mkstemp writes the
  // final name into the string, which unlink then uses.
  std::string probe = folder + ".orva-save-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    *error = errno;
    return true;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

// The reason for a refused write, in the profile's language where it has one.
QString WriteErrorText(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return Lang(9564);
    case EROFS: return Lang(9565);
    case EACCES:
    case EPERM: return Lang(9566);
    default: return QString::fromLocal8Bit(std::strerror(error));
  }
}

}  // namespace

// An icon 40 wide at 700 on a map 720 wide is held at 680. The inner max keeps the upper bound
// from falling below 0 when the icon is larger than the map, as std::clamp requires.
int MarkIconEdge(int at, int extent, int limit) { return std::clamp(at, 0, std::max(0, limit - extent)); }

// ---- map frame ----

CTavQelEmapFrame::CTavQelEmapFrame(QWidget* parent) : CStaticDragDrop(parent) {
  // Drops are refused until a map or a picture is opened; before that a mark would have nothing to
  // lie on.
  dragEnabled = false;
  dropEnabled = false;
  SetFocusManager(&focus_);
}

CTavQelEmapFrame::~CTavQelEmapFrame() {
  // The icons, deleted as children after this frame's members, and the frame's
  // own base must not reach the focus manager once it is gone.
  for (CStaticDragDrop* icon : icons_) icon->SetFocusManager(nullptr);
  SetFocusManager(nullptr);
}

// The icon is a child of the frame and is also listed in icons_. Its tag is left to the caller,
// which must set the mark's id, or the icon cannot be matched to a row.
CStaticDragDrop* CTavQelEmapFrame::MakeIcon(const QImage& bitmap, int x, int y) {
  auto* icon = new CStaticDragDrop(this);
  icon->SetFocusManager(&focus_);
  icon->dropEnabled = false;
  icon->dragEffects = DROPEFFECT_MOVE;
  icon->SetMessageId(UICB_DBLCLK, WM_EMAP_MARK_DBLCLK);
  icon->SetPictureBitmap(bitmap);
  // A mark at the right or bottom edge is drawn whole inside the map.
  icon->setGeometry(MarkIconEdge(x, bitmap.width(), width()), MarkIconEdge(y, bitmap.height(), height()),
                    bitmap.width(), bitmap.height());
  icon->UpdateTransparencyMask();
  icons_.push_back(icon);
  icon->show();
  return icon;
}

CStaticDragDrop* CTavQelEmapFrame::AddMarkIcon(const QImage& bitmap, int id, int x, int y) {
  CStaticDragDrop* icon = MakeIcon(bitmap, x, y);
  icon->tag = id;
  icon->repaint();
  return icon;
}

void CTavQelEmapFrame::ClearIcons() {
  for (CStaticDragDrop* icon : icons_) delete icon;
  icons_.clear();
  // The focus may have been with one of the deleted icons, so it returns to the frame.
  focus_.owner = this;
}

// The icon is only hidden: it stays in icons_ and keeps its tag until ClearIcons deletes it.
void CTavQelEmapFrame::HideIconById(int id) {
  for (CStaticDragDrop* icon : icons_)
    if (icon->tag == id) {
      icon->hide();
      return;
    }
}

LRESULT CTavQelEmapFrame::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_EMAP_MARK_DBLCLK) {
    if (wParam != 2 || !parentWidget()) return 0;
    // Only the id is filled in. The mark may live on the stack because SendMessage returns after
    // the editor has dealt with it.
    EMapMark mark;
    mark.id = static_cast<int32_t>(lParam);
    return SendMessage(parentWidget(), WM_EMAP_MARK_NOTIFY, reinterpret_cast<WPARAM>(&mark), EMAP_MARK_EDIT);
  }
  return CStaticDragDrop::OnMessage(msg, wParam, lParam);
}

// A copy drop comes from the palette and makes a new mark; a move drop shifts an existing icon.
// Both put the picture's bottom centre at the cursor, so a 40 x 40 picture dropped at (300, 200)
// gets its corner at (280, 160).
LRESULT CTavQelEmapFrame::OnDropTargetDropEx(const COleDataObject& data, const DropTargetInfo& info) {
  if (!dropEnabled) return 0;
  if (info.effect & DROPEFFECT_COPY) {
    // The three picture forms are tried in turn, and the first that yields an image is used.
    QImage bitmap = ReadDropDib(data);
    if (bitmap.isNull()) bitmap = ReadDropBitmap(data);
    if (bitmap.isNull()) bitmap = ReadDropImage(data);
    if (!bitmap.isNull()) {
      // Held at 0 because the mark's coordinates are unsigned 16-bit: a drop near the left or top
      // edge would otherwise wrap to a huge number.
      const int x = std::max(0, info.x - bitmap.width() / 2);
      const int y = std::max(0, info.y - bitmap.height());
      CStaticDragDrop* icon = MakeIcon(bitmap, x, y);
      EMapMark mark;
      mark.x = static_cast<uint16_t>(x);
      mark.y = static_cast<uint16_t>(y);
      if (parentWidget())
        icon->tag = static_cast<int32_t>(
            SendMessage(parentWidget(), WM_EMAP_MARK_NOTIFY, reinterpret_cast<WPARAM>(&mark), EMAP_MARK_ADDED));
    }
  } else if (info.effect & DROPEFFECT_MOVE) {
    // The drop data does not say which mark is moving; the icon with the focus is taken, and
    // without one nothing moves.
    auto it = std::find_if(icons_.begin(), icons_.end(), [](CStaticDragDrop* i) { return i->HasFocus(); });
    if (it != icons_.end()) {
      CStaticDragDrop* icon = *it;
      const int x = std::max(0, info.x - icon->Picture().width() / 2);
      const int y = std::max(0, info.y - icon->GetPictureHeight());
      // Only the drawn icon is pulled in from the right and bottom edges; the mark reports the
      // position before that.
      icon->move(MarkIconEdge(x, icon->width(), width()), MarkIconEdge(y, icon->height(), height()));
      icon->update();
      EMapMark mark;
      mark.id = icon->tag;
      mark.x = static_cast<uint16_t>(x);
      mark.y = static_cast<uint16_t>(y);
      if (parentWidget())
        SendMessage(parentWidget(), WM_EMAP_MARK_NOTIFY, reinterpret_cast<WPARAM>(&mark), EMAP_MARK_MOVED);
    }
  }
  SetFocus();
  return info.effect;
}

// ---- property dialog ----

CTavQelEmapMarkInfo::CTavQelEmapMarkInfo(QWidget* parent) : CDialogBase(parent) {
  setFixedSize(300, 230);
  const struct {
    int id;
    int y;
  } labels[] = {{1194, 12}, {1193, 42}, {1195, 72}, {1196, 102}, {1198, 132}};
  for (const auto& l : labels) {
    auto* label = new QLabel(this);
    label->setGeometry(12, l.y, 80, 22);
    BindControl(l.id, label);
  }
  auto* idField = new QLineEdit(this);
  idField->setReadOnly(true);
  idField->setGeometry(96, 12, 190, 22);
  BindControl(1179, idField);
  auto* nameField = new QLineEdit(this);
  // The same limit as the cut in OnOK.
  nameField->setMaxLength(254);
  nameField->setGeometry(96, 42, 190, 22);
  BindControl(1197, nameField);
  const int choices[][2] = {{1100, 72}, {1178, 102}, {1199, 132}};
  for (const auto& c : choices) {
    auto* box = new QComboBox(this);
    box->setGeometry(96, c[1], 190, 22);
    BindControl(c[0], box);
  }
  // The type is shown but cannot be chosen here; it was settled by the palette icon the mark came
  // from.
  GetDlgItem(1199)->setEnabled(false);
  auto* del = new QPushButton(this);
  del->setGeometry(60, 180, 100, 28);
  BindControl(IDC_EMAP_MARK_DELETE, del);
  auto* ok = new QPushButton(this);
  ok->setGeometry(180, 180, 100, 28);
  BindControl(IDOK, ok);
  // Closes with its own result, so the caller can tell a deletion from OK and Cancel.
  OnCommand(IDC_EMAP_MARK_DELETE, [this](uint32_t) { EndDialog(IDC_EMAP_MARK_DELETE); });
}

// Fills the controls from the public fields, which the caller sets beforehand. The boxes are
// emptied first because the editor uses the same dialog object for one mark after another.
bool CTavQelEmapMarkInfo::OnInitDialog() {
  setWindowTitle(QStringLiteral("Mark information"));
  auto* typeBox = static_cast<QComboBox*>(GetDlgItem(1199));
  typeBox->clear();
  typeBox->addItems({QStringLiteral("DVR"), QStringLiteral("Camera")});
  typeBox->setCurrentIndex(type == EMAP_MARK_TYPE_CAMERA ? 1 : 0);
  auto* channelBox = static_cast<QComboBox*>(GetDlgItem(1178));
  channelBox->clear();
  for (int c = 1; c <= 16; ++c) channelBox->addItem(QString::asprintf("%02d", c));
  auto* dvrBox = static_cast<QComboBox*>(GetDlgItem(1100));
  dvrBox->clear();
  const int count = ReadDvrCount();
  for (int i = 0; i < count; ++i) {
    DvrEntry e;
    ReadDvrEntry(i, &e);
    // An item is added for each position, read or not, because OnOK uses the list index as the
    // position in the store.
    dvrBox->addItem(QStringLiteral("%1(%2:%3)")
                        .arg(Q(std::u16string(U16View(e.Name))), Q(std::u16string(U16View(e.Address))))
                        .arg(e.Port));
  }
  if (id >= 0) SetDlgItemText(1179, QString::asprintf("%05d", id));
  SetDlgItemText(1197, Q(name));
  // The DVR whose address and port are the link's, not one whose text holds
  // it ("127.0.0.1:80" is in "(127.0.0.1:8080)").
  int pick = -1;
  for (int i = 0; i < count && pick < 0; ++i) {
    DvrEntry e;
    if (ReadDvrEntry(i, &e) &&
        QStringLiteral("%1:%2").arg(Q(std::u16string(U16View(e.Address)))).arg(e.Port) == Q(link))
      pick = i;
  }
  dvrBox->setCurrentIndex(pick);
  // Channels 1 to 16 are list indexes 0 to 15. Any other number, such as the 0 of a new mark,
  // selects nothing.
  channelBox->setCurrentIndex(channel >= 1 && channel <= 16 ? channel - 1 : -1);
  const struct {
    int id;
    int text;
  } labels[] = {{1194, 173}, {1193, 174}, {1195, 178}, {1198, 177}, {1196, 179}};
  for (const auto& l : labels) SetDlgItemText(l.id, Lang(l.text) + ":");
  SetDlgItemText(IDC_EMAP_MARK_DELETE, Lang(22));
  SetDlgItemText(IDOK, Lang(23));
  return true;
}

// Copies the controls back into the fields; the caller writes them to its row. With no DVR
// selected the link becomes ":0", and with no channel selected the index -1 becomes channel 0.
void CTavQelEmapMarkInfo::OnOK() {
  const int dvr = static_cast<QComboBox*>(GetDlgItem(1100))->currentIndex();
  DvrEntry e;
  if (dvr >= 0 && ReadDvrEntry(dvr, &e))
    link = U(QStringLiteral("%1:%2").arg(Q(std::u16string(U16View(e.Address)))).arg(e.Port));
  else
    link = u":0";
  name = U(GetDlgItemText(1197)).substr(0, 254);
  channel = static_cast<QComboBox*>(GetDlgItem(1178))->currentIndex() + 1;
  type = static_cast<QComboBox*>(GetDlgItem(1199))->currentIndex();
  EndDialog(IDOK);
}

// ---- save dialog ----

CTavQelEmapSaveDlg::CTavQelEmapSaveDlg(QWidget* parent) : CDialogBase(parent), combo_(new QComboBox(this)) {
  setFixedSize(300, 110);
  combo_->setEditable(true);
  combo_->setGeometry(12, 16, 276, 24);
  BindControl(1100, combo_);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(80, 66, 100, 28);
  BindControl(IDOK, ok);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(188, 66, 100, 28);
  BindControl(IDCANCEL, cancel);
}

bool CTavQelEmapSaveDlg::OnInitDialog() {
  setWindowTitle(QStringLiteral("Save"));
  combo_->clear();
  for (const std::u16string& n : names) combo_->addItem(Q(n));
  combo_->setCurrentIndex(select);
  return true;
}

void CTavQelEmapSaveDlg::OnOK() {
  const std::u16string name = U(combo_->currentText());
  // The name becomes the map's file names.
  if (!IsValidMapName(name)) {
    ShowMessageBox(this, Lang(9200), Lang(184));
    // The dialog stays open so that another name can be typed; chosen is set only for a valid one.
    return;
  }
  chosen = name;
  EndDialog(IDOK);
}

// ---- editor ----

CTavQelEMapDlg::CTavQelEMapDlg(QWidget* parent)
    : CDialogBase(parent), markInfo_(this), saveDlg_(this) {
  MakeEMapFolders();
  // As tall as the screen's free area allows (the list of marks gives way),
  // so that Load, Save and Close stay on a 1024 x 600 screen.
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const int room = screen ? screen->availableGeometry().height() : 670;
  setFixedSize(880, std::clamp(room, 600, 670));
  tab_ = new QTabWidget(this);
  BindControl(1191, tab_);
  frame_ = new CTavQelEmapFrame(this);
  BindControl(1190, frame_);
  marks_ = new CXListCtrl(this);
  BindControl(1200, marks_);
  auto* group = new QGroupBox(this);
  group->setGeometry(8, 6, 134, 300);
  BindControl(1192, group);
  maps_ = new CMfcListBox(this);
  maps_->setGeometry(14, 26, 122, 274);
  BindControl(1204, maps_);
  auto* label1409 = new QLabel(this);
  label1409->setGeometry(10, 312, 130, 18);
  BindControl(1409, label1409);
  auto* defaultName = new QLabel(this);
  defaultName->setGeometry(10, 330, 130, 18);
  BindControl(1407, defaultName);
  auto* label1408 = new QLabel(this);
  label1408->setGeometry(10, 356, 130, 18);
  BindControl(1408, label1408);
  cameraIcon_ = new CStaticDragDrop(this);
  cameraIcon_->setGeometry(20, 380, 43, 43);
  BindControl(1244, cameraIcon_);
  dvrIcon_ = new CStaticDragDrop(this);
  dvrIcon_->setGeometry(80, 380, 43, 43);
  BindControl(1245, dvrIcon_);
  const int buttons[][2] = {{1001, 20}, {1063, 140}, {IDCANCEL, 260}};
  for (const auto& b : buttons) {
    auto* button = new QPushButton(this);
    button->setGeometry(150 + b[1] * 2, height() - 36, 110, 28);
    BindControl(b[0], button);
  }
  // The dialogs and the file chooser run through replaceable functions. An empty function counts
  // as Cancel, and so does an empty path from chooseImage.
  runMarkInfo = [](CTavQelEmapMarkInfo& d) { return d.exec(); };
  runSaveDlg = [](CTavQelEmapSaveDlg& d) { return d.exec(); };
  chooseImage = [this] {
    char16_t path[260] = {};
    if (!ChooseOpenFile(path, 260, {{u"All", u"*.*"}}, this, nullptr)) return QString();
    return QString::fromStdU16String(std::u16string(U16View(path)));
  };
  OnCommand(1001, [this](uint32_t) { OnLoadMapImage(); });
  OnCommand(1063, [this](uint32_t) { SaveMap(); });
  OnCommand(IDCANCEL, [this](uint32_t) { OnLeave(); });
  OnCommand(IDM_EMAP_SET_DEFAULT, [this](uint32_t) { OnSetDefaultMap(); });
  OnCommand(IDM_EMAP_DELETE, [this](uint32_t) { OnDeleteMap(); });
  OnMessageId(WM_EMAP_MARK_NOTIFY, [this](WPARAM w, LPARAM l) {
    // w points at the sender's own mark, so this message must be sent and not posted.
    const EMapMark mark = *reinterpret_cast<const EMapMark*>(w);
    return OnMarkNotify(mark, static_cast<int>(l));
  });
  OnMessageId(WM_EMAP_ROW_DBLCLK, [this](WPARAM w, LPARAM) {
    OnRowDblClk(static_cast<int>(w));
    return LRESULT(0);
  });
  OnMessageId(WM_EMAP_LIST_RCLICK, [this](WPARAM, LPARAM) {
    OnMapListRClick();
    return LRESULT(0);
  });
  connect(maps_, &QListWidget::itemDoubleClicked, this, [this] { OnMapListDblClk(); });
  // The online map's messages: from the server, and the page loaded.
  OnCommand(IDC_EMAP_WEB_ADD_MARK, [this](uint32_t) {
    if (!webServer_) return;
    webServer_->BeginUpdate();
    webServer_->SetCursor(1);
    webServer_->EndUpdate();
  });
  OnMessageId(RegisterWindowMessage(QStringLiteral("WM_GMAP_LBUTTON_CLICK")), [this](WPARAM w, LPARAM) {
    OnWebMapClick(w);
    return LRESULT(0);
  });
  OnMessageId(RegisterWindowMessage(QStringLiteral("WM_GMAPMARK_LBUTTON_CLICK")), [this](WPARAM w, LPARAM) {
    OnWebMarkClick(static_cast<int>(w));
    return LRESULT(0);
  });
  OnMessageId(RegisterWindowMessage(QStringLiteral("WM_GMAPMARK_LBUTTON_DBCLICK")), [this](WPARAM w, LPARAM) {
    OnWebMarkDblClick(static_cast<int>(w));
    return LRESULT(0);
  });
  OnMessageId(RegisterWindowMessage(QStringLiteral("WM_CPPWEBBROWSER_DOCUMENT_COMPLETE")), [this](WPARAM, LPARAM) {
    if (maps_->count() > 0) LoadOnlineMapXml(U(maps_->item(0)->text()) + u".xml");
    return LRESULT(0);
  });
}

CTavQelEMapDlg::~CTavQelEMapDlg() {
  // The server's threads end before the window they post to.
  webServer_.reset();
  // The palette icons are children, deleted after the focus manager.
  for (CStaticDragDrop* icon : {cameraIcon_, dvrIcon_})
    if (icon) icon->SetFocusManager(nullptr);
}

void CTavQelEMapDlg::SetWebServer(std::unique_ptr<EMapWebServer> server) { webServer_ = std::move(server); }

bool CTavQelEMapDlg::OnInitDialog() {
  setWindowTitle(Lang(9536));
  char16_t name[CTAVQELSetting::kPathSize] = {};
  if (CTAVQELSetting* s = GetSettingStore()) s->GetEMapDefault(name);
  // Ends the text within the buffer whatever the store wrote.
  name[CTAVQELSetting::kPathSize - 1] = 0;
  SetDlgItemText(1407, Q(std::u16string(name)));
  modified = false;
  focus_ = std::make_unique<CFocusManager>();

  marks_->setFont(font());
  marks_->SetFullRowSelect(true);
  const int cw = width(), ch = height();
  frame_->setGeometry(150, 30, cw - 160, ch - 190);
  frame_->ClearIcons();
  frame_->SetPictureBitmap(EMapSkinPicture(379));
  // The rest of the layout follows from this size; without a skin picture the map's own 720 x 480
  // is used.
  frame_->resize(frame_->Picture().isNull() ? QSize(kEMapWidth, kEMapHeight) : frame_->Picture().size());
  frame_->dragEnabled = false;
  frame_->dropEnabled = false;
  const QRect f = frame_->geometry();
  tab_->setGeometry(f.x() - 8, f.y() - 28, f.width() + 16, f.height() + 36);
  if (tab_->count() == 0) tab_->addTab(new QWidget, Lang(9536));
  // The tab surrounds the frame, 8 pixels at the sides and 28 above, and has to lie behind it.
  tab_->lower();
  const int listTop = tab_->geometry().bottom() + 1 + 5;
  // With a 720 x 480 frame the tab ends at y 518 and the list starts at 523. In a window 670 high
  // that leaves the list 105 pixels, in one 600 high 35; 30 is the least.
  marks_->setGeometry(15, listTop, cw - 15 - 10, std::max(30, ch - 42 - listTop));

  // This method runs again at later openings, so the columns are added only the first time.
  if (marks_->ColumnCount() == 0) {
    const int w = marks_->width() - 18 - 2;
    const int widths[6] = {w * 7 / 64, w * 14 / 64, w * 7 / 64, w * 7 / 64, w * 8 / 64, w * 14 / 64};
    int used = 0;
    for (int c = 0; c < 7; ++c) {
      // The first six widths are 64ths of the usable width and the last takes the rest less 2. For
      // 835 pixels they are 91, 182, 91, 91, 104 and 182, which add up to 741, and the last gets
      // 92.
      const int width = c < 6 ? widths[c] : w - used - 2;
      used += c < 6 ? widths[c] : 0;
      marks_->InsertColumn(c, Lang(173 + c).left(31), c == 1 ? Qt::AlignLeft : Qt::AlignHCenter, width);
    }
  }
  marks_->DeleteAllItems();
  marks_->SetMessageId(UICB_DBLCLK, WM_EMAP_ROW_DBLCLK);
  maps_->SetMessageId(UICB_RBUTTONDOWN, WM_EMAP_LIST_RCLICK);

  const struct {
    CStaticDragDrop* icon;
    int bitmap;
  } palette[] = {{cameraIcon_, 381}, {dvrIcon_, 385}};
  for (const auto& p : palette) {
    p.icon->SetPictureBitmap(EMapSkinPicture(p.bitmap));
    p.icon->dragEffects = DROPEFFECT_COPY;
    p.icon->dropEnabled = false;
    // Which palette icon has the focus later tells OnMarkNotify the type of a new mark.
    p.icon->SetFocusManager(focus_.get());
  }
  FillMapList();
  const int texts[][2] = {{1192, 170}, {1001, 168}, {1063, 169}, {1409, 171}, {1408, 172}, {IDCANCEL, 180}};
  for (const auto& t : texts) SetDlgItemText(t[0], Lang(t[1]));
  if (auto* g = qobject_cast<QGroupBox*>(GetDlgItem(1192))) g->setTitle(Lang(170));
  current_.clear();
  return true;
}

void CTavQelEMapDlg::showEvent(QShowEvent* e) {
  // exchange returns the earlier value, so the first show only sets the flag. Later shows reset
  // the editor to an empty table with no open map.
  if (std::exchange(opened_, true)) OnInitDialog();
  CDialogBase::showEvent(e);
}

void CTavQelEMapDlg::FillMapList() {
  maps_->clear();
  for (const std::u16string& title : ListMapTitles()) maps_->addItem(Q(title));
}

// One above the highest id in the table, and 1 for an empty table: ids 1, 2 and 7 give 8. Gaps are
// not filled, so a new id never equals one still in a row.
int CTavQelEMapDlg::NextMarkId() const {
  int highest = 0;
  for (int r = 0; r < marks_->GetItemCount(); ++r) highest = std::max(highest, static_cast<int>(marks_->GetItemData(r)));
  return highest + 1;
}

int CTavQelEMapDlg::RowOfId(int id) const {
  for (int r = 0; r < marks_->GetItemCount(); ++r)
    if (marks_->GetItemData(r) == id) return r;
  return -1;
}

// True means the caller may replace or leave the open map, also after No. It must be asked before
// anything of that map is changed.
bool CTavQelEMapDlg::AskSaveChanges() {
  if (!modified) return true;
  // A close from outside (SIGTERM) ends the question and asks nothing more.
  if (CloseRequested()) return true;
  const int answer = ShowMessageBox(this, Lang(kTextUnsaved), Lang(kTextMessage), MB_YESNOCANCEL);
  // Yes goes on only when the map was saved; a cancelled or failed save stops.
  if (answer == IDYES) return SaveMap();
  return answer == IDNO;
}

void CTavQelEMapDlg::OnMapListDblClk() {
  if (!AskSaveChanges()) return;
  QListWidgetItem* item = maps_->currentItem();
  if (!item || !item->isSelected()) return;
  // Copied now because a save in AskSaveChanges refills the list; the current item is likewise
  // fetched only after that question.
  const std::u16string title = U(item->text());
  // A map file that cannot be read is not opened: the open map stays as it is.
  const MapFileContents map = ReadMapFile(MapXmlPath(title));
  if (!TellMapNotRead(map, MapXmlPath(title))) return;
  const QString picturePath = QString::fromStdString(MapPicturePath(title));
  QString why;
  const QImage picture = ReadMapPicture(picturePath, QSize(kEMapWidth, kEMapHeight), &why);
  frame_->ClearIcons();
  // A missing picture does not stop the opening: the marks are loaded over the picture already in
  // the frame, and the message comes at the end.
  if (!picture.isNull()) frame_->SetPictureBitmap(picture.convertToFormat(FrameFormat()));
  frame_->dropEnabled = true;
  FillRows(map, true);
  current_ = title.substr(0, 254);
  modified = false;
  if (picture.isNull()) TellPictureNotLoaded(9606, picturePath, why);
}

// False also for a file that was read well but holds no marks.
bool CTavQelEMapDlg::LoadMapXml(const std::u16string& fileName) {
  const std::string path = EMapXmlFolder() + ToUtf8(fileName);
  const MapFileContents map = ReadMapFile(path);
  if (!TellMapNotRead(map, path)) return false;
  FillRows(map, true);
  return !map.marks.empty();
}

// Returns true when the map was read and nothing had to be told, so callers stop on false.
bool CTavQelEMapDlg::TellMapNotRead(const MapFileContents& map, const std::string& path) {
  if (map.problem == MapFileContents::kNone) return true;
  const int text = map.problem == MapFileContents::kDamaged ? 9604 : 9605;
  ShowMessageBox(this, Lang(text).arg(QString::fromStdString(path), QString::fromStdString(map.why)), Lang(184));
  return false;
}

void CTavQelEMapDlg::TellPictureNotLoaded(int text, const QString& path, const QString& why) {
  ShowMessageBox(this, Lang(text).arg(path, why), Lang(184));
}

QImage::Format CTavQelEMapDlg::FrameFormat() const {
  return frame_->Picture().isNull() ? QImage::Format_RGB32 : frame_->Picture().format();
}

// Shows no message for a file that cannot be read; the table then gets whatever marks the result
// holds. No icons are made, as the marks are drawn by the web server's page.
bool CTavQelEMapDlg::LoadOnlineMapXml(const std::u16string& fileName) {
  const MapFileContents map = ReadMapFile(EMapXmlFolder() + ToUtf8(fileName));
  FillRows(map, false);
  if (webServer_) LoadOnlineMarks(*webServer_, map);
  return !map.marks.empty();
}

void CTavQelEMapDlg::FillRows(const MapFileContents& map, bool icons) {
  const bool online = map.hasMapInfo && map.mapType == u"0";
  marks_->DeleteAllItems();
  for (size_t i = 0; i < map.marks.size(); ++i) {
    const MarkTexts& t = map.marks[i];
    const EMapMark m = MarkFromTexts(t);
    const int row = marks_->InsertItem(static_cast<int>(i), Q(t.text[kColId]), kListColour, kListColour);
    // The id goes in as row data, which RowOfId and NextMarkId search; the text in the first
    // column is only for display and saving.
    marks_->SetItemData(row, m.id);
    for (int c = 1; c < kMarkColumns; ++c) marks_->SetItemText(row, c, Q(t.text[c]));
    // A picture map's marks lie inside its 720 x 480 space; a coordinate
    // outside is held at the nearest edge, so it is saved as it is shown.
    // An online map's latitudes and longitudes are kept as they are.
    if (icons && !online) {
      marks_->SetItemText(row, kColLat, Q(CoordinateText(t.text[kColLat], kEMapWidth)));
      marks_->SetItemText(row, kColLon, Q(CoordinateText(t.text[kColLon], kEMapHeight)));
    }
    // The type is kept as a number beside its text, and RunMarkInfo reads it from there.
    marks_->SetItemValue(row, 4, m.type);
    if (icons) frame_->AddMarkIcon(EMapSkinPicture(m.type == EMAP_MARK_TYPE_CAMERA ? 381 : 385), m.id, m.x, m.y);
  }
}

// Takes the texts from the table as they stand, each cut to 259 characters, so whatever is to be
// saved must already be in a row.
bool CTavQelEMapDlg::SaveMapXml(const std::u16string& fileName) {
  std::vector<MarkTexts> rows;
  for (int r = 0; r < marks_->GetItemCount(); ++r) {
    MarkTexts t;
    for (int c = 0; c < kMarkColumns; ++c) t.text[c] = U(marks_->GetItemTextString(r, c)).substr(0, 259);
    rows.push_back(std::move(t));
  }
  return WriteMapFile(saveDoc_, EMapXmlFolder() + ToUtf8(fileName), rows);
}

void CTavQelEMapDlg::OnLoadMapImage() {
  if (!AskSaveChanges()) return;
  const QString path = chooseImage ? chooseImage() : QString();
  if (path.isEmpty()) return;
  // Read first: a picture that cannot be read leaves the map and its marks.
  QString why;
  const QImage picture = ReadMapPicture(path, QSize(kEMapWidth, kEMapHeight), &why);
  if (picture.isNull()) {
    TellPictureNotLoaded(9600, path, why);
    return;
  }
  marks_->DeleteAllItems();
  frame_->ClearIcons();
  frame_->SetPictureBitmap(picture.convertToFormat(FrameFormat()));
  frame_->dropEnabled = true;
  // The picture belongs to no saved map yet, so the next save does not preselect the map that was
  // open before.
  current_.clear();
  // The new picture is not saved yet.
  modified = true;
}

int CTavQelEMapDlg::RunSave(CTavQelEmapSaveDlg& dlg) { return runSaveDlg ? runSaveDlg(dlg) : IDCANCEL; }

// Asks for a name, writes the table and then the picture, and returns true only if both succeed.
// Cancel returns false and leaves everything as it was.
bool CTavQelEMapDlg::SaveMap() {
  std::vector<std::u16string> names;
  int select = -1;
  for (int i = 0; i < maps_->count(); ++i) {
    names.push_back(U(maps_->item(i)->text()));
    if (!current_.empty() && names.back() == current_) select = i;
  }
  // The open map's name is offered first; if there is none, or it has gone from the list, the
  // list's current row is used.
  if (current_.empty() || select < 0) select = maps_->currentRow();
  saveDlg_.names = names;
  saveDlg_.select = select;
  saveDlg_.chosen.clear();
  saveDlg_.EnsureInitialized();
  saveDlg_.Prepare();
  if (RunSave(saveDlg_) != IDOK || saveDlg_.chosen.empty()) return false;
  const std::u16string name = saveDlg_.chosen;
  // Both files are written whole or not at all; a failure keeps the edits unsaved.
  const bool saved = SaveMapXml(name + u".xml") &&
                     SaveBitmapToFile(frame_->Picture(), FromUtf8(MapPicturePath(name)).c_str());
  // Done even after a failure, so the list shows what the folder now holds.
  FillMapList();
  if (!saved) {
    // The folder that refuses the files, and why.
    QString text = Lang(9201);
    // The probe runs after the failure to find a reason. The first folder that refuses a file is
    // named; if neither does, the general text stays.
    for (const std::string& folder : {EMapXmlFolder(), EMapPictureFolder()}) {
      int error = 0;
      if (FolderRefuses(folder, &error)) {
        text = Lang(kTextNotSavedIn).arg(QString::fromStdString(folder), WriteErrorText(error));
        break;
      }
    }
    ShowMessageBox(this, text, Lang(184));
    return false;
  }
  current_ = name.substr(0, 254);
  modified = false;
  return true;
}

void CTavQelEMapDlg::OnMapListRClick() {
  QListWidgetItem* item = maps_->currentItem();
  if (!item || !item->isSelected()) return;
  QMenu menu(this);
  menu.addAction(Lang(166), this, [this] { OnSetDefaultMap(); });
  menu.addAction(Lang(167), this, [this] { OnDeleteMap(); });
  menu.exec(QCursor::pos());
}

void CTavQelEMapDlg::OnSetDefaultMap() {
  QListWidgetItem* item = maps_->currentItem();
  if (!item) return;
  const std::u16string name = U(item->text());
  if (CTAVQELSetting* s = GetSettingStore()) s->SetEMapDefault(name.c_str());
  SetDlgItemText(1407, item->text());
}

// Removes both files of the map and rereads the list. The editor's table, picture and current_ are
// untouched, so a deleted map that is open can still be saved again.
void CTavQelEMapDlg::OnDeleteMap() {
  QListWidgetItem* item = maps_->currentItem();
  if (!item) return;
  const std::u16string title = U(item->text());
  QFile::remove(QString::fromStdString(MapXmlPath(title)));
  QFile::remove(QString::fromStdString(MapPicturePath(title)));
  FillMapList();
}

void CTavQelEMapDlg::OnLeave() {
  if (!AskSaveChanges()) return;
  EndDialog(IDCANCEL);
}

// Loads the row into the shared dialog and returns how it was closed; the row itself is not
// changed. The fields must be set before the dialog is prepared, since its OnInitDialog reads
// them. A channel text of "05" becomes 5.
int CTavQelEMapDlg::RunMarkInfo(int row, int id) {
  markInfo_.id = id;
  markInfo_.name = U(marks_->GetItemTextString(row, 1));
  markInfo_.channel = LeadingInt(U(marks_->GetItemTextString(row, 6)));
  markInfo_.link = U(marks_->GetItemTextString(row, 5));
  markInfo_.type = marks_->GetColumn4Value(row);
  markInfo_.EnsureInitialized();
  markInfo_.Prepare();
  return runMarkInfo ? runMarkInfo(markInfo_) : IDCANCEL;
}

// Any type other than camera is stored as DVR, and text and number are set together so that they
// agree. Channel 5 is written as "05".
void CTavQelEMapDlg::ApplyMarkInfo(int row) {
  const int type = markInfo_.type == EMAP_MARK_TYPE_CAMERA ? EMAP_MARK_TYPE_CAMERA : EMAP_MARK_TYPE_DVR;
  marks_->SetItemText(row, 4, type == EMAP_MARK_TYPE_CAMERA ? QStringLiteral("Camera") : QStringLiteral("DVR"));
  marks_->SetItemValue(row, 4, type);
  marks_->SetItemText(row, 1, Q(markInfo_.name));
  marks_->SetItemText(row, 5, Q(markInfo_.link));
  marks_->SetItemText(row, 6, QString::asprintf("%02d", markInfo_.channel));
}

LRESULT CTavQelEMapDlg::OnMarkNotify(const EMapMark& mark, int what) {
  switch (what) {
    case EMAP_MARK_ADDED: {
      // The row is made before the dialog runs, so cancelling leaves the mark in place with the
      // name "Device". The id returned becomes the icon's tag in the frame.
      const int id = NextMarkId();
      const int type = cameraIcon_->HasFocus() ? EMAP_MARK_TYPE_CAMERA : EMAP_MARK_TYPE_DVR;
      const int row = marks_->InsertItem(marks_->GetItemCount(), QString::asprintf("%05d", id), kListColour, kListColour);
      marks_->SetItemData(row, id);
      marks_->SetItemText(row, 1, QStringLiteral("Device"));
      marks_->SetItemText(row, 2, QString::number(mark.x));
      marks_->SetItemText(row, 3, QString::number(mark.y));
      markInfo_.id = id;
      markInfo_.name = u"Device";
      markInfo_.link.clear();
      markInfo_.channel = 0;
      markInfo_.type = type;
      markInfo_.EnsureInitialized();
      markInfo_.Prepare();
      if ((runMarkInfo ? runMarkInfo(markInfo_) : IDCANCEL) == IDOK) ApplyMarkInfo(row);
      modified = true;
      return id;
    }
    case EMAP_MARK_MOVED: {
      const int row = RowOfId(mark.id);
      // No row has this id, so there is nothing to change.
      if (row < 0) return 0;
      marks_->SetItemText(row, 2, QString::number(mark.x));
      marks_->SetItemText(row, 3, QString::number(mark.y));
      modified = true;
      return 0;
    }
    case EMAP_MARK_EDIT: {
      const int row = RowOfId(mark.id);
      if (row < 0) return 0;
      const int result = RunMarkInfo(row, mark.id);
      if (result == IDOK) {
        ApplyMarkInfo(row);
        modified = true;
      } else if (result == IDC_EMAP_MARK_DELETE) {
        // Icon and row go together; an icon left visible would have no row behind it.
        frame_->HideIconById(mark.id);
        marks_->DeleteItem(row);
        modified = true;
      }
      return 0;
    }
    default:
      return 0;
  }
}

void CTavQelEMapDlg::OnRowDblClk(int row) {
  if (row < 0 || row >= marks_->GetItemCount()) return;
  // On the second tab with a server, a double-click moves the online map to the mark instead of
  // opening the property dialog.
  if (webServer_ && tab_->currentIndex() == 1) {
    webServer_->BeginUpdate();
    webServer_->MoveMap(OnlineCoordinate(U(marks_->GetItemTextString(row, kColLat))),
                        OnlineCoordinate(U(marks_->GetItemTextString(row, kColLon))));
    webServer_->EndUpdate();
    return;
  }
  if (RunMarkInfo(row, marks_->GetItemData(row)) == IDOK) {
    ApplyMarkInfo(row);
    modified = true;
  }
}

void CTavQelEMapDlg::OnWebMapClick(WPARAM w) {
  // Takes over the click object first, so it is freed also when the click is ignored. The sender
  // must allocate it with new and not touch it again.
  std::unique_ptr<EMapWebClick> click(reinterpret_cast<EMapWebClick*>(w));
  if (!click || !webServer_ || webServer_->GetCursor() != 1) return;
  const int id = NextMarkId();
  const std::string text = QString::asprintf("ID:%05d", id).toStdString();
  webServer_->AddMark(id, 0, click->latitude, click->longitude, text, text);
  // Adding ends after one mark; the next needs the add command, which sets the cursor back to 1.
  webServer_->SetCursor(0);
  const int row = marks_->InsertItem(marks_->GetItemCount(), QString::asprintf("%05d", id), kListColour, kListColour);
  marks_->SetItemData(row, id);
  marks_->SetItemText(row, 1, QStringLiteral("Device"));
  marks_->SetItemText(row, 2, QString::asprintf("%f", click->latitude));
  marks_->SetItemText(row, 3, QString::asprintf("%f", click->longitude));
}

void CTavQelEMapDlg::OnWebMarkClick(int number) {
  if (!webServer_) return;
  webServer_->BeginUpdate();
  webServer_->ShowMarkInfo(number);
  webServer_->EndUpdate();
  // The same number is the row data in the table, so the clicked mark is selected there and
  // scrolled into view.
  for (int r = 0; r < marks_->GetItemCount(); ++r) {
    if (marks_->GetItemData(r) != number) continue;
    marks_->SetSelected(r, true);
    marks_->setCurrentItem(marks_->topLevelItem(r));
    marks_->scrollToItem(marks_->topLevelItem(r));
  }
}

void CTavQelEMapDlg::OnWebMarkDblClick(int number) {
  if (!webServer_ || marks_->GetItemCount() == 0) return;
  int row = RowOfId(number);
  // A number without a row falls back to the first row, which exists because an empty table
  // returned above; id is then read from that row.
  if (row < 0) row = 0;
  const int id = marks_->GetItemData(row);
  markInfo_.id = id;
  markInfo_.name = U(marks_->GetItemTextString(row, kColName));
  markInfo_.link = U(marks_->GetItemTextString(row, kColLinkDvr));
  markInfo_.channel = LeadingInt(U(marks_->GetItemTextString(row, kColLinkChannel)));
  markInfo_.type = EMAP_MARK_TYPE_DVR;
  markInfo_.EnsureInitialized();
  markInfo_.Prepare();
  if ((runMarkInfo ? runMarkInfo(markInfo_) : IDCANCEL) != IDOK) return;
  // Name and link as 8-bit texts of at most 63 characters, sent as UTF-8.
  const std::string name = ToUtf8(DecodeCodePage(EncodeCodePage(markInfo_.name, kCodePageAnsi, 63), kCodePageAnsi));
  const std::string link = ToUtf8(DecodeCodePage(EncodeCodePage(markInfo_.link, kCodePageAnsi, 63), kCodePageAnsi));
  // Room enough for any int: the longest, with sign and ten digits, takes 21 characters and the
  // end mark.
  char head[32];
  std::snprintf(head, sizeof head, "ID:M%05d\nName:", id);
  const std::string title = head + name;
  const std::string info = title + "\nDVR:" + link + "\nChannel:" + std::to_string(markInfo_.channel);
  // Inside an update, so the page sees the new texts.
  webServer_->BeginUpdate();
  webServer_->UpdateMark(id, 0, OnlineCoordinate(U(marks_->GetItemTextString(row, kColLat))),
                         OnlineCoordinate(U(marks_->GetItemTextString(row, kColLon))), title, info);
  // Asked for after the update of the mark and within the same bracket, so the open information
  // shows the edited texts.
  webServer_->ShowMarkInfo(id);
  webServer_->EndUpdate();
  // The table follows only after OK, with the full texts and not the shortened ones sent to the
  // page.
  marks_->SetItemText(row, kColName, Q(markInfo_.name));
  marks_->SetItemText(row, kColLinkDvr, Q(markInfo_.link));
  marks_->SetItemText(row, kColLinkChannel, QString::asprintf("%02d", markInfo_.channel));
}

}  // namespace orva

#include "app/emap/emap_factory.h"

namespace orva {

// The caller owns the editor and must destroy it before the parent, because a Qt parent deletes
// the children it still has.
std::unique_ptr<QDialog> MakeEMapEditor(QWidget* parent) { return std::make_unique<CTavQelEMapDlg>(parent); }

}  // namespace orva
