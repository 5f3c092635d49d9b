#include "app/shell/main_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/shell/live_rules.h"
#include "app/shell/main_alarm.h"
#include "app/shell/main_layout.h"
#include "app/shell/main_record.h"
#include "app/shell/main_talk.h"
#include "app/shell/main_wall.h"
#include "app/shell/main_workers.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "config/accounts.h"
#include "config/credential_migration.h"
#include "config/dialogs/polling_dlg.h"
#include "config/multi_language.h"
#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "media/widgets/mouse_focus.h"
#include "media/widgets/skin_image.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"

namespace orva {

namespace {

constexpr int kCanvasWidth = 1440;
constexpr int kCanvasHeight = 960;

QImage SkinBitmap(int id) {
  Bitmap b = LoadBitmapResource(OrvaSkinModule(), id);
  return b ? *b : QImage();
}

}  // namespace

ShellNeighbours& DefaultShellNeighbours() {
  static ShellNeighbours n;
  return n;
}

// ---- construction -------------------------------------------------------------------

CTAVQELDlg::CTAVQELDlg(QWidget* parent)
    : CDialogBase(parent),
      setting_(std::make_unique<CTAVQELSetting>()),
      neighbours_(DefaultShellNeighbours()),
      slotsPart_(std::make_unique<MainSlots>(*this)),
      wall_(std::make_unique<MainWall>(*this)),
      workers_(std::make_unique<MainWorkers>(*this)),
      alarms_(std::make_unique<MainAlarms>(*this)),
      talking_(std::make_unique<MainTalk>(*this)),
      recorder_(std::make_unique<MainRecord>(*this)) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setMouseTracking(true);
  setWindowTitle("ORVA");
  for (Slot& s : slots_) s = Slot{};
  OnMessageId(WM_LOGIN_REQUEST, [this](WPARAM, LPARAM) { return OnLoginRequest(); });
  OnMessageId(WM_DEVICE_LIST_CHANGED, [this](WPARAM, LPARAM) {
    OnDeviceListChanged();
    return LRESULT(0);
  });
  OnMessageId(WM_RESOLVE_DVR_USER, [this](WPARAM w, LPARAM) {
    if (w < kDvrSlots) {
      std::lock_guard<MainLock> g(lock_);
      slotsPart_->ResolveDvrUser(static_cast<int>(w));
    }
    return LRESULT(0);
  });
  OnMessageId(WM_CLOSE_WINDOW, [this](WPARAM, LPARAM) {
    OnClose();
    return LRESULT(0);
  });
  // The update download's messages and "Check now".
  workers_->BindMessages();
  if (neighbours_.emap) neighbours_.emap->Attach(wall_.get());
}

CTAVQELDlg::~CTAVQELDlg() {
  // A window that ended without OnClose (a failed login) stops its workers first.
  StopAndEmpty();
  // Whatever ran after the close began has started nothing; stopped again all the same.
  workers_->StopWorkers(true);
  slotsPart_->ReleaseRetired();
  devctl_.reset();
  memberDialogs_.clear();
  cells_.reset();
  grid_.reset();
  for (auto& [id, b] : buttons_) delete b;
  buttons_.clear();
  // The surface goes before its window.
  surface_.reset();
  focus_.reset();
  if (neighbours_.emap) neighbours_.emap->Attach(nullptr);
  P2PTunnelManager::FreeInstance();
  PublishSettingStore(nullptr);
}

MFCBmpButtonEx* CTAVQELDlg::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

QString CTAVQELDlg::Text(int number) const { return shell::LangText(number); }

