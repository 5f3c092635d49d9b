/*
 * Runs the window shared by the remote playback dialogs: DVR list, calendar, video grid, playback
 * bar and the session behind them. Picking a DVR starts a session; when its settings arrive,
 * OnSettingsLoaded puts a streamer between session and grid and makes it the bar's command sink.
 * Session callbacks are posted to the GUI thread with the session's serial, so results of a
 * replaced session are dropped. A lost link leaves the window as it is, and the next action
 * reconnects first. The render worker reads session_, so it is stopped before that pointer
 * changes.
 */
#include "app/playback/remote_playback_base.h"

#include <QCalendarWidget>
#include <QSignalBlocker>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCharFormat>
#include <bit>
#include <cstring>

#include "app/playback/dvr_pick.h"
#include "app/playback/playback_bar.h"
#include "app/playback/playback_time.h"
#include "app/shell/shell_settings.h"
#include "config/dialogs/store_access.h"
#include "controls/bmp_button.h"
#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "core/stream/dvr_streamer.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/qt/gui_thread.h"

namespace orva {

namespace {

struct LayoutButton {
  int cells, up, down, focus, tooltip;
};
// The index matches the button id minus kLayout1, which is how OnLayoutButton finds the cell
// count.
constexpr LayoutButton kLayouts[4] = {{1, 199, 197, 198, 117}, {4, 154, 152, 153, 7}, {9, 157, 155, 156, 8},
                                      {16, 163, 161, 162, 9}};


}  // namespace

// One set for the whole process. A hook may be empty, so callers test it before the call.
PlaybackBackupHooks& RemotePlaybackBackupHooks() {
  static PlaybackBackupHooks hooks;
  return hooks;
}

void PlaybackVideoWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && owner_) owner_->OnVideoDoubleClick(e->position().toPoint());
}

CRemotePlaybackDlg::CRemotePlaybackDlg(QWidget* parent, int captionText, int backupId, int speedId,
                                       int videoWidth, int videoHeight)
    : CQelDialog(parent),
      captionText_(captionText),
      backupId_(backupId),
      speedId_(speedId),
      videoWidth_(videoWidth),
      videoHeight_(videoHeight) {
  SetReopens(true);
}

CRemotePlaybackDlg::~CRemotePlaybackDlg() { TearDown(); }

// The result is an offset from the given now and goes stale as time passes; it is worked out again
// where it is needed.
int32_t CRemotePlaybackDlg::MidnightOf(const QDate& date, std::time_t now) {
  return RelativeOfLocal(date.year(), date.month(), date.day(), 0, 0, 0, now);
}

QDate CRemotePlaybackDlg::SelectedDate() const {
  return calendar_ ? calendar_->selectedDate() : QDate::currentDate();
}

// ---- controls ------------------------------------------------------------------------

