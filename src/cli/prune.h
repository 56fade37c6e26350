#pragma once

#include "core/journal.h"
#include "restore/catalogue.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

/// What a set's checksum file and files show of it, without reading them
/// through.
struct SetProof {
  enum class State {
    /// Its checksum file names both files with a digest and a size, and each
    /// is a plain file of one name of that size.
    Proven,
    /// Made before sets had checksum files, or before the files recorded
    /// sizes: nothing speaks against it, and nothing for it.
    Unrecorded,
    /// Its checksum file or a file of it speaks against it.
    Unproven,
  };
  State state = State::Unproven;
  QString reason;  ///< why it is not Proven, as the listing says it
};

/// Proves the set of folder from its checksum file and its files' sizes.
SetProof proveSet(const QString& folder, const ListedSet& set);

/// A complete set that prune neither counts among the kept nor deletes.
struct LeftAloneSet {
  ListedSet set;
  QString reason;  ///< why, as the listing says it
};

/// What prune does in one backup folder.
struct PrunePlan {
  QList<ListedSet> kept;          ///< the newest proven sets of the past, oldest first
  QList<ListedSet> deleted;       ///< the older sets, oldest first
  QList<LeftAloneSet> leftAlone;  ///< sets neither kept nor deleted, oldest first
  QStringList strays;             ///< backup files of no complete set
  /// Why nothing is deleted, when too few sets are proven for that; null
  /// when the count was reached.
  QString nothingDeleted;

  /// The files of the deleted sets, each once, in order.
  QStringList files() const;
};

/// Plans a prune of the backup files names (the folder's listing) that keeps
/// the newest keep (1 or more) proven sets of the past (proof tells each
/// set's), and every set of the same date as the oldest of them. Only sets
/// older than that go: proven ones, and unrecorded ones, which are older
/// than keep proven sets. Sets whose stamps backup runs hold
/// (BackupSetReservation::heldStamps), sets with a dateDoubt at now, and
/// unproven sets are neither counted nor deleted, so the newest proven set
/// of the past is always kept; nor is a file that belongs to no complete set
/// ever deleted. With fewer than keep proven sets, nothing goes.
PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps, const QDateTime& now,
                    const std::function<SetProof(const ListedSet&)>& proof);

/// How the deletion of one set of a plan went.
struct SetDeletion {
  ListedSet set;
  QString failure;  ///< why a file of it could not be deleted; empty when all went
};

/// Deletes the files of plan's deleted sets from folder, in order, each file
/// once, and only a plain file of one name; a dry run deletes nothing.
/// CBASE_ goes first: while it stays, so does its partner, and a set that is
/// not deleted whole stays listed.
std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun);

/// What a prune of one backup folder did.
struct PruneOutcome {
  PrunePlan plan;
  std::vector<SetDeletion> deletions;
  QStringList lines;   ///< a line for each set and stray, as the journal records them
  QStringList errors;  ///< the deletions that failed
};

/// Prunes folder, whose backup files are names, keeping the newest keep
/// proven sets (planPrune at now, with the stamps that backup runs hold
/// there and proveSet), and records the run in journal. A dry run only says
/// what it would delete.
PruneOutcome pruneFolder(const QString& folder, const QStringList& names, int keep, bool dryRun, const QDateTime& now,
                         Journal& journal);
