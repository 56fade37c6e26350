#include "restore/saferestore.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QStringDecoder>

#include <algorithm>

// What a restore reads before it trusts a file or an outcome: the server's
// output and the header of a backup file.

namespace {

// The database path in a backup file's header as text, or empty where it is
// no clean UTF-8 text: a name with control characters or broken bytes would
// reach the messages garbled, or carry terminal controls into a log.
QString cleanName(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return {};
  for (const QChar letter : text)
    if (letter.category() == QChar::Other_Control || letter.category() == QChar::Other_Format) return {};
  return text;
}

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
  // A backup file opens with a record of type 0 holding attributes, each a
  // tag, a one-byte length and the value, up to a zero tag; the first is the
  // format version (a 4-byte number) and tag 7 is the path of the database it
  // was made from.
  platform::ReadHandle file(nativePath(backupFile));
  QByteArray head(1024, Qt::Uninitialized);
  const long long got = file.ok() ? file.read(head.data(), static_cast<std::size_t>(head.size())) : -1;
  if (got <= 0) return {};
  head.truncate(static_cast<qsizetype>(got));
  constexpr char headerRecord = 0;
  constexpr char formatTag = 2;
  constexpr char databaseTag = 7;
  if (head.size() < 3 || head[0] != headerRecord || head[1] != formatTag || head[2] != 4) return {};
  for (qsizetype at = 1; at + 1 < head.size();) {
    const char tag = head[at];
    if (tag == 0) return {};
    const auto length = static_cast<uint8_t>(head[at + 1]);
    if (at + 2 + length > head.size()) return {};
    if (tag == databaseTag) {
      const QString path = cleanName(head.mid(at + 2, length));
      // The path as the server saw it: with a host, with either separator.
      const qsizetype cut = std::max({path.lastIndexOf('/'), path.lastIndexOf('\\'), path.lastIndexOf(':')});
      return path.mid(cut + 1);
    }
    at += 2 + length;
  }
  return {};
}

QString SafeRestore::sourceMismatch(const QString& backupFile, const QString& name) {
  const QString source = backupSourceName(backupFile);
  if (source.isEmpty() || source.compare(name, Qt::CaseInsensitive) == 0) return {};
  return QStringLiteral("The backup file %1 was made from the database %2, not from %3").arg(backupFile, source, name);
}
