#include "app/shell/main_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QHelpEvent>
#include <QToolTip>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "app/devctl/device_controls.h"
#include "app/local/record_space_guard.h"
#include "app/shell/live_rules.h"
#include "app/shell/main_layout.h"
#include "app/shell/shell_settings.h"
#include "app/shell/startup.h"
#include "app/shell/talk_session.h"
#include "config/accounts.h"
#include "config/credential_migration.h"
#include "config/dialogs/polling_dlg.h"
#include "config/multi_language.h"
#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "core/net/splitter.h"
#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "core/protocol/packet.h"
#include "core/util/text_util.h"
#include "media/audio/alarm_sound.h"
#include "media/audio/talk_audio_chain.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "media/widgets/mouse_focus.h"
#include "media/widgets/skin_image.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/trace.h"

namespace orva {

namespace {

constexpr int kCanvasWidth = 1440;
constexpr int kCanvasHeight = 960;
constexpr int kDeviceListImages = 3;
// How long a reconnect entry waits for a busy main lock before it is skipped:
// at most the pause between two entries, so a login being handled meanwhile
// does not cost the entry a whole pass.
constexpr std::chrono::milliseconds kReconnectLockWait{100};

// Sleeps up to ms, ending early when the stop flag rises.
void SleepUnlessStopped(StopFlag* stop, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!*stop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

QImage SkinBitmap(int id) {
  Bitmap b = LoadBitmapResource(OrvaSkinModule(), id);
  return b ? *b : QImage();
}

bool HasDot(const DvrEntry& e) { return shell::Field(e.Address, std::size(e.Address)).find(u'.') != std::u16string::npos; }

}  // namespace

ShellNeighbours& DefaultShellNeighbours() {
  static ShellNeighbours n;
  return n;
}

// ---- main lock -------------------------------------------------------------------

void MainLock::lock() {
  m_.lock();
  owner_ = std::this_thread::get_id();
  ++depth_;
}

bool MainLock::try_lock() {
  if (!m_.try_lock()) return false;
  owner_ = std::this_thread::get_id();
  ++depth_;
  return true;
}

bool MainLock::try_lock_for(std::chrono::milliseconds limit) {
  // Polled, so that every taking of the lock is a plain try.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MainLock::unlock() {
  if (--depth_ == 0) owner_ = std::thread::id();
  m_.unlock();
}

bool MainLock::HeldByMe() const { return owner_ == std::this_thread::get_id(); }

// ---- live-view frame ------------------------------------------------------------------

namespace {
QPoint ToMain(QWindow* w, QWidget* main, QMouseEvent* e) {
  return main->mapFromGlobal(w->mapToGlobal(e->position().toPoint()));
}
}  // namespace

void LiveFrameWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->OnWallLButtonDown(ToMain(this, owner_, e));
  else if (e->button() == Qt::RightButton) owner_->OnWallRButtonDown(ToMain(this, owner_, e));
}
void LiveFrameWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->OnWallLButtonUp(ToMain(this, owner_, e));
  else if (e->button() == Qt::RightButton)
    owner_->OnWallRButtonUp(ToMain(this, owner_, e), e->globalPosition().toPoint());
}
void LiveFrameWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->OnWallLButtonDblClk(ToMain(this, owner_, e));
}
void LiveFrameWindow::mouseMoveEvent(QMouseEvent* e) { owner_->OnWallMouseMove(ToMain(this, owner_, e)); }
void LiveFrameWindow::exposeEvent(QExposeEvent*) {}

// ---- construction -------------------------------------------------------------------

CTAVQELDlg::CTAVQELDlg(QWidget* parent)
    : CDialogBase(parent), setting_(std::make_unique<CTAVQELSetting>()), neighbours_(DefaultShellNeighbours()) {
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
      ResolveDvrUser(static_cast<int>(w));
    }
    return LRESULT(0);
  });
  OnMessageId(WM_CLOSE_WINDOW, [this](WPARAM, LPARAM) {
    OnClose();
    return LRESULT(0);
  });
  // The update download's messages.
  msgDownloadRate_ = RegisterWindowMessage(QStringLiteral("WM_NETUPDATEAPP_DOWNLOAD_RATE"));
  msgCancelProcess_ = RegisterWindowMessage(QStringLiteral("WM_PROGRESSDLG_CANCEL_PROCESS"));
  OnMessageId(msgDownloadRate_, [this](WPARAM percent, LPARAM) {
    if (progress_) progress_->SetPos(static_cast<int>(percent));
    return LRESULT(0);
  });
  OnMessageId(msgCancelProcess_, [this](WPARAM, LPARAM) {
    if (neighbours_.update) neighbours_.update->Cancel();
    return LRESULT(0);
  });
  OnMessageId(WM_CHECK_UPDATE_NOW, [this](WPARAM, LPARAM) {
    OnCheckUpdateNow();
    return LRESULT(0);
  });
}

CTAVQELDlg::~CTAVQELDlg() {
  // A window that ended without OnClose (a failed login) stops its workers first.
  StopAndEmpty();
  // Whatever ran after the close began has started nothing; stopped again all the same.
  StopWorkers(true);
  ReleaseRetired();
  devctl_.reset();
  memberDialogs_.clear();
  cells_.reset();
  grid_.reset();
  for (auto& [id, b] : buttons_) delete b;
  buttons_.clear();
  // The surface goes before its window.
  surface_.reset();
  focus_.reset();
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
  if (keyStatus_ == KeyStatus::kNone)
    report << Text(9050).arg(QString::fromStdString(BaseKeyFilePath()));
  if (warning) report << Text(warning);
  for (const CTAVQELSetting::FileDamage& d : setting_->CheckListFiles())
    report << Text(9051).arg(QString::fromStdU16String(d.file)).arg(d.kept);
  if (!report.isEmpty()) {
    // Shown once the window runs; it never blocks the start-up itself.
    const QString text = report.join(QStringLiteral("\n\n"));
    QMetaObject::invokeMethod(
        this, [this, text] {
          if (!closed_) ShowMessageBox(this, text, windowTitle(), MB_ICONWARNING);
        },
        Qt::QueuedConnection);
  }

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
  devctl_ = std::make_unique<DeviceControls>(this);
  devctl_->Init(&neighbours_);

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
    OnCommand(id, [this, cells](uint32_t) { OnLayoutButton(cells); });
  }
  OnCommand(IDC_EMAP_DEFAULT, [this](uint32_t) { OnEMapButton(); });
  for (int id : {1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207, 1209})
    OnCommand(id, [this, id](uint32_t) { RunMemberDialog(id); });
  OnCommand(IDC_TOOL_PLAYER, [this](uint32_t) { StartPlayer(); });
  OnCommand(IDC_CONNECT_SELECTED, [this](uint32_t) { ConnectSelected(); });
  OnCommand(IDC_DISCONNECT_ALL, [this](uint32_t) { OnDisconnectAll(); });
  for (int id = IDC_PAGE_FIRST; id <= IDC_PAGE_LAST; ++id)
    OnCommand(id, [this, id](uint32_t) { ShowWallPage(id - IDC_PAGE_FIRST); });

  backgroundPicture_ = SkinBitmap(206);
  stripPicture_ = SkinBitmap(207);

  // Tooltips: the buttons' texts as the tooltip request gives them; the
  // camera-name tooltip over the frame, shown once the mouse rests. The frame
  // itself, like a static control, takes no framework tooltip.
  for (auto& [id, button] : buttons_) button->installEventFilter(this);
  cameraTipTimer_ = new QTimer(this);
  cameraTipTimer_->setSingleShot(true);
  cameraTipTimer_->setInterval(500);
  connect(cameraTipTimer_, &QTimer::timeout, this, [this] {
    if (cameraTooltip_ && cameraTipActive_ && !cameraTipText_.isEmpty() && FrameRect().contains(cameraTipPoint_))
      QToolTip::showText(mapToGlobal(cameraTipPoint_), cameraTipText_, this);
  });

  // Title from the program's version.
  setWindowTitle(QString::fromStdString(MakeWindowTitle(surface_->IsDirect3D(), GetProgramVersion())));

  // The progress window of the update download, hidden until a download.
  if (!progress_) {
    progress_ = new CTavProgressDlg(this);
    progress_->EnsureInitialized();
    progress_->hide();
  }

  BindAlarmRecordTalk();
  CreateEventOnce(updateEvent_, true, false);
  CreateEventOnce(reconnectEvent_, true, false);
  StartWorkers(true);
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

