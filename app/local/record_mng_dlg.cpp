/*
 * Runs the record manager dialog: it lists the DVR folders of the record path and the recordings
 * of the chosen one, plays a recording on a tile wall, and deletes either kind. Selecting a folder
 * fills the second list, and a double click there builds the playing chain, in which the file
 * streamer feeds the streamer and the streamer feeds the wall. Commands go the other way, from
 * Send through the streamer to the file streamer. A render worker draws the surface on its own
 * thread while the dialog is open, so it has to be stopped before the surface is released. List
 * rows are matched to folders_ and rows_ by index, so list and vector must change together.
 */
#include "app/local/record_mng_dlg.h"

#include <unistd.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "core/stream/dvr_streamer.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

constexpr int kDialogWidth = 1024, kDialogHeight = 600;  // whole on a 1024 x 600 screen
constexpr int kChannelButtons = 16;

// normal, pressed and hover are bitmap numbers and tip is a LangText number. OnOpen places the
// buttons by index, so the order of a table is their order from left to right, and the loop bounds
// there (7 and 4) must follow the row counts.
struct ButtonRow {
  int id, normal, pressed, hover, tip;
};
constexpr ButtonRow kTransport[] = {
    {CTAVQELRecordMngDlg::kFastBackward, 145, 144, 256, 124},
    {CTAVQELRecordMngDlg::kStepBackward, 149, 148, 258, 122},
    {CTAVQELRecordMngDlg::kPlayBackward, 147, 146, 257, 120},
    {CTAVQELRecordMngDlg::kStop, 151, 150, 259, 119},
    {CTAVQELRecordMngDlg::kPlay, 139, 137, 138, 118},
    {CTAVQELRecordMngDlg::kStepForward, 143, 142, 255, 121},
    {CTAVQELRecordMngDlg::kFastForward, 141, 140, 254, 123},
};
constexpr ButtonRow kLayouts[] = {
    {CTAVQELRecordMngDlg::kOneTile, 199, 197, 198, 117},
    {CTAVQELRecordMngDlg::kFourTiles, 154, 152, 153, 7},
    {CTAVQELRecordMngDlg::kNineTiles, 157, 155, 156, 8},
    {CTAVQELRecordMngDlg::kSixteenTiles, 163, 161, 162, 9},
};

// The fallback store is built on the first call that finds none published and then lives until the
// program ends.
CTAVQELSetting* Store() {
  if (CTAVQELSetting* s = GetSettingStore()) return s;
  static CTAVQELSetting own;
  return &own;
}

QTreeWidget* MakeList(QWidget* parent, const QRect& r) {
  auto* list = new QTreeWidget(parent);
  list->setGeometry(r);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setAllColumnsShowFocus(true);
  // This policy makes the list emit customContextMenuRequested, which BuildControls connects to
  // the delete menu.
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return list;
}

// Each pair is a LangText number and a width in pixels, in column order.
void SetColumns(QTreeWidget* list, std::initializer_list<std::pair<int, int>> columns) {
  QStringList heads;
  for (const auto& c : columns) heads << LangText(c.first);
  list->setColumnCount(static_cast<int>(heads.size()));
  list->setHeaderLabels(heads);
  int i = 0;
  for (const auto& c : columns) list->setColumnWidth(i++, c.second);
}

// Gives -1 when nothing is selected. The result serves as an index into folders_ or rows_, since
// the lists are filled in vector order and not sorted.
int SelectedRow(QTreeWidget* list) {
  const QList<QTreeWidgetItem*> chosen = list->selectedItems();
  if (chosen.isEmpty()) return -1;
  return list->indexOfTopLevelItem(chosen.back());
}

}  // namespace

// Passes the streamer's commands on to the file streamer and shows them to an
// observer (tests look at what reaches the file streamer).
class CTAVQELRecordMngDlg::CommandTap : public IMediaFilter {
 public:
  // The target is borrowed, so the tap has to go before the file streamer; ReleaseChain keeps to
  // that.
  CommandTap(IMediaFilter* target, std::function<void(const PlaybackCommand&)> observer)
      : target_(target), observer_(std::move(observer)) {
    type = MEDIA_FILTER_SOURCE;
  }
  bool Command(CommandPtr& cmd) override {
    // The observer looks first: cmd is passed by reference, and the target could take the command
    // out of it.
    if (cmd && observer_) observer_(*cmd);
    return target_->Command(cmd);
  }

