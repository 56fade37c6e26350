/*
 * Wraps the platform layer's std::string calls for Qt code, converting between QString and the
 * local 8-bit encoding by way of UTF-8. environment() builds one Environment on first use and
 * returns that same object afterwards. Paths read at that moment are stored as values, while the
 * root, the current directory and its setter are functions that ask the platform each time they
 * are called.
 */
#include "shell/environment.h"

#include "platform/platform.h"

#include <QFileInfo>

Environment Environment::fromPlatform() {
  Environment env;
  env.executablePath = fromLocal8Bit(QByteArray::fromStdString(platform::executablePath()));
  env.programFilesFolder = fromLocal8Bit(QByteArray::fromStdString(platform::programFilesFolder()));
  env.firebirdRoot = [] { return fromLocal8Bit(QByteArray::fromStdString(platform::firebirdRoot())); };
  env.setCurrentDirectory = [](const QString& path) {
    return platform::setCurrentDirectory(toLocal8Bit(path).toStdString());
  };
  env.currentDirectory = [] { return fromLocal8Bit(QByteArray::fromStdString(platform::currentDirectory())); };
  env.clientLibraryFileName = QString::fromStdString(platform::clientLibraryFileName());
  env.clientLibraryFolder = QString::fromStdString(platform::clientLibraryFolder());
  return env;
}

Environment& environment() {
  // A function-local static is initialised once, on the first call, even when calls race.
  static Environment env = Environment::fromPlatform();
  return env;
}

QString separator() { return QString(QChar::fromLatin1(platform::separator())); }

QString executableFolder() {
  const QString& path = environment().executablePath;
  const qsizetype cut = path.lastIndexOf(separator());
  // The trailing separator is kept: "C:\tools\app.exe" gives "C:\tools\", and a path with no
  // separator gives an empty text.
  return cut < 0 ? QString() : path.left(cut + 1);
}

bool sameFile(const QString& a, const QString& b) {
  return platform::sameFile(toLocal8Bit(a).toStdString(), toLocal8Bit(b).toStdString());
}

QByteArray toLocal8Bit(const QString& text) {
  // The platform converts only from UTF-8, so the text goes to UTF-8 first.
  return QByteArray::fromStdString(platform::utf8ToLocal8Bit(text.toUtf8().toStdString()));
}

QString fromLocal8Bit(const QByteArray& text) {
  return QString::fromUtf8(QByteArray::fromStdString(platform::local8BitToUtf8(text.toStdString())));
}
