#include "restore/saferestore.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace {

/// Keeps the lines of a service's output, and passes on what the step's own
/// sink should see of it.
class Collector : public StepSink {
 public:
  explicit Collector(StepSink* forward = nullptr, std::function<void()> firstLine = {})
      : forward_(forward), firstLine_(std::move(firstLine)) {}
  void attached() override {
    if (forward_ != nullptr) forward_->attached();
  }
  void started() override {
    if (forward_ != nullptr) forward_->started();
  }
  void line(const QString& text) override {
    lines.append(text);
    if (forward_ != nullptr) forward_->line(text);
    if (lines.size() == 1 && firstLine_) firstLine_();
  }
  // The step's end line waits until the restored database is in place.
  void finished() override {}

  QStringList lines;

 private:
  StepSink* forward_;
  std::function<void()> firstLine_;
};

bool present(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// A plain rename that neither replaces an existing file nor falls back to
// copying, as QFile::rename would for a database of hundreds of megabytes.
bool renameFile(const QString& from, const QString& to) { return QDir().rename(from, to); }

QString megabytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

}  // namespace

bool SafeRestore::outputComplete(const QStringList& lines) {
  bool closing = false;
  for (const QString& line : lines)
    if (line.contains(QStringLiteral("finishing, closing, and going home"))) closing = true;
  return closing;
}

bool SafeRestore::headerShowsShutdown(const QStringList& lines) {
  for (const QString& line : lines) {
    if (!line.trimmed().startsWith(QStringLiteral("Attributes"))) continue;
    return line.contains(QStringLiteral("shutdown")) || line.contains(QStringLiteral("maintenance"));
  }
  return false;
}

