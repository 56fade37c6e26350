/*
 * Turns a folder's file names into complete backup sets and picks one. FolderListing reads the
 * backup files of a folder, and the free functions work on those names only, never on the disk.
 * listedSets pairs each CBASE_ file with its GBASE_ twin. setsByDate orders the sets by restore
 * date. dateDoubt then screens out dates that are invalid or too far ahead, so latestSet and
 * chooseSet can make their pick.
 */
#include "restore/catalogue.h"

#include "core/environment.h"
#include "core/errors.h"
#include "core/setnames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

FolderListing::FolderListing(QString folder) : folder_(std::move(folder)) {}

// The listing starts on folder itself, so the first setFolder reads it once, sees the same folder,
// and returns without a second read.
QStringList FolderListing::namesIn(const QString& folder) {
  FolderListing listing(folder);
  listing.setFolder(folder, [] {});
  return listing.names();
}

void FolderListing::read() {
  const QDir dir(folder_);
  // The QDir name filter matches the suffix in any letter case; without QDir::Hidden, hidden files
  // are left out, and the names come back sorted by name.
  names_ = dir.entryList({'*' + setFileSuffix}, QDir::Files, QDir::Name);
  read_ = true;
}

void FolderListing::setFolder(const QString& path, const std::function<void()>& changed) {
  // The first call always reads the folder the listing was built on and runs changed, even when
  // path turns out to be that same folder or cannot be entered.
  if (!read_) {
    read();
    changed();
  }
  const QFileInfo info(path);
  if (!info.isDir() || !info.isExecutable() || !info.isReadable()) {
    const QString why = !info.exists()  ? QStringLiteral("it does not exist")
                        : !info.isDir() ? QStringLiteral("it is not a folder")
                                        : QStringLiteral("access is denied");
    throw Error(QStringLiteral("Cannot open the folder %1: %2.").arg(path, why));
  }
  const QString target = info.absoluteFilePath();
  // Both sides are cleaned and made absolute first, so "x/../y" and "y" count as one folder and
  // trigger no re-read.
  if (sameFile(QDir::cleanPath(target), QDir::cleanPath(QFileInfo(folder_).absoluteFilePath()))) return;
  folder_ = target;
  read();
  changed();
}

bool GBaseBackupExists(const QSet<QString>& names, const QString& rest) {
  return names.contains(setFilePrefix(gbaseName) + rest);
}

QList<ListedSet> listedSets(const QStringList& names) {
  const QSet<QString> all(names.begin(), names.end());
  QList<ListedSet> sets;
  const QString cbase = setFilePrefix(cbaseName);
  for (const QString& name : names) {
    // The prefix must match in exact case. The remaining text is then looked up as "GBASE_" + rest
    // in exact case, so a set whose two files differ in case of the stamp is not complete.
    if (!name.startsWith(cbase, Qt::CaseSensitive)) continue;
    QString rest = name;
    rest.remove(cbase, Qt::CaseInsensitive);
    if (!GBaseBackupExists(all, rest)) continue;
    ListedSet set{name, setFilePrefix(gbaseName) + rest, rest};
    set.stamp.remove(setFileSuffix, Qt::CaseInsensitive);
    sets.append(set);
  }
  return sets;
}

QStringList catalogueDates(const QStringList& names) {
  QStringList dates;
  for (const ListedSet& set : listedSets(names)) dates.append(StampToRestoreDate(set.stamp));
  std::sort(dates.begin(), dates.end());
  return dates;
}

QString listedBackupFileName(const QStringList& names, const QString& database, const QString& stamp) {
  for (const ListedSet& set : listedSets(names))
    if (set.stamp == stamp) {
      if (database == cbaseName) return set.cbase;
      if (database == gbaseName) return set.gbase;
    }
  return {};
}

QList<ListedSet> setsByDate(const QStringList& names) {
  QList<ListedSet> sets = listedSets(names);
  // The sort is stable, so sets sharing one date stay in the order of their CBASE_ names.
  std::stable_sort(sets.begin(), sets.end(), [](const ListedSet& a, const ListedSet& b) {
    return StampToRestoreDate(a.stamp) < StampToRestoreDate(b.stamp);
  });
  return sets;
}

QString dateDoubt(const QString& stamp, const QDateTime& now) {
  // The catalogue orders sets by the text of their dates, so a name that
  // holds no real date can still sort after every real set.
  const QString date = StampToRestoreDate(stamp);
  // The future check compares restore-date texts, which only orders correctly because both sides
  // use the same format.
  if (!momentOf(date).isValid()) return QStringLiteral("its name holds no valid date");
  if (date > restoreDateOf(now.addSecs(futureToleranceSeconds))) return QStringLiteral("dated in the future");
  return {};
}

std::optional<ListedSet> latestSet(const QStringList& names, const QDateTime& now) {
  const QList<ListedSet> sets = setsByDate(names);
  // Walks back from the newest date, skipping each doubtful set, so a bogus far-future name does
  // not hide real sets.
  for (auto set = sets.crbegin(); set != sets.crend(); ++set)
    if (dateDoubt(set->stamp, now).isNull()) return *set;
  return std::nullopt;
}

SetChoice chooseSet(const QStringList& names, const QString& date, const QDateTime& now, const QString& folder) {
  SetChoice choice;
  const QList<ListedSet> sets = setsByDate(names);
  if (date.isNull()) {
    choice.set = latestSet(names, now);
    // A refusal with sets present means every one of them is doubtful, so sets.last(), the newest,
    // has a non-null doubt to quote.
    if (!choice.set && sets.isEmpty())
      choice.refusal = QStringLiteral("There is no complete backup set in %1.").arg(folder);
    else if (!choice.set)
      choice.refusal = QStringLiteral(
                           "There is no complete backup set in %1 dated no later than %2, an hour past "
                           "the clock (the newest, %3: %4). Name a set with --date to use it.")
                           .arg(folder, restoreDateOf(now.addSecs(futureToleranceSeconds)),
                                StampToRestoreDate(sets.last().stamp), dateDoubt(sets.last().stamp, now));
    return choice;
  }
  // Takes the first set of that date in date order, which is the one with the lowest CBASE_ name.
  for (const ListedSet& set : sets)
    if (StampToRestoreDate(set.stamp) == date) {
      choice.set = set;
      break;
    }
  if (!choice.set) {
    choice.refusal = QStringLiteral("There is no complete backup set of %1 in %2.").arg(date, folder);
    return choice;
  }
  if (const QString doubt = dateDoubt(choice.set->stamp, now); !doubt.isNull())
    choice.notice = QStringLiteral("the set of %1 was named, so it is used (%2; the clock reads %3).")
                        .arg(date, doubt, restoreDateOf(now));
  return choice;
}
