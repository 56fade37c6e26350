#include "restore/catalogue.h"

#include "backup/backupnaming.h"
#include "core/environment.h"
#include "core/errors.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

FolderListing::FolderListing(QString folder) : folder_(std::move(folder)) {}

void FolderListing::read() {
  const QDir dir(folder_);
  names_ = dir.entryList({QStringLiteral("*.FBK")}, QDir::Files, QDir::Name);
  read_ = true;
}

void FolderListing::setFolder(const QString& path, const std::function<void()>& changed) {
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
  if (sameFile(QDir::cleanPath(target), QDir::cleanPath(QFileInfo(folder_).absoluteFilePath()))) return;
  folder_ = target;
  read();
  changed();
}

bool GBaseBackupExists(const QSet<QString>& names, const QString& rest) {
  return names.contains(QStringLiteral("GBASE_") + rest);
}

QList<ListedSet> listedSets(const QStringList& names) {
  const QSet<QString> all(names.begin(), names.end());
  QList<ListedSet> sets;
  for (const QString& name : names) {
    if (!name.startsWith(QStringLiteral("CBASE_"), Qt::CaseSensitive)) continue;
    QString rest = name;
    rest.remove(QStringLiteral("CBASE_"), Qt::CaseInsensitive);
    if (!GBaseBackupExists(all, rest)) continue;
    ListedSet set{name, QStringLiteral("GBASE_") + rest, rest};
    set.stamp.remove(QStringLiteral(".FBK"), Qt::CaseInsensitive);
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
