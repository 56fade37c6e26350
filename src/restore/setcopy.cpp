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
#include <optional>

namespace {

/// A copy written under a name of its own, and what it is to be called.
struct Copied {
  QString temporary;
  QString final;
  platform::FileFacts made;
};

/// What the steps of one copy share: the set's checksums as read once, the
/// digests of what was copied, and the copies made so far.
struct CopyState {
  std::optional<SetChecksums> sums;
  QMap<QString, QString> copiedSums;
  QMap<QString, qint64> copiedSizes;
  std::map<QString, Copied> copies;  ///< by database
  bool failed = false;
};

void removeCopy(const Copied& copy) {
  if (isTheFileMade(copy.temporary, copy.made)) QFile::remove(copy.temporary);
}

const QString copyingMark = QStringLiteral(".copying-");

QString temporaryName(const QString& target, const QString& name) {
  return target + separator() + '.' + name + copyingMark +
         QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

/// Opens a new file in target for the copy to be called finalName.
Copied newCopy(platform::NewFileWriter& writer, const QString& target, const QString& finalName,
               const QString& temporary) {
  if (!writer.ok())
    throw Error(QStringLiteral("Cannot write %1: %2").arg(temporary, QString::fromStdString(writer.why())));
  return Copied{temporary, target + separator() + finalName, writer.facts()};
}

/// Puts what writer holds on the disk, then reads it back through a handle
/// of its own, as the next reader will; throws unless it is the file made
/// here and its digest is expected.
void finishAndCheck(platform::NewFileWriter& writer, const Copied& copy, const QString& expected, const QString& of) {
  if (!writer.finish())
    throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
  platform::ReadHandle back(nativePath(copy.temporary));
  if (!back.ok() || back.facts().device != copy.made.device || back.facts().inode != copy.made.inode)
    throw Error(QStringLiteral("%1 is no longer the copy this run wrote").arg(copy.temporary));
  if (sha256Of(back, copy.temporary).sha256 != expected)
    throw Error(QStringLiteral("The copy %1 does not match the checksum of %2").arg(copy.temporary, of));
}

/// Copies the file source to a new file in target through one handle,
/// hashing what it reads; returns the copy once it is on the disk and both
/// its digest and the original's are expected (and the original's size is
/// the recorded one, where the set records sizes).
Copied copyChecked(const QString& source, const QString& target, const QString& finalName, const QString& expected,
                   qint64 expectedSize, CopyState& state) {
  platform::ReadHandle original(nativePath(source));
  if (!original.ok())
    throw Error(QStringLiteral("Cannot read %1: %2").arg(source, QString::fromStdString(original.why())));
  const auto changed = [&source] {
    return Error(QStringLiteral("The backup file %1 does not match its checksum: it changed after the backup was "
                                "made, and is not copied")
                     .arg(source));
  };
  if (expectedSize >= 0 && static_cast<qint64>(original.facts().size) != expectedSize) throw changed();
  const QString temporary = temporaryName(target, finalName);
  platform::NewFileWriter writer(nativePath(temporary));
  const Copied copy = newCopy(writer, target, finalName, temporary);
  try {
    const FileDigest read = sha256Of(original, source, [&](const char* data, qint64 size) {
      if (!writer.write(data, static_cast<std::size_t>(size)))
        throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
    });
    if (read.sha256 != expected) throw changed();
    finishAndCheck(writer, copy, expected, source);
    state.copiedSums.insert(finalName, read.sha256);
    state.copiedSizes.insert(finalName, read.size);
  } catch (...) {
    removeCopy(copy);
    throw;
  }
  return copy;
}

/// Writes the copy's own checksum file, from the digests worked out while
/// copying, under a new name in target.
Copied writeCopiedSums(const QString& target, const QString& stamp, const CopyState& state) {
  const QByteArray text = checksumText(state.copiedSums, state.copiedSizes);
  const QString temporary = temporaryName(target, checksumFileName(stamp));
  platform::NewFileWriter writer(nativePath(temporary));
  const Copied copy = newCopy(writer, target, checksumFileName(stamp), temporary);
  try {
    if (!writer.write(text.constData(), static_cast<std::size_t>(text.size())))
      throw Error(QStringLiteral("Cannot write %1: %2").arg(copy.temporary, QString::fromStdString(writer.why())));
    platform::Sha256 hash;
    hash.add(text.constData(), static_cast<std::size_t>(text.size()));
    finishAndCheck(writer, copy, QString::fromStdString(hash.hex()), checksumFileName(stamp));
  } catch (...) {
    removeCopy(copy);
    throw;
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

/// The set's checksums, read once for both steps.
const SetChecksums& setChecksums(CopyState& state, const QString& backups, const QString& stamp) {
  if (!state.sums) state.sums = readChecksums(backups, stamp);
  const SetChecksums& sums = *state.sums;
  if (sums.state == SetChecksums::State::Missing)
    throw Error(QStringLiteral("The set of %1 has no checksum file (%2): only a set that can be checked is copied")
                    .arg(StampToRestoreDate(stamp), checksumFileName(stamp)));
  if (sums.state == SetChecksums::State::Unusable) throw Error(sums.problem);
  return sums;
}

}  // namespace

QStringList removeCopyLeftovers(const QString& target) {
  QStringList removed;
  const std::string me = platform::currentUserName();
  for (const QString& name : QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!name.startsWith('.') || !name.contains(copyingMark)) continue;
    const QString path = target + separator() + name;
    const platform::FileFacts facts = platform::fileFacts(nativePath(path));
    // Only a plain file of one name that this user made: never what another
    // operator's run left, nor a name planted to lead elsewhere.
    if (facts.kind != platform::FileKind::Regular || facts.links != 1 || (!facts.owner.empty() && facts.owner != me))
      continue;
    if (QFile::remove(path)) removed.append(name);
  }
  return removed;
}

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
        if (!last)
          for (const QString& left : removeCopyLeftovers(target))
            sink.line(QStringLiteral("%1: removed, left by a copy that did not finish").arg(left));
        const QString name = QFileInfo(source).fileName();
        const SetChecksums& sums = setChecksums(*state, backups, stamp);
        if (!sums.sums.contains(name))
          throw Error(QStringLiteral("The checksum file %1 names no %2").arg(checksumFileName(stamp), name));
        if (!QFileInfo(target).isDir()) throw Error(QStringLiteral("The folder %1 does not exist").arg(target));
        state->copies[database] =
            copyChecked(source, target, name, sums.sums.value(name), sums.sizes.value(name, -1), *state);
        sink.line(QStringLiteral("%1: copied, checksum OK").arg(name));
        if (last) {
          const Copied sumsCopy = writeCopiedSums(target, stamp, *state);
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
