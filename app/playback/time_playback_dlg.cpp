/*
 * Lists the hours of one day of a DVR's recordings and starts playback at a chosen one. Picking a
 * day sets dayOffset_ and requests that day's events; the answer is turned into map_, from which
 * the rows are built. A double-click plays from the row's full hour, the play button adds the
 * typed minute and second. dayOffset_ is relative to the current time, so it is converted with
 * PlaybackNow() wherever a calendar date is needed.
 */
#include "app/playback/time_playback_dlg.h"

#include <QCalendarWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>

#include "app/playback/playback_bar.h"
#include "app/playback/playback_time.h"
#include "app/playback/typed_time.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"

namespace orva {

CTAVQELDVRTimePlaybackDlg::CTAVQELDVRTimePlaybackDlg(QWidget* parent)
    : CRemotePlaybackDlg(parent, 17, kBackup, kSpeedLabel, 960, 576) {}

CTAVQELDVRTimePlaybackDlg::~CTAVQELDVRTimePlaybackDlg() = default;

void CTAVQELDVRTimePlaybackDlg::BuildOwnControls(const QRect&) {
  hours_ = new QTreeWidget(this);
  hours_->setGeometry(10, 245, 262, 240);
  hours_->setRootIsDecorated(false);
  hours_->setSelectionMode(QAbstractItemView::SingleSelection);
  hours_->setSelectionBehavior(QAbstractItemView::SelectRows);
  hours_->setColumnCount(2);
  hours_->setColumnWidth(0, 40);
  hours_->setColumnWidth(1, 200);
  BindControl(kHourList, hours_);
  connect(hours_, &QTreeWidget::itemDoubleClicked, this, [this] { PlayFromHour(false); });

  AddLabel(kMinuteLabel, QRect(10, 495, 60, 22));
  minute_ = AddEdit(kMinuteEdit, QRect(72, 495, 30, 22));
  AddLabel(kSecondLabel, QRect(128, 495, 60, 22));
  second_ = AddEdit(kSecondEdit, QRect(190, 495, 30, 22));
  for (QLineEdit* e : {minute_, second_}) {
    e->setMaxLength(2);
    e->setText("0");
  }
  // The up-downs: only their arrows show; each press is a delta of one.
  auto upDown = [this](int id, int editId, QRect r) {
    auto* s = new QSpinBox(this);
    s->setGeometry(r);
    // The range must reach below zero, or the down arrow could not move from the resting value 0.
    s->setRange(-1000000, 1000000);
    s->setValue(0);
    BindControl(id, s);
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this, s, editId](int v) {
      if (v == 0) return;
      // Back to zero, so that the next press reports 1 or -1 again and not 2 or -2. Signals are
      // blocked so that the reset does not call this handler again.
      s->blockSignals(true);
      s->setValue(0);
      s->blockSignals(false);
      OnUpDown(editId, v);
    });
    return s;
  };
  upDown(kMinuteUpDown, kMinuteEdit, QRect(102, 495, 18, 22));
  upDown(kSecondUpDown, kSecondEdit, QRect(220, 495, 18, 22));
  AddBitmapButton(kPlayAt, QPoint(248, 492), 139, 137, 138, 0);
  OnCommand(kPlayAt, [this](uint32_t) { PlayFromHour(true); });
}

void CTAVQELDVRTimePlaybackDlg::ApplyOwnTexts() {
  hours_->setHeaderLabels({LangText(36), LangText(38)});
  SetDlgItemText(kMinuteLabel, LangText(44));
  SetDlgItemText(kSecondLabel, LangText(45));
  GetDlgItem(kPlayAt)->setToolTip(LangText(118));
}

// Clamps to 0..59 without carrying: 59 plus 1 stays 59, and the minute is untouched by the second.
// Empty or non-numeric text counts as 0, so one press up gives 1.
void CTAVQELDVRTimePlaybackDlg::OnUpDown(int editId, int delta) {
  QLineEdit* e = editId == kMinuteEdit ? minute_ : editId == kSecondEdit ? second_ : nullptr;
  if (!e) return;
  const int v = e->text().toInt() + delta;
  e->setText(v < 0 ? "0" : v > 59 ? "59" : QString::number(v));
}

