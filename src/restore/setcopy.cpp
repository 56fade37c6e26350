#include "restore/setcopy.h"

#include "backup/backupnaming.h"
#include "backup/checksums.h"
#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/sharednames.h"
#include "platform/platform.h"
#include "restore/restorerun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <map>
#include <memory>

namespace {

/// A copy written under a name of its own, and what it is to be called.
struct Copied {
  QString temporary;
  QString final;
  platform::FileFacts made;
};

/// What the steps of one copy share: the copies made so far.
struct CopyState {
  std::map<QString, Copied> copies;  ///< by database
  bool failed = false;
};

void removeCopy(const Copied& copy) {
  if (isTheFileMade(copy.temporary, copy.made)) QFile::remove(copy.temporary);
}

QString temporaryName(const QString& target, const QString& name) {
  return target + separator() + '.' + name +
         QStringLiteral(".copying-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

/// Copies source to a new file in target, hashing what it reads; returns the
/// copy once it is on the disk and its digest and the original's are both
/// expected.
Copied copyChecked(const QString& source, const QString& target, const QString& finalName, const QString& expected) {
  Copied copy{temporaryName(target, finalName), target + separator() + finalName, {}};
  platform::NewFileWriter writer(nativePath(copy.temporary));
  if (!writer.ok())
    throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
  copy.made = writer.facts();
  QString written;
  try {
    const QString read = fileSha256(source, [&](const char* data, qint64 size) {
      if (!writer.write(data, static_cast<std::size_t>(size)))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
    });
    if (read != expected)
      throw Error(QStringLiteral("The backup file %1 does not match its checksum: it changed after the backup was "
                                 "made, and is not copied")
                      .arg(source));
    if (!writer.finish())
      throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
    // Read back from the disk's side of the copy, as the next reader will.
    if (!isTheFileMade(copy.temporary, copy.made))
      throw Error(QStringLiteral("%1 is no longer the copy this run wrote").arg(copy.temporary));
    written = fileSha256(copy.temporary);
  } catch (...) {
    removeCopy(copy);
    throw;
  }
  if (written != expected) {
    removeCopy(copy);
    throw Error(QStringLiteral("The copy %1 does not match the checksum of %2").arg(copy.temporary, source));
  }
  return copy;
}

/// Gives the copies their names: the checksum file first and the CBASE_ file
/// last, so that the catalogue lists the set only once it is whole there.
void nameCopies(const std::vector<Copied>& copies, const QString& target) {
  for (const Copied& copy : copies)
    if (platform::fileFacts(nativePath(copy.final)).kind != platform::FileKind::Missing)
      throw Error(QStringLiteral("%1 is there already; it is left as it is").arg(copy.final));
  std::vector<const Copied*> named;
  for (const Copied& copy : copies) {
    std::string why;
    if (!isTheFileMade(copy.temporary, copy.made) ||
        !platform::renameNew(nativePath(copy.temporary), nativePath(copy.final), &why)) {
      // Nothing of the set stays under its names when it is not whole.
      for (const Copied* done : named)
        if (isTheFileMade(done->final, done->made)) QFile::remove(done->final);
      throw Error(QStringLiteral("Cannot name the copy %1: %2")
                      .arg(copy.final, why.empty() ? QStringLiteral("it is not the file this run wrote")
                                                   : QString::fromStdString(why)));
    }
    named.push_back(&copy);
  }
  if (const QString unflushed = flushFolder(target); !unflushed.isEmpty()) throw Error(unflushed);
}

}  // namespace

RunSteps copyRun(const QString& backups, const QString& target, const QString& stamp, const QStringList& listed) {
  RunSteps run{QStringLiteral("copy of %1 from %2 into %3").arg(StampToRestoreDate(stamp), backups, target),
               {},
               QStringLiteral("Копирование резервных копий успешно завершено."),
               QStringLiteral("Копирование резервных копий завершено с ошибками.")};
  auto state = std::make_shared<CopyState>();
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString source = setFilePath(backups, listed, database, stamp);
    const bool last = database == gbaseName;
    DatabaseStep step;
    step.database = database;
    step.startText = QStringLiteral("Начинаем копирование резервной копии базы %1.").arg(database);
    step.endText = QStringLiteral("Копирование резервной копии базы %1 закончено.").arg(database);
    step.failureText = QStringLiteral("Ошибка при копировании резервной копии базы данных %1").arg(database);
    step.body = [state, source, target, backups, stamp, database, last](StepSink& sink) {
      sink.started();
      try {
        if (state->failed) throw Error(QStringLiteral("The set is not copied: the file before it failed"));
        const QString name = QFileInfo(source).fileName();
        const SetChecksums sums = readChecksums(backups, stamp);
        if (sums.state == SetChecksums::State::Missing)
          throw Error(QStringLiteral("The set of %1 has no checksum file (%2): only a set that can be checked is "
                                     "copied")
                          .arg(StampToRestoreDate(stamp), checksumFileName(stamp)));
        if (sums.state == SetChecksums::State::Unusable) throw Error(sums.problem);
        if (!sums.sums.contains(name))
          throw Error(QStringLiteral("The checksum file %1 names no %2").arg(checksumFileName(stamp), name));
        if (!QFileInfo(target).isDir()) throw Error(QStringLiteral("The folder %1 does not exist").arg(target));
        state->copies[database] = copyChecked(source, target, name, sums.sums.value(name));
        sink.line(QStringLiteral("%1: copied, checksum OK").arg(name));
        if (last) {
          const QString sumsPath = backups + separator() + checksumFileName(stamp);
          const Copied sumsCopy = copyChecked(sumsPath, target, checksumFileName(stamp), fileSha256(sumsPath));
          std::vector<Copied> copies{sumsCopy, state->copies[gbaseName], state->copies[cbaseName]};
          try {
            nameCopies(copies, target);
          } catch (...) {
            for (const Copied& copy : copies) removeCopy(copy);
            throw;
          }
        }
      } catch (...) {
        state->failed = true;
        for (const auto& [name, copy] : state->copies) removeCopy(copy);
        throw;
      }
      sink.finished();
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
