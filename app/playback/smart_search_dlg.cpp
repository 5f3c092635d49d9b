/*
 * Searches a DVR's recording for motion, with an area the operator draws as the search mask.
 * Picking a DVR opens a session; once its settings are read, received data runs through the
 * receive filter, decoder, motion filter, colour conversion and renderer to the surface. Go brings
 * up the picture at the typed start, which enables Search; Search then steps on burst by burst and
 * lists the hits. Session, burst and motion callbacks are posted to the GUI thread with a session
 * tag, and stale ones are dropped there. Closing takes the session and the chain down, and the
 * next opening builds them anew.
 */
#include "app/playback/smart_search_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

#include "app/playback/dvr_pick.h"
#include "app/playback/playback_time.h"
#include "app/playback/typed_time.h"
#include "app/shell/shell_settings.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "media/motion/smart_search_filter.h"
#include "media/pins/color_transfer.h"
#include "media/pins/data_receive_filter.h"
#include "media/pins/stream_decoder.h"
#include "platform/qt/message_box.h"
#include "media/pins/video_render.h"
#include "media/render/gdi_engine.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "platform/qt/gui_thread.h"

namespace orva {

// One row per list entry 1 to 10: the motion count a picture needs for a hit, then the low and
// high Canny thresholds. The count falls down the table, so a higher entry reports smaller motion:
// entry 6 needs 400, entry 10 just 25.
const std::array<SearchSensitivity, 10> kSearchSensitivities = {{
    {1600, 50, 150}, {1300, 50, 150}, {1000, 50, 150}, {800, 42, 128}, {600, 42, 128},
    {400, 42, 128}, {300, 42, 128}, {200, 25, 75}, {100, 25, 75}, {25, 25, 75},
}};

// Gregorian leap rule: February has 29 days in 2000 and 2024, 28 in 1900 and 2023. A month outside
// 1 to 12 gets 31.
int DaysInMonth(int year, int month) {
  switch (month) {
    case 2: return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

namespace {

constexpr int kInitialSensitivity = 5;  // "6"
constexpr int kTextEndBeforeStart = 9981;
constexpr int kMaskLevel = 5, kDragLevel = 6, kVideoLevel = 1;
constexpr int kLayerAlpha = 80;
constexpr COLORREF kMaskColour = 0x0000C8;  // RGB(200, 0, 0)
constexpr COLORREF kWhite = 0x00FFFFFF;

// strtol stops at the first character that is no digit, so an empty edit gives 0, as does a
// control that is no line edit. Whether the number makes sense is left to TypedRelative.
int EditNumber(QWidget* w) {
  auto* edit = qobject_cast<QLineEdit*>(w);
  return edit ? static_cast<int>(std::strtol(edit->text().toLatin1().constData(), nullptr, 10)) : 0;
}

// The video area: a native window whose mouse goes to the dialog.
class SearchVideoWindow : public QWindow {
 public:
  explicit SearchVideoWindow(CTavQELSmartSearchDlg* dialog) : dialog_(dialog) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) dialog_->OnLButtonDown(Client(e));
  }
  void mouseMoveEvent(QMouseEvent* e) override { dialog_->OnMouseMove(Client(e)); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) dialog_->OnLButtonUp(Client(e));
  }

 private:
  // The event counts from the video window's corner while the dialog's handlers expect dialog
  // coordinates, so the corner is added: a press at (0, 0) arrives as (10, 112).
  QPoint Client(QMouseEvent* e) const {
    return e->position().toPoint() + dialog_->VideoRect().topLeft();
  }
  CTavQELSmartSearchDlg* dialog_;
};

}  // namespace

CTavQELSmartSearchDlg::CTavQELSmartSearchDlg(QWidget* parent) : CQelDialog(parent) {
  SetReopens(true);
  setFixedSize(1010, 600);  // whole on a 1024 x 600 screen
}

// Covers a dialog deleted without being closed. After a normal close CloseAll finds its pointers
// null and has next to nothing left to do.
CTavQELSmartSearchDlg::~CTavQELSmartSearchDlg() { CloseAll(); }

QRect CTavQELSmartSearchDlg::VideoRect() const { return QRect(10, 112, kVideoWidth, kVideoHeight); }

