#include "backup/checksums.h"

#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/sharednames.h"
#include "platform/platform.h"

#include <QRandomGenerator>

#include <cctype>

QString checksumFileName(const QString& stamp) { return stamp + QStringLiteral(".sha256"); }

FileDigest sha256Of(platform::ReadHandle& file, const QString& path,
                    const std::function<void(const char*, qint64)>& each) {
  platform::Sha256 hash;
  FileDigest digest;
  // Large enough that the calls cost nothing beside the hashing.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const long long got = file.read(buffer.data(), static_cast<std::size_t>(buffer.size()));
    if (got < 0) throw Error(QStringLiteral("Cannot read %1: %2").arg(path, platformText(file.why())));
    if (got == 0) break;
    hash.add(buffer.constData(), static_cast<std::size_t>(got));
    digest.size += got;
    if (each) each(buffer.constData(), got);
  }
  digest.sha256 = platformText(hash.hex());
  return digest;
}

FileDigest fileDigest(const QString& path) {
  platform::ReadHandle file(nativePath(path));
  if (!file.ok()) throw Error(QStringLiteral("Cannot read %1: %2").arg(path, platformText(file.why())));
  return sha256Of(file, path);
}

namespace {

const QByteArray sizeMark = QByteArrayLiteral("# size ");

// The lines are read by hand, not with a regular expression: a step's
// worker thread reads them, and a regular expression leaves thread-local
// state there that mingw-w64's runtime frees before Qt's destructor runs at
// thread exit.

/// A file name as a checksum file may give it: UTF-8 text without controls
/// or folders. Null where it is none.
QString fileNameOf(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  for (const char byte : bytes)
    if (static_cast<unsigned char>(byte) < 0x20 || byte == '/' || byte == '\\') return {};
  return QString::fromUtf8(bytes);
}

/// The digest of a line "<64 hex digits> [ *]<name>", with name set; empty
/// for a line of another form.
QByteArray sumOf(const QByteArray& line, QString& name) {
  if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) return {};
  const QByteArray digest = line.left(64);
  for (const char digit : digest)
    if (!std::isxdigit(static_cast<unsigned char>(digit))) return {};
  name = fileNameOf(line.mid(66));
  return name.isNull() ? QByteArray() : digest;
}

/// The size of a line "# size <bytes>  <name>", with name set; -1 for a line
/// of another form. Sizes are written without leading zeros.
qint64 sizeOf(const QByteArray& line, QString& name) {
  if (!line.startsWith(sizeMark)) return -1;
  const qsizetype end = line.indexOf("  ", sizeMark.size());
  const QByteArray digits = line.mid(sizeMark.size(), end - sizeMark.size());
  if (end < 0 || digits.isEmpty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0')) return -1;
  for (const char digit : digits)
    if (digit < '0' || digit > '9') return -1;
  name = fileNameOf(line.mid(end + 2));
  return name.isNull() ? -1 : digits.toLongLong();
}

}  // namespace

QByteArray checksumText(const QMap<QString, QString>& sums, const QMap<QString, qint64>& sizes) {
  QByteArray text;
  for (auto sum = sums.cbegin(); sum != sums.cend(); ++sum)
    text += sum.value().toUtf8() + "  " + sum.key().toUtf8() + '\n';
  for (auto size = sizes.cbegin(); size != sizes.cend(); ++size)
    text += sizeMark + QByteArray::number(size.value()) + "  " + size.key().toUtf8() + '\n';
  return text;
}