bool CTAVQELDlg::OnInitDialog() {
  // Stored passwords: first-run accounts, re-keying of old settings, then the key.
  keyStatus_ = MigrateStoredCredentials(*setting_);
  const KeyStatus loaded = setting_->LoadCipherKey();
  if (loaded != KeyStatus::kImported) keyStatus_ = loaded;
  PublishSettingStore(setting_.get());
  int warning = 0;
  switch (keyStatus_) {
    case KeyStatus::kCarried: warning = 9000; break;
    case KeyStatus::kReset: warning = 9001; break;
    case KeyStatus::kNone: warning = 9002; break;
    default: break;
  }
  // What is damaged is told once, in one box: each file by name and what of it is used.
  QStringList report;
  for (const RegistryHiveDamage& d : damagedHives) {
    report << (d.movedTo.empty() ? Text(9521).arg(QString::fromStdString(d.file), QString::fromStdString(d.error))
                                 : Text(9520).arg(QString::fromStdString(d.file), QString::fromStdString(d.movedTo)));
    // The user's file held the DVR passwords and the accounts: say which must be entered again.
    if (d.movedTo.empty() || std::filesystem::path(d.file).filename() != "user.db") continue;
    QStringList dvrs;
    for (int p = 0; p < shell::DvrCount(); ++p) {
      DvrEntry entry{};
      if (shell::ReadDvr(p, &entry) && shell::Field(entry.Password, std::size(entry.Password)).empty())
        dvrs << QStringLiteral("\"%1\"").arg(QString::fromStdU16String(shell::Field(entry.Name, std::size(entry.Name))));
    }
    if (!dvrs.isEmpty()) report << Text(9530).arg(dvrs.join(QStringLiteral(", ")));
    report << Text(9531);
  }
  // The key file is blamed only when it gave no key (not when the store failed).
  if (keyStatus_ == KeyStatus::kNone && !setting_->Cipher().HasBaseKey())
    report << Text(9050).arg(QString::fromStdString(BaseKeyFilePath()));
  if (warning) report << Text(warning);
  for (const CTAVQELSetting::FileDamage& d : setting_->CheckListFiles()) {
    if (!d.why.empty()) report << Text(9052).arg(QString::fromStdU16String(d.file), QString::fromStdString(d.why));
    else report << Text(9051).arg(QString::fromStdU16String(d.file)).arg(d.kept);
  }
  std::u16string languageFile;
  if (const std::string why = setting_->LanguageFileRefusal(-1, &languageFile); !why.empty()) {
    // The texts come from that very file: said in English.
    report << QStringLiteral("The settings file %1 was not read: %2. It was left as it is.")
                  .arg(QString::fromStdU16String(languageFile), QString::fromStdString(why));
  }
  if (!report.isEmpty()) {
    // Shown once the window runs; it never blocks the start-up itself.
    const QString text = report.join(QStringLiteral("\n\n"));
    QMetaObject::invokeMethod(
        this, [this, text] {
          if (!closed_) ShowMessageBox(this, text, windowTitle(), MB_ICONWARNING);
        },
        Qt::QueuedConnection);
  }

  // Texts the controls and Qt's own widgets show: the empty list's notice from
  // the language files, month and weekday names from the language's locale.
  shell::ApplyInterfaceLanguage();

  // Window placement: the screen's available geometry.
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());

  // The P2P tunnel library; a failed load leaves P2P DVRs waiting.
  P2PTunnelManager::GetInstance()->Bind(LoadP2PTunnelLibrary());
  shell::ApplyP2PSettings();

  // The live-view frame is the surface's window.
  // The surface makes the window's native surface before the container shows it.
  frameWindow_ = new LiveFrameWindow(this);
  surface_ = std::make_unique<CLayerDrawDx>();
  surface_->Create(frameWindow_, kCanvasWidth, kCanvasHeight);
  frame_ = QWidget::createWindowContainer(frameWindow_, this);
  // Keys typed over the wall (Esc in full screen) go to this window.
  frameWindow_->installEventFilter(this);
  frame_->setGeometry(10, 10, 778, 586);
  frame_->show();
  BindControl(IDC_LIVE_FRAME, frame_);

  surface_->SetBackColor(surface_->IsDirect3D() ? 0xFF000000u : 0u);
  focus_ = std::make_unique<CFocusManager>();
  BuildGrid();
  // The wall's controls, made by whoever plugged them in.
  if (neighbours_.wallControls) devctl_ = neighbours_.wallControls(*wall_, &neighbours_);

  // Device list with its three row images.
  for (int id : {367, 365, 366}) {
    QImage img = SkinBitmap(id);
    listImages_.push_back(QPixmap::fromImage(img));
  }
  deviceList_ = new CHTMLListCtrl(this);
  deviceList_->Create(QRect(QPoint(10, 10), QPoint(465, 350)), this);
  deviceList_->SetImageList(&listImages_);
  deviceList_->SetListStyle(HTMLLIST_STYLE_GRIDLINES | HTMLLIST_STYLE_IMAGES | HTMLLIST_STYLE_SINGLELINE);
  BindControl(IDC_DEVICE_LIST, deviceList_);
  OnNotify(IDC_DEVICE_LIST, HTMLLIST_LBUTTONDBLCLICK, [this](NMHDR*) {
    ConnectSelected();
    return LRESULT(0);
  });

  // The buttons, in the table's order.
  for (const MainButton& b : MainButtons()) {
    auto* button = new MFCBmpButtonEx(this);
    button->SetFocusManager(focus_.get());
    button->CreateButton(QRect(b.created, QSize(1, 1)), this, b.id);
    button->LoadBitmaps(SkinBitmap(b.normal), SkinBitmap(b.pressed), SkinBitmap(b.focus),
                        SkinBitmap(b.disabled));
    // Page buttons: "%ls %d" of text 20 and the page number.
    const QString tip = b.tooltipText ? Text(b.tooltipText).left(79)
                                      : QString("%1 %2").arg(Text(20)).arg(b.id - IDC_PAGE_FIRST + 1);
    button->setToolTip(tip);
    buttons_[b.id] = button;
  }
  for (int id = IDC_LAYOUT_4; id <= IDC_LAYOUT_64; ++id) {
    static const int kCells[] = {4, 9, 16, 25, 36, 64};
    const int cells = kCells[id - IDC_LAYOUT_4];
    OnCommand(id, [this, cells](uint32_t) { wall_->OnLayoutButton(cells); });
  }
  OnCommand(IDC_EMAP_DEFAULT, [this](uint32_t) { OnEMapButton(); });
  for (int id : {1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207, 1209})
    OnCommand(id, [this, id](uint32_t) { RunMemberDialog(id); });
  OnCommand(IDC_TOOL_PLAYER, [this](uint32_t) { StartPlayer(); });
  OnCommand(IDC_CONNECT_SELECTED, [this](uint32_t) { ConnectSelected(); });
  OnCommand(IDC_DISCONNECT_ALL, [this](uint32_t) { OnDisconnectAll(); });
  for (int id = IDC_PAGE_FIRST; id <= IDC_PAGE_LAST; ++id)
    OnCommand(id, [this, id](uint32_t) { wall_->ShowWallPage(id - IDC_PAGE_FIRST); });

  wall_->SetPictures(SkinBitmap(206), SkinBitmap(207));

  // Tooltips: the buttons' texts as the tooltip request gives them; the
  // camera-name tooltip over the frame, shown once the mouse rests. The frame
  // itself, like a static control, takes no framework tooltip.
  for (auto& [id, button] : buttons_) button->installEventFilter(this);
  wall_->MakeCameraTip();

  // Title from the program's version.
  setWindowTitle(QString::fromStdString(MakeWindowTitle(surface_->IsDirect3D(), GetProgramVersion())));

  // The progress window of the update download, hidden until a download; the
  // workers' wake-up events.
  workers_->Create();
  alarms_->Bind();
  recorder_->Bind();
  talking_->Bind();
  workers_->StartWorkers(true);
  return true;
}