void CTavQELSmartSearchDlg::BuildControls() {
  AddLabel(kDvrLabel, QRect(10, 12, 50, 22));
  dvrList_ = AddCombo(kDvrList, QRect(60, 10, 230, 24));
  AddLabel(kCameraLabel, QRect(300, 12, 70, 22));
  cameraList_ = AddCombo(kCameraList, QRect(370, 10, 60, 24));
  AddLabel(kSensitivityLabel, QRect(440, 12, 90, 22));
  sensitivityList_ = AddCombo(kSensitivityList, QRect(530, 10, 60, 24));
  AddCheck(kAskCheck, QRect(600, 10, 180, 24));
  AddButton(kSearchButton, QRect(790, 8, 100, 28));
  AddButton(kClearListButton, QRect(900, 8, 100, 28));

  // The two time rows; the end row's check box stands where the start row's label is.
  for (int row = 0; row < 2; ++row) {
    const int y = row ? 78 : 44;
    // The ids of a row run year, month, day, hour, minute, second; SetRowDate, OnMonthChanged and
    // TypedRows index them in this order.
    const auto& ids = row ? kEndRow : kStartRow;
    if (row) AddCheck(kEndCheck, QRect(10, y, 90, 24));
    else AddLabel(kStartLabels[0], QRect(10, y + 2, 90, 22));
    AddEdit(ids[0], QRect(100, y, 50, 24))->setMaxLength(4);
    AddLabel(row ? kEndLabels[0] : kStartLabels[1], QRect(155, y + 2, 45, 22));
    AddCombo(ids[1], QRect(200, y, 50, 24));
    AddLabel(row ? kEndLabels[1] : kStartLabels[2], QRect(255, y + 2, 35, 22));
    AddCombo(ids[2], QRect(290, y, 50, 24));
    AddLabel(row ? kEndLabels[2] : kStartLabels[3], QRect(345, y + 2, 40, 22));
    for (int i = 3; i < 6; ++i) AddEdit(ids[i], QRect(385 + 35 * (i - 3), y, 30, 24))->setMaxLength(2);
    for (int m = 1; m <= 12; ++m) static_cast<QComboBox*>(GetDlgItem(ids[1]))->addItem(QString::number(m));
    // activated and the year's textEdited fire on the operator's input, not on changes by code, so
    // SetRowDate can fill a row without OnMonthChanged putting the day back to 1.
    connect(static_cast<QComboBox*>(GetDlgItem(ids[1])), &QComboBox::activated, this,
            [this, row](int) { OnMonthChanged(row == 1); });
    connect(static_cast<QLineEdit*>(GetDlgItem(ids[0])), &QLineEdit::textEdited, this,
            [this, row](const QString&) { OnMonthChanged(row == 1); });
  }
  AddButton(kGoButton, QRect(500, 42, 80, 28));
  AddButton(kClearMaskButton, QRect(590, 42, 110, 28));

  results_ = new QTreeWidget(this);
  results_->setGeometry(VideoRect().right() + 11, VideoRect().top(),
                        width() - 10 - (VideoRect().right() + 11), kVideoHeight);
  results_->setColumnCount(1);
  results_->setRootIsDecorated(false);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->header()->resizeSection(0, 145);
  BindControl(kResultList, results_);

  for (int s = 1; s <= 10; ++s) sensitivityList_->addItem(QString::number(s));

  connect(dvrList_, &QComboBox::activated, this, [this](int) { OnDvrSelected(); });
  connect(cameraList_, &QComboBox::activated, this, [this](int) { OnCameraSelected(); });
  connect(sensitivityList_, &QComboBox::activated, this, [this](int) { OnSensitivity(); });
  connect(results_, &QTreeWidget::itemSelectionChanged, this, [this] { OnResultSelected(); });
  OnCommand(kGoButton, [this](uint32_t) { OnGo(); });
  OnCommand(kSearchButton, [this](uint32_t) { OnSearch(); });
  OnCommand(kClearMaskButton, [this](uint32_t) { OnClearMask(); });
  OnCommand(kClearListButton, [this](uint32_t) { results_->clear(); });
  OnCommand(kEndCheck, [this](uint32_t) {
    const bool on = static_cast<QCheckBox*>(GetDlgItem(kEndCheck))->isChecked();
    for (int id : kEndRow) GetDlgItem(id)->setEnabled(on);
  });
}

// Builds the video window, the surface and the decoding chain for one opening. No receive filter
// is attached here: OnSettingsRead makes one per session and connects it to the decoder's input.
void CTavQELSmartSearchDlg::MakeChain() {
  videoWindow_ = new SearchVideoWindow(this);
  surface_ = std::make_unique<CLayerDrawDx>();
  surface_->AcceptSoftwareOpenGl(true);  // one picture: a software renderer keeps up
  surface_->Create(videoWindow_, kVideoWidth, kVideoHeight);
  // The container takes ownership of the window, which is why CloseAll deletes the frame and just
  // forgets the window pointer.
  videoFrame_ = QWidget::createWindowContainer(videoWindow_, this);
  videoFrame_->setGeometry(VideoRect());
  videoFrame_->show();
  BindControl(kVideoFrame, videoFrame_);
  surface_->SetBackColor(0x010101);

  decoder_ = std::make_unique<CTav264StreamDecoder>();
  decoder_->CreateDecoder(1);
  decoder_->SetSize(1920, 1088);
  converter_ = std::make_unique<CColorTransfer>();
  renderer_ = std::make_unique<CTavVideoRender>(kVideoLevel);
  // The qualified name picks the input pin's SetType on the converter: it takes YUV420 in, and the
  // renderer is given RGB.
  converter_->IMediaInputPin::SetType(PIN_TYPE_YUV420);
  renderer_->SetType(PIN_TYPE_RGB);
  motion_ = std::make_unique<CTavSmartSearchFilter>();
  decoder_->Connect(&motion_->Input());
  motion_->Connect(&converter_->Input());
  converter_->Connect(renderer_.get());
  renderer_->AttachTo(surface_.get());
  motion_->SetCallback(&CTavQELSmartSearchDlg::OnMotion, this);

  auto makeLayer = [this](int level) {
    auto layer = std::make_unique<CGDIEngine>(0, 0, kVideoWidth, kVideoHeight, level);
    layer->SetVisible(true);
    layer->SetColorKey(0, false);  // before the alpha: it switches blending off
    layer->SetAlpha(kLayerAlpha, true);
    layer->SetPen(kPsDot, 2, kWhite);
    // The dialog keeps a raw pointer for drawing while the surface owns an accepted layer. A
    // refused layer leaves null, so OnLButtonDown checks both pointers before it lets a drag
    // begin.
    CGDIEngine* raw = layer.get();
    std::unique_ptr<CMemDCLayer> owned(layer.release());
    return surface_->AddLayer(owned) ? raw : nullptr;  // refused: freed with `owned`
  };
  maskLayer_ = makeLayer(kMaskLevel);
  dragLayer_ = makeLayer(kDragLevel);
  // One byte per picture pixel, row after row; 1 marks a pixel the operator has drawn over.
  mask_.assign(static_cast<size_t>(kVideoWidth) * kVideoHeight, 0);
}