void CRemotePlaybackDlg::BuildControls() {
  resize(1024, 600);
  setFixedSize(1024, 600);

  dvrList_ = AddCombo(kDvrList, QRect(10, 10, 262, 24));
  // The activated signal comes from a user's choice only, not from setCurrentIndex, so filling the
  // list starts no session.
  connect(dvrList_, qOverload<int>(&QComboBox::activated), this, [this](int) { OnDvrSelected(); });

  calendar_ = new QCalendarWidget(this);
  calendar_->setGeometry(10, 45, 262, 190);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  BindControl(kCalendar, calendar_);
  connect(calendar_, &QCalendarWidget::currentPageChanged, this, [this](int y, int m) { OnPageChanged(y, m); });
  connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] { OnDaySelected(calendar_->selectedDate()); });

  // The video area beside the calendar (its first-paint place).
  const int x = calendar_->geometry().right() + 1 + 10;
  const int y = calendar_->geometry().top() - 5;
  // With the fixed window size this gives x = 282, y = 40, a width of 737 and a height of 505. The
  // size is fixed before this point because these values depend on it.
  videoArea_ = QRect(x, y, width() - x - 5, height() - calendar_->geometry().top() - 50);
  // The area is black around the picture.
  auto* backdrop = new QWidget(this);
  backdrop->setGeometry(videoArea_);
  backdrop->setAutoFillBackground(true);
  QPalette black = backdrop->palette();
  black.setColor(QPalette::Window, Qt::black);
  backdrop->setPalette(black);
  BindControl(kVideoArea, backdrop);

  // Placed 12 pixels past the seven 32-pixel playback buttons, which OnOpen creates later.
  speedLabel_ = AddLabel(speedId_, QRect(videoArea_.left() + 7 * 32 + 12, height() - 44, 80, 20));
  speedLabel_->setText("X 1");

  backupButton_ = AddButton(backupId_, QRect(10, height() - 40, 100, 28));
  OnCommand(backupId_, [this](uint32_t) { OnBackup(); });

  for (int i = 0; i < 4; ++i) {
    const LayoutButton& l = kLayouts[i];
    auto* b = AddBitmapButton(kLayout1 + i, QPoint(width() - 250 + 50 * i, height() - 52), l.up, l.down, l.focus, 0);
    layoutButtons_[i] = b;
    OnCommand(kLayout1 + i, [this, id = kLayout1 + i](uint32_t) { OnLayoutButton(id); });
  }
  for (int k = 0; k < 16; ++k) {
    // The pressed pictures follow 164 + 2k, except for button 10, which takes id 1.
    const int down = k == 10 ? 1 : 164 + 2 * k;
    auto* b = AddBitmapButton(kChannelFirst + k, QPoint(videoArea_.left() + 24 * k, videoArea_.top() - 24),
                              165 + 2 * k, down, 264 + k, down);
    b->hide();
    channelButtons_[k] = b;
    OnCommand(kChannelFirst + k, [this, k](uint32_t) { SelectChannelButton(k); });
  }
  for (int id = CTAVQELPlaybackBar::kFirstId; id < CTAVQELPlaybackBar::kFirstId + CTAVQELPlaybackBar::kButtons; ++id)
    OnCommand(id, [this, id](uint32_t) {
      // After a drop the button connects again first, then does its work.
      if (DeferUntilLinked([this, id] { if (bar_) bar_->OnButton(id); })) return;
      if (bar_) bar_->OnButton(id);
    });
  // Called last, so a derived window can rely on the calendar, the video area and the buttons
  // being there.
  BuildOwnControls(videoArea_);
}

void CRemotePlaybackDlg::ApplyTexts() {
  setWindowTitle(LangText(captionText_));
  backupButton_->setText(LangText(152));
  for (int i = 0; i < 4; ++i) layoutButtons_[i]->setToolTip(LangText(kLayouts[i].tooltip));
  for (int k = 0; k < 16; ++k) channelButtons_[k]->setToolTip(QString("%1 %2").arg(LangText(20)).arg(k + 1));
  // Month and weekday names: the selected language's, a switch while ORVA runs included.
  shell::ApplyInterfaceLanguage();
  if (calendar_->locale() != QLocale()) {
    calendar_->setLocale(QLocale());
    // A new first day of the week moves the days to other cells, but the
    // calendar's view keeps marking the old cell: select the day afresh.
    const QDate day = calendar_->selectedDate();
    // Signals are held back because the day ends up unchanged; otherwise OnDaySelected would run
    // for the detour over the neighbouring day.
    QSignalBlocker quiet(calendar_);
    // Any other day will do as the detour. At the calendar's minimum the day before could not be
    // selected, so the day after is used.
    calendar_->setSelectedDate(day == calendar_->minimumDate() ? day.addDays(1) : day.addDays(-1));
    calendar_->setSelectedDate(day);
  }
  ApplyOwnTexts();
}

