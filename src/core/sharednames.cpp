#include "core/sharednames.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>

QString strangeFileAt(const QString& path) {
  const platform::FileFacts facts = platform::fileFacts(nativePath(path));
  QString what;
  switch (facts.kind) {
    case platform::FileKind::Missing:
      return {};
    case platform::FileKind::Regular:
      if (facts.links <= 1) return {};
      what = QStringLiteral("a file with %1 names (hard links)").arg(facts.links);
      break;
    case platform::FileKind::Link:
      what = QStringLiteral("a symbolic link");
      break;
    case platform::FileKind::Folder:
      what = QStringLiteral("a folder");
      break;
    case platform::FileKind::Other:
      what = QStringLiteral("a special file (a pipe, socket or device)");
      break;
  }
  return QStringLiteral("%1 is %2, not a file of Basekeep's; Basekeep uses that name itself, and leaves it alone")
      .arg(path, what);
}

bool isTheFileMade(const QString& path, const platform::FileFacts& made) {
  const platform::FileFacts now = platform::fileFacts(nativePath(path));
  return made.kind == platform::FileKind::Regular && now.kind == platform::FileKind::Regular && now.links == 1 &&
         now.device == made.device && now.inode == made.inode;
}
