#pragma once

#include "restore/catalogue.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

/// How far past the clock a set's date may lie and still be taken as one of
/// this machine's past sets: a clock set back a little, or the hour that
/// repeats when summer time ends, dates the newest real set a little ahead.
constexpr qint64 futureToleranceSeconds = 3600;

/// Why the set of stamp is no set of the past, so that neither --latest nor
/// prune may go by its date: its name holds no real date, or one more than
/// futureToleranceSeconds past now. Null for a set of the past.
QString dateDoubt(const QString& stamp, const QDateTime& now);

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
/// stamps backup runs hold (heldStamps), and sets with a dateDoubt at now,
/// are neither counted nor deleted, so the newest set of the past is always
/// kept; nor is a file that belongs to no complete set ever deleted.
PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps, const QDateTime& now);

/// The complete sets among names, oldest first (by their dates as the
/// catalogue lists them), sets of one date in the order of their names.
QList<ListedSet> setsByDate(const QStringList& names);

/// The newest complete set among names with no dateDoubt at now.
std::optional<ListedSet> latestSet(const QStringList& names, const QDateTime& now);

/// The stamps that backup runs hold in folder now: each has its
/// BackupSetReservation lock file, written within the last day.
QSet<QString> heldStamps(const QString& folder, const QDateTime& now);

/// How the deletion of one set of a plan went.
struct SetDeletion {
  ListedSet set;
  QString failure;  ///< why a file of it could not be deleted; empty when all went
};

/// Deletes the files of plan's deleted sets from folder, in order, each file
/// once; a dry run deletes nothing. CBASE_ goes first: while it stays, so
/// does its partner, and a set that is not deleted whole stays listed.
std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun);