QString SafeRestore::backupSourceName(const QString& backupFile) {
  // A backup file opens with a record of attributes, each a tag, a one-byte
  // length and the value, up to a zero tag; the first is the format version
  // (a 4-byte number) and tag 7 is the path of the database it was made from.
  QFile file(backupFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = file.read(1024);
  constexpr char formatTag = 2;
  constexpr char databaseTag = 7;
  if (head.size() < 3 || head[1] != formatTag || head[2] != 4) return {};
  for (qsizetype at = 1; at + 1 < head.size();) {
    const char tag = head[at];
    if (tag == 0) return {};
    const auto length = static_cast<uint8_t>(head[at + 1]);
    if (at + 2 + length > head.size()) return {};
    if (tag == databaseTag) {
      const QString path = QString::fromUtf8(head.mid(at + 2, length));
      // The path as the server saw it: with a host, with either separator.
      const qsizetype cut = std::max({path.lastIndexOf('/'), path.lastIndexOf('\\'), path.lastIndexOf(':')});
      return path.mid(cut + 1);
    }
    at += 2 + length;
  }
  return {};
}

QStringList SafeRestore::runAction(const QByteArray& request) {
  // The restore's own attachment serves the later actions too: every new
  // attachment costs a full authentication on both sides.
  Collector output;
  runServerSequence(service_, output, request, false);
  return output.lines;
}

bool SafeRestore::isShutDown(const QString& database) {
  return headerShowsShutdown(runAction(ServiceRequest::headerStatistics(database)));
}

void SafeRestore::bringOnline(const QString& database) { runAction(ServiceRequest::online(database)); }

void SafeRestore::run(const QString& backupFile, const QString& target, StepSink& sink) {
  try {
    recover(target);
    cleanUp(target);
    checkBeforeWriting(backupFile, target);
    restoreAndSwap(backupFile, target, sink);
    service_.setActive(false);
  } catch (...) {
    // Whatever failed, the next step starts detached.
    service_.detachQuietly();
    throw;
  }
}

void SafeRestore::recover(const QString& target) {
  // Killed between moving the original aside and moving the new file in:
  // the original is the only copy there is, and goes back first.
  const QString old = oldFileName(target);
  if (!present(target) && QFileInfo(old).isFile() && !renameFile(old, target))
    throw Error(QStringLiteral("A restore that was cut short left the database %1 as %2, and it cannot be put back")
                    .arg(target, old));
  // Killed while the original was shut down: only a shutdown of our own is
  // undone, never one the administrator made.
  const QString marker = markerFileName(target);
  if (present(marker)) {
    if (present(target) && isShutDown(target)) bringOnline(target);
    QFile::remove(marker);
  }
}

void SafeRestore::cleanUp(const QString& target) {
  const QString fresh = newFileName(target);
  if (present(fresh) && !QFile::remove(fresh)) {
    // Left by a run that could not delete it: the server created it and may drop it.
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
  if (present(target) && QFileInfo(old).isFile()) QFile::remove(old);
}

QString SafeRestore::sourceMismatch(const QString& backupFile, const QString& name) {
  const QString source = backupSourceName(backupFile);
  if (source.isEmpty() || source.compare(name, Qt::CaseInsensitive) == 0) return {};
  return QStringLiteral("The backup file %1 was made from the database %2, not from %3").arg(backupFile, source, name);
}

void SafeRestore::checkBeforeWriting(const QString& backupFile, const QString& target) {
  const QString mismatch = sourceMismatch(backupFile, QFileInfo(target).fileName());
  if (!mismatch.isEmpty()) throw Error(mismatch + QStringLiteral("; %1 is left as it is").arg(target));

  // The tool renames the databases itself and deletes what it leaves, so it
  // must be allowed to before the server writes a byte there.
  const QString folder = QFileInfo(target).absolutePath();
  if (!QFileInfo(folder).isDir()) throw Error(QStringLiteral("The destination folder %1 does not exist").arg(folder));
  const QString denied = QStringLiteral(
      "Basekeep may not %1 files in the destination folder %2 (%3); it must, to "
      "put the restored database in place");
  QTemporaryFile probe(folder + QStringLiteral("/.basekeep-probe-XXXXXX"));
  probe.setAutoRemove(false);
  if (!probe.open()) throw Error(denied.arg(QStringLiteral("create"), folder, probe.errorString()));
  probe.close();
  const QString created = probe.fileName();
  const QString moved = created + QStringLiteral(".moved");
  if (!renameFile(created, moved)) {
    QFile::remove(created);
    throw Error(denied.arg(QStringLiteral("rename"), folder, QStringLiteral("permission denied")));
  }
  QFile removed(moved);
  if (!removed.remove()) throw Error(denied.arg(QStringLiteral("delete"), folder, removed.errorString()));

  // Room for the new file next to the original; the restored database is
  // about the size of the larger of the two.
  const QStorageInfo storage(folder);
  const qint64 needed = std::max(QFileInfo(target).size(), QFileInfo(backupFile).size());
  if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
    throw Error(QStringLiteral("Not enough free space in %1 for the restored database: %2 MB free, about %3 MB needed")
                    .arg(folder, megabytes(storage.bytesAvailable()), megabytes(needed)));
}

void SafeRestore::removeNewFile(const QString& fresh) {
  if (!present(fresh) || QFile::remove(fresh)) return;
  try {
    service_.dropDatabase(fresh);
  } catch (const Error&) {
    // The next run removes it before it starts.
  }
}

void SafeRestore::restoreNewFile(const QString& backupFile, const QString& fresh, StepSink& sink) {
  // Create only: the server never drops an existing database for us.
  service_.Options = FbRestoreService::CreateNewDB;
  service_.BackupFile = QStringList{backupFile};
  service_.DatabaseName = QStringList{fresh};
  Collector output(&sink, [this] { checkpoint("restoring"); });
  runServerSequence(service_, output, {}, false);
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
    restoreNewFile(backupFile, fresh, sink);
  } catch (...) {
    // Detached first, so that the server has let go of the new file.
    service_.detachQuietly();
    removeNewFile(fresh);
    throw;
  }

  if (!present(target)) {
    if (!renameFile(fresh, target)) {
      removeNewFile(fresh);
      throw Error(QStringLiteral("Cannot put the restored database in place of %1").arg(target));
    }
    sink.finished();
    return;
  }

  // The marker tells a later run that this shutdown is ours to undo, should
  // this one be killed before it does.
  const QString marker = markerFileName(target);
  QFile markerFile(marker);
  if (!markerFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      markerFile.write("Shut down by Basekeep for a restore at " +
                       QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n') < 0 ||
      !markerFile.flush()) {
    const QString why = markerFile.errorString();
    markerFile.remove();
    removeNewFile(fresh);
    throw Error(QStringLiteral("Cannot write %1: %2").arg(marker, why));
  }
  markerFile.close();

  // A full shutdown that waits for no one fails while anybody is attached,
  // so a database in use is never replaced.
  try {
    runAction(ServiceRequest::fullShutdown(target));
  } catch (...) {
    // Refused: the server left the original as it was.
    QFile::remove(marker);
    service_.detachQuietly();
    removeNewFile(fresh);
    throw;
  }
  checkpoint("shut-down");
  swap(fresh, target);
  sink.finished();
}

void SafeRestore::swap(const QString& fresh, const QString& target) {
  const QString marker = markerFileName(target);
  if (exchangeAllowed_) {
    switch (platform::exchangeFiles(QDir::toNativeSeparators(fresh).toUtf8().toStdString(),
                                    QDir::toNativeSeparators(target).toUtf8().toStdString())) {
      case platform::Exchange::Done:
        checkpoint("exchanged");
        // The new file's name now holds the original, shut down.
        QFile::remove(fresh);
        QFile::remove(marker);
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
  QFile::remove(old);
  QFile::remove(marker);
}

void SafeRestore::undoShutdown(const QString& fresh, const QString& target, const QString& why) {
  QString message = why;
  removeNewFile(fresh);
  try {
    bringOnline(target);
    QFile::remove(markerFileName(target));
  } catch (const std::exception& error) {
    message += QStringLiteral("; bringing it back online failed too (%1), the next restore run does it")
                   .arg(QString::fromUtf8(error.what()));
  }
  throw Error(message);
}