// ---- workers ---------------------------------------------------------------------------

void CTAVQELDlg::StartWorkers(bool withUpdate) {
  // Nothing starts once the close began.
  if (closed_ || CloseRequested() || !surface_) return;
  // A new render thread makes its own OpenGL context.
  if (surface_->IsDirect3D()) surface_->Renderer().ForceContextLoss();
  renderWorker_ = std::make_unique<CRenderWorker>();
  renderWorker_->Start([this] { RenderPass(); });
  if (withUpdate) {
    updateWorker_ = std::make_unique<CWorkerThread>();
    updateWorker_->Start(&CTAVQELDlg::UpdateCheckThreadProc, this);
  }
  reconnectWorker_ = std::make_unique<CWorkerThread>();
  reconnectWorker_->Start(&CTAVQELDlg::ReconnectThreadProc, this);
  housekeepingWorker_ = std::make_unique<CWorkerThread>();
  housekeepingRunning_ = true;
  housekeepingWorker_->Start(&CTAVQELDlg::HousekeepingThreadProc, this);
}

void CTAVQELDlg::StopWorkers(bool withUpdate) {
  // A connection attempt in the reconnect worker ends now, not at its time-out
  // (connections that are up close in their order later).
  if (reconnectWorker_) {
    std::lock_guard<MainLock> g(lock_);
    for (Slot& s : slots_)
      if (s.dvr && !s.dvr->linkUp && s.dvr->Session()) s.dvr->Session()->GetSplitter()->CloseLinks();
  }
  if (renderWorker_) {
    renderWorker_->Stop();
    renderWorker_.reset();
  }
  if (housekeepingWorker_) {
    housekeepingWorker_->Stop();
    housekeepingRunning_ = false;
    housekeepingWorker_.reset();
  }
  if (reconnectWorker_) {
    // The flag first, then the wake-up, so the pass sees the flag.
    reconnectWorker_->stopFlag()->store(true);
    SetEventIfSet(reconnectEvent_);
    reconnectWorker_.reset();
  }
  if (withUpdate && updateWorker_) {
    updateWorker_->stopFlag()->store(true);
    SetEventIfSet(updateEvent_);
    updateWorker_.reset();
  }
  if (withUpdate && checkNowWorker_) {
    checkNowWorker_->stopFlag()->store(true);
    checkNowWorker_.reset();
  }
}

void CTAVQELDlg::RenderPass() {
  // No lock of the main window: the surface guards itself.
  const int w = frameClientW_, h = frameClientH_;
  if (surface_->IsDirect3D()) {
    if (w > 0) surface_->RenderD3D(RECT{0, 0, w, h});
  } else if (w > 0 && h > 0) {
    surface_->RenderGdi(RECT{0, 0, w, h});
  }
}

uint32_t CTAVQELDlg::ReconnectThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<CTAVQELDlg*>(self);
  while (!*stop) {
    d->reconnectEvent_->Wait();
    d->reconnectEvent_->Reset();
    if (*stop) break;
    d->ReconnectPass(stop);
    SleepUnlessStopped(stop, 1000);
  }
  return 0;
}

void CTAVQELDlg::ReconnectPass(StopFlag* stop) {
  for (int n = 0; n < kDvrSlots && !*stop; ++n) {
    // A lock held for a moment is waited for; one held longer skips the entry
    // for this pass.
    if (!lock_.try_lock_for(kReconnectLockWait)) continue;
    Slot& slot = slots_[n];
    if (slot.reconnect < 0 || !slot.entry) {
      lock_.unlock();
      continue;
    }
    const int s = slot.reconnect;
    RetireSlotDvr(s);
    const DvrEntry& e = *slot.entry;
    const std::string user = shell::To8Bit(shell::Field(e.Username, std::size(e.Username)), 9);
    const std::string password = shell::To8Bit(shell::Field(e.Password, std::size(e.Password)), 16);
    auto dvr = std::make_unique<ShellDvr>();
    dvr->owner = this;
    dvr->slot = s;
    dvr->MakeSession(s, user, password, &CTAVQELDlg::OnDeviceSessionEvent, dvr.get());
    ShellDvr* current = dvr.get();
    slot.dvr = std::move(dvr);
    slot.reconnect = -1;
    const std::u16string address16 = shell::Field(e.Address, std::size(e.Address));
    const std::string address = shell::To8Bit(address16, 260);
    const uint16_t port = e.Port;
    std::string uid = slot.p2pUid;
    lock_.unlock();
    ReleaseRetired();
    if (*stop) break;
    if (closing_) continue;

    bool ok = false;
    auto noteTarget = [&](const std::string& host, uint16_t p) {
      if (!LockUnlessClosing(stop)) return false;
      if (slots_[s].dvr.get() == current) {
        slots_[s].connectHost = host;
        slots_[s].connectPort = p;
      }
      lock_.unlock();
      return true;
    };
    if (address.find('.') != std::string::npos) {
      if (!noteTarget(address, port)) break;
      ok = current->ConnectSession(address, port);
      if (!ok) ORVA_TRACE("Reconnect IP False");
    } else {
      char cached[kP2PUidBufferSize] = {};
      std::strncpy(cached, uid.c_str(), sizeof cached - 1);
      const std::string key = shell::To8Bit(address16, 255);
      uint16_t local = port;
      if (QueryP2PUid(key.c_str(), cached, local, stop) == 1) {
        if (!LockUnlessClosing(stop)) break;
        if (slots_[s].dvr.get() == current) slots_[s].p2pUid = cached;
        lock_.unlock();
        if (!noteTarget("127.0.0.1", local)) break;
        ok = current->ConnectSession("127.0.0.1", local);
        if (!ok) ORVA_TRACE("Reconnect P2P False");
      }
    }
    if (!ok) {
      if (!LockUnlessClosing(stop)) break;
      if (slots_[s].dvr.get() == current) slots_[s].reconnect = s;
      lock_.unlock();
    }
    SleepUnlessStopped(stop, 100);
  }
}

