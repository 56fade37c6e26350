/*
 * Builds and reads back a backup set's names by character position alone. It makes the file name
 * from a database's name and a stamp, turns the stamp DDMMYYYY_hhmmss and the restore date
 * YYYY.MM.DD hh:mm:ss into each other, and checks both forms against digit templates.
 */
#include "core/setnames.h"

#include "core/environment.h"

namespace {

// Characters from..to (1-based, inclusive), as far as the text reaches.
QString range(const QString& text, int from, int to) {
  if (from > text.size()) return {};
  // A range past the end is cut short by mid: range("12345", 4, 8) gives "45", and a range from 6
  // gives "".
  return text.mid(from - 1, to - from + 1);
}

/// The one check of the forms of this file: text has form's length, a
/// digit where form has '9' and form's own character everywhere else.
bool fits(const QString& text, QLatin1String form) {
  if (text.size() != form.size()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9');
    if (form[i] == QLatin1Char('9') ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

const QLatin1String restoreDateDigits("9999.99.99 99:99:99");
const QLatin1String stampDigits("99999999_999999");

}  // namespace

// The name up to its first dot: "CBASE.FDB" gives "CBASE_". A name without a dot is kept whole,
// since left(-1) returns the entire string.
QString setFilePrefix(const QString& database) { return database.left(database.indexOf('.')) + '_'; }

QString BackupFileName(const QString& folder, const QString& database, const QString& stamp) {
  return folder + separator() + setFilePrefix(database) + stamp + setFileSuffix;
}

QString StampToRestoreDate(const QString& stamp) {
  // The stamp "25122023_143005" becomes "2023.12.25 14:30:05".
  return range(stamp, 5, 8) + '.' + range(stamp, 3, 4) + '.' + range(stamp, 1, 2) + ' ' + range(stamp, 10, 11) + ':' +
         range(stamp, 12, 13) + ':' + range(stamp, 14, 15);
}

QString RestoreDateToStamp(const QString& date) {
  return range(date, 9, 10) + range(date, 6, 7) + range(date, 1, 4) + '_' + range(date, 12, 13) + range(date, 15, 16) +
         range(date, 18, 19);
}

QString restoreDateOf(const QDateTime& moment) { return moment.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")); }

bool hasRestoreDateForm(const QString& text) { return fits(text, restoreDateDigits); }

QDateTime momentOf(const QString& date) {
  if (!hasRestoreDateForm(date)) return {};
  const auto number = [&date](int from, int length) { return QStringView(date).mid(from, length).toInt(); };
  const QDate day(number(0, 4), number(5, 2), number(8, 2));
  const QTime time(number(11, 2), number(14, 2), number(17, 2));
  // The form alone lets through texts such as 2023.02.30 or hour 25, which QDate and QTime reject
  // here.
  if (!day.isValid() || !time.isValid()) return {};
  return QDateTime(day, time);
}

QString normalStamp(const QDateTime& moment) { return moment.toString(QStringLiteral("ddMMyyyy_HHmmss")); }

bool isNormalStamp(const QString& stamp) { return fits(stamp, stampDigits); }