// Puts the dialog into its starting state at each opening: flags, texts, today's dates and an
// empty result list. Go and Search stay disabled until a session has progressed far enough to use
// them.
void CTavQELSmartSearchDlg::OnOpen() {
  setWindowTitle(LangText(99));
  searching_ = false;
  asking_ = false;
  settingsRead_ = false;
  goPending_ = false;
  cameraWanted_ = -1;
  FillDvrList(dvrList_);
  // CloseAll frees the chain, so a reopened dialog needs a new one. It has to exist before the
  // render worker, which does not start without a surface, and before OnSensitivity, which sets up
  // the motion filter.
  if (!surface_) MakeChain();
  // Passes run from the opening on: the area shows its background and
  // answers exposes before a DVR is chosen.
  StartRenderWorker();

  const int texts[][2] = {{kDvrLabel, 100},       {kCameraLabel, 101}, {kSensitivityLabel, 102},
                          {kAskCheck, 103},       {kSearchButton, 112}, {kClearListButton, 111},
                          {kStartLabels[0], 104}, {kStartLabels[1], 106}, {kStartLabels[2], 107},
                          {kStartLabels[3], 108}, {kGoButton, 109},   {kClearMaskButton, 110},
                          {kEndCheck, 105},       {kEndLabels[0], 106}, {kEndLabels[1], 107},
                          {kEndLabels[2], 108}};
  for (const auto& t : texts) SetDlgItemText(t[0], LangText(t[1]));
  results_->setHeaderLabels({LangText(114)});
  results_->clear();

  // The sensitivity shown is the one in force.
  sensitivityList_->setCurrentIndex(kInitialSensitivity);
  // setCurrentIndex does not emit activated, so the values are applied by hand here.
  OnSensitivity();

  // Today's local date in both rows; the start at 0:00:00, the end at 23:59:59.
  const std::tm today = LocalOfRelative(0, PlaybackNow());
  for (int row = 0; row < 2; ++row) {
    SetRowDate(row == 1, today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    const auto& ids = row ? kEndRow : kStartRow;
    const char* hms[2][3] = {{"0", "0", "0"}, {"23", "59", "59"}};
    for (int i = 0; i < 3; ++i) SetDlgItemText(ids[3 + i], QString::fromLatin1(hms[row][i]));
  }
  static_cast<QCheckBox*>(GetDlgItem(kAskCheck))->setChecked(true);
  static_cast<QCheckBox*>(GetDlgItem(kEndCheck))->setChecked(false);
  for (int id : kEndRow) GetDlgItem(id)->setEnabled(false);
  GetDlgItem(kSearchButton)->setEnabled(false);
  GetDlgItem(kGoButton)->setEnabled(false);
  GetDlgItem(kClearMaskButton)->setEnabled(true);
  dvrList_->setEnabled(true);
  cameraList_->setEnabled(true);
  results_->setEnabled(true);
}

// Month and day count from 1, list positions from 0. The day list is refilled for the month before
// the day is chosen, since a day such as 31 needs an entry to select.
void CTavQELSmartSearchDlg::SetRowDate(bool end, int year, int month, int day) {
  const auto& ids = end ? kEndRow : kStartRow;
  SetDlgItemText(ids[0], QString::number(year));
  auto* months = static_cast<QComboBox*>(GetDlgItem(ids[1]));
  months->setCurrentIndex(month - 1);
  auto* days = static_cast<QComboBox*>(GetDlgItem(ids[2]));
  days->clear();
  for (int d = 1; d <= DaysInMonth(year, month); ++d) days->addItem(QString::number(d));
  days->setCurrentIndex(day - 1);
}

// Fits the day list to the year and month of the row. January to February 2023 shrinks it from 31
// to 28 entries and selects day 1; January to March leaves list and day as they are.
void CTavQELSmartSearchDlg::OnMonthChanged(bool end) {
  const auto& ids = end ? kEndRow : kStartRow;
  const int year = EditNumber(GetDlgItem(ids[0]));
  const int month = static_cast<QComboBox*>(GetDlgItem(ids[1]))->currentIndex() + 1;
  auto* days = static_cast<QComboBox*>(GetDlgItem(ids[2]));
  // With no month selected the index is -1 and month becomes 0, which is treated as January.
  const int n = DaysInMonth(year, month < 1 ? 1 : month);
  if (days->count() == n) return;  // a year edit that changes nothing keeps the day
  days->clear();
  for (int d = 1; d <= n; ++d) days->addItem(QString::number(d));
  days->setCurrentIndex(0);
}

// Reads the rows as seconds relative to the caller's now. An unchecked end leaves *end at 0, the
// mark for no end. On a refused row or an end before the start it shows the reason and returns
// false, and the caller must then not use the values.
bool CTavQELSmartSearchDlg::TypedRows(time_t now, int32_t* start, int32_t* end) {
  const bool withEnd = static_cast<QCheckBox*>(GetDlgItem(kEndCheck))->isChecked();
  *end = 0;
  for (bool endRow : {false, true}) {
    if (endRow && !withEnd) break;
    const auto& ids = endRow ? kEndRow : kStartRow;
    const TypedTime t{EditNumber(GetDlgItem(ids[0])), static_cast<QComboBox*>(GetDlgItem(ids[1]))->currentIndex() + 1,
                      static_cast<QComboBox*>(GetDlgItem(ids[2]))->currentIndex() + 1, EditNumber(GetDlgItem(ids[3])),
                      EditNumber(GetDlgItem(ids[4])), EditNumber(GetDlgItem(ids[5]))};
    QString why;
    if (!TypedRelative(t, now, LangText(endRow ? 105 : 104), endRow ? end : start, &why)) {
      ShowMessageBox(this, why, QStringLiteral("Error"));
      return false;
    }
  }
  // An end equal to the start is accepted. Both times came from the same now, so they compare
  // directly.
  if (withEnd && *end < *start) {
    const std::tm a = LocalOfRelative(*start, now), b = LocalOfRelative(*end, now);
    auto text = [](const std::tm& f) {
      return QString::fromStdString(TypedTimeText(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec));
    };
    ShowMessageBox(this, LangText(kTextEndBeforeStart).arg(text(a), text(b)), QStringLiteral("Error"));
    return false;
  }
  return true;
}

// Applies the chosen entry: position 5 gives a count of 400 and the pair 42 and 128. With no valid
// position threshold_ keeps its value and the pair falls back to 50 and 150. The list stays
// enabled during a search, so a new choice takes effect in the middle of one.
void CTavQELSmartSearchDlg::OnSensitivity() {
  const int i = sensitivityList_->currentIndex();
  int low = 50, high = 150;
  if (i >= 0 && i < static_cast<int>(kSearchSensitivities.size())) {
    threshold_ = kSearchSensitivities[i].threshold;
    low = kSearchSensitivities[i].cannyLow;
    high = kSearchSensitivities[i].cannyHigh;
  }
  if (!motion_) return;
  motion_->SetThreshold(threshold_);
  motion_->SetCannyThresholds(low, high);
}

// ---- DVR and session ------------------------------------------------------------------

void CTavQELSmartSearchDlg::StartRenderWorker() {
  // A worker that already runs is kept, so callers need not check. It is handed the address of
  // session_, not the session itself, which is why Connect and CloseAll stop it before they
  // replace or drop the session.
  if (render_ || !surface_) return;
  render_ = StartPlaybackRender(surface_.get(), &session_);
}

void CTavQELSmartSearchDlg::StopRenderWorker() {
  if (!render_) return;
  render_->Stop();
  render_.reset();
}

void CTavQELSmartSearchDlg::DropSession() {
  // OnMotion reads the filter through this pointer, so it is cleared before the filter goes.
  liveReceive_ = nullptr;
  if (receive_) receive_->SetRunning(false);  // no link thread stays waiting for room
  if (session_) {
    // The session is detached from its sink and deleted before the receive filter, so it cannot
    // deliver into a filter that no longer exists.
    session_->SetSink(nullptr);
    session_.reset();
  }
  receive_.reset();
  // Work posted by the old session's threads is stale from here on.
  ++sessionTag_;
  settingsRead_ = false;
  linkLost_ = false;
}

// A pick in the list starts afresh: no results, no pending Go, and the first camera. Reconnect
// keeps the results and the camera instead.
void CTavQELSmartSearchDlg::OnDvrSelected() {
  if (dvrList_->currentIndex() < 0) return;
  results_->clear();
  goPending_ = false;
  cameraWanted_ = -1;
  Connect();
}

// Remembers the camera because OnSettingsRead refills the list. When Search brought the call here,
// the new session still just runs Go; the operator presses Search again once the picture is found.
void CTavQELSmartSearchDlg::Reconnect() {
  // The same DVR and camera; Go's picture follows once the settings are read.
  cameraWanted_ = cameraList_->currentIndex();
  goPending_ = true;
  Connect();
}

// Replaces the session in a fixed order: the search ends while the old session can still take its
// end command, then the render worker stops, and then the session is dropped. Go comes back in
// OnSettingsRead, Search when a burst has found a picture.
void CTavQELSmartSearchDlg::Connect() {
  const int position = dvrList_->currentIndex();
  if (position < 0) return;
  StopSearch();  // the list is disabled while searching; a programmatic pick still ends it
  StopRenderWorker();
  if (motion_) motion_->Reset();
  DropSession();
  GetDlgItem(kGoButton)->setEnabled(false);
  GetDlgItem(kSearchButton)->setEnabled(false);

  DvrEntry entry;
  shell::ReadDvr(position, &entry);
  session_ = std::make_unique<CTavDVRHi35xx>();
  session_->SetEventCallback(&CTavQELSmartSearchDlg::OnSessionEvent, this);
  StartRenderWorker();
  connectErrorShown_ = false;
  // A connection that fails at the start is handled like a lost link, with the same message.
  if (ConnectDvrSession(session_.get(), MakeConnectRecord(entry)) == ConnectStart::kFailed) OnConnectionEvent();
}

// Called by the session, possibly on one of its own threads, so it just filters and posts. The
// settings event counts when it carries the number 1. The tag is compared again on the GUI thread:
// if DropSession has raised it from 4 to 5 in between, the posted step does nothing.
void CTavQELSmartSearchDlg::OnSessionEvent(int, void* context, int kind, const void* data, int32_t,
                                           int32_t) {
  if (kind != DVR_EVT_SYSENVLOADED && kind != DVR_EVT_CONNECTION) return;
  if (kind == DVR_EVT_SYSENVLOADED && DvrEventNumber(data) != 1) return;
  auto* self = static_cast<CTavQELSmartSearchDlg*>(context);
  const uint64_t tag = self->sessionTag_;
  RunOnGuiThread(
      [self, tag, kind] {
        if (tag != self->sessionTag_ || !self->session_) return;
        if (kind == DVR_EVT_SYSENVLOADED) self->OnSettingsRead();
        else self->OnConnectionEvent();
      },
      self);
}

// Runs once per session, since settingsRead_ turns away repeated events. The receive filter is
// connected to the decoder and given its callback before it becomes the session's sink, so the
// first data finds a complete path.
void CTavQELSmartSearchDlg::OnSettingsRead() {
  if (settingsRead_ || !decoder_) return;
  settingsRead_ = true;
  receive_ = std::make_unique<CTavDVRDataReceiveFilter>();
  receive_->Connect(&decoder_->Input());
  receive_->SetCallback(&CTavQELSmartSearchDlg::OnBurstEnd, this);
  liveReceive_ = receive_.get();
  session_->SetSink(receive_.get());
  session_->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0);
  session_->SendCommand(cmd::TA_CMDPKG_SETSTREAMMODE, kStreamModePlayback, 0, 0);
  channelCount_ = session_->DeviceInfo().GetChannelCount();
  cameraList_->clear();
  for (int c = 1; c <= channelCount_; ++c) cameraList_->addItem(QString::number(c));
  // A reconnect takes its camera back if the DVR still has it: position 3 stays with 4 channels
  // and falls back to 0 with 2.
  cameraList_->setCurrentIndex(cameraWanted_ >= 0 && cameraWanted_ < channelCount_ ? cameraWanted_ : 0);
  StartRenderWorker();
  if (goPending_) SendCameraMask();  // a reconnect keeps the results
  else OnCameraSelected();
  // The filter stays off until OnGo has flushed its ring and turns it on again.
  receive_->SetRunning(false);
  GetDlgItem(kGoButton)->setEnabled(true);
  emit Connected();
  if (goPending_) {
    goPending_ = false;
    OnGo();
  }
}