void CRemotePlaybackDlg::OnOpen() {
  ApplyTexts();
  // The DVR list, nothing selected.
  FillDvrList(dvrList_);
  channelCount_ = 0;
  dayMask_ = 0;
  earliest_ = 0;

  // TearDown frees the surface at closing, so a reopened window builds the video part again, while
  // an existing surface is kept.
  if (!surface_) {
    videoWindow_ = new PlaybackVideoWindow(this);
    surface_ = std::make_unique<CLayerDrawDx>();
    surface_->Create(videoWindow_, kCanvasWidth, kCanvasHeight);
    videoFrame_ = QWidget::createWindowContainer(videoWindow_, this);
    // The surface's window is the picture itself, at the area's top left: each
    // way of drawing puts the canvas at the window's origin, where the
    // double-click is hit-tested.
    videoFrame_->setGeometry(VideoPictureRect());
    videoFrame_->show();
    surface_->SetBackColor(surface_->IsDirect3D() ? 0xFF000000u : 0u);
    grid_ = std::make_unique<CChannelManager>();
    grid_->SetCanvasSize(kCanvasWidth, kCanvasHeight, true);
    grid_->SetVideoSize(videoWidth_, videoHeight_);
    grid_->CreatePlayback(surface_.get(), 16, FocusManager());
    grid_->SetSplit(4);
  }
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  // Stays disabled until a session reports its settings loaded, as there is nothing to ask for
  // days before that.
  calendar_->setEnabled(false);

  bar_ = std::make_unique<CTAVQELPlaybackBar>();
  bar_->CreateButtons(videoArea_.left(), height() - 50, this, FocusManager());
  // The bar keeps this as a bare pointer, which holds because the dialog owns the bar and resets
  // it in TearDown.
  bar_->SetTimeSource(&CRemotePlaybackDlg::PlayTimeSource, this);
  bar_->SetNotify(&CRemotePlaybackDlg::OnBarNotify, this);
  speedLabel_->setText("X 1");
  // The render worker presents from the start; the rate report waits for a session.
  StartRender();
}

void CRemotePlaybackDlg::OnCancel() {
  // The session goes with the window: its backup is never ended unseen.
  if (RemotePlaybackBackupHooks().mayClose && !RemotePlaybackBackupHooks().mayClose(this)) return;
  CQelDialog::OnCancel();
}

void CRemotePlaybackDlg::OnClosed() { TearDown(); }

// The order follows who uses whom: the worker draws the surface and reads the session, the
// streamer delivers frames to the grid, and the grid was created on the surface. Freeing a later
// one first would leave the others with a dangling pointer. It runs at closing and again in the
// destructor, so each step copes with members already gone.
void CRemotePlaybackDlg::TearDown() {
  StopRender();
  DropSession();
  bar_.reset();
  grid_.reset();
  surface_.reset();
  if (videoFrame_) {
    delete videoFrame_;  // deletes its window
    videoFrame_ = nullptr;
    videoWindow_ = nullptr;
  }
}

// ---- render worker ---------------------------------------------------------------------

void CRemotePlaybackDlg::StartRender() {
  if (render_ || !surface_) return;
  // The worker gets the address of the session_ member and not the session, so it needs no new
  // argument for a later session.
  render_ = StartPlaybackRender(surface_.get(), &session_);
}

void CRemotePlaybackDlg::StopRender() {
  if (!render_) return;
  render_->Stop();  // flag and join
  render_.reset();
}

bool CRemotePlaybackDlg::SaveSurface(const QString& path) {
  if (!surface_) return false;
  bool ok = false;
  // While the worker runs, the surface is used on its thread. The result is written to a local
  // variable, so Call has to finish the step before it returns.
  auto save = [&] { ok = surface_->RenderToLayer(path); };
  if (render_) render_->Call(save);
  else save();
  return ok;
}

// ---- session -----------------------------------------------------------------------------

