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
#include <QFileInfo>
#include <QRandomGenerator>

#include <map>
#include <memory>
#include <optional>

namespace {

/// A copy written under a name of its own in the target folder, and the
/// name it is to be given there.
struct Copied {
  QString temporary;
  QString final;
  platform::FileFacts made;
};

/// What the steps of one copy share: the two folders as opened once, the
/// set's checksums as read once, the digests of what was copied, and the
/// copies made so far.
struct CopyState {
  std::unique_ptr<platform::Folder> from;
  std::unique_ptr<platform::Folder> to;
  std::optional<SetChecksums> sums;
  QMap<QString, QString> copiedSums;
  QMap<QString, qint64> copiedSizes;
  std::map<QString, Copied> copies;  ///< by database
  bool failed = false;
};

std::unique_ptr<platform::Folder> openFolder(const QString& path) {
  auto folder = std::make_unique<platform::Folder>(nativePath(path));
  if (!folder->ok()) {
    if (!QFileInfo(path).isDir()) throw Error(QStringLiteral("The folder %1 does not exist").arg(path));
    throw Error(QStringLiteral("Cannot open the folder %1: %2").arg(path, platformText(folder->why())));
  }
  return folder;
}

void removeCopy(const platform::Folder& to, const Copied& copy) {
  if (notTheFileMade(to, copy.temporary, copy.made).isEmpty()) to.remove(copy.temporary.toStdString());
}

const QString copyingMark = QStringLiteral(".copying-");

QString temporaryName(const QString& name) {
  return '.' + name + copyingMark +
         QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

QString cannotWrite(const platform::Folder& to, const QString& name, const std::string& why) {
  return QStringLiteral("Cannot write %1: %2").arg(pathIn(to, name), platformText(why));
}

/// Opens a new file in to for the copy to be called finalName.
Copied newCopy(platform::NewFileWriter& writer, const platform::Folder& to, const QString& finalName,
               const QString& temporary) {
  if (!writer.ok()) throw Error(cannotWrite(to, temporary, writer.why()));
  return Copied{temporary, finalName, writer.facts()};
}

/// Puts what writer holds on the disk, then reads it back through a handle
/// of its own, as the next reader will; throws unless it is the file made
/// here and its digest is expected.
void finishAndCheck(platform::NewFileWriter& writer, const platform::Folder& to, const Copied& copy,
                    const QString& expected, const QString& of) {
  if (!writer.finish()) throw Error(cannotWrite(to, copy.temporary, writer.why()));
  const QString path = pathIn(to, copy.temporary);
  platform::ReadHandle back(to, copy.temporary.toStdString());
  if (!back.ok() || back.facts().device != copy.made.device || back.facts().inode != copy.made.inode)
    throw Error(QStringLiteral("%1 is no longer the copy this run wrote").arg(path));
  if (sha256Of(back, path).sha256 != expected)
    throw Error(QStringLiteral("The copy %1 does not match the checksum of %2").arg(path, of));
}

/// Copies the file name of the backup folder to a new file in the target
/// folder through one handle, hashing what it reads; returns the copy once
/// it is on the disk and both its digest and the original's are expected
/// (and the original's size is the recorded one, where the set records sizes).
Copied copyChecked(const QString& name, const QString& expected, qint64 expectedSize, CopyState& state) {
  const platform::Folder& to = *state.to;
  const QString source = pathIn(*state.from, name);
  platform::ReadHandle original(*state.from, name.toStdString());
  if (!original.ok()) throw Error(QStringLiteral("Cannot read %1: %2").arg(source, platformText(original.why())));
  const auto changed = [&source] {
    return Error(QStringLiteral("The backup file %1 does not match its checksum: it changed after the backup was "
                                "made, and is not copied")
                     .arg(source));
  };
  if (expectedSize >= 0 && static_cast<qint64>(original.facts().size) != expectedSize) throw changed();
  const QString temporary = temporaryName(name);
  platform::NewFileWriter writer(to, temporary.toStdString());
  const Copied copy = newCopy(writer, to, name, temporary);
  try {
    const FileDigest read = sha256Of(original, source, [&](const char* data, qint64 size) {
      if (!writer.write(data, static_cast<std::size_t>(size))) throw Error(cannotWrite(to, temporary, writer.why()));
    });
    if (read.sha256 != expected) throw changed();
    finishAndCheck(writer, to, copy, expected, source);
    state.copiedSums.insert(name, read.sha256);
    state.copiedSizes.insert(name, read.size);
  } catch (...) {
    removeCopy(to, copy);
    throw;
  }
  return copy;
}

/// Writes the copy's own checksum file, from the digests worked out while
/// copying, under a new name in the target folder.
Copied writeCopiedSums(const QString& stamp, const CopyState& state) {
  const platform::Folder& to = *state.to;
  const QByteArray text = checksumText(state.copiedSums, state.copiedSizes);
  const QString temporary = temporaryName(checksumFileName(stamp));
  platform::NewFileWriter writer(to, temporary.toStdString());
  const Copied copy = newCopy(writer, to, checksumFileName(stamp), temporary);
  try {
    if (!writer.write(text.constData(), static_cast<std::size_t>(text.size())))
      throw Error(cannotWrite(to, temporary, writer.why()));
    platform::Sha256 hash;
    hash.add(text.constData(), static_cast<std::size_t>(text.size()));
    finishAndCheck(writer, to, copy, platformText(hash.hex()), checksumFileName(stamp));
  } catch (...) {
    removeCopy(to, copy);
    throw;
  }
  return copy;
}

/// Gives the copies their names: the checksum file first and the CBASE_ file
/// last, so that the catalogue lists the set only once it is whole there.
void nameCopies(const std::vector<Copied>& copies, const platform::Folder& to) {
  for (const Copied& copy : copies)
    if (to.facts(copy.final.toStdString()).kind != platform::FileKind::Missing)
      throw Error(QStringLiteral("%1 is there already; it is left as it is").arg(pathIn(to, copy.final)));
  std::vector<const Copied*> named;
  for (const Copied& copy : copies) {
    std::string why;
    QString replaced = notTheFileMade(to, copy.temporary, copy.made);
    if (replaced.isEmpty() && !to.rename(copy.temporary.toStdString(), copy.final.toStdString(), false, &why))
      replaced = platformText(why);
    if (!replaced.isEmpty()) {
      // Nothing of the set stays under its names when it is not whole.
      for (const Copied* done : named)
        if (notTheFileMade(to, done->final, done->made).isEmpty()) to.remove(done->final.toStdString());
      throw Error(QStringLiteral("Cannot name the copy %1: %2").arg(pathIn(to, copy.final), replaced));
    }
    named.push_back(&copy);
  }
  if (const QString unflushed = flushFolder(to); !unflushed.isEmpty()) throw Error(unflushed);
}

/// The set's checksums, read once for both steps.
const SetChecksums& setChecksums(CopyState& state, const QString& stamp) {
  if (!state.sums) state.sums = readChecksums(*state.from, stamp);
  const SetChecksums& sums = *state.sums;
  if (sums.state == SetChecksums::State::Missing)
    throw Error(QStringLiteral("The set of %1 has no checksum file (%2): only a set that can be checked is copied")
                    .arg(StampToRestoreDate(stamp), checksumFileName(stamp)));
  if (sums.state == SetChecksums::State::Unusable) throw Error(sums.problem);
  return sums;
}

}  // namespace

QStringList removeCopyLeftovers(const platform::Folder& target) {
  QStringList removed;
  const std::string me = platform::currentUserName();
  for (const QString& name : QDir(platformText(target.path())).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!name.startsWith('.') || !name.contains(copyingMark)) continue;
    // Only a plain file of one name that this user made: never what another
    // operator's run left, nor a name planted to lead elsewhere.
    if (target.facts(name.toStdString()).kind != platform::FileKind::Regular ||
        !notLeftoverOf(target, name, me).isEmpty())
      continue;
    if (target.remove(name.toStdString())) removed.append(name);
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
        if (!state->to) {
          state->from = openFolder(backups);
          state->to = openFolder(target);
        }
        if (!last)
          for (const QString& left : removeCopyLeftovers(*state->to))
            sink.line(QStringLiteral("%1: removed, left by a copy that did not finish").arg(left));
        const QString name = QFileInfo(source).fileName();
        const SetChecksums& sums = setChecksums(*state, stamp);
        if (!sums.sums.contains(name))
          throw Error(QStringLiteral("The checksum file %1 names no %2").arg(checksumFileName(stamp), name));
        state->copies[database] = copyChecked(name, sums.sums.value(name), sums.sizes.value(name, -1), *state);
        sink.line(QStringLiteral("%1: copied, checksum OK").arg(name));
        if (last) {
          const Copied sumsCopy = writeCopiedSums(stamp, *state);
          std::vector<Copied> copies{sumsCopy, state->copies[gbaseName], state->copies[cbaseName]};
          try {
            nameCopies(copies, *state->to);
          } catch (...) {
            for (const Copied& copy : copies) removeCopy(*state->to, copy);
            throw;
          }
        }
      } catch (...) {
        state->failed = true;
        if (state->to)
          for (const auto& [name, copy] : state->copies) removeCopy(*state->to, copy);
        throw;
      }
      sink.finished();
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