 private:
  IMediaFilter* target_;
  std::function<void(const PlaybackCommand&)> observer_;
};

void RecordVideoWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) owner_->OnVideoDblClk(e->position().toPoint());
}

CTAVQELRecordMngDlg::CTAVQELRecordMngDlg(QWidget* parent) : CQelDialog(parent) {
  SetReopens(true);
  resize(kDialogWidth, kDialogHeight);
}

// May follow an OnClosed that has already run; the worker, the chain and the video area are each
// tested before they are taken down.
CTAVQELRecordMngDlg::~CTAVQELRecordMngDlg() { OnClosed(); }

void CTAVQELRecordMngDlg::BuildControls() {
  dvrList_ = MakeList(this, QRect(10, 20, 275, 260));
  BindControl(kDvrList, dvrList_);
  recordList_ = MakeList(this, QRect(10, 290, 275, kDialogHeight - 20 - 290));
  BindControl(kRecordList, recordList_);
  AddLabel(kPathLabel, QRect(295, 8, 90, 20));
  auto* pathBox = AddEdit(kPathBox, QRect(390, 6, 480, 22));
  pathBox->setReadOnly(true);
  AddButton(kBrowse, QRect(880, 5, 90, 24));

  connect(dvrList_, &QTreeWidget::itemSelectionChanged, this, [this] { FillRecordList(); });
  connect(recordList_, &QTreeWidget::itemDoubleClicked, this, [this] { PlaySelected(); });
  // A list reports the point in the coordinates of its viewport, hence the mapping through
  // viewport(). The 1 here and the 2 below are the modes that ArmDelete and OnDelete tell apart.
  connect(dvrList_, &QWidget::customContextMenuRequested, this, [this](QPoint p) {
    ShowDeleteMenu(1, dvrList_->viewport()->mapToGlobal(p));
  });
  connect(recordList_, &QWidget::customContextMenuRequested, this, [this](QPoint p) {
    ShowDeleteMenu(2, recordList_->viewport()->mapToGlobal(p));
  });

  // Handlers are registered once by id, apart from the buttons themselves, which OnOpen and
  // FirstPaintLayout create and OnClosed deletes.
  for (const ButtonRow& b : kTransport) OnCommand(b.id, [this, id = b.id](uint32_t) { OnTransport(id); });
  for (const ButtonRow& b : kLayouts) OnCommand(b.id, [this, id = b.id](uint32_t) { OnLayout(id); });
  for (int id = kChannelFirst; id <= kChannelLast; ++id)
    OnCommand(id, [this, id](uint32_t) { SelectChannel(id - kChannelFirst); });
  OnCommand(kDeleteCommand, [this](uint32_t) { OnDelete(); });
  OnCommand(kBrowse, [this](uint32_t) {
    const QString chosen = QFileDialog::getExistingDirectory(this, LangText(96), QString::fromStdString(recordPath_));
    // An empty string means the chooser was cancelled. A new path does not refill the lists.
    if (!chosen.isEmpty()) ChooseRecordPath(chosen.toStdString());
  });
}

