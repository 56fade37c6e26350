#include "cli/prune.h"

#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "core/environment.h"
#include "core/folderlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString restoreDateFormat = QStringLiteral("yyyy.MM.dd HH:mm:ss");

}  // namespace

QString dateDoubt(const QString& stamp, const QDateTime& now) {
  // The catalogue orders sets by the text of their dates, so a name that
  // holds no real date can still sort after every real set.
  static const QRegularExpression form(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
  const QString date = StampToRestoreDate(stamp);
  if (!form.match(date).hasMatch() || !QDate::fromString(date.left(10), QStringLiteral("yyyy.MM.dd")).isValid() ||
      !QTime::fromString(date.mid(11), QStringLiteral("HH:mm:ss")).isValid())
    return QStringLiteral("its name holds no valid date");
  if (date > now.addSecs(futureToleranceSeconds).toString(restoreDateFormat))
    return QStringLiteral("dated in the future");
  return {};
}

QList<ListedSet> setsByDate(const QStringList& names) {
  QList<ListedSet> sets = listedSets(names);
  std::stable_sort(sets.begin(), sets.end(), [](const ListedSet& a, const ListedSet& b) {
    return StampToRestoreDate(a.stamp) < StampToRestoreDate(b.stamp);
  });
  return sets;
}

std::optional<ListedSet> latestSet(const QStringList& names, const QDateTime& now) {
  const QList<ListedSet> sets = setsByDate(names);
  for (auto set = sets.crbegin(); set != sets.crend(); ++set)
    if (dateDoubt(set->stamp, now).isNull()) return *set;
  return std::nullopt;
}

QStringList PrunePlan::files() const {
  QStringList files;
  for (const ListedSet& set : deleted)
    for (const QString& file : {set.cbase, set.gbase})
      if (!files.contains(file)) files.append(file);
  return files;
}

PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps, const QDateTime& now) {
  PrunePlan plan;
  const QList<ListedSet> sets = setsByDate(names);
  QSet<QString> inSets;
  for (const ListedSet& set : sets) inSets << set.cbase << set.gbase;
  for (const QString& name : names)
    if (!inSets.contains(name)) plan.strays.append(name);

  // A wrong clock or a planted pair dated ahead would otherwise count among
  // the newest and push the real sets out; a set a backup run is writing may
  // yet fail. Neither counts, so the newest real set is always kept.
  QList<ListedSet> past;
  for (const ListedSet& set : sets) {
    if (heldStamps.contains(set.stamp))
      plan.leftAlone.append({set, QStringLiteral("a backup run is writing it")});
    else if (const QString doubt = dateDoubt(set.stamp, now); !doubt.isNull())
      plan.leftAlone.append({set, doubt});
    else
      past.append(set);
  }
  if (past.isEmpty()) return plan;

  // The catalogue may list one date twice, for two sets that share their
  // GBASE_ file; a date is kept or deleted whole.
  const qsizetype newest = std::max<qsizetype>(0, past.size() - std::max(keep, 1));
  const QString oldestKept = StampToRestoreDate(past[newest].stamp);
  for (const ListedSet& set : past) {
    if (StampToRestoreDate(set.stamp) >= oldestKept)
      plan.kept.append(set);
    else
      plan.deleted.append(set);
  }
  return plan;
}

QSet<QString> heldStamps(const QString& folder, const QDateTime& now) {
  // A window's backup run may be writing a set; a stamp file older than a
  // day is what a run that was killed left, and holds nothing any more.
  QSet<QString> held;
  const QString lockPrefix = QStringLiteral(".basekeep-");
  const QString lockSuffix = QStringLiteral(".lock");
  const QDateTime dayAgo = now.addDays(-1);
  for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
    const QString name = info.fileName();
    // The folders' own locks, and the one earlier versions held, hold no set.
    if (!name.startsWith(lockPrefix) || !name.endsWith(lockSuffix) ||
        name == FolderLock::fileName(FolderLock::Role::Backups) ||
        name == FolderLock::fileName(FolderLock::Role::Databases) || name == QStringLiteral(".basekeep-cli.lock"))
      continue;
    const QString stamp = name.mid(lockPrefix.size(), name.size() - lockPrefix.size() - lockSuffix.size());
    if (name == BackupSetReservation::lockFileName(stamp) && info.lastModified() > dayAgo) held.insert(stamp);
  }
  return held;
}

std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun) {
  std::vector<SetDeletion> deletions;
  QSet<QString> gone;
  for (const ListedSet& set : plan.deleted) {
    SetDeletion deletion{set, {}};
    for (const QString& name : {set.cbase, set.gbase}) {
      if (dryRun || gone.contains(name)) continue;
      QFile file(folder + separator() + name);
      if (!file.remove()) {
        deletion.failure = QStringLiteral("Cannot delete %1: %2").arg(file.fileName(), file.errorString());
        break;
      }
      gone.insert(name);
    }
    deletions.push_back(deletion);
  }
  return deletions;
}