void CRemotePlaybackDlg::DropSession() {
  if (!session_) return;
  // Told first, while the session is still alive, so a backup can let go of it.
  if (RemotePlaybackBackupHooks().sessionGone) RemotePlaybackBackupHooks().sessionGone(session_.get());
  // Clearing the callbacks waits for a call running on a session thread; work
  // already posted carries the old tag and is dropped.
  session_->SetEventCallback(nullptr, nullptr);
  session_->SetDataCallback(nullptr, nullptr);
  // The links are closed and the streamer is detached from session and bar before either object is
  // destroyed; the bar would otherwise keep sending commands to a freed streamer.
  session_->GetSplitter()->CloseLinks();
  session_->SetSink(nullptr);
  if (streamer_) streamer_->SetSource(nullptr);
  if (bar_) bar_->SetCommandSink(nullptr);
  streamer_.reset();
  session_.reset();
  serial_ = 0;
  linkLost_ = false;
}

void CRemotePlaybackDlg::SelectDvr(int position) {
  if (!dvrList_ || position < 0 || position >= dvrList_->count()) return;
  dvrList_->setCurrentIndex(position);
  // Called directly, since setting the index from code does not raise the activated signal.
  OnDvrSelected();
}

void CRemotePlaybackDlg::OnDvrSelected() {
  const int position = dvrList_->currentIndex();
  if (position < 0) return;
  ForgetDvr();
  calendar_->setEnabled(false);
  for (auto* b : channelButtons_)
    if (b) b->hide();

  DvrEntry e;
  // Zeroed first, so whatever the store does not fill in reads as empty.
  std::memset(&e, 0, sizeof e);
  StoreGet(SETTING_DVR, 0, position, &e);
  const DvrConnectRecord record = MakeConnectRecord(e);
  userName_ = record.user;
  // An action still waiting for the previous DVR must not run on this one.
  afterConnect_ = nullptr;

  ClearTiles();
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  dayMask_ = 0;
  earliest_ = 0;
  StartSession(record);
}

void CRemotePlaybackDlg::StartSession(const DvrConnectRecord& record) {
  // The worker reads session_ on its own thread, so it has to be stopped before the pointer is
  // replaced.
  StopRender();
  DropSession();
  record_ = record;
  session_ = std::make_unique<CTavDVRHi35xx>();
  // A new number for each session is what lets posted steps tell their session from its successor.
  serial_ = ++nextSerial_;
  errorShown_ = false;
  session_->SetValue(serial_);
  // Set before the connect step, so that events of the connect itself are reported too.
  session_->SetEventCallback(&CRemotePlaybackDlg::OnSessionEvent, this);
  // Connects once the caller's own work is done, as a posted step.
  RunOnGuiThread([this, serial = serial_, record] {
    if (Holds(serial)) Connect(record);
  }, this);
  StartRender();
}

void CRemotePlaybackDlg::ConnectAgain(std::function<void()> then) {
  // There is nothing to reconnect before a DVR was picked, nor after TearDown has removed the
  // grid.
  if (record_.address.empty() || !grid_) return;
  // Only the latest action is kept: a second press during the reconnect replaces the first.
  afterConnect_ = std::move(then);
  // A reconnect under way serves the new action as well.
  if (session_ && !linkLost_ && !streamer_) return;
  ORVA_TRACE("playback: connecting again to %s:%u", record_.address.c_str(), record_.port);
  // Skips the clearing that OnDvrSelected does, so the chosen day and the lists survive the
  // reconnect.
  StartSession(record_);
}

// True means the caller must return at once: its action has been stored and OnSettingsLoaded will
// run it. False means the link is not marked lost and the caller carries on.
bool CRemotePlaybackDlg::DeferUntilLinked(std::function<void()> action) {
  if (!linkLost_) return false;
  ConnectAgain(std::move(action));
  return true;
}

void CRemotePlaybackDlg::Connect(const DvrConnectRecord& record) {
  // A refusal goes through the same handler as a later loss, so both share the one message per
  // session.
  if (ConnectDvrSession(session_.get(), record) == ConnectStart::kFailed)
    OnEvent(DVR_EVT_CONNECTION, 0, kConnectionRefused);
}