void CTAVQELRecordMngDlg::OnOpen() {
  setWindowTitle(LangText(15));
  // The final place of the video area and the channel buttons are left to the first paint after
  // each opening.
  firstPaint_ = true;
  // OnClosed resets the surface, so each reopening builds window, surface and wall anew; a second
  // call while open keeps them.
  if (!surface_) {
    videoWindow_ = new RecordVideoWindow(this);
    surface_ = std::make_unique<CLayerDrawDx>();
    surface_->Create(videoWindow_, kCanvasWidth, kCanvasHeight);
    // The container takes ownership of the window, so only videoArea_ is ever deleted.
    videoArea_ = QWidget::createWindowContainer(videoWindow_, this);
    videoArea_->setGeometry(290, 40, 730, 490);
    videoArea_->show();
    BindControl(kVideoArea, videoArea_);
    surface_->SetBackColor(surface_->IsDirect3D() ? 0xFF000000u : 0u);
    wallFocus_ = std::make_unique<CFocusManager>();
    wall_ = std::make_unique<CChannelManager>();
    wall_->SetCanvasSize(kCanvasWidth, kCanvasHeight, true);
    wall_->SetVideoSize(960, 576);
    // The wall is handed plain pointers to the surface and the focus manager, so both must outlive
    // it.
    wall_->CreatePlayback(surface_.get(), 16, wallFocus_.get());
    wall_->SetSplit(16);
  }
  // Passes run while the dialog is open, so the area shows its empty tiles
  // and answers exposes before anything plays.
  StartRenderWorker();
  // Transport and layout rows along the bottom.
  const int bottom = height();
  for (int k = 0; k < 7; ++k) {
    const ButtonRow& b = kTransport[k];
    AddBitmapButton(b.id, QPoint(290 + 32 * k, bottom - 50), b.normal, b.pressed, b.hover, 0)
        ->setToolTip(LangText(b.tip));
  }
  for (int k = 0; k < 4; ++k) {
    const ButtonRow& b = kLayouts[k];
    // On a dialog 1024 wide the four layout buttons start at x = 774, 824, 874 and 924.
    AddBitmapButton(b.id, QPoint(width() - 250 + 50 * k, bottom - 57), b.normal, b.pressed, b.hover, 0)
        ->setToolTip(LangText(b.tip));
  }
  SetColumns(dvrList_, {{36, 40}, {37, 100}, {40, 130}});
  SetColumns(recordList_, {{36, 35}, {38, 120}, {39, 120}});

  char16_t path[CTAVQELSetting::kPathSize] = {};
  Store()->GetRecordPath(path);
  recordPath_ = ToUtf8(U16View(path));
  SetDlgItemText(kPathBox, QString::fromStdString(recordPath_));
  // A recording that lost its side file is listed again.
  RecoverSideFiles(recordPath_, true);
  // Has to follow the recovery above, because ListRecordings shows a recording only through its
  // side file.
  FillDvrList();
  SetDlgItemText(kPathLabel, LangText(90));
  SetDlgItemText(kBrowse, LangText(91));
  channels_ = 0;
}

void CTAVQELRecordMngDlg::FillDvrList() {
  // Clearing the list would otherwise signal a selection change and run FillRecordList while
  // folders_ still holds the old names.
  QSignalBlocker quiet(dvrList_);
  dvrList_->clear();
  recordList_->clear();
  rows_.clear();
  listedFolder_.clear();
  // The rows keep the path they were listed from: Browse changes the record
  // path, not what the rows name.
  listRoot_ = recordPath_;
  folders_ = ListDvrFolders(listRoot_);
  for (size_t i = 0; i < folders_.size(); ++i) {
    auto* item = new QTreeWidgetItem(dvrList_);
    item->setText(0, QString::number(i + 1));
    item->setText(1, QString::fromStdString(folders_[i]));
    // The DVR's name as its newest side file holds it.
    const std::vector<RecordingRow> recordings = ListRecordings(listRoot_ + "/" + folders_[i], Store());
    if (!recordings.empty()) {
      // Rows come in rising number order, so the last one is the newest that has a recording.
      const char16_t* name = recordings.back().info.Name;
      // The name may fill its array without a terminator; the search is bounded by the array's
      // size.
      const auto end = std::find(name, name + std::size(recordings.back().info.Name), u'\0');
      item->setText(2, QString::fromUtf16(name, end - name));
    }
  }
}

// Works from the real geometry of the controls. With the list ending at x = 285, the path box at y
// = 28 and a dialog of 1024 x 600, the video area is 719 x 483 at (295, 57), and the channel
// buttons stand in a row above it at y = 33.
void CTAVQELRecordMngDlg::FirstPaintLayout() {
  const int listRight = dvrList_->geometry().right() + 1;
  const int boxBottom = GetDlgItem(kPathBox)->geometry().bottom() + 1;
  const QRect area(listRight + 10, boxBottom + 29, width() - listRight - 20, height() - boxBottom - 89);
  videoArea_->setGeometry(area);
  videoSize_ = area.size();
  for (int k = 0; k < kChannelButtons; ++k) {
    // Bitmap numbers go in steps of two, pressed just below normal: button 1 has 165 and 164.
    // Button 11 (k = 10) breaks the row, with 1 in place of 184.
    const int pressed = k == 10 ? 1 : 164 + 2 * k;
    MFCBmpButtonEx* b =
        AddBitmapButton(kChannelFirst + k, QPoint(area.left() + 24 * k, area.top() - 24), 165 + 2 * k, pressed,
                        264 + k, pressed);
    b->resize(22, 22);
    b->setToolTip(QStringLiteral("%1 %2").arg(LangText(20)).arg(k + 1));
    // Hidden until ShowLayoutButtons knows the channel count and the layout.
    b->hide();
  }
}

