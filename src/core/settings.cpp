#include "core/settings.h"

#include "core/environment.h"
#include "core/errors.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace {

struct Line {
  QByteArray text;    // without its ending
  QByteArray ending;  // "\r\n", "\n" or "" for a last line without one
};

QList<Line> splitLines(const QByteArray& content) {
  QList<Line> lines;
  qsizetype start = 0;
  while (start < content.size()) {
    qsizetype end = content.indexOf('\n', start);
    if (end < 0) {
      lines.append({content.mid(start), {}});
      break;
    }
    qsizetype textEnd = end;
    if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
    lines.append({content.mid(start, textEnd - start), content.mid(textEnd, end + 1 - textEnd)});
    start = end + 1;
  }
  return lines;
}

const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// A file that some editor saved with a byte-order mark: the mark stays where
// it is, and the text after it is UTF-8 whatever the local code page says.
struct Content {
  explicit Content(const QByteArray& bytes) : bom(bytes.startsWith(utf8Bom)), body(bom ? bytes.mid(3) : bytes) {}
  QString decode(const QByteArray& text) const { return bom ? QString::fromUtf8(text) : fromLocal8Bit(text); }
  QByteArray encode(const QString& text) const { return bom ? text.toUtf8() : toLocal8Bit(text); }
  QByteArray with(const QByteArray& text) const { return bom ? utf8Bom + text : text; }

  bool bom;
  QByteArray body;
};

bool sameName(const QByteArray& stored, const QString& wanted) {
  return fromLocal8Bit(stored.trimmed()).compare(wanted, Qt::CaseInsensitive) == 0;
}

// The section name of a header line, or null when the line is no header.
QByteArray sectionName(const QByteArray& line) {
  const QByteArray text = line.trimmed();
  if (!text.startsWith('[')) return {};
  const qsizetype close = text.indexOf(']');
  QByteArray name = text.mid(1, close < 0 ? -1 : close - 1).trimmed();
  if (name.isNull()) name = "";
  return name;
}

bool isKeyLine(const QByteArray& line, const QString& key) {
  const QByteArray text = line.trimmed();
  if (text.startsWith(';')) return false;
  const qsizetype eq = text.indexOf('=');
  return eq >= 0 && sameName(text.left(eq), key);
}

QByteArray join(const QList<Line>& lines) {
  QByteArray out;
  for (const Line& line : lines) out += line.text + line.ending;
  return out;
}

}  // namespace

namespace ini {

QString readValue(const QByteArray& bytes, const QString& section, const QString& key) {
  const Content content(bytes);
  bool inSection = false;
  for (const Line& line : splitLines(content.body)) {
    const QByteArray name = sectionName(line.text);
    if (!name.isNull()) {
      inSection = sameName(name, section);
      continue;
    }
    if (!inSection || !isKeyLine(line.text, key)) continue;
    QByteArray value = line.text.mid(line.text.indexOf('=') + 1).trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    QString text = content.decode(value);
    if (text.size() > maxValueLength) {
      // Never half a letter: a pair that stands for one letter goes whole or not at all.
      qsizetype cut = maxValueLength;
      if (text.at(cut - 1).isHighSurrogate()) --cut;
      text.truncate(cut);
    }
    return text;
  }
  return {};
}

QByteArray writeValue(const QByteArray& bytes, const QString& section, const QString& key, const QString& value,
                      const QByteArray& fileEnding) {
  const Content content(bytes);
  // New lines end as the file's lines do; fileEnding is for a file written anew.
  const QByteArray newLine = content.body.contains("\r\n") ? QByteArray("\r\n")
                             : content.body.contains('\n') ? QByteArray("\n")
                                                           : fileEnding;
  QList<Line> lines = splitLines(content.body);
  const QByteArray entry = content.encode(key) + '=' + content.encode(value);
  qsizetype header = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray name = sectionName(lines[i].text);
    if (!name.isNull() && sameName(name, section)) {
      header = i;
      break;
    }
  }
  if (header < 0) {
    if (!lines.isEmpty() && lines.back().ending.isEmpty()) lines.back().ending = newLine;
    lines.append({'[' + content.encode(section) + ']', newLine});
    lines.append({entry, newLine});
    return content.with(join(lines));
  }
  qsizetype lastFilled = header;
  for (qsizetype i = header + 1; i < lines.size() && sectionName(lines[i].text).isNull(); ++i) {
    if (isKeyLine(lines[i].text, key)) {
      lines[i].text = entry;
      return content.with(join(lines));
    }
    if (!lines[i].text.trimmed().isEmpty()) lastFilled = i;
  }
  if (lines[lastFilled].ending.isEmpty()) lines[lastFilled].ending = newLine;
  lines.insert(lastFilled + 1, {entry, newLine});
  return content.with(join(lines));
}

}  // namespace ini