uint32_t CTAVQELDlg::HousekeepingThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<CTAVQELDlg*>(self);
  int ticks = 0;
  int64_t lastDaily = 0;
  // Recordings left without a side file (the program ended hard) are listed again.
  {
    char16_t folder[CTAVQELSetting::kPathSize] = {};
    d->setting_->GetRecordPath(folder);
    RecoverSideFiles(ToUtf8(U16View(folder)));
  }
  while (!*stop) {
    d->HousekeepingTick(stop, &ticks, &lastDaily);
    SleepUnlessStopped(stop, 1000);
  }
  return 0;
}

void CTAVQELDlg::HousekeepingTick(StopFlag* stop, int* ticks, int64_t* lastDaily) {
  // 1. The daily update check.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now - *lastDaily > 86400) {
    *lastDaily = now;
    if (shell::AutoUpgrade()) SetEventIfSet(updateEvent_);
  }
  // 2. Every fifth tick the byte rate of each DVR; a busy lock retries next tick.
  const bool fifthTick = ++*ticks >= 5;
  if (fifthTick && lock_.try_lock()) {
    for (Slot& s : slots_)
      if (s.dvr && s.dvr->Session()) s.dvr->Session()->ReportBandwidth();
    *ticks = 0;
    lock_.unlock();
  }
  // 2b. While recording: the space guard of the record folder.
  if (fifthTick && recordingAll_) {
    char16_t folder[CTAVQELSetting::kPathSize] = {};
    setting_->GetRecordPath(folder);
    const GuardResult r = RunRecordSpaceGuard(ToUtf8(U16View(folder)),
                                              static_cast<float>(setting_->GetRecCycleSize()));
    if (r.status == GuardResult::kNothingToDelete)
      ShowMessageBoxUnless(*stop, this, Text(95), QString(), MB_OK);
  }
  // 3, 4. Recordings of DVRs that came back; the alarm pop-up's countdown.
  if (recordingAll_) RestartRecordings(stop);
  AlarmCountdownTick();
  // 5. Wake the reconnect worker while a slot waits for a connection.
  bool waiting = false;
  if (lock_.try_lock()) {
    for (const Slot& s : slots_) waiting |= s.reconnect >= 0;
    lock_.unlock();
  } else {
    waiting = true;  // look again at the pass itself
  }
  if (waiting) SetEventIfSet(reconnectEvent_);
  // 6. DVR polling.
  if (devctl_) devctl_->PollingTick();
  (void)stop;
}

uint32_t CTAVQELDlg::UpdateCheckThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<CTAVQELDlg*>(self);
  while (!*stop) {
    d->updateEvent_->Wait();
    d->updateEvent_->Reset();
    if (*stop) break;
    IUpdateCheck* update = d->neighbours_.update;
    if (d->housekeepingRunning_ && update && update->IsNewerVersionAvailable(stop) && !*stop) {
      // The question ends as "No" when the window closes meanwhile.
      const int answer = ShowMessageBoxUnless(*stop, d, d->Text(145), d->Text(144).left(259), MB_YESNO);
      if (answer == IDYES && !*stop) update->RunUpdater(d, stop);
      // A wake-up while the question was open is lost.
      if (!*stop) d->updateEvent_->Reset();
    }
    SleepUnlessStopped(stop, 500);
  }
  return 0;
}

// ---- slots ------------------------------------------------------------------------------

int CTAVQELDlg::AddDvrToView(const DvrEntry& entry, uint32_t mask) {
  if (closed_ || CloseRequested()) return -1;
  int result = -1;
  bool outOfTiles = false;
  {
    std::lock_guard<MainLock> g(lock_);
    // 1. The same DVR already in the wall: reconnect it in place.
    for (int s = 0; s < kDvrSlots; ++s) {
      Slot& slot = slots_[s];
      if (!slot.entry || std::memcmp(slot.entry.get(), &entry, sizeof(DvrEntry)) != 0) continue;
      DisconnectSlot(s);
      slot.entry = std::make_unique<DvrEntry>(entry);
      grid_->ClearTiles(cells_->TilesOfOwner(s));
      slot.reconnect = s;
      result = s;
      break;
    }
    if (result < 0) {
      for (int s = 0; s < kDvrSlots; ++s) {
        Slot& slot = slots_[s];
        if (slot.entry) continue;
        // 2. A free slot: its cells.
        slot.channelMask = mask;
        slot.entry = std::make_unique<DvrEntry>(entry);
        const int f = grid_->GetTileCount();
        int c = 0;
        for (int n = 0; n < std::min(entry.Channel, 16); ++n) {
          if (!(mask >> n & 1u)) continue;
          for (int cell = 0; cell < kWallTiles; ++cell) {
            if (cells_->GetTileKey(cell) != 0) continue;
            cells_->SetTileKey(cell, CLiveWallSink::MakeKey(s, n));
            ++c;
            break;
          }
        }
        // 3. The tiles of the new channels.
        const int perPage = CChannelManager::CellsOf(grid_->GetDivision());
        for (int t = f; t < f + c && t < kWallTiles; ++t) {
          if (!grid_->CreateTile(t)) {
            outOfTiles = true;
            break;
          }
          grid_->SetTileText(t, QString());
          if (t < (grid_->GetPage() + 1) * perPage) {
            grid_->ShowTileText(t, cameraNameOnVideo_, true);
            grid_->ShowTile(t, true);
          }
        }
        if (!outOfTiles) slot.reconnect = s;
        result = s;
        break;
      }
    }
  }
  ReleaseRetired();
  if (outOfTiles) ShowMessageBox(this, Text(163).left(255), Text(164));
  return result;
}

void CTAVQELDlg::RetireSlotDvr(int s) {
  Slot& slot = slots_[s];
  if (!slot.dvr) return;
  std::unique_ptr<ShellDvr> dvr = std::move(slot.dvr);
  dvr->linkUp = false;
  DetachTalk(dvr.get());
  if (CTavDVRHi35xx* session = dvr->Session()) {
    if (session->IsRecording()) session->StopRecord();
    session->SetSink(nullptr);
  }
  // Delivery into the wall ends here; the streamer's threads stop with it later.
  if (dvr->Streamer()) dvr->Streamer()->SetFrameSink(nullptr, nullptr);
  std::lock_guard<std::mutex> g(retiredLock_);
  retired_.push_back(std::move(dvr));
}

void CTAVQELDlg::ReleaseRetired() {
  if (lock_.HeldByMe()) return;
  for (;;) {
    std::unique_ptr<ShellDvr> dvr;
    {
      std::lock_guard<std::mutex> g(retiredLock_);
      if (retired_.empty()) return;
      dvr = std::move(retired_.back());
      retired_.pop_back();
    }
    dvr->Disconnect();  // removes the callback (waiting for a running call), closes, deletes
  }
}

