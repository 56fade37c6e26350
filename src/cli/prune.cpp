#include "cli/prune.h"

#include "backup/backupnaming.h"

#include <algorithm>

QList<ListedSet> setsByDate(const QStringList& names) {
  QList<ListedSet> sets = listedSets(names);
  std::stable_sort(sets.begin(), sets.end(), [](const ListedSet& a, const ListedSet& b) {
    return StampToRestoreDate(a.stamp) < StampToRestoreDate(b.stamp);
  });
  return sets;
}

QStringList PrunePlan::files() const {
  QStringList files;
  for (const ListedSet& set : deleted)
    for (const QString& file : {set.cbase, set.gbase})
      if (!files.contains(file)) files.append(file);
  return files;
}

PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps) {
  PrunePlan plan;
  const QList<ListedSet> sets = setsByDate(names);
  QSet<QString> inSets;
  for (const ListedSet& set : sets) inSets << set.cbase << set.gbase;
  for (const QString& name : names)
    if (!inSets.contains(name)) plan.strays.append(name);
  if (sets.isEmpty()) return plan;

  // The catalogue may list one date twice, for two sets that share their
  // GBASE_ file; a date is kept or deleted whole.
  const qsizetype newest = std::max<qsizetype>(0, sets.size() - std::max(keep, 1));
  const QString oldestKept = StampToRestoreDate(sets[newest].stamp);
  for (const ListedSet& set : sets) {
    if (StampToRestoreDate(set.stamp) >= oldestKept)
      plan.kept.append(set);
    else if (heldStamps.contains(set.stamp))
      plan.busy.append(set);
    else
      plan.deleted.append(set);
  }
  return plan;
}
