#include "cli/prune.h"

#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"
#include "core/environment.h"
#include "core/sharednames.h"
#include "core/shownname.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun) {
  std::vector<SetDeletion> deletions;
  QSet<QString> gone;
  QSet<QString> staying;
  for (const ListedSet& set : plan.kept) staying.insert(set.stamp);
  for (const LeftAloneSet& left : plan.leftAlone) staying.insert(left.set.stamp);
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
    // The set's checksum file goes with it, unless a set that stays has the
    // same stamp; only a plain file of one name is ever deleted.
    const QString sums = folder + separator() + checksumFileName(set.stamp);
    if (!dryRun && deletion.failure.isEmpty() && !staying.contains(set.stamp) && strangeFileAt(sums).isEmpty() &&
        QFileInfo::exists(sums) && !QFile::remove(sums))
      deletion.failure = QStringLiteral("Cannot delete %1").arg(sums);
    deletions.push_back(deletion);
  }
  return deletions;
}

PruneOutcome pruneFolder(const QString& folder, const QStringList& names, int keep, bool dryRun, const QDateTime& now,
                         Journal& journal) {
  PruneOutcome outcome;
  outcome.plan = planPrune(names, keep, BackupSetReservation::heldStamps(folder, now), now);
  journal.beginRun(QStringLiteral("prune of %1, keeping the newest %2 sets%3")
                       .arg(folder)
                       .arg(keep)
                       .arg(dryRun ? QStringLiteral(" (dry run)") : QString()));
  // Names in the folder are anyone's who may write it: each report stays one
  // line whatever they hold.
  const auto report = [&](const QString& line) {
    outcome.lines.append(shownName(line));
    journal.lines(shownName(line));
  };
  const auto setLine = [](const QString& what, const ListedSet& set) {
    return QStringLiteral("%1 %2: %3 %4").arg(what, StampToRestoreDate(set.stamp), set.cbase, set.gbase);
  };
  outcome.deletions = deleteSets(outcome.plan, folder, dryRun);
  for (const SetDeletion& deletion : outcome.deletions) {
    if (!deletion.failure.isEmpty()) {
      outcome.errors.append(deletion.failure);
      journal.lines(deletion.failure);
      continue;
    }
    report(setLine(dryRun ? QStringLiteral("would delete") : QStringLiteral("deleted"), deletion.set));
  }
  for (const ListedSet& set : outcome.plan.kept) report(setLine(QStringLiteral("kept"), set));
  for (const LeftAloneSet& left : outcome.plan.leftAlone)
    report(setLine(QStringLiteral("left alone"), left.set) + QStringLiteral(" (%1)").arg(left.reason));
  for (const QString& name : outcome.plan.strays)
    report(QStringLiteral("left alone %1 (not part of a complete set)").arg(name));
  journal.endRun(!outcome.errors.isEmpty());
  return outcome;
}