void CTAVQELDlg::DisconnectSlot(int s) {
  std::lock_guard<MainLock> g(lock_);
  Slot& slot = slots_[s];
  slot.reconnect = -1;
  RetireSlotDvr(s);
  if (!slot.p2pUid.empty()) P2PTunnelManager::GetInstance()->CloseByUid(slot.p2pUid.c_str());
  slot.p2pUid.clear();
  slot.entry.reset();
}

int CTAVQELDlg::FindCell(int slot, int channel) const {
  const uint32_t key = CLiveWallSink::MakeKey(slot, channel);
  const int count = grid_->GetTileCount();
  for (int t = 0; t < count && t < kWallTiles; ++t)
    if (cells_->GetTileKey(t) == key) return t;
  return -1;
}

uint8_t CTAVQELDlg::ResolveDvrUser(int s) {
  std::lock_guard<MainLock> g(lock_);
  Slot& slot = slots_[s];
  uint8_t index = kDvrUserUnknown;
  if (slot.entry) {
    const std::string user = shell::To8Bit(shell::Field(slot.entry->Username, std::size(slot.entry->Username)), 9);
    uint8_t table[kDvrUserTableEntries * kDvrUserNameBytes] = {};
    if (slot.dvr && slot.dvr->Session()) slot.dvr->Session()->GetSysEnvParam(2836, table, sizeof table);
    index = ResolveDvrUserIndex(user, table, sizeof table);
  }
  slot.userIndex = index;
  return index;
}

void CTAVQELDlg::SendVideoChannels() {
  std::lock_guard<MainLock> g(lock_);
  uint32_t masks[kDvrSlots] = {};
  const int count = std::min(grid_->GetTileCount(), kWallTiles);
  if (recordingAll_) {
    for (int s = 0; s < kDvrSlots; ++s)
      if (slots_[s].entry) masks[s] = (1u << std::clamp(slots_[s].entry->Channel, 0, 16)) - 1;
  } else {
    for (int t = 0; t < count; ++t) {
      if (!grid_->IsSlotShown(grid_->GetSlotOfTile(t))) continue;
      const uint32_t key = cells_->GetTileKey(t);
      if (key == 0) continue;
      const int s = static_cast<int>(key >> 16) - 1;
      if (s >= 0 && s < kDvrSlots) masks[s] |= 1u << (key & 0xFFFF);
      grid_->ShowTileText(t, cameraNameOnVideo_, false);
    }
  }
  const bool many = ManyTilesShown(count, CChannelManager::CellsOf(grid_->GetDivision()));
  for (int s = 0; s < kDvrSlots; ++s) {
    Slot& slot = slots_[s];
    if (!slot.dvr || !slot.dvr->Session() || !slot.entry) continue;
    const uint32_t param = VideoChannelsParameter(masks[s], slot.rights, slot.entry->HQ != 0, many);
    slot.dvr->Session()->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>(param));
    if (slot.dvr->Streamer()) slot.dvr->Streamer()->ResetClock();
  }
}

// ---- session events ---------------------------------------------------------------------

void CTAVQELDlg::OnDeviceSessionEvent(int, void* context, int kind, const void* data, int32_t length,
                                      int32_t value) {
  auto* from = static_cast<ShellDvr*>(context);
  if (from && from->owner) from->owner->HandleSessionEvent(from, kind, data, length, value);
}

void CTAVQELDlg::HandleSessionEvent(ShellDvr* from, int kind, const void* data, int32_t length,
                                    int32_t value) {
  if (closing_ || kind < DVR_EVT_RELAYSTATE || kind > DVR_EVT_MOTIONALARM) return;
  switch (kind) {
    case DVR_EVT_SYSENVLOADED:
      OnSysEnvLoaded(from, static_cast<int>(DvrEventNumber(data)));
      break;
    case DVR_EVT_CONNECTION:
      OnConnectionEnded(from, value);
      break;
    case DVR_EVT_RELAYSTATE:
      // The states are the second byte: shorter data is ignored.
      if (length >= 2 && data && neighbours_.relay) {
        const uint8_t states = static_cast<const uint8_t*>(data)[1];
        const int slot = from->slot;
        IRelayWindow* relay = neighbours_.relay;
        RunOnGuiThread([this, relay, slot, states, from] {
          std::lock_guard<MainLock> g(lock_);  // GUI thread
          if (slots_[slot].dvr.get() == from && relay->IsOpen()) relay->OnRelayState(slot, states);
        }, this);
      }
      break;
    case DVR_EVT_TALKACK:
      OnTalkAck(from, value);
      break;
    case DVR_EVT_SENSORALARM:
    case DVR_EVT_MOTIONALARM:
      OnAlarmEvent(from, kind, value);
      break;
    default:
      break;
  }
}

bool CTAVQELDlg::LockUnlessClosing(StopFlag* stop) {
  // Closing and disconnect-all raise the flag before they wait for this thread.
  while (!lock_.try_lock()) {
    if (closing_ || (stop && *stop)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (closing_) {
    lock_.unlock();
    return false;
  }
  return true;
}

void CTAVQELDlg::OnSysEnvLoaded(ShellDvr* from, int dataValue) {
  if (dataValue != 1) return;
  if (!LockUnlessClosing(nullptr)) return;
  std::lock_guard<MainLock> g(lock_, std::adopt_lock);
  const int s = from->slot;
  // The window began closing, or the slot holds another connection now.
  if (closing_ || slots_[s].dvr.get() != from) return;
  Slot& slot = slots_[s];
  CTavDVRHi35xx* session = from->Session();
  if (session && !from->Streamer() && slot.entry) {
    // 1, 2. The streamer with the cells' camera names.
    uint8_t names[16 * 32] = {};
    for (int n = 0; n < 16; ++n) {
      for (int t = 0; t < kWallTiles; ++t) {
        if (cells_->GetTileKey(t) != CLiveWallSink::MakeKey(s, n)) continue;
        const QString& name = cameraNames_[t];
        if (!name.isEmpty()) {
          const std::u16string u = name.left(15).toStdU16String();
          for (size_t i = 0; i < u.size(); ++i) {
            names[n * 32 + i * 2] = static_cast<uint8_t>(u[i] & 0xFF);
            names[n * 32 + i * 2 + 1] = static_cast<uint8_t>(u[i] >> 8);
          }
        }
        grid_->ShowTileText(t, cameraNameOnVideo_, true);
      }
    }
    from->StartStreamer(s, &CLiveWallSink::FrameSink, cells_.get(), names, sizeof names);
    // 3. Who the login user is on this DVR, and which channels it may see.
    ResolveDvrUser(s);
    slot.rights = session->CutChannels(0xFFFF) & 0xFFFF;
    // 4, 5.
    slot.lastFrameTime = 0;
    cells_->ResetLatest(s);
    from->linkUp = true;
    session->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0);
    session->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModeLive, 0, 0);
    if (slot.entry->LowBandwidth) session->SetLowBandwidth();
    // 6. Channels the user may not see.
    const QString refused = Text(86);
    for (int t = 0; t < kWallTiles; ++t) {
      const uint32_t key = cells_->GetTileKey(t);
      if ((key >> 16) != static_cast<uint32_t>(s + 1)) continue;
      if (slot.rights >> (key & 0xFFFF) & 1u) continue;
      grid_->ShowTileMessage(refused, t);
      shownMessages_[t] = refused;
    }
    // 7, 8.
    if (neighbours_.relay) {
      const DvrEntry entry = *slot.entry;
      IRelayWindow* relay = neighbours_.relay;
      RunOnGuiThread([this, relay, entry, s, from] {
        std::lock_guard<MainLock> g(lock_);
        if (slots_[s].dvr.get() == from && relay->IsOpen()) relay->OnDvrConnected(entry, s);
      }, this);
    }
    SetRowImage(s, 1);
    // 9.
    SendVideoChannels();
  }
  RefreshEMap();
}

