#pragma once

#include "restore/catalogue.h"

#include <QList>
#include <QSet>
#include <QStringList>

/// What prune does in one backup folder.
struct PrunePlan {
  QList<ListedSet> kept;     ///< the newest sets, oldest first
  QList<ListedSet> deleted;  ///< the older sets, oldest first
  QList<ListedSet> busy;     ///< older sets that a backup run still holds
  QStringList strays;        ///< backup files of no complete set

  /// The files of the deleted sets, each once, in order.
  QStringList files() const;
};

/// Plans a prune of the backup files names (the folder's listing) that keeps
/// the newest keep (1 or more) complete sets under the catalogue's rules,
/// and every set of the same date as the oldest of them. heldStamps are the
/// stamps that backup runs hold; their sets are never deleted, nor is a file
/// that belongs to no complete set.
PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps);

/// The complete sets among names, oldest first (by their dates as the
/// catalogue lists them), sets of one date in the order of their names.
QList<ListedSet> setsByDate(const QStringList& names);
