#pragma once

#include "core/journal.h"
#include "restore/catalogue.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

/// A complete set that prune neither counts among the kept nor deletes.
struct LeftAloneSet {
  ListedSet set;
  QString reason;  ///< why, as the listing says it
};

/// What prune does in one backup folder.
struct PrunePlan {
  QList<ListedSet> kept;          ///< the newest sets of the past, oldest first
  QList<ListedSet> deleted;       ///< the older sets, oldest first
  QList<LeftAloneSet> leftAlone;  ///< held sets and sets of no past date, oldest first
  QStringList strays;             ///< backup files of no complete set

  /// The files of the deleted sets, each once, in order.
  QStringList files() const;
};

/// Plans a prune of the backup files names (the folder's listing) that keeps
/// the newest keep (1 or more) complete sets of the past under the catalogue's
/// rules, and every set of the same date as the oldest of them. Sets whose
/// stamps backup runs hold (BackupSetReservation::heldStamps), and sets with
/// a dateDoubt at now,
/// are neither counted nor deleted, so the newest set of the past is always
/// kept; nor is a file that belongs to no complete set ever deleted.
PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps, const QDateTime& now);

/// How the deletion of one set of a plan went.
struct SetDeletion {
  ListedSet set;
  QString failure;  ///< why a file of it could not be deleted; empty when all went
};

/// Deletes the files of plan's deleted sets from folder, in order, each file
/// once; a dry run deletes nothing. CBASE_ goes first: while it stays, so
/// does its partner, and a set that is not deleted whole stays listed.
std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun);

/// What a prune of one backup folder did.
struct PruneOutcome {
  PrunePlan plan;
  std::vector<SetDeletion> deletions;
  QStringList lines;   ///< a line for each set and stray, as the journal records them
  QStringList errors;  ///< the deletions that failed
};

/// Prunes folder, whose backup files are names, keeping the newest keep sets
/// (planPrune at now, with the stamps that backup runs hold there), and
/// records the run in journal. A dry run only says what it would delete.
PruneOutcome pruneFolder(const QString& folder, const QStringList& names, int keep, bool dryRun, const QDateTime& now,
                         Journal& journal);