void CTAVQELDlg::OnConnectionEnded(ShellDvr* from, int reason) {
  if (!LockUnlessClosing(nullptr)) return;
  std::lock_guard<MainLock> g(lock_, std::adopt_lock);
  const int s = from->slot;
  if (closing_ || slots_[s].dvr.get() != from) return;
  Slot& slot = slots_[s];
  if (CTavDVRHi35xx* session = from->Session(); session && session->IsRecording()) session->StopRecord();
  slot.lastFrameTime = 0;
  cells_->ResetLatest(s);
  from->linkUp = false;
  SetRowImage(s, 0);
  const ConnectionEnd end = EndOfConnection(reason, s);
  if (end.entry >= 0 && slot.entry && !HasDot(*slot.entry) && !slot.p2pUid.empty())
    P2PTunnelManager::GetInstance()->CloseByUid(slot.p2pUid.c_str());
  slot.reconnect = end.entry;
  ShowTilesMessage(s, end.text);
  RefreshEMap();
}

void CTAVQELDlg::ShowTilesMessage(int s, int text) {
  const QString message = Text(text);
  for (int t = 0; t < kWallTiles; ++t) {
    const uint32_t key = cells_->GetTileKey(t);
    if ((key >> 16) != static_cast<uint32_t>(s + 1)) continue;
    grid_->ShowTileMessage(message, t);
    shownMessages_[t] = message;
  }
}

void CTAVQELDlg::SetRowImage(int s, int image) {
  // The list is a window: the change goes to the GUI thread, for the slot's row then.
  RunOnGuiThread([this, s, image] {
    int row;
    {
      std::lock_guard<MainLock> g(lock_);
      row = slots_[s].listRow;
    }
    if (row >= 0 && deviceList_ && deviceList_->GetItem(row)) deviceList_->SetItemImage(row, image);
  }, this);
}

void CTAVQELDlg::RefreshEMap() {
  if (!neighbours_.emap) return;
  IEMapView* emap = neighbours_.emap;
  RunOnGuiThread([emap] {
    if (emap->IsShown()) emap->RefreshEMapStates();
  }, this);
}

// ---- wall, groups, device list ----------------------------------------------------------

void CTAVQELDlg::PlaceSoundButtons(bool show) {
  if (!neighbours_.sound) return;
  ISoundButtons* sound = neighbours_.sound;
  if (!show) {
    for (int j = 0; j < kWallTiles; ++j) sound->ShowButton(j, false, 0, 0);
    return;
  }
  const bool gdi = !surface_->IsDirect3D();
  if (gdi) grid_->SetCanvasSize(kCanvasWidth, kCanvasHeight, false);
  const int layout = grid_->GetDivision();
  const int perPage = CChannelManager::CellsOf(layout);
  for (int j = 0; j < std::min(grid_->GetTileCount(), kWallTiles); ++j) {
    if (grid_->IsSlotShown(grid_->GetSlotOfTile(j))) {
      int x = 0, y = 0;
      grid_->GetSlotOrigin(layout, j - grid_->GetPage() * perPage, &x, &y);
      sound->ShowButton(j, true, x, y);
    } else {
      sound->ShowButton(j, false, 0, 0);
    }
  }
  if (gdi) grid_->SetCanvasSize(frameClientW_, frameClientH_, false);
}

void CTAVQELDlg::OnLayoutButton(int cells) {
  if (neighbours_.emap) neighbours_.emap->ShowEMap(false);
  grid_->SetSplit(cells);
  for (int k = 0; k < 16; ++k)
    if (MFCBmpButtonEx* b = Button(IDC_PAGE_FIRST + k)) b->setEnabled(k != 0);
  PlaceSoundButtons(soundControl_);
  savedLayout_ = grid_->GetDivision();
  savedPage_ = grid_->GetPage();
  if (neighbours_.ptz) neighbours_.ptz->Hide();
  SendVideoChannels();
}

void CTAVQELDlg::ShowWallPage(int k) {
  const int layoutOnEntry = grid_->GetDivision();
  if (k < grid_->GetPageCount()) {
    if (k != grid_->GetPage()) {
      grid_->ShowPage(k, false);
      for (int i = 0; i < 16; ++i)
        if (MFCBmpButtonEx* b = Button(IDC_PAGE_FIRST + i)) b->setEnabled(i != k);
      PlaceSoundButtons(soundControl_);
    }
    savedPage_ = grid_->GetPage();
    SendVideoChannels();
  }
  if (neighbours_.ptz) {
    if (layoutOnEntry == 1) neighbours_.ptz->UpdateFor(grid_->GetSelectedTile());
    else neighbours_.ptz->Hide();
  }
}

void CTAVQELDlg::ShowDvrChannels(int index) {
  {
    std::lock_guard<MainLock> g(lock_);
    if (index == kDvrSlots) {
      for (int t = 0; t < kWallTiles; ++t) cells_->SetTileKey(t, 0);
      for (int s = 0; s < kDvrSlots; ++s) {
        const Slot& slot = slots_[s];
        if (!slot.dvr || !slot.entry) continue;
        for (int n = 0; n < std::min(slot.entry->Channel, 16); ++n) {
          if (!(slot.channelMask >> n & 1u)) continue;
          for (int t = 0; t < kWallTiles; ++t) {
            if (cells_->GetTileKey(t)) continue;
            cells_->SetTileKey(t, CLiveWallSink::MakeKey(s, n));
            break;
          }
        }
      }
    } else {
      if (index < 0 || index >= kDvrSlots || !slots_[index].dvr) return;
      const Slot& slot = slots_[index];
      for (int t = 0; t < kWallTiles; ++t) cells_->SetTileKey(t, 0);
      grid_->ClearTiles(0xFFFF);
      int c = 0;
      if (slot.entry) {
        for (int n = 0; n < std::min(slot.entry->Channel, 16); ++n)
          if (slot.channelMask >> n & 1u) cells_->SetTileKey(c++, CLiveWallSink::MakeKey(index, n));
      }
      if (c == 1) grid_->ShowSingleTile(0);
      else if (c >= 2 && c <= 4) grid_->SetSplit(4);
      else if (c >= 5 && c <= 8) grid_->SetSplit(8);
      else if (c >= 9) grid_->SetSplit(16);
      for (int t = 0; t < kWallTiles && t < grid_->GetTileCount(); ++t) grid_->ShowTile(t, t < c);
    }
  }
  SendVideoChannels();
}

