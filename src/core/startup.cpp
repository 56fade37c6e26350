#include "core/startup.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

QString GetSpecialFolder() { return environment().programFilesFolder; }

QString GetFirebirdRoot() {
  const QString root = environment().firebirdRoot();
  if (root.isEmpty() || !environment().setCurrentDirectory(root)) return {};
  return root;
}

namespace {

LibraryLookup checked(const QString& path) {
  LibraryLookup lookup{path, {}};
  const std::optional<platform::ForeignWritable> way = platform::changeableByOthers(path.toUtf8().toStdString());
  if (way)
    lookup.unsafe = QStringLiteral(
                        "Библиотека %1 не загружена: %2 может изменить не только root и текущий пользователь "
                        "(владелец %3, права %4). Приложение будет закрыто!")
                        .arg(path, platformText(way->path), platformText(way->owner))
                        .arg(way->mode, 4, 8, QLatin1Char('0'));
  return lookup;
}

}  // namespace

LibraryLookup locateClientLibrary(const Edition& edition, const QString& firebirdRoot) {
  const Environment& env = environment();
  const QString beside = executableFolder() + env.clientLibraryFileName;
  // A library beside the executable that may not be loaded is reported, not
  // passed over for another: it is there for a reason somebody should know.
  if (fileExists(beside)) return checked(beside);
  if (edition.searchFirebirdRoot && !firebirdRoot.isEmpty()) {
    // The test joins the root directly, the path handed on adds a separator:
    // both name the same file for a root that ends with one.
    const QString tail = env.clientLibraryFolder + separator() + env.clientLibraryFileName;
    if (fileExists(firebirdRoot + tail)) return checked(firebirdRoot + separator() + tail);
  }
  return {};
}

QString missingLibraryMessage() {
  return QStringLiteral("Библиотека %1 не найдена. Приложение будет закрыто!").arg(environment().clientLibraryFileName);
}

QString defaultDatabaseFolder() {
  const QString sep = separator();
  const QString programFiles = GetSpecialFolder();
  const QString folder = programFiles + sep + "Koru" + sep + "Server" + sep + "DB";
  // An install may write the marker in either case, so look for it the way
  // a case-insensitive file system would.
  const QDir dir(folder);
  if (dir.exists()) {
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
      if (name.compare(QStringLiteral("cbase.fdb"), Qt::CaseInsensitive) == 0) return folder;
  }
  return {};
}
