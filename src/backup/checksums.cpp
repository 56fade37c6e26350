#include "backup/checksums.h"

#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/sharednames.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// Two lines of a digest and a name; anything much larger is no checksum file.
constexpr qint64 largestChecksumFile = 64 * 1024;

}  // namespace

QString checksumFileName(const QString& stamp) { return stamp + QStringLiteral(".sha256"); }

QString fileSha256(const QString& path, const std::function<void(const char*, qint64)>& each) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
  platform::Sha256 hash;
  // Large enough that the calls cost nothing beside the hashing.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(buffer.data(), buffer.size());
    if (got < 0) throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    if (got == 0) break;
    hash.add(buffer.constData(), static_cast<std::size_t>(got));
    if (each) each(buffer.constData(), got);
  }
  return QString::fromStdString(hash.hex());
}

QString writeChecksums(const QString& folder, const QString& stamp, const QMap<QString, QString>& sums) {
  QByteArray text;
  for (auto sum = sums.cbegin(); sum != sums.cend(); ++sum)
    text += sum.value().toUtf8() + "  " + sum.key().toUtf8() + '\n';
  const QString target = folder + separator() + checksumFileName(stamp);
  // A new name of its own: whatever else is in the folder is never written.
  const QString fresh = folder + separator() + '.' + checksumFileName(stamp) +
                        QStringLiteral(".new-%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
  platform::NewFileWriter writer(nativePath(fresh));
  if (!writer.ok()) return QStringLiteral("Cannot write %1: %2").arg(fresh, QString::fromStdString(writer.why()));
  // Only the file made here is ever removed: the folder is shared.
  const auto removeFresh = [&] {
    if (isTheFileMade(fresh, writer.facts())) QFile::remove(fresh);
  };
  if (!writer.write(text.constData(), static_cast<std::size_t>(text.size())) || !writer.finish()) {
    removeFresh();
    return QStringLiteral("Cannot write %1: %2").arg(fresh, QString::fromStdString(writer.why()));
  }
  std::string why;
  if (!isTheFileMade(fresh, writer.facts()))
    return QStringLiteral("%1 is no longer the file this run wrote").arg(fresh);
  if (!platform::renameNew(nativePath(fresh), nativePath(target), &why)) {
    removeFresh();
    return QStringLiteral("Cannot name the checksum file %1: %2").arg(target, QString::fromStdString(why));
  }
  return flushFolder(folder);
}

SetChecksums readChecksums(const QString& folder, const QString& stamp) {
  SetChecksums read;
  const QString path = folder + separator() + checksumFileName(stamp);
  const platform::FileFacts facts = platform::fileFacts(nativePath(path));
  if (facts.kind == platform::FileKind::Missing) return read;
  read.state = SetChecksums::State::Unusable;
  if (const QString strange = strangeFileAt(path); !strange.isEmpty()) {
    read.problem = strange;
    return read;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    read.problem = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
    return read;
  }
  const QByteArray content = file.read(largestChecksumFile + 1);
  if (content.size() > largestChecksumFile) {
    read.problem = QStringLiteral("%1 is too large to be a checksum file").arg(path);
    return read;
  }
  static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64}) [ *]([^\\r\\n/\\\\]+)$"));
  for (const QByteArray& bytes : content.split('\n')) {
    const QString text = QString::fromUtf8(bytes).remove('\r');
    if (text.isEmpty()) continue;
    const QRegularExpressionMatch match = line.match(text);
    if (!match.hasMatch()) {
      read.problem = QStringLiteral("%1 holds a line that is no checksum").arg(path);
      return read;
    }
    read.sums.insert(match.captured(2), match.captured(1).toLower());
  }
  read.state = SetChecksums::State::Read;
  return read;
}

QString checkAgainstChecksums(const QString& folder, const QString& name, const QString& stamp, bool* noChecksums) {
  const SetChecksums read = readChecksums(folder, stamp);
  if (noChecksums != nullptr) *noChecksums = read.state == SetChecksums::State::Missing;
  if (read.state == SetChecksums::State::Missing) return {};
  if (read.state == SetChecksums::State::Unusable) return read.problem;
  // The listing may spell a name in another letter case than the set was made with.
  QString expected = read.sums.value(name);
  for (auto sum = read.sums.cbegin(); expected.isNull() && sum != read.sums.cend(); ++sum)
    if (sum.key().compare(name, Qt::CaseInsensitive) == 0) expected = sum.value();
  const QString path = folder + separator() + name;
  if (expected.isNull())
    return QStringLiteral("The checksum file %1 names no %2").arg(folder + separator() + checksumFileName(stamp), name);
  QString actual;
  try {
    actual = fileSha256(path);
  } catch (const Error& error) {
    return error.message();
  }
  if (actual != expected)
    return QStringLiteral("The backup file %1 does not match its checksum: it changed after the backup was made")
        .arg(path);
  return {};
}