void CTAVQELRecordMngDlg::paintEvent(QPaintEvent* e) {
  if (firstPaint_ && surface_) {
    // Cleared before the layout runs, since creating and moving child widgets can cause further
    // paints.
    firstPaint_ = false;
    FirstPaintLayout();
  }
  CQelDialog::paintEvent(e);
}

void CTAVQELRecordMngDlg::OnClosed() {
  // The order matters. The render thread uses surface_, so it ends first; the streamer delivers
  // into wall_, so the chain goes before the wall; the wall was given the surface and the focus
  // manager, so it goes before them. The video window is deleted last because the surface was
  // created on it.
  StopRenderWorker();
  ReleaseChain(true);
  wall_.reset();
  surface_.reset();
  wallFocus_.reset();
  DeleteBitmapButtons();
  if (videoArea_) {
    // The id is unbound first so that it no longer leads to a deleted widget.
    BindControl(kVideoArea, nullptr);
    delete videoArea_;  // and its window
    videoArea_ = nullptr;
    videoWindow_ = nullptr;
  }
  rows_.clear();
  folders_.clear();
  listedFolder_.clear();
  channels_ = 0;
  deleteMode_ = 0;
}

// ---- lists --------------------------------------------------------------------

void CTAVQELRecordMngDlg::FillRecordList() {
  const int row = SelectedRow(dvrList_);
  // With no valid selection the old rows stay; a caller that wants an empty list has to clear it
  // first, as OnDelete does for folders.
  if (row < 0 || row >= static_cast<int>(folders_.size())) return;
  recordList_->clear();
  // Built from listRoot_, not recordPath_, so the folder is still right after Browse has changed
  // the path.
  listedFolder_ = listRoot_ + "/" + folders_[row];
  rows_ = ListRecordings(listedFolder_, Store());
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto* item = new QTreeWidgetItem(recordList_);
    item->setText(0, QString::number(i + 1));
    item->setText(1, QString::fromStdString(rows_[i].start));
    item->setText(2, QString::fromStdString(rows_[i].end));
  }
}

// ---- playing --------------------------------------------------------------------

void CTAVQELRecordMngDlg::SetSourceCommandObserver(std::function<void(const PlaybackCommand&)> fn) {
  // Takes effect with the next PlaySelected, which builds the tap from a copy of this function; a
  // chain already playing is not changed.
  sourceObserver_ = std::move(fn);
}

void CTAVQELRecordMngDlg::StartRenderWorker() {
  // Does nothing when a worker already runs or there is no surface, so callers need not check.
  if (renderWorker_ || !surface_) return;
  // A new render thread makes its own OpenGL context.
  if (surface_->IsDirect3D()) surface_->Renderer().ForceContextLoss();
  renderWorker_ = std::make_unique<CRenderWorker>();
  renderWorker_->Start([this] { RenderPass(); }, [s = surface_.get()] { s->Renderer().ReleaseContext(); });
}

void CTAVQELRecordMngDlg::StopRenderWorker() {
  if (renderWorker_) {
    renderWorker_->Stop();
    renderWorker_.reset();
  }
}

