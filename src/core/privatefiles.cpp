#include "core/privatefiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

bool makePrivateFolder(const QString& folder) {
  const QFileInfo info(folder);
  QDir().mkpath(info.absolutePath());
  if (!info.isDir()) QDir().mkdir(folder, ownerOnly | QFileDevice::ExeOwner);
  // An older run made it with the default rights; journals and crash reports
  // hold the servers' messages and paths, which are nobody else's business.
  QFile::setPermissions(folder, ownerOnly | QFileDevice::ExeOwner);
  return QFileInfo(folder).isDir();
}

bool openPrivateFile(QFile& file, QIODevice::OpenMode mode) {
  if (!file.open(mode, ownerOnly)) return false;
  file.setPermissions(ownerOnly);
  return true;
}
