#include "restore/saferestore.h"

#include "backup/backupset.h"
#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/sharednames.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStorageInfo>

#include <algorithm>

namespace {

/// Keeps the lines of a service's output, and passes on what the step's own
/// sink should see of it.
class Collector : public StepSink {
 public:
  explicit Collector(StepSink* forward = nullptr,
                     std::function<void(const QString& text, qsizetype count)> eachLine = {})
      : forward_(forward), eachLine_(std::move(eachLine)) {}
  void attached() override {
    if (forward_ != nullptr) forward_->attached();
  }
  void started() override {
    if (forward_ != nullptr) forward_->started();
  }
  void line(const QString& text) override {
    lines.append(text);
    if (forward_ != nullptr) forward_->line(text);
    if (eachLine_) eachLine_(text, lines.size());
  }
  // The step's end line waits until the restored database is in place.
  void finished() override {}

  QStringList lines;

 private:
  StepSink* forward_;
  std::function<void(const QString&, qsizetype)> eachLine_;
};

std::string nameOf(const QString& path) { return QFileInfo(path).fileName().toStdString(); }

QString megabytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

QStringList SafeRestore::runAction(const QByteArray& request) {
  // The restore's own attachment serves the later actions too: every new
  // attachment costs a full authentication on both sides.
  Collector output;
  runServerSequence(service_, output, request);
  return output.lines;
}

bool SafeRestore::isShutDown(const QString& database) {
  return headerShowsShutdown(runAction(ServiceRequest::headerStatistics(database)));
}

void SafeRestore::bringOnline(const QString& database) { runAction(ServiceRequest::online(database)); }

void SafeRestore::run(const QString& backupFile, const QString& target, StepSink& sink) {
  // Whatever fails, the next step starts detached.
  ServiceAttachment attachment(service_);
  // Every name the run reads, makes, renames or removes beside the target
  // is looked up in this folder, opened once.
  const QString folderPath = QFileInfo(target).absolutePath();
  const platform::Folder folder(nativePath(folderPath));
  if (!folder.ok()) {
    if (!QFileInfo(folderPath).isDir())
      throw Error(QStringLiteral("The destination folder %1 does not exist").arg(folderPath));
    throw Error(
        QStringLiteral("Cannot open the destination folder %1: %2").arg(folderPath, platformText(folder.why())));
  }
  folder_ = &folder;
  const auto done = qScopeGuard([this] { folder_ = nullptr; });
  refuseStrangeFiles(target);
  recover(target);
  cleanUp(target);
  checkBeforeWriting(backupFile, target);
  restoreAndSwap(backupFile, target, sink);
  attachment.close();
}

bool SafeRestore::present(const QString& path) const {
  return folder_->facts(nameOf(path)).kind != platform::FileKind::Missing;
}

bool SafeRestore::removeFile(const QString& path) const { return folder_->remove(nameOf(path)); }

bool SafeRestore::renameFile(const QString& from, const QString& to) const {
  // Never in place of anything, and never a copy where a rename fails.
  return folder_->rename(nameOf(from), nameOf(to), false);
}

bool SafeRestore::regularFile(const QString& path) const {
  return folder_->facts(nameOf(path)).kind == platform::FileKind::Regular;
}

void SafeRestore::refuseStrangeFiles(const QString& target) {
  // The folder is shared with every member of the server's group: a link
  // under one of the tool's names would have the tool, or the server on its
  // behalf, act on whatever file the link leads to.
  for (const QString& name : {markerFileName(target), newFileName(target), oldFileName(target)}) {
    const QString strange = notLeftoverOf(*folder_, QFileInfo(name).fileName(), {});
    if (!strange.isEmpty()) throw Error(strange + QStringLiteral("; %1 is left as it is").arg(target));
  }
}

void SafeRestore::recover(const QString& target) {
  // Killed between moving the original aside and moving the new file in:
  // the original is the only copy there is, and goes back first.
  const QString old = oldFileName(target);
  if (!present(target) && regularFile(old) && !renameFile(old, target))
    throw Error(QStringLiteral("A restore that was cut short left the database %1 as %2, and it cannot be put back")
                    .arg(target, old));
  // Killed while the original was shut down: only a shutdown of our own is
  // undone, never one the administrator made.
  const QString marker = markerFileName(target);
  if (present(marker)) {
    if (present(target) && isShutDown(target)) bringOnline(target);
    removeFile(marker);
  }
}

void SafeRestore::cleanUp(const QString& target) {
  const QString fresh = newFileName(target);
  if (present(fresh) && !removeFile(fresh)) {
    // Left by a run that could not delete it: the server created it and may
    // drop it, as long as it is still the server's file and no link to
    // another database.
    const QString foreign = notServersNewFile(*folder_, QFileInfo(fresh).fileName(), {});
    if (!foreign.isEmpty())
      throw Error(
          QStringLiteral("%1 is left from an earlier restore and Basekeep may not delete it: %2").arg(fresh, foreign));
    try {
      service_.dropDatabase(fresh);
    } catch (const Error& error) {
      throw Error(QStringLiteral("%1 is left from an earlier restore; Basekeep may not delete it, and the server "
                                 "did not drop it: %2")
                      .arg(fresh, error.message()));
    }
  }
  // Beside a target that is there, the file moved aside is an old copy.
  const QString old = oldFileName(target);
  if (present(target) && regularFile(old)) removeFile(old);
}

void SafeRestore::checkBeforeWriting(const QString& backupFile, const QString& target) {
  const QString mismatch = sourceMismatch(backupFile, QFileInfo(target).fileName());
  if (!mismatch.isEmpty()) throw Error(mismatch + QStringLiteral("; %1 is left as it is").arg(target));

  // The tool renames the databases itself and deletes what it leaves, so it
  // must be allowed to before the server writes a byte there.
  const QString folder = platformText(folder_->path());
  const QString denied = QStringLiteral(
      "Basekeep may not %1 files in the destination folder %2 (%3); it must, to "
      "put the restored database in place");
  const QString probe =
      QStringLiteral(".basekeep-probe-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
  const QString moved = probe + QStringLiteral(".moved");
  std::string why;
  if (folder_->createNew(probe.toStdString(), {}, &why) != platform::NewFile::Created)
    throw Error(denied.arg(QStringLiteral("create"), folder, platformText(why)));
  if (!folder_->rename(probe.toStdString(), moved.toStdString(), false, &why)) {
    folder_->remove(probe.toStdString());
    throw Error(denied.arg(QStringLiteral("rename"), folder, platformText(why)));
  }
  if (!folder_->remove(moved.toStdString(), &why))
    throw Error(denied.arg(QStringLiteral("delete"), folder, platformText(why)));

  // Room for the new file next to the original; the restored database is
  // about the size of the larger of the two.
  const QStorageInfo storage(folder);
  const qint64 needed =
      std::max(static_cast<qint64>(folder_->facts(nameOf(target)).size), QFileInfo(backupFile).size());
  if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
    throw Error(QStringLiteral("Not enough free space in %1 for the restored database: %2 MB free, about %3 MB needed")
                    .arg(folder, megabytes(storage.bytesAvailable()), megabytes(needed)));
}

void SafeRestore::removeNewFile(const QString& fresh) {
  // Only the file the server made for this run goes; anything put in its
  // place is left to the next run, which names it.
  if (!present(fresh) || !notServersNewFile(*folder_, QFileInfo(fresh).fileName(), made_).isEmpty() ||
      removeFile(fresh))
    return;
  try {
    service_.dropDatabase(fresh);
  } catch (const Error&) {
    // The next run removes it before it starts.
  }
}

void SafeRestore::restoreNewFile(const QString& backupFile, const platform::Folder& folder, const QString& fresh,
                                 StepSink& sink) {
  // Create only: the server never drops an existing database for us.
  service_.Options = FbRestoreService::CreateNewDB;
  service_.BackupFile = QStringList{backupFile};
  service_.DatabaseName = QStringList{fresh};
  // The new file's identity, taken as soon as the server says it has made
  // it: only that file is ever dropped or deleted on this run's behalf. A
  // file that was there before is no file of the run's: "create" fails on it.
  made_ = {};
  const auto seeMade = [this, &folder, &fresh] {
    if (made_.kind == platform::FileKind::Missing) made_ = folder.facts(nameOf(fresh));
  };
  Collector output(&sink, [&](const QString& text, qsizetype count) {
    if (text.contains(QStringLiteral("created database"))) seeMade();
    if (count == 1) checkpoint("restoring");
  });
  runServerSequence(service_, output);
  seeMade();
  // A backup file cut short restores without any error into a partial
  // database: only the missing closing lines give it away.
  if (!outputComplete(output.lines))
    throw Error(QStringLiteral("The restore of %1 ended early: the backup file is incomplete").arg(backupFile));
  if (isShutDown(fresh))
    throw Error(QStringLiteral("The database restored from %1 was left shut down").arg(backupFile));
}

void SafeRestore::restoreAndSwap(const QString& backupFile, const QString& target, StepSink& sink) {
  const QString fresh = newFileName(target);
  try {
    // Detached before the new file is removed, so that the server has let go of it.
    ServiceAttachment restoring(service_);
    restoreNewFile(backupFile, *folder_, fresh, sink);
    // On the disk before it takes the original's place: the original is
    // deleted once the swap is.
    if (const QString unflushed = flushFile(*folder_, QFileInfo(fresh).fileName()); !unflushed.isEmpty())
      throw Error(unflushed);
    // The attachment serves the shutdown and the swap.
    restoring.keep();
  } catch (...) {
    removeNewFile(fresh);
    throw;
  }
  checkpoint("restored");

  if (!present(target)) {
    const QString replaced = notTheFileMade(*folder_, QFileInfo(fresh).fileName(), made_, true);
    if (!replaced.isEmpty()) throw Error(replaced);
    if (!renameFile(fresh, target)) {
      removeNewFile(fresh);
      throw Error(QStringLiteral("Cannot put the restored database in place of %1").arg(target));
    }
    if (const QString unflushed = flushFolder(*folder_); !unflushed.isEmpty()) throw Error(unflushed);
    sink.finished();
    return;
  }

  // The marker tells a later run that this shutdown is ours to undo, should
  // this one be killed before it does.
  // Created anew, never through a link: any name there was put by someone
  // else since the run began, and is left alone.
  const QString marker = markerFileName(target);
  std::string why;
  const platform::NewFile written = folder_->createNew(
      nameOf(marker),
      ("Shut down by Basekeep for a restore at " + QDateTime::currentDateTime().toString(Qt::ISODate) + '\n')
          .toUtf8()
          .toStdString(),
      &why);
  // On the disk, name and all, before the shutdown it speaks for.
  QString unflushed;
  if (written == platform::NewFile::Created) {
    unflushed = flushFile(*folder_, QFileInfo(marker).fileName());
    if (unflushed.isEmpty()) unflushed = flushFolder(*folder_);
    if (!unflushed.isEmpty()) {
      removeFile(marker);
      removeNewFile(fresh);
      throw Error(QStringLiteral("Cannot write %1: %2").arg(marker, unflushed));
    }
  }
  if (written != platform::NewFile::Created) {
    removeNewFile(fresh);
    const QString strange = notLeftoverOf(*folder_, QFileInfo(marker).fileName(), {});
    throw Error(written == platform::NewFile::Exists
                    ? QStringLiteral("Cannot write %1: %2")
                          .arg(marker, strange.isEmpty() ? QStringLiteral("it exists") : strange)
                    : QStringLiteral("Cannot write %1: %2").arg(marker, platformText(why)));
  }

  // A full shutdown that waits for no one fails while anybody is attached,
  // so a database in use is never replaced.
  try {
    ServiceAttachment shuttingDown(service_);
    runAction(ServiceRequest::fullShutdown(target));
    shuttingDown.keep();
  } catch (...) {
    // Refused: the server left the original as it was.
    removeFile(marker);
    removeNewFile(fresh);
    throw;
  }
  checkpoint("shut-down");
  swap(fresh, target);
  sink.finished();
}

void SafeRestore::swap(const QString& fresh, const QString& target) {
  const QString marker = markerFileName(target);
  // Whatever took the new file's place would become the database.
  const QString replaced = notTheFileMade(*folder_, QFileInfo(fresh).fileName(), made_, true);
  if (!replaced.isEmpty()) undoShutdown(fresh, target, replaced);
  if (exchangeAllowed_) {
    switch (folder_->exchange(nameOf(fresh), nameOf(target))) {
      case platform::Exchange::Done:
        checkpoint("exchanged");
        // The new file's name now holds the original, shut down; it goes
        // only once the exchange is on the disk.
        keepUntilFlushed(fresh, target);
        removeFile(fresh);
        removeFile(marker);
        return;
      case platform::Exchange::Failed:
        undoShutdown(fresh, target, QStringLiteral("Cannot put the restored database in place of %1").arg(target));
      case platform::Exchange::Unsupported:
        break;
    }
  }
  const QString old = oldFileName(target);
  if (!renameFile(target, old))
    undoShutdown(fresh, target,
                 QStringLiteral("Cannot move %1 aside to put the restored database in its place").arg(target));
  checkpoint("moved-aside");
  if (!renameFile(fresh, target)) {
    if (!renameFile(old, target))
      throw Error(QStringLiteral("Cannot put the restored database in place of %1, nor the original back; it is "
                                 "kept as %2, and the next restore run puts it back")
                      .arg(target, old));
    undoShutdown(fresh, target, QStringLiteral("Cannot put the restored database in place of %1").arg(target));
  }
  checkpoint("moved-in");
  keepUntilFlushed(old, target);
  removeFile(old);
  removeFile(marker);
}

void SafeRestore::keepUntilFlushed(const QString& original, const QString& target) {
  const QString unflushed = flushFolder(*folder_);
  if (unflushed.isEmpty()) return;
  // The restored database is in place but may not be after a power cut;
  // the original stays, and the marker with it, for the next run to settle.
  throw Error(QStringLiteral("%1; the restored database is in place of %2, and the original is kept as %3")
                  .arg(unflushed, target, original));
}

void SafeRestore::undoShutdown(const QString& fresh, const QString& target, const QString& why) {
  QString message = why;
  removeNewFile(fresh);
  try {
    bringOnline(target);
    removeFile(markerFileName(target));
  } catch (const std::exception& error) {
    message += QStringLiteral("; bringing it back online failed too (%1), the next restore run does it")
                   .arg(QString::fromUtf8(error.what()));
  }
  throw Error(message);
}
