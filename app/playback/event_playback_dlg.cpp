/*
 * Builds the event list of one calendar day and starts playback at a chosen event. Once a
 * session's settings are loaded the base class calls RequestAfterLoad, and a reply holding event
 * records ends in OnFetched, which keeps the raw bytes in list_. FillList turns those bytes into
 * rows through EventRows, with the filter dialog itself as the filter, and runs again when the day
 * or the filter changes. PlayFromEvent goes back from a row to its record in list_ and hands the
 * time to the playback bar. An empty list_ means there is nothing to list or play.
 */
#include "app/playback/event_playback_dlg.h"

#include <QCalendarWidget>
#include <QHeaderView>
#include <QListWidget>
#include <algorithm>
#include <QPushButton>
#include <QTreeWidget>

#include "app/playback/playback_bar.h"
#include "app/playback/playback_time.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"

namespace orva {

namespace {

// The event list's columns as they start.
constexpr int kColumnWidths[4] = {30, 115, 80, 90};

// Widens each column to its widest text (header included), never below its
// starting width. Only the widest text of a column is measured by the view.
void FitColumns(QTreeWidget* list) {
  const QFontMetrics metrics(list->font());
  for (int c = 0; c < 4; ++c) {
    // Starting at -1 lets a column of empty texts still settle on row 0, since an advance of 0
    // beats it. With no rows widest stays -1 and the view is not asked for a size.
    int widest = -1, widestAdvance = -1;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      const int advance = metrics.horizontalAdvance(list->topLevelItem(row)->text(c));
      if (advance > widestAdvance) widest = row, widestAdvance = advance;
    }
    int width = std::max(kColumnWidths[c], list->header()->sectionSizeHint(c));
    if (widest >= 0) width = std::max(width, list->sizeHintForIndex(list->model()->index(widest, c)).width());
    list->setColumnWidth(c, width);
  }
}

}  // namespace

// ---- filter dialog ---------------------------------------------------------------------

CTAVQELEventFilter::CTAVQELEventFilter(QWidget* parent) : CQelDialog(parent) { SetReopens(true); }

void CTAVQELEventFilter::BuildControls() {
  resize(240, 420);
  list_ = AddList(kList, QRect(10, 10, 220, 360));
  AddButton(IDOK, QRect(30, 380, 80, 28));
  AddButton(IDCANCEL, QRect(130, 380, 80, 28));
}