namespace {

QString overCap(const QString& holds) {
  return QStringLiteral("it %1 more than %2 bytes, the most a settings file may hold")
      .arg(holds, QString::number(settingsFileCap));
}

QString unreadable(const QString& path, const QString& why) {
  return QStringLiteral("The settings file %1 cannot be read: %2.").arg(path, why);
}

}  // namespace

QString settingsFilePath() { return executableFolder() + separator() + "backup" + ".ini"; }

QString ReadSetting(const QString& section, const QString& key, const QString& def) {
  return ReadSetting(settingsFilePath(), section, key, def);
}

QByteArray readSettingsFile(const QString& path) {
  // Every member of the group may write the file, so neither its kind nor
  // its size is trusted: a file over the cap is refused, not read in part.
  const platform::SmallFile file = platform::readSmallFile(nativePath(path), static_cast<std::size_t>(settingsFileCap));
  if (file.state == platform::SmallFile::State::Refused) throw Error(unreadable(path, platformText(file.problem)));
  if (file.cut) throw Error(unreadable(path, overCap(QStringLiteral("holds"))));
  return QByteArray::fromStdString(file.text);
}

QString ReadSetting(const QString& path, const QString& section, const QString& key, const QString& def) {
  const QString value = ini::readValue(readSettingsFile(path), section, key);
  return value.isNull() ? def : value;
}

void WriteSetting(const QString& section, const QString& key, const QString& value) {
  const QString path = settingsFilePath();
  const QString refused = QStringLiteral("Unable to write to %1").arg(path);
  if (value.contains('\n') || value.contains('\r'))
    throw Error(refused + QStringLiteral(": a value may not hold a line break"));
  const QByteArray newLine = QByteArray::fromStdString(platform::lineEnding());
  // Neither a file over the cap is parsed, nor one made that the programs
  // would then refuse to read.
  const auto update = [&](const QByteArray& content) {
    if (content.size() > settingsFileCap) throw Error(refused + ": " + overCap(QStringLiteral("holds")));
    QByteArray updated = ini::writeValue(content, section, key, value, newLine);
    if (updated.size() > settingsFileCap) throw Error(refused + ": " + overCap(QStringLiteral("would hold")));
    return updated;
  };
  // Read, changed and written through one open file that is never a link:
  // the operators of a shared installation all write one backup.ini that
  // keeps its owner, group and mode whoever saves it, root included.
  const platform::Rewrite rewritten = platform::rewriteFile(
      nativePath(path),
      [&](const std::string& content) { return update(QByteArray::fromStdString(content)).toStdString(); },
      static_cast<std::size_t>(settingsFileCap));
  if (rewritten == platform::Rewrite::Done) return;
  if (rewritten == platform::Rewrite::Refused) throw Error(refused);

  const QFileInfo info(path);
  if (info.isSymLink()) throw Error(refused);
  QByteArray content;
  QFile current(path);
  if (current.exists()) {
    // A file marked read-only is refused even where the user could write
    // through the mark, as root can.
    if (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner) || !current.open(QIODevice::ReadOnly))
      throw Error(refused);
    content = current.read(settingsFileCap + 1);
    current.close();
  }
  // A new file in the same folder, renamed over the old one: a crash or a
  // full disk leaves either the old file or the new one, never half of it.
  QSaveFile file(path);
  // Where the folder takes no new file but the file itself may be written,
  // the file is rewritten in place rather than refused.
  file.setDirectWriteFallback(true);
  const QByteArray updated = update(content);
  if (!file.open(QIODevice::WriteOnly)) throw Error(refused);
  if (file.write(updated) != updated.size() || !file.commit()) throw Error(refused);
}