int CTAVQELDlg::OpenGroup(int g) {
  if (closed_ || CloseRequested() || g < 0 || g >= shell::GroupCount()) return 0;
  const std::string dvrs = shell::GroupDvrs(g);
  OnDisconnectAll();
  if (dvrs.size() < 2) return 0;
  int last = 0;
  for (size_t i = 0; i + 1 < dvrs.size() && !closed_ && !CloseRequested(); i += 2) {
    const int number = std::atoi(dvrs.substr(i, 2).c_str());
    const uint32_t mask = shell::GroupMember(number, g);
    if (mask == 0) continue;
    DvrEntry entry{};
    shell::ReadDvrByNumber(number, &entry);
    if (shell::Field(entry.Address, std::size(entry.Address)).size() < 4) break;
    const int p = shell::PositionOfDvrNumber(number);
    // The names are read from the settings before the lock is taken.
    std::vector<QString> names;
    for (int k = 0; k < std::min(entry.Channel, 16); ++k)
      if (mask >> k & 1u) names.push_back(shell::CameraName(p, k).left(259));
    {
      std::lock_guard<MainLock> lg(lock_);
      const int f = grid_->GetTileCount();
      for (size_t j = 0; j < names.size() && f + static_cast<int>(j) < kWallTiles; ++j)
        cameraNames_[f + j] = names[j];
    }
    last = AddDvrToView(entry, mask);
    if (last >= 0) {
      std::lock_guard<MainLock> lg(lock_);
      slots_[last].listRow = p;
    }
  }
  return last;
}

void CTAVQELDlg::ConnectSelected() {
  if (closed_) return;
  if (recordingAll_) {
    ShowMessageBox(this, Text(98), QString());
    return;
  }
  const int row = deviceList_->GetSelectedItem();
  if (row < 0 || !lock_.try_lock()) return;
  HTMLLIST_ITEM* item = deviceList_->GetItem(row);
  const int a = item ? static_cast<int>(item->data) : -1;
  const int d = shell::DvrCount();
  bool done = a < 0;
  if (!done && a < d) {
    DvrEntry entry{};
    shell::ReadDvr(a, &entry);
    if (shell::Field(entry.Address, std::size(entry.Address)).size() < 4) {
      done = true;
    } else {
      const int f = grid_->GetTileCount();
      for (int i = 0; i < std::min(entry.Channel, 16) && f + i < kWallTiles; ++i)
        cameraNames_[f + i] = shell::CameraName(a, i).left(259);
      const int s = AddDvrToView(entry, 0xFFFF);
      if (s >= 0) slots_[s].listRow = a;
    }
  } else if (!done) {
    if (a - d < shell::GroupCount()) OpenGroup(a - d);
    grid_->SetSplit(LayoutForChannels(grid_->GetTileCount()));
  }
  if (!done) {
    PlaceSoundButtons(soundControl_);
    savedLayout_ = grid_->GetDivision();
    savedPage_ = grid_->GetPage();
  }
  lock_.unlock();
  ReleaseRetired();
  if (!done) SendVideoChannels();
}

void CTAVQELDlg::OnDeviceListChanged() {
  deviceList_->BeginFill();
  deviceList_->DeleteAllItems();
  const int d = shell::DvrCount();
  for (int i = 0; i < d; ++i) {
    DvrEntry entry{};
    shell::ReadDvr(i, &entry);
    const int row = deviceList_->AddItem(
        QString::fromStdU16String(shell::Field(entry.Name, std::size(entry.Name))).toHtmlEscaped());
    if (HTMLLIST_ITEM* it = deviceList_->GetItem(row)) {
      it->imageIndex = 0;
      it->data = static_cast<uint64_t>(i);
    }
  }
  const int groups = shell::GroupCount();
  for (int i = 0; i < groups; ++i) {
    const int row = deviceList_->AddItem(shell::GroupName(i).toHtmlEscaped());
    if (HTMLLIST_ITEM* it = deviceList_->GetItem(row)) {
      it->imageIndex = kDeviceListImages;
      it->data = static_cast<uint64_t>(d + i);
    }
  }
  deviceList_->EndFill();
}

void CTAVQELDlg::OpenStartupGroup() {
  if (closed_ || CloseRequested()) return;
  const int number = startupGroup != 0 ? startupGroup : shell::AutoConnect();
  if (number <= 0) return;
  OpenGroup(number - 1);
  if (closed_ || CloseRequested()) return;
  grid_->SetSplit(LayoutForChannels(grid_->GetTileCount()));
  savedLayout_ = grid_->GetDivision();
  savedPage_ = grid_->GetPage();
  SendVideoChannels();
}

void CTAVQELDlg::RunMemberDialog(int id) {
  auto& factories = neighbours_.memberDialogs;
  auto f = factories.find(id);
  // The smart search draws through OpenGL of its own, software or not.
  if (id == IDC_TOOL_SMART_SEARCH && !surface_->IsDirect3D() && !CLayerDrawDx::OpenGlCanBeMade()) {
    ShowMessageBox(this, Text(165), Text(164).left(259));
    return;
  }
  if (f == factories.end()) return;
  auto& dlg = memberDialogs_[id];
  if (!dlg) dlg = f->second(this);
  if (dlg) dlg->exec();
}

void CTAVQELDlg::StartPlayer() {
  // The player from the install folder, detached; a missing player is not reported.
  const QString player = QDir(QCoreApplication::applicationDirPath()).filePath("reelview");
  QProcess::startDetached(player, {});
}

void CTAVQELDlg::OnEMapButton() {
  if (!shell::EMapDefault().isEmpty()) {
    if (neighbours_.emap) neighbours_.emap->ShowEMap(true);
  } else {
    ShowMessageBox(this, Text(183), Text(184).left(31));
  }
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
  ApplyRights();
  OpenStartupGroup();
  loginDone_ = true;
  return 1;
}

void CTAVQELDlg::ApplyRights() {
  if (!loginUsed_ || !account_) return;
  for (int i = 0; i < 7; ++i)
    if (MFCBmpButtonEx* b = Button(kToolRowIds[i])) b->setEnabled(ToolButtonAllowed(account_->Option, i));
}

// ---- shutdown --------------------------------------------------------------------------