QString writeChecksums(const QString& folder, const QString& stamp, const QMap<QString, QString>& sums,
                       const QMap<QString, qint64>& sizes) {
  const QByteArray text = checksumText(sums, sizes);
  const platform::Folder dir(nativePath(folder));
  if (!dir.ok()) return QStringLiteral("Cannot open the folder %1: %2").arg(folder, platformText(dir.why()));
  const QString target = checksumFileName(stamp);
  // A new name of its own: whatever else is in the folder is never written.
  const QString fresh = '.' + checksumFileName(stamp) +
                        QStringLiteral(".new-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
  // Every operator restores and verifies the set, and the server reads it,
  // whoever wrote it and whatever their umask.
  platform::NewFileWriter writer(dir, fresh.toStdString(), platform::sharedFileMode);
  if (!writer.ok()) return QStringLiteral("Cannot write %1: %2").arg(pathIn(dir, fresh), platformText(writer.why()));
  // Only the file made here is ever removed: the folder is shared.
  const auto removeFresh = [&] {
    if (notTheFileMade(dir, fresh, writer.facts()).isEmpty()) dir.remove(fresh.toStdString());
  };
  if (!writer.write(text.constData(), static_cast<std::size_t>(text.size())) || !writer.finish()) {
    removeFresh();
    return QStringLiteral("Cannot write %1: %2").arg(pathIn(dir, fresh), platformText(writer.why()));
  }
  if (const QString replaced = notTheFileMade(dir, fresh, writer.facts()); !replaced.isEmpty()) return replaced;
  std::string why;
  if (!dir.rename(fresh.toStdString(), target.toStdString(), false, &why)) {
    removeFresh();
    return QStringLiteral("Cannot name the checksum file %1: %2").arg(pathIn(dir, target), platformText(why));
  }
  return flushFolder(dir);
}

SetChecksums readChecksums(const QString& folder, const QString& stamp) {
  return readChecksums(platform::Folder(nativePath(folder)), stamp);
}

SetChecksums readChecksums(const platform::Folder& folder, const QString& stamp) {
  SetChecksums read;
  const QString path = pathIn(folder, checksumFileName(stamp));
  platform::ReadHandle file(folder, checksumFileName(stamp).toStdString(), largestChecksumFile);
  if (file.missing()) return read;
  read.state = SetChecksums::State::Unusable;
  if (!file.ok()) {
    read.problem = QStringLiteral("Cannot read the checksum file %1: %2").arg(path, platformText(file.why()));
    return read;
  }
  QByteArray content(largestChecksumFile + 1, Qt::Uninitialized);
  qsizetype got = 0;
  for (long long part = 1; part > 0 && got < content.size(); got += part) {
    part = file.read(content.data() + got, static_cast<std::size_t>(content.size() - got));
    if (part < 0) {
      read.problem = QStringLiteral("Cannot read the checksum file %1: %2").arg(path, platformText(file.why()));
      return read;
    }
    if (part == 0) break;
  }
  content.truncate(got);
  if (content.size() > largestChecksumFile) {
    read.problem = QStringLiteral("%1 is too large to be a checksum file").arg(path);
    return read;
  }
  // What sha256sum writes, in text or binary mode, and the size lines this
  // tool adds; a CR is taken only as part of a CR LF line ending.
  QMap<QString, qint64> sizes;
  for (QByteArray bytes : content.split('\n')) {
    if (bytes.endsWith('\r')) bytes.chop(1);
    if (bytes.isEmpty()) continue;
    QString name;
    if (const QByteArray digest = sumOf(bytes, name); !digest.isEmpty()) {
      read.sums.insert(name, QString::fromLatin1(digest).toLower());
    } else if (const qint64 size = sizeOf(bytes, name); size >= 0) {
      sizes.insert(name, size);
    } else {
      read.problem = QStringLiteral("%1 holds a line that is no checksum").arg(path);
      return read;
    }
  }
  for (auto size = sizes.cbegin(); size != sizes.cend(); ++size)
    if (!read.sums.contains(size.key())) {
      read.problem = QStringLiteral("%1 gives a size for %2 but no checksum").arg(path, size.key());
      return read;
    }
  read.sizes = sizes;
  read.state = SetChecksums::State::Read;
  return read;
}

QString checkAgainstChecksums(const QString& folder, const QString& name, const QString& stamp, bool* noChecksums) {
  const platform::Folder dir(nativePath(folder));
  const SetChecksums read = readChecksums(dir, stamp);
  if (noChecksums != nullptr) *noChecksums = read.state == SetChecksums::State::Missing;
  if (read.state == SetChecksums::State::Missing) return {};
  if (read.state == SetChecksums::State::Unusable) return read.problem;
  const std::optional<QString> expected = recordedFor(read.sums, name);
  const QString path = pathIn(dir, name);
  if (!expected)
    return QStringLiteral("The checksum file %1 names no %2").arg(pathIn(dir, checksumFileName(stamp)), name);
  platform::ReadHandle file(dir, name.toStdString());
  if (!file.ok()) return QStringLiteral("Cannot read %1: %2").arg(path, platformText(file.why()));
  // A recorded size tells a cut or grown file at once, without reading it.
  const qint64 recorded = recordedFor(read.sizes, name).value_or(-1);
  const auto changed = [&path] {
    return QStringLiteral("The backup file %1 does not match its checksum: it changed after the backup was made")
        .arg(path);
  };
  if (recorded >= 0 && static_cast<qint64>(file.facts().size) != recorded) return changed();
  try {
    if (sha256Of(file, path).sha256 != *expected) return changed();
  } catch (const Error& error) {
    return error.message();
  }
  return {};
}
