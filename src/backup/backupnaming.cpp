#include "backup/backupnaming.h"

QString MakeBackupStamp(const RegionalFormats& formats, const QDateTime& now) {
  const QString stamp = formats.stampText(now);
  // The catalogue reads a stamp by position. Surviving the round trip is not
  // enough: fields in another order, or an hour without its zero, read back
  // as another date, which also sorts out of place.
  const QString trueDate = restoreDateOf(now);
  if (StampToRestoreDate(stamp) == trueDate && RestoreDateToStamp(trueDate) == stamp) return stamp;
  return normalStamp(now);
}