void CTAVQELDlg::BuildGrid() {
  grid_ = std::make_unique<CChannelManager>();
  if (surface_->IsDirect3D()) {
    grid_->SetCanvasSize(kCanvasWidth, kCanvasHeight, true);
    grid_->EnableSelectionFrame(true);
  } else {
    const int w = frameClientW_ > 0 ? frameClientW_.load() : kCanvasWidth;
    const int h = frameClientH_ > 0 ? frameClientH_.load() : kCanvasHeight;
    grid_->SetCanvasSize(w, h, true);
    grid_->EnableSelectionFrame(false);
  }
  grid_->Create(surface_.get(), focus_.get());
  grid_->SetSplit(64);
  cells_ = std::make_unique<CLiveWallSink>(grid_.get(), neighbours_.audio);
}

// ---- login ------------------------------------------------------------------------------

LRESULT CTAVQELDlg::OnLoginRequest() {
  // A close that came first (or during a box below) leaves nothing to do.
  if (closed_ || CloseRequested()) return 1;
  CTAVQELSetting* store = setting_.get();
  const uint32_t check = static_cast<uint32_t>(store->GetValue(SETTING_ACCOUNT_CHECK, 0, 0, nullptr));
  const int count = std::clamp(store->GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr), 0, kMaxAccounts);
  std::vector<AccountRecord> records(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::memset(&records[i], 0, sizeof(AccountRecord));
    store->GetValue(SETTING_ACCOUNT, 0, i, &records[i]);
  }
  const int enable = store->GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr);
  bool ok = true;
  if (StoredCheck(records.data(), records.size(), static_cast<uint32_t>(enable)) != check) {
    ShowMessageBox(this, Text(83), "Error", MB_ICONERROR);
    ok = false;
  } else if (enable != 0) {
    std::u16string name, password;
    if (neighbours_.login) neighbours_.login(this, &name, &password);
    if (closed_) return 1;  // closed while the dialog ran
    loginUsed_ = true;
    const int match = MatchLogin(records.data(), records.size(), name, password);
    if (match < 0) {
      ShowMessageBox(this, Text(82), "Error", MB_ICONERROR);
      ok = false;
    } else {
      account_ = std::make_unique<AccountRecord>(records[static_cast<size_t>(match)]);
    }
  } else {
    loginUsed_ = false;
  }
  if (closed_ || CloseRequested()) return 1;
  if (!ok) {
    loginFailed_ = true;
    StopAndEmpty();
    EndDialog(IDCANCEL);
    return 1;
  }
  OnDeviceListChanged();
  OpenStartupGroup();
  loginDone_ = true;
  return 1;
}

