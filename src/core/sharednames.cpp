/*
 * Turns platform file facts into messages explaining why a name in a shared folder must be left
 * alone; each function returns an empty string when nothing is wrong. notPlainFile is the shared
 * test. strangeFileAt and notLeftoverOf apply it to what stands under a name now. notTheFileMade
 * compares a name against the facts recorded when its file was made, and notServersNewFile chooses
 * between these checks by whether such a record exists. folderWayProblem examines the parents of a
 * folder, not the folder itself.
 */
#include "core/sharednames.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

// Null only for a regular file with at most one link; every other case gives a phrase that reads
// after "is", e.g. links 2 gives "a file with 2 names (hard links)".
QString notPlainFile(const platform::FileFacts& facts) {
  switch (facts.kind) {
    case platform::FileKind::Missing:
      return QStringLiteral("missing");
    case platform::FileKind::Regular:
      if (facts.links <= 1) return {};
      return QStringLiteral("a file with %1 names (hard links)").arg(facts.links);
    case platform::FileKind::Link:
      return QStringLiteral("a symbolic link");
    case platform::FileKind::Folder:
      return QStringLiteral("a folder");
    case platform::FileKind::Other:
      return QStringLiteral("a special file (a pipe, socket or device)");
  }
  return QStringLiteral("of an unknown kind");
}

QString strangeFileAt(const QString& path) {
  const platform::FileFacts facts = platform::fileFacts(nativePath(path));
  // Missing is tested first because notPlainFile would otherwise report "missing" for a name that
  // is simply free.
  if (facts.kind == platform::FileKind::Missing) return {};
  const QString what = notPlainFile(facts);
  if (what.isNull()) return {};
  return QStringLiteral("%1 is %2, not a file of Basekeep's; Basekeep uses that name itself, and leaves it alone")
      .arg(path, what);
}

QString pathIn(const platform::Folder& folder, const QString& name) {
  return platformText(folder.pathOf(name.toStdString()));
}

QString notTheFileMade(const platform::Folder& folder, const QString& name, const platform::FileFacts& made,
                       bool byServer) {
  // The recorded facts must already show a plain file of one name; then device and inode must
  // match, so a file renamed away and replaced by another fails.
  if (made.kind != platform::FileKind::Regular || made.links != 1)
    return QStringLiteral("%1 was not a plain new file when it was made; it is left alone").arg(pathIn(folder, name));
  const platform::FileFacts now = folder.facts(name.toStdString());
  if (now.kind != platform::FileKind::Regular || now.links != 1 || now.device != made.device ||
      now.inode != made.inode || now.owner != made.owner)
    return QStringLiteral("%1 is no longer the file %2made for this run; it is left alone")
        .arg(pathIn(folder, name), byServer ? QStringLiteral("the server ") : QString());
  return {};
}

QString notServersNewFile(const platform::Folder& folder, const QString& name, const platform::FileFacts& made) {
  // A record whose kind is not Missing means the server reported making the file; without one, an
  // empty name passes and anything there is judged as a leftover of the server's account.
  if (made.kind != platform::FileKind::Missing) return notTheFileMade(folder, name, made, true);
  if (folder.facts(name.toStdString()).kind == platform::FileKind::Missing) return {};
  return notLeftoverOf(folder, name, platform::serverAccount());
}

QString notLeftoverOf(const platform::Folder& folder, const QString& name, const std::string& owner) {
  const platform::FileFacts facts = folder.facts(name.toStdString());
  if (facts.kind == platform::FileKind::Missing) return {};
  const QString path = pathIn(folder, name);
  if (const QString what = notPlainFile(facts); !what.isNull())
    return QStringLiteral("%1 is %2, not a file of Basekeep's; Basekeep uses that name itself, and leaves it alone")
        .arg(path, what);
  // An empty owner skips this test.
  if (!owner.empty() && facts.owner != owner)
    return QStringLiteral("%1 belongs to %2, not to %3, so no earlier run of this kind made it; it is left alone")
        .arg(path, platformText(facts.owner), platformText(owner));
  return {};
}

QString folderWayProblem(const QString& folder) {
  const QFileInfo info(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
  // The folder's own entry sits in its parent, so the parent decides who may
  // swap it; where the folder is a link, so does the parent of what it leads to.
  QStringList parents{QFileInfo(info.absoluteFilePath()).absolutePath()};
  // canonicalFilePath resolves the whole chain, so this is the parent of the final target; the
  // first parent others may change is the one reported.
  if (info.isSymLink()) parents << QFileInfo(info.canonicalFilePath()).absolutePath();
  for (const QString& parent : parents) {
    const std::optional<platform::ForeignWritable> way = platform::changeableByOthers(nativePath(parent));
    if (!way) continue;
    return QStringLiteral(
               "The way to the folder %1 passes %2, which others than root and %3 may change (owner %4, mode %5): "
               "they could swap the folder for another between the check and the run. Give the folder a parent "
               "only root may change.")
        .arg(folder, platformText(way->path), platformText(platform::currentUserName()), platformText(way->owner))
        .arg(way->mode, 4, 8, QLatin1Char('0'));
  }
  return {};
}
