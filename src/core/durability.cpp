#include "core/durability.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>

QString flushFile(const QString& path) {
  const std::string problem = platform::syncFile(nativePath(path));
  if (problem.empty()) return {};
  return QStringLiteral("Cannot flush %1 to the disk: %2").arg(path, QString::fromLocal8Bit(problem.c_str()));
}

QString flushFolder(const QString& folder) {
  const std::string problem = platform::syncFolder(nativePath(folder));
  if (problem.empty()) return {};
  return QStringLiteral("Cannot flush the folder %1 to the disk: %2")
      .arg(folder, QString::fromLocal8Bit(problem.c_str()));
}