void CTavQELSmartSearchDlg::OnConnectionEvent() {
  // A search the drop cut ends as stopped: its controls come back, and Go or
  // Search connects again first.
  const bool wasSearching = searching_;
  StopSearch();
  linkLost_ = true;
  // After a cut search both buttons stay enabled, because OnGo and OnSearch check linkLost_ first
  // and reconnect. Without a search they go off, and a pick in the DVR list connects again.
  if (!wasSearching) {
    GetDlgItem(kGoButton)->setEnabled(false);
    GetDlgItem(kSearchButton)->setEnabled(false);
  }
  if (receive_) {
    receive_->FlushRing();
    receive_->SetRunning(true);
  }
  if (!connectErrorShown_) {
    // Set before the box opens: its event loop can deliver a further connection event, which must
    // not open a second box.
    connectErrorShown_ = true;
    ShowMessageBox(this, QStringLiteral("Connect error"), QStringLiteral("Error"));
  }
}

// Results and motion state belong to the camera that was shown before, so both are cleared before
// the new camera is requested.
void CTavQELSmartSearchDlg::OnCameraSelected() {
  if (!session_) return;
  results_->clear();
  if (motion_) motion_->Reset();
  SendCameraMask();
}

void CTavQELSmartSearchDlg::SendCameraMask() {
  const int camera = cameraList_->currentIndex();
  if (!session_ || camera < 0) return;
  // One bit per camera, position 0 being bit 0: position 4 sends 0x10. The mask is 16 bits wide,
  // enough for cameras 1 to 16.
  session_->SendCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELS, 0, 0, static_cast<int32_t>((1u << camera) & 0xFFFF));
}

