/*
 * Flushes a file or a folder to the disk through the platform layer, by path or within an open
 * platform::Folder, and turns the platform's problem text into a message naming what failed. An
 * empty problem gives an empty QString.
 */
#include "core/durability.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>

namespace {

QString fileUnflushed(const QString& path, const std::string& problem) {
  if (problem.empty()) return {};
  return QStringLiteral("Cannot flush %1 to the disk: %2").arg(path, platformText(problem));
}

}  // namespace

QString flushFile(const QString& path) { return fileUnflushed(path, platform::syncFile(nativePath(path))); }

QString flushFile(const platform::Folder& folder, const QString& name) {
  // The message names the file by the folder's own path for it, so it shows the path the sync
  // worked on.
  return fileUnflushed(platformText(folder.pathOf(name.toStdString())), folder.syncFile(name.toStdString()));
}

namespace {

QString folderUnflushed(const QString& folder, const std::string& problem) {
  if (problem.empty()) return {};
  return QStringLiteral("Cannot flush the folder %1 to the disk: %2").arg(folder, platformText(problem));
}

}  // namespace

QString flushFolder(const QString& folder) { return folderUnflushed(folder, platform::syncFolder(nativePath(folder))); }

QString flushFolder(const platform::Folder& folder) {
  return folderUnflushed(platformText(folder.path()), folder.sync());
}
