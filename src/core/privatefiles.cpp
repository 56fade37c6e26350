#include "core/privatefiles.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

bool makePrivateFolder(const QString& folder) {
  // The folders above are the user's own home's.
  QDir().mkpath(QFileInfo(folder).absolutePath());
  // Journals and crash reports hold the servers' messages and paths, which
  // are nobody else's business; and a link under the name would lead the
  // rights given here to someone else's folder.
  return platform::makeOwnFolder(nativePath(folder)).empty();
}

bool openPrivateFile(QFile& file, QIODevice::OpenMode mode) {
  const int fd = platform::openOwnFile(nativePath(file.fileName()), mode.testFlag(QIODevice::Append), nullptr);
  return fd >= 0 && file.open(fd, mode, QFileDevice::AutoCloseHandle);
}