void CTAVQELDlg::OnDisconnectAll() {
  if (closed_ || CloseRequested()) return;
  EndTalk();
  closing_ = true;
  // 2. Workers but the update worker.
  StopWorkers(false);
  ResetEventIfSet(reconnectEvent_);
  // 4, 5. Every slot emptied.
  {
    std::lock_guard<MainLock> g(lock_);
    if (neighbours_.relay && neighbours_.relay->IsOpen()) neighbours_.relay->ClearDvrs();
    for (int s = 0; s < kDvrSlots; ++s) {
      slots_[s].reconnect = -1;
      slots_[s].userIndex = 255;
      DisconnectSlot(s);
      slots_[s].rights = 0;
    }
    // 6.
    for (QString& name : cameraNames_) name.clear();
  }
  // The retired streamers must stop before the grid they paint goes.
  ReleaseRetired();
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
  StartWorkers(false);
  RefreshEMap();
  LayoutPass();
  closing_ = closed_;
}

void CTAVQELDlg::StopAndEmpty() {
  if (closed_) return;
  closed_ = true;
  EndTalk();
  closing_ = true;
  StopWorkers(true);
  {
    std::lock_guard<MainLock> g(lock_);
    for (int s = 0; s < kDvrSlots; ++s) slots_[s].reconnect = -1;
    for (int s = 0; s < kDvrSlots; ++s) {
      slots_[s].userIndex = 255;
      DisconnectSlot(s);
    }
  }
  ReleaseRetired();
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
  if (progress_ && progress_->isVisible()) progress_->close();
  for (int id : {1200, 1201, 1202, 1204, 1206, 1207, 1209}) {
    auto it = memberDialogs_.find(id);
    if (it != memberDialogs_.end() && it->second && it->second->isVisible()) it->second->close();
  }
  if (neighbours_.polling) neighbours_.polling->Close();
  if (neighbours_.emap) neighbours_.emap->RemoveAllMarks();
  EndDialog(IDOK);
}

// ---- messages, keys, layout ----------------------------------------------------------------

LRESULT CTAVQELDlg::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return CDialogBase::OnMessage(msg, wParam, lParam);
}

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

QRect CTAVQELDlg::FrameRect() const { return frame_ ? frame_->geometry() : QRect(); }

void CTAVQELDlg::ComposeBackground() {
  const QSize client = size();
  background_ = QImage(client, QImage::Format_RGB32);
  background_.fill(Qt::black);
  QPainter p(&background_);
  if (!backgroundPicture_.isNull()) p.drawImage(QRect(QPoint(0, 0), client), backgroundPicture_);
  if (!stripPicture_.isNull()) {
    // White is transparent.
    QImage strip = stripPicture_.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
      for (int x = 0; x < strip.width(); ++x)
        if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
    }
    // Between the button rows, so that no button covers the name.
    const QRect place = NameStripRect(client, strip.size());
    if (!place.isEmpty()) p.drawImage(place, strip);
  }
}

void CTAVQELDlg::LayoutPass() {
  if (!surface_ || !grid_) return;
  const QSize client = size();
  {
    std::lock_guard<MainLock> g(lock_);
    ComposeBackground();
    // Buttons: layout row, tool row, page buttons, large buttons.
    for (const MainButton& b : MainButtons()) {
      MFCBmpButtonEx* button = Button(b.id);
      if (!button) continue;
      button->move(ButtonPlace(b.id, client));
      button->CaptureParentBackground(background_);
    }
    deviceList_->setGeometry(DeviceListRect(client));
    const QRect frame = LiveFrameRect(client);
    frame_->setGeometry(frame);
    frameClientW_ = frame.width();
    frameClientH_ = frame.height();
    if (!surface_->IsDirect3D()) grid_->SetCanvasSize(frame.width(), frame.height(), true);
    if (devctl_) devctl_->PlaceDockedEvents();
  }
  update();
  grid_->DrawGrid(grid_->GetDivision());
}

void CTAVQELDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!background_.isNull()) p.drawImage(0, 0, background_);
  if (!firstPaintDone_) {
    firstPaintDone_ = true;
    PostMessage(this, WM_LOGIN_REQUEST);
  }
}

void CTAVQELDlg::resizeEvent(QResizeEvent* e) {
  CDialogBase::resizeEvent(e);
  LayoutPass();
}

void CTAVQELDlg::showEvent(QShowEvent* e) {
  CDialogBase::showEvent(e);
  LayoutPass();
}

void CTAVQELDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnWallLButtonDown(e->position().toPoint());
  else if (e->button() == Qt::RightButton) OnWallRButtonDown(e->position().toPoint());
  CDialogBase::mousePressEvent(e);
}
void CTAVQELDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnWallLButtonUp(e->position().toPoint());
  else if (e->button() == Qt::RightButton) OnWallRButtonUp(e->position().toPoint(), e->globalPosition().toPoint());
  CDialogBase::mouseReleaseEvent(e);
}
void CTAVQELDlg::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnWallLButtonDblClk(e->position().toPoint());
  CDialogBase::mouseDoubleClickEvent(e);
}
void CTAVQELDlg::mouseMoveEvent(QMouseEvent* e) {
  OnWallMouseMove(e->position().toPoint());
  CDialogBase::mouseMoveEvent(e);
}

void CTAVQELDlg::OnWallLButtonDown(QPoint p) {
  QPoint c;
  if (!grid_ || !MapToCanvas(FrameRect(), QSize(grid_->CanvasWidth(), grid_->CanvasHeight()), p, &c)) return;
  if (popupCountdown_ <= 0) grid_->OnLButtonDown(c.x(), c.y());
  if (devctl_) devctl_->OnWallLButtonDown(p);
}

void CTAVQELDlg::OnWallLButtonUp(QPoint p) {
  EndTalk();
  QPoint c;
  if (!grid_ || !MapToCanvas(FrameRect(), QSize(grid_->CanvasWidth(), grid_->CanvasHeight()), p, &c)) return;
  if (popupCountdown_ <= 0) grid_->OnLButtonUp(c.x(), c.y());
  if (devctl_) devctl_->OnWallLButtonUp(p);
}

void CTAVQELDlg::OnWallRButtonDown(QPoint p) {
  if (devctl_) devctl_->OnWallRButtonDown(p);
}

void CTAVQELDlg::OnWallRButtonUp(QPoint p, QPoint global) {
  if (devctl_) devctl_->OnWallRButtonUp(p, global);
}

void CTAVQELDlg::OnWallLButtonDblClk(QPoint p) {
  if (!grid_) return;
  if (neighbours_.emap && neighbours_.emap->IsShown() && grid_->GetDivision() == 1) {
    neighbours_.emap->ShowEMap(true);
    return;
  }
  QPoint c;
  if (MapDoubleClick(FrameRect(), QSize(grid_->CanvasWidth(), grid_->CanvasHeight()), p, &c))
    grid_->ToggleSingleTileAt(c.x(), c.y());
  PlaceSoundButtons(soundControl_);
  SendVideoChannels();
  std::lock_guard<MainLock> g(lock_);
  if (neighbours_.ptz) {
    if (grid_->GetDivision() == 1) neighbours_.ptz->UpdateFor(grid_->GetSelectedTile());
    else neighbours_.ptz->Hide();
  }
}