void CTAVQELEventFilter::OnOpen() {
  setWindowTitle(LangText(46));
  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  // Rows 0 to 9 in kind order, 10 to 25 the channels.
  static const int kTexts[kEventKinds] = {51, 49, 50, 52, 53, 54, 55, 56, 57, 58};
  // The rows are rebuilt from the criteria at each opening, so ticks changed before a Cancel do
  // not come back.
  EventFilterCriteria c;
  GetCriteria(&c);
  list_->clear();
  for (int i = 0; i < kEventKinds; ++i) {
    auto* item = new QListWidgetItem(LangText(kTexts[i]), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(KindOn(i) ? Qt::Checked : Qt::Unchecked);
  }
  for (int ch = 0; ch < 16; ++ch) {
    auto* item = new QListWidgetItem(QString::asprintf("CH%2d", ch + 1), list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(c.channels[ch] ? Qt::Checked : Qt::Unchecked);
  }
}

// The row number doubles as the index SetSwitch takes: rows 0 to 9 are kinds and row 12 is channel
// index 2, shown as "CH 3". Changing the row order in OnOpen would switch the wrong entries here.
void CTAVQELEventFilter::OnOK() {
  for (int i = 0; i < list_->count() && i < kEventKinds + 16; ++i)
    SetSwitch(i, list_->item(i)->checkState() == Qt::Checked ? 1 : 0);
  // Sent after the switches are stored, because the parent refills its list from them; its handler
  // acts only on the value 1.
  if (parentWidget()) PostMessage(parentWidget(), kFilterChanged, 0, 1);
  EndDialog(IDOK);
}

// ---- event playback ------------------------------------------------------------------------

CTAVQELDVREventPlaybackDlg::CTAVQELDVREventPlaybackDlg(QWidget* parent)
    : CRemotePlaybackDlg(parent, 18, kBackup, kSpeedLabel, 1920, 1080) {}

CTAVQELDVREventPlaybackDlg::~CTAVQELDVREventPlaybackDlg() = default;

void CTAVQELDVREventPlaybackDlg::BuildOwnControls(const QRect&) {
  events_ = new QTreeWidget(this);
  events_->setGeometry(10, 245, 262, 260);
  events_->setRootIsDecorated(false);
  events_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  events_->setSelectionBehavior(QAbstractItemView::SelectRows);
  events_->setColumnCount(4);
  for (int c = 0; c < 4; ++c) events_->setColumnWidth(c, kColumnWidths[c]);
  BindControl(kEventList, events_);
  connect(events_, &QTreeWidget::itemDoubleClicked, this, [this] { PlayFromEvent(); });

  AddButton(kFilterButton, QRect(120, height() - 40, 120, 28));
  filter_ = new CTAVQELEventFilter(this);
  OnCommand(kFilterButton, [this](uint32_t) { filter_->exec(); });
  OnMessageId(CTAVQELEventFilter::kFilterChanged, [this](WPARAM, LPARAM l) {
    if (l == 1) FillList();
    return LRESULT(0);
  });
}

void CTAVQELDVREventPlaybackDlg::ApplyOwnTexts() {
  events_->setHeaderLabels({LangText(36), LangText(38), LangText(47), LangText(48)});
  SetDlgItemText(kFilterButton, LangText(46));
}

void CTAVQELDVREventPlaybackDlg::OnOpen() {
  // Each opening starts with every kind and channel listed.
  filter_->Reset();
  CRemotePlaybackDlg::OnOpen();
}

// The base calls this when a DVR is picked, before the new session exists. Without it a row of the
// previous DVR could be played on the next one.
void CTAVQELDVREventPlaybackDlg::ForgetDvr() {
  list_.clear();  // the rows stay until the next fill; plays are refused meanwhile
}

void CTAVQELDVREventPlaybackDlg::RequestAfterLoad() {
  RequestData(0, DvrDayStart(dayOffset_, PlaybackNow()));
  RequestData(2, 0);
}

// No request goes out for another day: the event file already held is cut to the new day by
// FillList.
void CTAVQELDVREventPlaybackDlg::OnDaySelected(const QDate& date) {
  if (!date.isValid()) return;
  dayOffset_ = MidnightOf(date, PlaybackNow());
  FillList();
}

void CTAVQELDVREventPlaybackDlg::OnFetched(int kind, NetBuffer buffer, uint32_t length) {
  if (kind != DVR_DATA_EVENTSTATS) return;
  // The bytes are copied because the buffer ends with this call. An empty reply leaves list_ as it
  // was.
  if (length != 0 && buffer) list_.assign(buffer.get(), buffer.get() + length);
  FillList();
}

void CTAVQELDVREventPlaybackDlg::FillList() {
  events_->clear();
  if (list_.empty()) return;
  const QDate day = SelectedDate();
  // Records carry DVR times, so the day's start is built in the same scale and not as a local
  // midnight.
  const auto start = static_cast<uint32_t>(MakeDvrTime(day.year(), day.month(), day.day()));
  for (const EventRow& r : EventRows(list_.data(), list_.size(), start, *filter_)) {
    auto* item = new QTreeWidgetItem(events_, {QString::number(r.number), QString::fromStdString(r.time),
                                               QString::fromStdString(r.kind), QString::fromLocal8Bit(r.info.c_str())});
    // The record index is kept since the row number counts accepted rows only: if records 0 and 1
    // are filtered out, row number 1 belongs to record 2.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(r.record));
  }
  FitColumns(events_);
}

void CTAVQELDVREventPlaybackDlg::PlayFromEvent() {
  if (list_.empty() || !bar_) return;
  // The last selected row.
  QTreeWidgetItem* row = nullptr;
  const auto selected = events_->selectedItems();
  // The current row wins while it is part of the selection; otherwise the last entry of the
  // selection is taken.
  if (!selected.isEmpty()) row = events_->currentItem() && events_->currentItem()->isSelected()
                                     ? events_->currentItem()
                                     : selected.back();
  if (!row) return;
  // After a lost link the whole method runs again once the new session is loaded, so it looks the
  // row up afresh and holds no item pointer across the wait.
  if (DeferUntilLinked([this] { PlayFromEvent(); })) return;
  EventRecord r;
  if (!ReadEventRecord(list_.data(), list_.size(), row->data(0, Qt::UserRole).toULongLong(), &r)) return;
  // The old playback is stopped before the tiles are cleared, and the new one starts last. The
  // record's time is already a DVR time, so it goes out without a trip through relative time.
  bar_->Stop();
  ClearTiles();
  bar_->PlayAtDvr(r.time);
}

}  // namespace orva