// The tool buttons stay clickable: one the account has no right for says so,
// rather than lying there disabled with the look of any other.
bool CTAVQELDlg::ToolButtonRefused(int id) {
  if (!loginUsed_ || !account_) return false;
  for (int i = 0; i < 10; ++i) {
    if (kToolRowIds[i] != id || ToolButtonAllowed(account_->Option, i)) continue;
    ShowMessageBox(this, Text(9532), Text(86).left(259), MB_ICONWARNING);
    return true;
  }
  return false;
}

// ---- shutdown --------------------------------------------------------------------------

void CTAVQELDlg::OnDisconnectAll() {
  if (closed_ || CloseRequested()) return;
  talking_->EndTalk();
  closing_ = true;
  // 2. Workers but the update worker.
  workers_->StopWorkers(false);
  workers_->ResetReconnect();
  // 4, 5. Every slot emptied.
  {
    std::lock_guard<MainLock> g(lock_);
    if (neighbours_.relay && neighbours_.relay->IsOpen()) neighbours_.relay->ClearDvrs();
    for (int s = 0; s < kDvrSlots; ++s) {
      slots_[s].reconnect = -1;
      slots_[s].userIndex = 255;
      slotsPart_->DisconnectSlot(s);
      slots_[s].rights = 0;
    }
    // 6.
    for (QString& name : cameraNames_) name.clear();
  }
  // The retired streamers must stop before the grid they paint goes.
  slotsPart_->ReleaseRetired();
  {
    // Retired connections deliver nothing more (their frame sinks are cleared);
    // under the connect command's lock they are closed once it is released.
    std::lock_guard<MainLock> g(lock_);
    // 7. A new grid, all cells empty.
    cells_.reset();
    grid_.reset();
    BuildGrid();
  }
  // 8, 9.
  if (neighbours_.sound) neighbours_.sound->DropActiveAndHideAll();
  for (int r = 0; r < deviceList_->GetItemCount(); ++r) {
    HTMLLIST_ITEM* it = deviceList_->GetItem(r);
    if (it && it->imageIndex < kDeviceListImages) deviceList_->SetItemImage(r, 0);
  }
  // 10-12.
  workers_->StartWorkers(false);
  slotsPart_->RefreshEMap();
  wall_->LayoutPass();
  closing_ = closed_;
}

void CTAVQELDlg::StopAndEmpty() {
  if (closed_) return;
  closed_ = true;
  talking_->EndTalk();
  closing_ = true;
  workers_->StopWorkers(true);
  {
    std::lock_guard<MainLock> g(lock_);
    for (int s = 0; s < kDvrSlots; ++s) slots_[s].reconnect = -1;
    for (int s = 0; s < kDvrSlots; ++s) {
      slots_[s].userIndex = 255;
      slotsPart_->DisconnectSlot(s);
    }
  }
  slotsPart_->ReleaseRetired();
  // After the recordings closed: their last side files are written.
  recorder_->StopDiskWork();
}