// Does nothing without a session, so StopSearch can send its end command without checking.
void CTavQELSmartSearchDlg::SendPlayback(int command, int speed, int direction, uint32_t time) {
  if (!session_) return;
  CommandPtr c = MakeCommand(command, speed, direction, time);
  session_->Command(c);
}

// ---- Go, bursts and the search ------------------------------------------------------------

void CTavQELSmartSearchDlg::OnGo() {
  // After the links ended Go just reconnects; OnSettingsRead calls OnGo again once the new session
  // has its settings.
  if (linkLost_) {
    Reconnect();
    return;
  }
  if (!receive_) return;
  // One now serves both rows and their conversion to DVR time, so a clock tick in between cannot
  // shift one bound against the other.
  const time_t now = PlaybackNow();
  int32_t start, end;
  if (!TypedRows(now, &start, &end)) return;
  GetDlgItem(kSearchButton)->setEnabled(false);
  // A burst end posted before this point carries the older phase and is dropped; otherwise a
  // leftover of the previous position would be judged against the new bounds.
  ++burstPhase_;
  receive_->FlushRing();
  // With the last time back at 0, OnBurstEndPosted can tell a burst that brought no picture from
  // one that did.
  receive_->ClearLastTime();
  receive_->SetRunning(true);
  // The bounds are stored as DVR times, so later edits in the rows or the passing of time do not
  // move them.
  goStart_ = ToDvrTime(start, now);
  goEnd_ = ToDvrTime(end, now);
  receive_->SetRange(static_cast<int>(goStart_), static_cast<int>(goEnd_));
  SendPlayback(PBCMD_STOP, 0, 0, 0);
  // The step goes out for the second before the typed start: 11:59:59 for a start of 12:00:00.
  SendPlayback(PBCMD_STEP, 1, 1, ToDvrTime(start - 1, now));
}

