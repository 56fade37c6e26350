/*
 * Builds the process's Environment from the platform layer and offers helpers that go through it:
 * the executable's folder, conversions between QString and the platform layer's UTF-8 std::string,
 * and file checks. Facts that may change while the process runs, such as the current directory and
 * the Firebird root, are kept as functions and asked on each call.
 */
#include "core/environment.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

Environment Environment::fromPlatform() {
  Environment env;
  env.executablePath = platformText(platform::executablePath());
  env.programFilesFolder = platformText(platform::programFilesFolder());
  env.firebirdRoot = [] { return platformText(platform::firebirdRoot()); };
  env.setCurrentDirectory = [](const QString& path) { return platform::setCurrentDirectory(path.toStdString()); };
  env.currentDirectory = [] { return platformText(platform::currentDirectory()); };
  env.clientLibraryFileName = platformText(platform::clientLibraryFileName());
  env.clientLibraryFolder = platformText(platform::clientLibraryFolder());
  env.credentialsFile = platformText(platform::credentialsFile());
  // Asked when needed: the folder is named after the application, which is
  // known only once the application object exists.
  env.dataFolder = [] {
    const QString usual = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Root's journal and crash reports stay in root's own home: under
    // "sudo -E", HOME and XDG_DATA_HOME are the caller's, whose folders the
    // caller may change.
    const QString home = platformText(platform::superuserHome());
    if (home.isEmpty()) return usual;
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The application's part is what follows the generic data location, such as "/Org/App" when
    // usual is the generic location plus "/Org/App". Where usual does not start with it, only "/"
    // and the application name are kept.
    const QString own =
        usual.startsWith(generic) ? usual.mid(generic.size()) : '/' + QCoreApplication::applicationName();
    return home + QStringLiteral("/.local/share") + own;
  };
  return env;
}

Environment& environment() {
  // Built on the first call only; later calls return the same record, which tests may change.
  static Environment env = Environment::fromPlatform();
  return env;
}

QString separator() { return QString(QChar::fromLatin1(platform::separator())); }

QString executableFolder() {
  const QString& path = environment().executablePath;
  const qsizetype cut = path.lastIndexOf(separator());
  // The separator is kept: "/opt/tool/bin" gives "/opt/tool/". A path without any separator gives
  // an empty string.
  return cut < 0 ? QString() : path.left(cut + 1);
}

std::string nativePath(const QString& path) { return QDir::toNativeSeparators(path).toUtf8().toStdString(); }

bool fileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

bool sameFile(const QString& a, const QString& b) {
  return platform::sameFile(a.toUtf8().toStdString(), b.toUtf8().toStdString());
}

QByteArray toLocal8Bit(const QString& text) {
  return QByteArray::fromStdString(platform::utf8ToLocal8Bit(text.toUtf8().toStdString()));
}

QString platformText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromLocal8Bit(const QByteArray& text) {
  return QString::fromUtf8(QByteArray::fromStdString(platform::local8BitToUtf8(text.toStdString())));
}