void CTAVQELDVRTimePlaybackDlg::ForgetDvr() {
  map_.clear();
  hours_->clear();
}

void CTAVQELDVRTimePlaybackDlg::RequestAfterLoad() {
  const std::time_t now = PlaybackNow();
  RequestData(0, DvrDayStart(dayOffset_, now));
  RequestData(1, DvrDayStart(dayOffset_, now));
}

void CTAVQELDVRTimePlaybackDlg::OnDaySelected(const QDate& date) {
  map_.clear();
  if (!date.isValid()) return;
  // Bit 0 stands for the 1st, bit 30 for the 31st. A day whose bit is clear only empties the list;
  // nothing is requested and dayOffset_ keeps its day.
  if (dayMask_ & (1u << (date.day() - 1))) {
    const std::time_t now = PlaybackNow();
    dayOffset_ = MidnightOf(date, now);
    RequestData(1, DvrDayStart(dayOffset_, now));
  } else {
    hours_->clear();
  }
}

void CTAVQELDVRTimePlaybackDlg::OnFetched(int kind, NetBuffer buffer, uint32_t length) {
  if (kind != DVR_DATA_DAYEVENTS || length == 0 || !buffer) return;  // a failed fetch keeps the list
  // Every slot is zeroed first, so no slot carries over from an earlier day.
  map_.assign(kDaySlots, 0);
  BuildDayTimeline(map_.data(), Earliest(), buffer.get(), length);
  FillHours();
}

void CTAVQELDVRTimePlaybackDlg::FillHours() {
  hours_->clear();
  if (map_.empty()) return;
  const std::tm day = LocalOfRelative(dayOffset_, PlaybackNow());
  for (const HourRow& r : HourRows(map_.data(), day.tm_year + 1900, day.tm_mon + 1, day.tm_mday)) {
    auto* item = new QTreeWidgetItem(hours_, {QString::number(r.number), QString::fromStdString(r.text)});
    // The hour travels with the row, because PlayFromHour needs it as a number and the visible
    // columns hold only display text.
    item->setData(0, Qt::UserRole, r.hour);
  }
}

void CTAVQELDVRTimePlaybackDlg::PlayFromHour(bool withEdits) {
  QTreeWidgetItem* row = hours_->currentItem();
  // In Qt an item can be current without being selected, so both are checked.
  if (!row || !row->isSelected() || !bar_) return;
  int minute = 0, second = 0;  // a double-click plays from the full hour
  if (withEdits) {
    minute = minute_->text().left(2).toInt();
    second = second_->text().left(2).toInt();
    // Minute 75 is no minute: refused, not carried into the next hour.
    const QString why = RefuseTypedMinuteSecond(minute, second);
    if (!why.isEmpty()) {
      ShowMessageBox(this, why, QStringLiteral("Error"));
      (RefuseTypedMinuteSecond(minute, 0).isEmpty() ? second_ : minute_)->setFocus();
      return;
    }
  }
  // When the call is deferred, nothing has been stopped yet, and the repeat reads the row and the
  // edits afresh.
  if (DeferUntilLinked([this, withEdits] { PlayFromHour(withEdits); })) return;
  bar_->Stop();
  ClearTiles();
  const std::time_t now = PlaybackNow();
  const std::tm day = LocalOfRelative(dayOffset_, now);
  const int hour = row->data(0, Qt::UserRole).toInt();
  // The row names an hour of the DVR's clock, which has no daylight saving: built
  // straight from the fields, so the hour the PC's clock skips stays reachable.
  const int64_t t = MakeDvrTime(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, minute, second);
  // Checked while still 64 bits wide, since the cast would wrap a larger or negative value into a
  // wrong time.
  if (t > 0 && t <= 0xFFFFFFFFll) bar_->PlayAtDvr(static_cast<uint32_t>(t));
}

}  // namespace orva