void CRemotePlaybackDlg::OnSessionEvent(int deviceId, void* context, int kind, const void* data, int32_t length,
                                        int32_t value) {
  if (kind != DVR_EVT_SYSENVLOADED && kind != DVR_EVT_BACKUPSIZE && kind != DVR_EVT_CONNECTION) return;
  auto* self = static_cast<CRemotePlaybackDlg*>(context);
  // The number is taken out of data here, so the posted step does not hold on to the callback's
  // pointer.
  const intptr_t number = DvrEventNumber(data);
  // The size report carries its kilobytes in the length.
  if (kind == DVR_EVT_BACKUPSIZE) value = length;
  RunOnGuiThread([self, deviceId, kind, number, value] {
    // Tested when the step runs, not when it is posted, as the session can be replaced in between.
    if (!self->Holds(deviceId)) {
      ++self->dropped_;
      return;
    }
    self->OnEvent(kind, number, value);
  }, self);
}

void CRemotePlaybackDlg::OnSessionData(int deviceId, void* context, int kind, NetBuffer& buffer,
                                       uintptr_t number, uint32_t length) {
  auto* self = static_cast<CRemotePlaybackDlg*>(context);
  // Moving the buffer out keeps its bytes alive after the callback returns. The shared pointer
  // makes the step copyable, and a dropped step still frees the buffer.
  auto held = std::make_shared<NetBuffer>(std::move(buffer));
  RunOnGuiThread([self, deviceId, kind, held, number, length] {
    if (!self->Holds(deviceId)) {
      ++self->dropped_;
      return;
    }
    self->OnData(kind, std::move(*held), number, length);
  }, self);
}

void CRemotePlaybackDlg::OnEvent(int kind, intptr_t number, int32_t value) {
  switch (kind) {
    case DVR_EVT_SYSENVLOADED:
      if (number != 1) return;
      // An existing streamer marks a session that is already set up, so a repeated report builds
      // nothing twice.
      if (!streamer_) OnSettingsLoaded();
      calendar_->setEnabled(true);
      break;
    case DVR_EVT_BACKUPSIZE:
      if (RemotePlaybackBackupHooks().size) RemotePlaybackBackupHooks().size(this, value);
      break;
    case DVR_EVT_CONNECTION: {
      // The window stays as it is; Play, a double-click or a backup connect again.
      linkLost_ = true;
      // If the reconnect fails, the waiting play is given up and does not start unexpectedly on
      // some later link.
      afterConnect_ = nullptr;
      // Once per session: a refused connect and the links' end are one failure.
      if (errorShown_) return;
      errorShown_ = true;
      ++connectErrors_;
      // The hook gets a null session for a lost link. When it returns true it has told the user
      // itself and the message box is left out.
      const bool told = RemotePlaybackBackupHooks().link && RemotePlaybackBackupHooks().link(this, nullptr);
      if (!told) ShowMessageBox(this, "Connect error", "Error");
      break;
    }
    default:
      break;
  }
}

void CRemotePlaybackDlg::OnSettingsLoaded() {
  // Commands go from bar to streamer and frames from the streamer to the grid. The streamer is
  // wired to its source and frame sink and started before the session and the bar are pointed at
  // it.
  streamer_ = std::make_unique<CTavDVRStreamer>();
  streamer_->SetSource(session_.get());
  streamer_->SetFrameSink(&OnTileVideoPacket, grid_.get());
  streamer_->Start();
  session_->SetSink(streamer_.get());
  bar_->SetCommandSink(streamer_.get());

  // The session cuts the channel mask to the user's rights.
  session_->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0);
  session_->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback, 0, 0);
  session_->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, 0xFFFF);

  // Set before RequestAfterLoad, because a derived window bases its requests on dayOffset_.
  dayOffset_ = MidnightOf(SelectedDate(), PlaybackNow());
  session_->SetDataCallback(&CRemotePlaybackDlg::OnSessionData, this);
  RequestAfterLoad();

  // Limited to the sixteen channel buttons and tiles; a count of 0 leaves the present split alone.
  channelCount_ = std::clamp(session_->DeviceInfo().GetChannelCount(), 0, 16);
  if (channelCount_ > 0) grid_->SetSplit(channelCount_);
  StartRender();
  if (RemotePlaybackBackupHooks().link) RemotePlaybackBackupHooks().link(this, session_.get());
  // What waited for the link: a play, a double-click.
  if (auto then = std::move(afterConnect_)) {
    // A moved-from function may still hold something, so it is cleared explicitly, and before the
    // call, so that the action can store a new one.
    afterConnect_ = nullptr;
    then();
  }
}

