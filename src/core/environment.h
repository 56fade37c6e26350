#pragma once

// The core layer: errors, the environment record, the settings file, the
// start-up lookups and the journal. It may include platform/ and Qt Core,
// nothing else.

#include <QString>

#include <functional>
#include <string>

/// What the tool takes from the operating system, gathered in one record so
/// that a test can point each fact at a temporary folder.
struct Environment {
  QString executablePath;
  QString programFilesFolder;
  /// Looks up the local Firebird server's root (no change of directory).
  std::function<QString()> firebirdRoot;
  std::function<bool(const QString&)> setCurrentDirectory;
  std::function<QString()> currentDirectory;
  QString clientLibraryFileName;
  QString clientLibraryFolder;
  /// The user's data folder of this program, where its journal and crash
  /// reports go.
  std::function<QString()> dataFolder;
  /// The site's file of the credentials to log in with.
  QString credentialsFile;

  /// The facts of the machine the process runs on.
  static Environment fromPlatform();
};

/// The environment the process uses; tests may replace its fields.
Environment& environment();

/// The platform's path separator as text.
QString separator();

/// Folder part of the executable's path, with its trailing separator.
QString executableFolder();

/// The path as the platform layer takes it: native separators, UTF-8.
std::string nativePath(const QString& path);
/// A text the platform layer gives (a path, an account's name, why a call
/// failed): UTF-8 on every system, and decoded here alone.
QString platformText(const std::string& text);
/// True when a file, not a folder, exists at the path.
bool fileExists(const QString& path);
/// True when the two paths name the same file or folder, by the platform's rule.
bool sameFile(const QString& a, const QString& b);

/// Conversions between QString and the local 8-bit encoding of the settings
/// file and of the login an attach sends.
QByteArray toLocal8Bit(const QString& text);
QString fromLocal8Bit(const QByteArray& text);