// Posts the end of a burst with the session tag and the phase, and both must still match when the
// step runs. Go, Search, a stop, the question and a picked result raise the phase, so a burst end
// posted before one of them no longer triggers a request.
void CTavQELSmartSearchDlg::OnBurstEnd(void* context) {
  auto* self = static_cast<CTavQELSmartSearchDlg*>(context);
  const uint64_t tag = self->sessionTag_;
  const uint64_t phase = self->burstPhase_;
  RunOnGuiThread(
      [self, tag, phase] {
        if (tag == self->sessionTag_ && phase == self->burstPhase_) self->OnBurstEndPosted();
      },
      self);
}

// Decides what follows a burst. In a search it asks for the next burst until the end is reached.
// Otherwise, after Go or a picked result, it asks on until a picture time is known and then judges
// whether that picture lies within Go's bounds.
void CTavQELSmartSearchDlg::OnBurstEndPosted() {
  if (!receive_ || !session_) return;
  // The end as Go or Search took it from the row, refused there when it was no time.
  const uint32_t end = searching_ ? searchEnd_ : goEnd_;
  const uint32_t last = static_cast<uint32_t>(receive_->GetLastTime());
  if (searching_) {
    // An end of 0 means none was set: the search then runs until it is stopped or the links end.
    if (end != 0 && last >= end) {
      // Stopped before the message opens, so no hits or burst ends are acted on while it stands
      // there.
      StopSearch();
      ShowTextBox(this, 185, 112);
      return;
    }
    SendPlayback(PBCMD_STEP, 2, 1, 0);
    return;
  }
  if (last == 0) {
    SendPlayback(PBCMD_STEP, 2, 1, 0);
    return;
  }
  // The picture at the start is shown when it lies in Go's bounds (no end: open).
  const bool found = goStart_ <= 2 || (last + 2 >= goStart_ && (end == 0 || last <= end));
  // The start has two seconds of slack: with bounds 1000 and 1100 a picture at 998 counts, one at
  // 997 or 1101 does not. A start of 2 or less passes untested, which also keeps the end out of
  // the decision.
  if (found) {
    GetDlgItem(kSearchButton)->setEnabled(true);
  } else {
    ShowTextBox(this, 186, 99);
  }
  emit Positioned(found);
}

// The same button starts and stops. The search begins at the picture last received, not at the
// row's start, so picking a result first and then pressing Search goes on from there. The end is
// read from the row anew and may differ from the one Go used.
void CTavQELSmartSearchDlg::OnSearch() {
  if (searching_) {
    StopSearch();
    return;
  }
  if (linkLost_) {
    Reconnect();
    return;
  }
  if (!receive_ || !motion_) return;
  int32_t start, end;
  const time_t now = PlaybackNow();
  if (!TypedRows(now, &start, &end)) return;
  searchEnd_ = ToDvrTime(end, now);
  ++burstPhase_;
  receive_->FlushRing();
  SetDlgItemText(kSearchButton, LangText(113));
  for (int id : {kGoButton, kClearMaskButton, kDvrList, kCameraList, kResultList})
    GetDlgItem(id)->setEnabled(false);
  // Mask and reference are set before the filter is armed, so the first picture tested already has
  // both.
  motion_->SetSearchMask(mask_.data(), kVideoWidth, kVideoHeight);
  motion_->TakeReference();
  motion_->Arm(true);
  searching_ = true;
  const uint32_t last = static_cast<uint32_t>(receive_->GetLastTime());
  // Three steps go out at once, for the seconds after the current picture: from 500 they are 501,
  // 502 and 503. The end of each burst then asks for one more.
  for (uint32_t k = 1; k <= 3; ++k) SendPlayback(PBCMD_STEP, 2, 1, last + k);
}

// Does nothing unless a search runs, so Connect and OnConnectionEvent call it without much ado.
// The phase is raised first: a burst end still in the queue would otherwise request another step
// after the stop.
void CTavQELSmartSearchDlg::StopSearch() {
  if (!searching_) return;
  ++burstPhase_;
  for (int id : {kGoButton, kClearMaskButton, kDvrList, kCameraList, kResultList})
    GetDlgItem(id)->setEnabled(true);
  if (receive_) receive_->SetRunning(false);
  if (motion_) motion_->Arm(false);
  SendPlayback(PBCMD_END_STREAM, 0, 0, 0);
  SetDlgItemText(kSearchButton, LangText(112));
  // Cleared before the signal, so whoever receives it finds the search already over.
  searching_ = false;
  emit SearchStopped();
}