void CRemotePlaybackDlg::RequestData(int kind, uint32_t day) {
  if (!session_) return;
  session_->SetDataCallback(&CRemotePlaybackDlg::OnSessionData, this);
  session_->RequestData(kind, day, kind);
}

// The day mask and the earliest time arrive as the length value itself; other kinds are passed
// with their buffer to the derived window.
void CRemotePlaybackDlg::OnData(int kind, NetBuffer buffer, uintptr_t number, uint32_t length) {
  switch (kind) {
    case DVR_DATA_RECORDDAYS: {
      dayMask_ = length;
      // The mask answers the month of the asked day.
      const std::time_t t = static_cast<std::time_t>(number);
      std::tm f{};
      // The day is a DVR time, a wall clock read as UTC. Converted to local time west of UTC,
      // midnight of 1 March would fall in February and mark the wrong month.
      gmtime_r(&t, &f);
      ShowDayMask(dayMask_, f.tm_year + 1900, f.tm_mon + 1);
      break;
    }
    case DVR_DATA_EARLIESTTIME:
      earliest_ = length;
      break;
    default:
      ++fetches_;
      OnFetched(kind, std::move(buffer), length);
      break;
  }
}

// ---- calendar --------------------------------------------------------------------------------

void CRemotePlaybackDlg::ShowDayMask(uint32_t mask, int year, int month) {
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  const QDate first(year, month, 1);
  // Bit d - 1 stands for day d: a mask of 5 marks days 1 and 3. Bits beyond the month's last day
  // are ignored.
  for (int d = 1; d <= first.daysInMonth() && d <= 31; ++d)
    if (mask & (1u << (d - 1))) calendar_->setDateTextFormat(QDate(year, month, d), bold);
}

void CRemotePlaybackDlg::OnPageChanged(int year, int month) {
  dayMask_ = 0;
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  // Without a streamer the settings are not loaded yet, and turning the page only clears the
  // marks.
  if (!session_ || !streamer_) return;
  const QDate first(year, month, 1);
  RequestData(0, DvrDayStart(MidnightOf(first, PlaybackNow()), PlaybackNow()));
}

void CRemotePlaybackDlg::SelectDate(const QDate& date) {
  if (!calendar_) return;
  calendar_->setSelectedDate(date);  // page change and selection change follow
}

// ---- grid ----------------------------------------------------------------------------------------

void CRemotePlaybackDlg::ClearTiles() {
  if (grid_) grid_->ClearTiles(0xFFFF);
}

int32_t CRemotePlaybackDlg::PlayTimeSource(void* context) {
  auto* self = static_cast<CRemotePlaybackDlg*>(context);
  if (!self->grid_) return 0;
  // A play time of 0, no picture, stays 0, which the bar sends on as no seek.
  return FromDvrTime(self->grid_->GetPlayTime(false), PlaybackNow());
}

void CRemotePlaybackDlg::OnBarNotify(void* context) { static_cast<CRemotePlaybackDlg*>(context)->UpdateSpeedLabel(); }

void CRemotePlaybackDlg::UpdateSpeedLabel() {
  if (speedLabel_ && bar_) speedLabel_->setText(QString("X %1").arg(bar_->GetSpeed()));
}