void CTAVQELRecordMngDlg::ReleaseChain(bool sendStop) {
  // streamer_ stands for the whole chain: PlaySelected creates it together with the file streamer,
  // and both are released here.
  if (!streamer_) return;
  // Sent while the chain is still whole, since Send needs the streamer and the streamer its
  // source.
  if (sendStop) Send(PBCMD_STOP, 0, 0, 0);
  // The file streamer's thread pushes into the streamer, and the streamer's
  // delivery threads command the file streamer: stop the one, then end the
  // other before either goes.
  fileStreamer_->Stop();
  // Cuts the wall off before the streamer is destroyed. The streamer points at the tap and the tap
  // at the file streamer, so they are released in that order.
  streamer_->SetFrameSink(nullptr, nullptr);
  streamer_.reset();
  tap_.reset();
  fileStreamer_.reset();
  loadedRvw_.clear();
}

void CTAVQELRecordMngDlg::RenderPass() {
  // Runs on the worker's thread without a null test; it relies on StopRenderWorker coming before
  // surface_ is reset.
  CLayerDrawDx* s = surface_.get();
  const RECT client{0, 0, kCanvasWidth, kCanvasHeight};
  if (s->IsDirect3D()) s->RenderD3D(client);
  else s->RenderGdi(client);
}

void CTAVQELRecordMngDlg::PlaySelected() {
  const int r = SelectedRow(recordList_);
  if (r < 0 || !wall_) return;
  // No pass may run while the old chain is taken down and the tiles are cleared; each way out from
  // here on starts the worker again.
  StopRenderWorker();
  // The old chain ends without a stop command, unlike on closing.
  ReleaseChain(false);
  // A list row with no entry in rows_ plays nothing, but the worker is restarted so that the empty
  // area is still drawn.
  if (r >= static_cast<int>(rows_.size())) {
    StartRenderWorker();
    return;
  }
  const RecordingRow& row = rows_[r];

  channels_ = row.info.Channels;
  for (int k = 0; k < kChannelButtons; ++k)
    if (QWidget* b = GetDlgItem(kChannelFirst + k)) b->hide();
  // A mask with all 64 bits set, so no tile keeps a picture of the previous recording.
  wall_->ClearTiles(~uint64_t{0});

  fileStreamer_ = std::make_unique<CTavHi35xxFileStreamer>();
  streamer_ = std::make_unique<CTavDVRStreamer>();
  fileStreamer_->SetSink(streamer_.get());
  // A recording that cannot be opened leaves the chain without data.
  if (fileStreamer_->Open(row.rvw)) fileStreamer_->ScanFile();
  fileStreamer_->Start();
  loadedRvw_ = row.rvw;
  // The tap is put in between only when an observer is set; otherwise the streamer commands the
  // file streamer directly.
  if (sourceObserver_) {
    tap_ = std::make_unique<CommandTap>(fileStreamer_.get(), sourceObserver_);
    streamer_->SetSource(tap_.get());
  } else {
    streamer_->SetSource(fileStreamer_.get());
  }
  // The sink is set before Start, so the streamer has somewhere to deliver from its first frame.
  streamer_->SetFrameSink(&OnTileVideoPacket, wall_.get());
  streamer_->Start();
  StartRenderWorker();

  // Sent last, when both streamers have been started and the worker draws again.
  Send(PBCMD_PLAY, 1, 1, 0);
  ShowLayoutButtons();
}

void CTAVQELRecordMngDlg::Send(int command, int speed, int direction, uint32_t time) {
  // Without a chain the command is dropped, so callers may send at any time.
  if (!streamer_) return;
  CommandPtr c = MakeCommand(command, speed, direction, time);
  streamer_->Command(c);  // a refused command is freed with c
}

void CTAVQELRecordMngDlg::OnTransport(int id) {
  if (!streamer_ || !wall_) return;
  // The backward commands carry the time the wall shows now, while stop and the forward ones pass
  // 0. The argument before the time is the direction, 0 for backward and 1 for forward.
  const uint32_t now = wall_->GetPlayTime(false);
  switch (id) {
    case kFastBackward: Send(PBCMD_SPEED, 2, 0, now); break;
    case kStepBackward: Send(PBCMD_STEP, 1, 0, now); break;
    case kPlayBackward: Send(PBCMD_SPEED, 1, 0, now); break;
    case kStop: Send(PBCMD_STOP, 0, 0, 0); break;
    case kPlay: Send(PBCMD_PLAY, 1, 1, 0); break;
    case kStepForward: Send(PBCMD_STEP, 1, 1, 0); break;
    case kFastForward: Send(PBCMD_SPEED, 2, 1, 0); break;
    default: break;
  }
}