// The first check keeps pictures below the threshold out of the GUI thread's queue. The time is
// read here because newer data may have moved it on by the time the posted step runs. Without a
// filter it is 0, which OnResultSelected takes as no time.
void CTavQELSmartSearchDlg::OnMotion(void* context, int count) {
  auto* self = static_cast<CTavQELSmartSearchDlg*>(context);
  if (!self->searching_ || count < self->threshold_) return;
  CTavDVRDataReceiveFilter* filter = self->liveReceive_;
  const int last = filter ? filter->GetLastTime() : 0;
  const uint64_t tag = self->sessionTag_;
  RunOnGuiThread(
      [self, tag, count, last] {
        if (tag == self->sessionTag_) self->OnHitPosted(count, last);
      },
      self);
}

void CTavQELSmartSearchDlg::OnHitPosted(int count, int lastTime) {
  // A hit tested before the question was put waits for no second question.
  if (!searching_ || asking_ || count < threshold_) return;
  // The row keeps the hit's DVR time: a time relative to now would move with the clock.
  const uint32_t hit = static_cast<uint32_t>(lastTime);
  const time_t now = PlaybackNow();
  // The DVR time is turned into a relative time and then into local fields for display, giving a
  // row such as 2024/3/7 09:05:00.
  const std::tm f = LocalOfRelative(FromDvrTime(hit, now), now);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                f.tm_hour, f.tm_min, f.tm_sec);
  auto* item = new QTreeWidgetItem(QStringList{QString::fromLatin1(text)});
  item->setData(0, Qt::UserRole, hit);
  {
    // The newest hit goes on top. Signals are held back so that a selection change caused by the
    // insertion does not reach OnResultSelected.
    const QSignalBlocker quiet(results_);
    results_->insertTopLevelItem(0, item);
  }
  emit ResultAdded(QString::fromLatin1(text));
  if (!static_cast<QCheckBox*>(GetDlgItem(kAskCheck))->isChecked()) return;

  // The delivery thread goes on; no picture is tested while the question is open.
  asking_ = true;
  // Burst ends already posted become stale here, so they do not ask for further bursts while the
  // question is open.
  ++burstPhase_;
  motion_->Arm(false);
  receive_->SetRunning(false);
  // The box runs its own event loop: before the answer comes, the dialog may be closed, the
  // session replaced or the search stopped, so the state is checked again afterwards.
  const uint64_t tag = sessionTag_;
  const int answer = ShowTextBox(this, 116, 115, MB_YESNO);
  asking_ = false;
  if (tag != sessionTag_ || !searching_ || !receive_) return;  // moved on meanwhile
  if (answer != IDYES) {
    StopSearch();
    return;
  }
  // Flushed before the filter is armed again, so data left in the ring from before the answer is
  // not tested as new.
  receive_->FlushRing();
  receive_->SetRunning(true);
  motion_->Arm(true);
  // What arrived since the hit was dropped untested (on a busy machine that
  // may be seconds): go on from the second after the hit.
  SendPlayback(PBCMD_STEP, 2, 1, hit + 1);
}

// Shows a listed hit by stepping from the second before it: 499 for a hit at 500. The end of the
// burst is then handled as after Go, so it can enable Search or report that the picture is outside
// Go's bounds.
void CTavQELSmartSearchDlg::OnResultSelected() {
  if (searching_ || !receive_) return;
  const QList<QTreeWidgetItem*> rows = results_->selectedItems();
  // Clearing the list or deselecting a row can also lead here, with nothing selected.
  if (rows.isEmpty()) return;
  const uint32_t hit = rows.last()->data(0, Qt::UserRole).toUInt();
  if (hit == 0) return;  // no frame time
  ++burstPhase_;
  receive_->FlushRing();
  receive_->SetRunning(true);
  SendPlayback(PBCMD_STEP, 2, 1, hit - 1);
}

// ---- the mask ------------------------------------------------------------------------------

void CTavQELSmartSearchDlg::OnLButtonDown(QPoint p) {
  // Points arrive in dialog coordinates, from the video window as well as from the dialog itself.
  // The left and top edges count as outside: with the area at (10, 112) a drag can start at (11,
  // 113) but not at (10, 112).
  const QRect v = VideoRect();
  if (searching_ || !dragLayer_ || !maskLayer_) return;
  if (p.x() <= v.left() || p.y() <= v.top() || p.x() >= v.left() + v.width() ||
      p.y() >= v.top() + v.height())
    return;
  dragging_ = true;
  // From here on positions count from the picture's corner, as the layers and mask_ do.
  anchor_ = p - v.topLeft();
  dragRect_ = QRect();
}

// A move outside the area is ignored and the drag goes on, so the release uses the last rectangle
// drawn inside.
void CTavQELSmartSearchDlg::OnMouseMove(QPoint p) {
  const QRect v = VideoRect();
  if (!dragging_ || searching_) return;
  if (p.x() <= v.left() || p.y() <= v.top() || p.x() >= v.left() + v.width() ||
      p.y() >= v.top() + v.height())
    return;
  const QPoint q = p - v.topLeft();
  // QRect's corners are inclusive, hence the -1: anchor (20, 30) and pointer (50, 40) give 30 by
  // 10 pixels, columns 20 to 49. Minimum and maximum allow a drag in any direction.
  dragRect_ = QRect(QPoint(std::min(q.x(), anchor_.x()), std::min(q.y(), anchor_.y())),
                    QPoint(std::max(q.x(), anchor_.x()) - 1, std::max(q.y(), anchor_.y()) - 1));
  DrawDrag();
}

