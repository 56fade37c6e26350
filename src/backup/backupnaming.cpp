#include "backup/backupnaming.h"

#include "core/environment.h"

#include <QRegularExpression>

namespace {

// Characters from..to (1-based, inclusive), as far as the text reaches.
QString range(const QString& text, int from, int to) {
  if (from > text.size()) return {};
  return text.mid(from - 1, to - from + 1);
}

}  // namespace

QString MakeBackupStamp(const RegionalFormats& formats, const QDateTime& now) {
  const QString stamp = formats.stampText(now);
  // The catalogue reads a stamp by position. Surviving the round trip is not
  // enough: fields in another order, or an hour without its zero, read back
  // as another date, which also sorts out of place.
  const QString trueDate = now.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
  if (StampToRestoreDate(stamp) == trueDate && RestoreDateToStamp(trueDate) == stamp) return stamp;
  return now.toString(QStringLiteral("ddMMyyyy_HHmmss"));
}

QString BackupFileName(const QString& folder, const QString& database, const QString& stamp) {
  const QString prefix = database.left(database.indexOf('.'));
  return folder + separator() + prefix + '_' + stamp + ".FBK";
}

QString StampToRestoreDate(const QString& stamp) {
  return range(stamp, 5, 8) + '.' + range(stamp, 3, 4) + '.' + range(stamp, 1, 2) + ' ' + range(stamp, 10, 11) + ':' +
         range(stamp, 12, 13) + ':' + range(stamp, 14, 15);
}

QString RestoreDateToStamp(const QString& date) {
  return range(date, 9, 10) + range(date, 6, 7) + range(date, 1, 4) + '_' + range(date, 12, 13) + range(date, 15, 16) +
         range(date, 18, 19);
}