// ---- layouts and channel or page buttons -----------------------------------------

int CTAVQELRecordMngDlg::ShownChannelButtons() const {
  // Asks isHidden, not isVisible: a button that is not hidden itself still counts as not visible
  // while the dialog is closed.
  int n = 0;
  for (int k = 0; k < kChannelButtons; ++k)
    if (QWidget* b = GetDlgItem(kChannelFirst + k); b && !b->isHidden()) ++n;
  return n;
}

void CTAVQELRecordMngDlg::ShowLayoutButtons() {
  if (!wall_) return;
  // With 16 channels, nine tiles show 2 page buttons, four tiles show 4, one tile shows 16 and
  // sixteen tiles none. Before the first paint the buttons do not exist, hence the null test
  // below.
  const int shown = PageButtonCount(wall_->GetDivision(), channels_);
  for (int k = 0; k < kChannelButtons; ++k)
    if (QWidget* b = GetDlgItem(kChannelFirst + k)) b->setVisible(k < shown);
}

void CTAVQELRecordMngDlg::OnLayout(int id) {
  if (!wall_) return;
  const int division = wall_->GetDivision();
  switch (id) {
    case kOneTile:
      // Choosing the layout already in use returns at once, so the page shown and the clock stay
      // as they are.
      if (division == 1) return;
      wall_->ShowSingleTile(0);
      ShowLayoutButtons();
      SelectChannel(0);
      break;
    case kFourTiles:
      if (division == 4) return;
      wall_->SetSplit(4);
      ShowLayoutButtons();
      SelectChannel(0);
      break;
    case kNineTiles:
      if (division == 9) return;
      wall_->SetSplit(9);
      ShowLayoutButtons();
      // Up to 9 channels fit on one page and no page button is shown, so there is nothing to
      // select.
      if (channels_ > 9) SelectChannel(0);
      break;
    case kSixteenTiles:
      if (division == 16) return;
      wall_->SetSplit(16);
      ShowLayoutButtons();
      break;
    default:
      return;
  }
  // Needed for the ways that skip SelectChannel, which resets the clock itself: sixteen tiles, and
  // nine tiles with up to 9 channels.
  if (streamer_) streamer_->ResetClock();
}

// k is a channel in the one-tile layout and a page in the four and nine-tile ones; with sixteen
// tiles only the button state changes. The button of the current choice is the disabled one.
void CTAVQELRecordMngDlg::SelectChannel(int k) {
  if (!wall_ || k < 0 || k >= kChannelButtons || !GetDlgItem(kChannelFirst + k)) return;
  for (int i = 0; i < channels_; ++i)
    if (QWidget* b = GetDlgItem(kChannelFirst + i)) b->setEnabled(i != k);
  // Done apart from the loop, which covers only the first channels_ buttons: with channels_ still
  // 0 it touches none.
  GetDlgItem(kChannelFirst + k)->setEnabled(false);
  const int division = wall_->GetDivision();
  if (division == 1) wall_->ShowSingleTile(k);
  else if (division == 4 || division == 9) wall_->ShowPage(k, true);
  if (streamer_) streamer_->ResetClock();
}

void CTAVQELRecordMngDlg::OnVideoDblClk(QPoint p) {
  if (!wall_ || !videoArea_) return;
  if (p.x() < 0 || p.y() < 0 || p.x() >= videoArea_->width() || p.y() >= videoArea_->height()) return;
  // The toggle can change the layout, so the selected button and the number of buttons shown are
  // both brought up to date after it.
  wall_->ToggleSingleTileAt(p.x(), p.y());
  if (streamer_) streamer_->ResetClock();
  // In the one-tile layout the page is the shown tile.
  SelectChannel(wall_->GetPage());
  ShowLayoutButtons();
}

// ---- deleting ----------------------------------------------------------------------

bool CTAVQELRecordMngDlg::ArmDelete(int mode) {
  // A mode other than 1 or 2, or a list without a selection, arms nothing and leaves deleteMode_
  // as it was. An armed mode lasts until the next arming or until the dialog closes.
  QTreeWidget* list = mode == 1 ? dvrList_ : mode == 2 ? recordList_ : nullptr;
  if (!list || SelectedRow(list) < 0) return false;
  deleteMode_ = mode;
  return true;
}