// Wipes the whole layer before drawing, or a shrinking rectangle would leave its old edges behind.
// The lock is held until the layer is marked as changed, so a pass on the render worker does not
// meet a half-drawn rectangle.
void CTavQELSmartSearchDlg::DrawDrag() {
  AutoLock g(dragLayer_->GetLock());
  dragLayer_->FillRect(dragLayer_->GetRect(), 0);
  if (!dragRect_.isNull()) {
    const RECT r{dragRect_.left(), dragRect_.top(), dragRect_.left() + dragRect_.width(),
                 dragRect_.top() + dragRect_.height()};
    dragLayer_->FillRect(r, kMaskColour);
  }
  dragLayer_->SetChanged(true);
}

// Moves the finished rectangle from the drag layer to the mask layer and into mask_. Rectangles
// add up until OnClearMask; overlapping ones simply set the same bytes again.
void CTavQELSmartSearchDlg::OnLButtonUp(QPoint) {
  if (!dragging_ || searching_ || !maskLayer_) return;
  dragging_ = false;
  {
    AutoLock g(dragLayer_->GetLock());
    dragLayer_->FillRect(dragLayer_->GetRect(), 0);
    dragLayer_->SetChanged(true);
  }
  // A click without a move, or a drag with no width or height, marks nothing.
  if (dragRect_.isNull() || dragRect_.width() <= 0 || dragRect_.height() <= 0) return;
  const int left = dragRect_.left(), top = dragRect_.top();
  const int right = left + dragRect_.width(), bottom = top + dragRect_.height();
  {
    AutoLock g(maskLayer_->GetLock());
    maskLayer_->FillRect(RECT{left, top, right, bottom}, kMaskColour);
    maskLayer_->SetChanged(true);
  }
  // right and bottom are exclusive here as in the RECT above, so a 30 by 10 rectangle sets 300
  // bytes. The bounds are clipped because an index past the picture would write outside mask_.
  for (int r = std::max(top, 0); r < std::min(bottom, kVideoHeight); ++r)
    for (int c = std::max(left, 0); c < std::min(right, kVideoWidth); ++c)
      mask_[static_cast<size_t>(r) * kVideoWidth + c] = 1;
  dragRect_ = QRect();
}

// Clears the marks and their picture together, so that what the operator sees stays what the next
// search hands to the motion filter.
void CTavQELSmartSearchDlg::OnClearMask() {
  std::fill(mask_.begin(), mask_.end(), 0);
  if (!maskLayer_) return;
  AutoLock g(maskLayer_->GetLock());
  maskLayer_->FillRect(maskLayer_->GetRect(), 0);
  maskLayer_->SetChanged(true);
}

// The three handlers below serve mouse events that reach the dialog itself rather than the video
// window; their positions are dialog coordinates already and need no shift.
void CTavQELSmartSearchDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDown(e->position().toPoint());
  CQelDialog::mousePressEvent(e);
}

void CTavQELSmartSearchDlg::mouseMoveEvent(QMouseEvent* e) {
  OnMouseMove(e->position().toPoint());
  CQelDialog::mouseMoveEvent(e);
}

void CTavQELSmartSearchDlg::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonUp(e->position().toPoint());
  CQelDialog::mouseReleaseEvent(e);
}

bool CTavQELSmartSearchDlg::SaveSnapshot(const QString& path) {
  if (!surface_) return false;
  bool ok = false;
  auto grab = [&] { ok = surface_->RenderToLayer(path); };
  // While the worker runs, the grab goes through it, so the surface is not drawn from two threads
  // at once. Call must not return before the grab is done, as ok and path are used by reference.
  if (render_) render_->Call(grab);
  else grab();
  return ok;
}

// ---- close -----------------------------------------------------------------------------------

void CTavQELSmartSearchDlg::OnClosed() { CloseAll(); }

// The order matters: the receive filter is turned off, the end command goes out while the session
// still exists, the render worker stops before the session and surface it uses are freed, and the
// surface goes last, after its layers and the renderer.
void CTavQELSmartSearchDlg::CloseAll() {
  if (receive_) receive_->SetRunning(false);
  if (session_) SendPlayback(PBCMD_END_STREAM, 0, 0, 0);
  const bool wasSearching = searching_;
  // Cleared before the session is dropped, so hits still arriving are no longer posted.
  searching_ = false;
  StopRenderWorker();
  DropSession();
  if (surface_) {
    if (maskLayer_) surface_->RemoveLayer(maskLayer_, true);
    if (dragLayer_) surface_->RemoveLayer(dragLayer_, true);
  }
  maskLayer_ = dragLayer_ = nullptr;
  renderer_.reset();  // takes its layer off the surface
  decoder_.reset();
  motion_.reset();
  converter_.reset();
  surface_.reset();
  if (videoFrame_) {
    BindControl(kVideoFrame, nullptr);
    videoFrame_->deleteLater();  // with its window
  }
  videoFrame_ = nullptr;
  videoWindow_ = nullptr;
  mask_.clear();
  mask_.shrink_to_fit();
  if (results_) results_->clear();
  // Stands in for the signal StopSearch would send, and comes last, when the session and the chain
  // are gone.
  if (wasSearching) emit SearchStopped();
}

}  // namespace orva