void CTAVQELDlg::OnWallMouseMove(QPoint p) {
  if (focus_ && focus_->owner && !focus_->locked) {
    focus_->owner->OnFocusChange(false);
    focus_->owner = nullptr;
  }
  UpdateCameraTip(p);
}

void CTAVQELDlg::UpdateCameraTip(QPoint p) {
  cameraTipPoint_ = p;
  const QRect client = FrameRect();  // the frame has no border: its client area
  bool active = false;
  if (cameraTooltip_ && grid_ && client.contains(p) && client.width() > 0 && client.height() > 0) {
    const int x = (p.x() - client.left()) * grid_->CanvasWidth() / client.width();
    const int y = (p.y() - client.top()) * grid_->CanvasHeight() / client.height();
    const int tile = grid_->TileFromPoint(x, y);
    if (tile >= 0 && tile < kWallTiles) {
      active = true;
      QString name;
      {
        std::lock_guard<MainLock> g(lock_);
        name = cameraNames_[tile];
      }
      if (name != cameraTipText_) {
        cameraTipText_ = name;
        // A tip already shown follows the new tile at once.
        if (QToolTip::isVisible()) {
          if (name.isEmpty()) QToolTip::hideText();
          else QToolTip::showText(mapToGlobal(p), name, this);
        }
      }
    }
  }
  if (!active && cameraTooltip_ && cameraTipActive_) QToolTip::hideText();
  cameraTipActive_ = active;
  if (cameraTipTimer_ && client.contains(p)) cameraTipTimer_->start();
  else if (cameraTipTimer_) cameraTipTimer_->stop();
}

QString CTAVQELDlg::ToolTipText(int id) const {
  if (id == IDC_LIVE_FRAME) return shell::CameraName(0, 0).left(79);
  if (id >= IDC_PAGE_FIRST && id <= IDC_PAGE_LAST)
    return QString("%1 %2").arg(Text(20)).arg(id - IDC_PAGE_FIRST + 1).left(79);
  if (id == IDC_RECORD_ALL) return Text(recordingAll_ ? 5 : 4).left(79);
  const MainButton* b = FindMainButton(id);
  return b && b->tooltipText ? Text(b->tooltipText).left(79) : QString();
}

bool CTAVQELDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == frameWindow_ && e->type() == QEvent::KeyPress) {
    QCoreApplication::sendEvent(this, e);
    return true;
  }
  // The dialog that asked for the check was closed: the check ends, unanswered.
  if (watched == checkNowAsker_ && e->type() == QEvent::Hide && checkNowWorker_)
    checkNowWorker_->stopFlag()->store(true);
  if (e->type() == QEvent::ToolTip) {
    if (auto* w = qobject_cast<QWidget*>(watched)) {
      const QString text = ToolTipText(GetDlgCtrlID(w));
      if (text.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text, w);
      return true;
    }
  }
  return CDialogBase::eventFilter(watched, e);
}

// ---- update check -----------------------------------------------------------------------------

void CTAVQELDlg::OnCheckUpdateNow() {
  // One check at a time, off the GUI thread, so the dialogs stay live.
  if (closed_ || !neighbours_.update || checkNowWorker_) return;
  QWidget* asker = QApplication::activeModalWidget();
  checkNowAsker_ = asker != this ? asker : nullptr;
  if (checkNowAsker_) checkNowAsker_->installEventFilter(this);
  checkNowWorker_ = std::make_unique<CWorkerThread>();
  checkNowWorker_->Start(&CTAVQELDlg::CheckNowThreadProc, this);
}

uint32_t CTAVQELDlg::CheckNowThreadProc(void* self, StopFlag* stop) {
  auto* d = static_cast<CTAVQELDlg*>(self);
  const bool newer = d->neighbours_.update->IsNewerVersionAvailable(stop) && !*stop;
  RunOnGuiThread([d, newer] { d->OnCheckNowDone(newer); }, d);
  return 0;
}

void CTAVQELDlg::OnCheckNowDone(bool newer) {
  if (!checkNowWorker_) return;
  const bool stopped = *checkNowWorker_->stopFlag();
  checkNowWorker_.reset();
  if (checkNowAsker_) checkNowAsker_->removeEventFilter(this);
  checkNowAsker_ = nullptr;
  if (stopped || closed_) return;
  if (newer) {
    // Wakes the update worker, which asks.
    SetEventIfSet(updateEvent_);
  } else {
    ShowMessageBox(this, Text(146), Text(144));
  }
}

void CTAVQELDlg::ShowProgress(bool show) {
  RunOnGuiThread([this, show] {
    if (!progress_) return;
    if (show) {
      progress_->setWindowTitle(Text(147));
      progress_->SetDlgItemText(IDCANCEL, Text(24));
      progress_->SetPos(0);
      progress_->show();
    } else {
      progress_->hide();
    }
  }, this);
}

void CTAVQELDlg::PostDownloadRate(int percent) { PostMessage(this, msgDownloadRate_, static_cast<WPARAM>(percent)); }

void CTAVQELDlg::TellOperator(int text) {
  RunOnGuiThread([this, text] {
    if (!closed_) ShowMessageBox(this, Text(text), Text(144));
  }, this);
}

void CTAVQELDlg::RequestClose() { PostMessage(this, WM_CLOSE_WINDOW); }

// ---- state for tests and the program ---------------------------------------------------------

int CTAVQELDlg::ReconnectEntry(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].reconnect;
}
bool CTAVQELDlg::SlotHasEntry(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].entry != nullptr;
}
bool CTAVQELDlg::SlotEntry(int s, DvrEntry* out) const {
  std::lock_guard<MainLock> g(lock_);
  if (!slots_[s].entry) return false;
  *out = *slots_[s].entry;
  return true;
}
bool CTAVQELDlg::SlotStreaming(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].dvr && slots_[s].dvr->Streamer();
}
uint8_t CTAVQELDlg::SlotUserIndex(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].userIndex;
}
uint32_t CTAVQELDlg::SlotRights(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].rights;
}
CTavDVRHi35xx* CTAVQELDlg::SlotSession(int s) const {
  std::lock_guard<MainLock> g(lock_);
  return slots_[s].dvr ? slots_[s].dvr->Session() : nullptr;
}

std::string CTAVQELDlg::SlotConnectTarget(int s, uint16_t* port) const {
  std::lock_guard<MainLock> g(lock_);
  *port = slots_[s].connectPort;
  return slots_[s].connectHost;
}

uint64_t CTAVQELDlg::RenderPasses() const { return renderWorker_ ? renderWorker_->Passes() : 0; }

QString CTAVQELDlg::ShownMessage(int tile) const {
  std::lock_guard<MainLock> g(lock_);
  return tile >= 0 && tile < kDvrSlots ? shownMessages_[tile] : QString();
}

QImage CTAVQELDlg::GrabWall() {
  QImage picture;
  if (!surface_) return picture;
  auto grab = [&] { surface_->RenderToLayer({}, &picture); };
  if (renderWorker_) renderWorker_->Call(grab);
  else grab();
  return picture;
}

}  // namespace orva