void CTAVQELRecordMngDlg::ShowDeleteMenu(int mode, QPoint at) {
  if (!ArmDelete(mode)) return;
  if (!deleteMenu_) {
    deleteMenu_ = new QMenu(this);
    QAction* a = deleteMenu_->addAction(QString());
    connect(a, &QAction::triggered, this, [this] { OnDelete(); });
  }
  // The menu is made once, but its text is set at each showing and so follows the current
  // language.
  deleteMenu_->actions().front()->setText(LangText(22));
  // popup returns at once and the choice arrives later as a signal, which is why the mode is kept
  // in deleteMode_ for OnDelete.
  deleteMenu_->popup(at);
}

void CTAVQELRecordMngDlg::OnDelete() {
  if (deleteMode_ == 1) {
    const int row = SelectedRow(dvrList_);
    // The row is looked up again, since the selection may have changed between arming and the
    // command.
    if (row < 0 || row >= static_cast<int>(folders_.size())) return;
    const std::string folder = listRoot_ + "/" + folders_[row];
    // No link is followed; a recording the recorder writes keeps its folder.
    std::vector<std::pair<std::string, std::string>> kept;
    DeleteDvrFolder(folder, &kept);
    TellKept(kept);
    // The row goes only when the folder is really gone; one that holds a kept recording stays
    // listed.
    if (::access(folder.c_str(), F_OK) != 0) {
      folders_.erase(folders_.begin() + row);
      // The vector entry is already erased, and the signal of the row's removal is held back;
      // FillRecordList is called by hand below, once everything matches again.
      QSignalBlocker quiet(dvrList_);
      delete dvrList_->takeTopLevelItem(row);
    }
    recordList_->clear();
    rows_.clear();
    listedFolder_.clear();
    // The row that is selected now (the list moves the selection on) shows
    // its recordings, as a click on it would.
    FillRecordList();
  } else if (deleteMode_ == 2) {
    const int r = SelectedRow(recordList_);
    if (r < 0 || r >= static_cast<int>(rows_.size())) return;
    // The row's own pair, whatever the folder holds now.
    std::string reason;
    if (!DeleteRecordingPair(rows_[r].side, rows_[r].rvw, &reason)) {
      // After a refusal the row stays and the list is not read again.
      TellKept({{rows_[r].rvw, reason}});
      return;
    }
    delete recordList_->takeTopLevelItem(r);
    // Reading the folder again renumbers the rows and brings rows_ back in step with the list.
    FillRecordList();
  }
}

void CTAVQELRecordMngDlg::TellKept(const std::vector<std::pair<std::string, std::string>>& kept) {
  if (kept.empty()) return;
  QStringList lines;
  for (const auto& [rvw, why] : kept) {
    const QString name = QString::fromStdString(rvw);
    // The form of arg with two values fills both places in one pass, so a "%2" inside a file name
    // is not taken for a place.
    lines << (why == kHeldByRecorder ? LangText(11500).arg(name)
                                     : LangText(11501).arg(name, QString::fromStdString(why)));
  }
  ShowMessageBox(this, lines.join(QStringLiteral("\n")), LangText(15), MB_ICONINFORMATION);
}

bool CTAVQELRecordMngDlg::ChooseRecordPath(const std::string& path) {
  const std::u16string p = FromUtf8(path);
  if (p.empty()) return false;
  // A path is never cut: one that leaves no room for a recording and its side
  // file is refused, and the operator told.
  if (p.size() >= CTAVQELSetting::kPathSize || !CTAVQELSetting::RecordPathFits(p)) {
    ShowMessageBox(this, LangText(9544).arg(QString::fromStdString(path)).arg(CTAVQELSetting::kPathSize - 1),
                   LangText(15), MB_ICONERROR);
    return false;
  }
  // Only the path box and the store change here; the rows keep listRoot_ until FillDvrList runs
  // again.
  recordPath_ = path;
  SetDlgItemText(kPathBox, QString::fromStdString(recordPath_));
  Store()->SetRecordPath(p.c_str());
  return true;
}

}  // namespace orva