void CRemotePlaybackDlg::OnLayoutButton(int id) {
  if (!grid_) return;
  const int n = kLayouts[id - kLayout1].cells;
  // Pressing the current layout again keeps the page that is shown.
  if (grid_->GetDivision() == n) return;
  if (n == 1) grid_->ShowSingleTile(0);
  else grid_->SetSplit(n);
  ShowChannelButtons(n);
  // Sixteen cells show all channels at once, so there is no page to choose.
  if (n != 16) SelectChannelButton(0);
  if (streamer_) streamer_->ResetClock();
}

void CRemotePlaybackDlg::ShowChannelButtons(int n) {
  for (auto* b : channelButtons_)
    if (b) b->hide();
  const int c = channelCount_;
  // A layout that fits the channel count exactly needs no page buttons; a single channel in the
  // single layout still gets its one.
  if (n <= 0 || (n == c && n != 1)) return;
  // Rounds up for a partly filled last page: 16 channels in 9 cells give 2 pages, in 4 cells 4.
  // Fewer channels than cells give 0, so no button shows.
  int pages = c / n + (n < c && c % n ? 1 : 0);
  for (int k = 0; k < pages && k < 16; ++k)
    if (channelButtons_[k]) channelButtons_[k]->show();
}

void CRemotePlaybackDlg::SelectChannelButton(int k) {
  if (!grid_ || k < 0 || k >= 16 || !channelButtons_[k]) return;
  for (int i = 0; i < 16 && i < channelCount_; ++i)
    if (channelButtons_[i]) channelButtons_[i]->setEnabled(i != k);
  // The disabled button marks the current tile or page. In the single layout k is a tile, with 4
  // or 9 cells it is a page, and with 16 the picture stays as it is.
  channelButtons_[k]->setEnabled(false);
  const int layout = grid_->GetDivision();
  if (layout == 1) grid_->ShowSingleTile(k);
  else if (layout == 4 || layout == 9) grid_->ShowPage(k, true);
}

QRect CRemotePlaybackDlg::VideoPictureRect() const {
  // Cut to the area so that the video window cannot cover the controls around it.
  return QRect(videoArea_.topLeft(), QSize(kCanvasWidth, kCanvasHeight)).intersected(videoArea_);
}

void CRemotePlaybackDlg::OnVideoDoubleClick(QPoint at) {
  if (!grid_ || !videoFrame_) return;
  // The canvas fills the video window, unscaled.
  if (at.x() >= 0 && at.y() >= 0 && at.x() < kCanvasWidth && at.y() < kCanvasHeight) {
    grid_->ToggleSingleTileAt(at.x(), at.y());
    ShowChannelButtons(grid_->GetDivision());
    if (streamer_) streamer_->ResetClock();
  }
  // Read again, because the toggle above may have changed the layout.
  const int layout = grid_->GetDivision();
  // One tile: the tile shown; otherwise the page.
  int k = grid_->GetPage();
  if (layout == 1) {
    const uint64_t shown = grid_->Layout()->shown;
    // The lowest set bit is the tile: a mask of 4 gives button 2. An empty mask gives -1, which
    // the range test below turns away.
    k = shown ? std::countr_zero(shown) : -1;
  }
  if (k >= 0 && k < 16 && channelButtons_[k]) {
    // Only the buttons are updated here. SelectChannelButton would also switch the tile or page
    // that the grid has just chosen.
    for (int i = 0; i < 16 && i < channelCount_; ++i)
      if (channelButtons_[i]) channelButtons_[i]->setEnabled(i != k);
    channelButtons_[k]->setEnabled(false);
  }
}

// ---- backup ----------------------------------------------------------------------------------------

void CRemotePlaybackDlg::OnBackup() {
  if (!session_) {
    ShowTextBox(this, 153);
    return;
  }
  // A session without a streamer is still connecting or loading its settings, so it gets a text of
  // its own.
  if (!streamer_) {
    ShowTextBox(this, 154);
    return;
  }
  // The picked day's midnight as of now: an offset taken when the day was picked drifts.
  if (RemotePlaybackBackupHooks().open)
    RemotePlaybackBackupHooks().open(this, session_.get(), earliest_, MidnightOf(SelectedDate(), PlaybackNow()));
}

}  // namespace orva
