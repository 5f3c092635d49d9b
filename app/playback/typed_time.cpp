/*
 * Checks typed fields from the year down to the second and gives the reason for a refusal as text
 * in the interface language. RefuseTypedTime chains the date check, the hour and the minute and
 * second check, and stops at the first reason. TypedRelative runs that chain before it calls
 * RelativeOfShown, so the conversion is given only fields that exist.
 */
#include "app/playback/typed_time.h"

#include "app/playback/playback_time.h"
#include "config/dialogs/qel_dialog.h"

namespace orva {

namespace {

constexpr int kTextNoMonth = 9960, kTextNoDayOfMonth = 9961, kTextNoDayInYear = 9962, kTextNoDay = 9963,
              kTextNoHour = 9964, kTextNoMinute = 9965, kTextNoSecond = 9966, kTextNoYear = 9967,
              kTextJanuary = 9968;

bool Leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month indexes the table, so it must already be known to lie in 1 to 12.
int DaysOf(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && Leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

QString RefuseTypedDate(int year, int month, int day) {
  if (year < kFirstTypedYear || year > kLastTypedYear)
    return LangText(kTextNoYear).arg(year).arg(kFirstTypedYear).arg(kLastTypedYear);
  if (month < 1 || month > 12) return LangText(kTextNoMonth).arg(month);
  // A day above 31 exists in no month, so this text names none; 31 November passes here and is
  // refused below.
  if (day < 1 || day > 31) return LangText(kTextNoDay).arg(day);
  if (day <= DaysOf(year, month)) return {};
  // The twelve month names are numbered in a row: November is 9968 + 11 - 1 = 9978.
  const QString name = LangText(kTextJanuary + month - 1);
  // 29 February is there in leap years only: the year is named with it.
  if (month == 2 && day == 29) return LangText(kTextNoDayInYear).arg(day).arg(name).arg(year);
  return LangText(kTextNoDayOfMonth).arg(day).arg(name);
}

QString RefuseTypedMinuteSecond(int minute, int second) {
  if (minute < 0 || minute > 59) return LangText(kTextNoMinute).arg(minute);
  if (second < 0 || second > 59) return LangText(kTextNoSecond).arg(second);
  return {};
}

QString RefuseTypedTime(const TypedTime& t) {
  QString why = RefuseTypedDate(t.year, t.month, t.day);
  if (!why.isEmpty()) return why;
  if (t.hour < 0 || t.hour > 23) return LangText(kTextNoHour).arg(t.hour);
  return RefuseTypedMinuteSecond(t.minute, t.second);
}

bool TypedRelative(const TypedTime& t, std::time_t now, const QString& row, int32_t* relative, QString* refusal) {
  QString why = RefuseTypedTime(t);
  // Only a refused field gets the row label; the reason set below carries the whole time instead.
  if (!why.isEmpty() && !row.isEmpty()) why = row + QLatin1Char(' ') + why;
  if (why.isEmpty() &&
      !RelativeOfShown(t.year, t.month, t.day, t.hour, t.minute, t.second, now, relative)) {
    const QString typed = QString::fromStdString(TypedTimeText(t.year, t.month, t.day, t.hour, t.minute, t.second));
    why = LangText(kTextNoSuchTime).arg(typed);
  }
  // On success this stores an empty string, which clears an older refusal; the pointer may be
  // null.
  if (refusal) *refusal = why;
  return why.isEmpty();
}

}  // namespace orva