void CTAVQELDlg::OnClose() {
  if (closed_) return;
  // A close during the login (or any box of this window) ends that first.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == this) break;
    modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  StopAndEmpty();
  // Member windows in their closing order, the progress window first.
  if (CTavProgressDlg* progress = workers_->ProgressWindow(); progress && progress->isVisible()) progress->close();
  for (int id : {1200, 1201, 1202, 1204, 1206, 1207, 1209}) {
    auto it = memberDialogs_.find(id);
    if (it != memberDialogs_.end() && it->second && it->second->isVisible()) it->second->close();
  }
  if (neighbours_.polling) neighbours_.polling->Close();
  if (neighbours_.emap) neighbours_.emap->RemoveAllMarks();
  EndDialog(IDOK);
}

// ---- messages, keys, events ----------------------------------------------------------------

void CTAVQELDlg::ShowAbout() {
  // The About box: the program's icon, name and version, and OK.
  QDialog about(this);
  about.setWindowTitle("About ORVA");
  auto* layout = new QHBoxLayout(&about);
  auto* icon = new QLabel(&about);
  icon->setPixmap(QPixmap::fromImage(SkinBitmap(207)).copy(0, 0, 48, 64));
  layout->addWidget(icon);
  auto* column = new QVBoxLayout;
  const ProgramVersion v = GetProgramVersion();
  column->addWidget(new QLabel(QString("ORVA, Version %1.%2.%3.%4").arg(v.a).arg(v.b).arg(v.c).arg(v.d), &about));
  auto* ok = new QPushButton("OK", &about);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  column->addWidget(ok, 0, Qt::AlignRight);
  layout->addLayout(column);
  about.exec();
}

void CTAVQELDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowAbout();
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape && devctl_ && devctl_->LeaveFullScreen()) {
    e->accept();
    return;
  }
  // Escape and Enter never close the main window.
  if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    return;
  }
  CDialogBase::keyPressEvent(e);
}

void CTAVQELDlg::closeEvent(QCloseEvent* e) {
  if (!closed_) {
    e->ignore();
    OnClose();
    return;
  }
  CDialogBase::closeEvent(e);
}

void CTAVQELDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!wall_->Background().isNull()) p.drawImage(0, 0, wall_->Background());
  if (!firstPaintDone_) {
    firstPaintDone_ = true;
    PostMessage(this, WM_LOGIN_REQUEST);
  }
}

void CTAVQELDlg::resizeEvent(QResizeEvent* e) {
  CDialogBase::resizeEvent(e);
  wall_->LayoutPass();
}

void CTAVQELDlg::showEvent(QShowEvent* e) {
  CDialogBase::showEvent(e);
  wall_->LayoutPass();
}

void CTAVQELDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) wall_->OnWallLButtonDown(e->position().toPoint());
  else if (e->button() == Qt::RightButton) wall_->OnWallRButtonDown(e->position().toPoint());
  CDialogBase::mousePressEvent(e);
}
void CTAVQELDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) wall_->OnWallLButtonUp(e->position().toPoint());
  else if (e->button() == Qt::RightButton) wall_->OnWallRButtonUp(e->position().toPoint(), e->globalPosition().toPoint());
  CDialogBase::mouseReleaseEvent(e);
}
void CTAVQELDlg::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) wall_->OnWallLButtonDblClk(e->position().toPoint());
  CDialogBase::mouseDoubleClickEvent(e);
}
void CTAVQELDlg::mouseMoveEvent(QMouseEvent* e) {
  wall_->OnWallMouseMove(e->position().toPoint());
  CDialogBase::mouseMoveEvent(e);
}

bool CTAVQELDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == frameWindow_ && e->type() == QEvent::KeyPress) {
    QCoreApplication::sendEvent(this, e);
    return true;
  }
  // The dialog that asked for the check was closed: the check ends, unanswered.
  workers_->OnAskerEvent(watched, e);
  if (e->type() == QEvent::ToolTip) {
    if (auto* w = qobject_cast<QWidget*>(watched)) {
      const QString text = wall_->ToolTipText(GetDlgCtrlID(w));
      if (text.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text, w);
      return true;
    }
  }
  return CDialogBase::eventFilter(watched, e);
}

}  // namespace orva
