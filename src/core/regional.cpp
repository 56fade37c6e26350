/*
 * Takes the pieces a stamp needs from a locale's short date format and long time format, then
 * writes a date and a time with them. stampText drops the date's dots and the time's colons and
 * joins the two by '_'.
 */
#include "core/regional.h"

#include <QRegularExpression>

RegionalFormats RegionalFormats::fromSystem() { return fromLocale(QLocale::system()); }

RegionalFormats RegionalFormats::fromLocale(const QLocale& locale) {
  RegionalFormats formats;
  formats.locale = locale;
  formats.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
  const QString time = locale.timeFormat(QLocale::LongFormat);
  const qsizetype hour = time.indexOf(QRegularExpression("[hH]"));
  formats.hourLeadingZero = time.contains("hh") || time.contains("HH");
  const qsizetype minute = time.indexOf('m');
  if (hour >= 0 && minute > hour) {
    qsizetype from = hour;
    while (from < minute && (time[from] == 'h' || time[from] == 'H')) ++from;
    // The separator is what lies between the hour letters and the first 'm': "HH:mm:ss" gives ":",
    // and "h.mm" gives ".".
    formats.timeSeparator = time.mid(from, minute - from);
  }
  const qsizetype marker = time.indexOf(QRegularExpression("[aA][pP]?"));
  formats.twelveHour = marker >= 0;
  formats.designatorFirst = formats.twelveHour && hour >= 0 && marker < hour;
  formats.amDesignator = locale.amText();
  formats.pmDesignator = locale.pmText();
  return formats;
}

QString dateText(const RegionalFormats& formats, const QDate& date) {
  return formats.locale.toString(date, formats.shortDateFormat);
}

QString timeText(const RegionalFormats& formats, const QTime& time) {
  int hour = time.hour();
  const bool showDesignator = formats.twelveHour;
  const QString designator = hour < 12 ? formats.amDesignator : formats.pmDesignator;
  // The hour turns to 12-hour only when the designator follows the time: 0 shows as 12 and 13 as
  // 1. With the designator first, the 24-hour value stays.
  if (showDesignator && !formats.designatorFirst) hour = hour % 12 == 0 ? 12 : hour % 12;
  const QString sep = formats.timeSeparator;
  QString text = (formats.hourLeadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QChar('0')) : QString::number(hour)) +
                 sep + QStringLiteral("%1").arg(time.minute(), 2, 10, QChar('0')) + sep +
                 QStringLiteral("%1").arg(time.second(), 2, 10, QChar('0'));
  if (showDesignator) text = formats.designatorFirst ? designator + ' ' + text : text + ' ' + designator;
  return text;
}

QString RegionalFormats::stampText(const QDateTime& moment) const {
  // Only dots are removed, so a date format with another separator keeps it.
  return dateText(*this, moment.date()).remove('.') + '_' + timeText(*this, moment.time()).remove(':');
}
