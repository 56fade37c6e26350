#pragma once

#include <QByteArray>
#include <QString>

/// Path of the settings file beside the executable, composed as the tool
/// always has: the executable's folder, then "<sep>backup" and ".ini".
QString settingsFilePath();

/// The most a settings file may hold: two folders fit many times, and any operator may write it.
constexpr qsizetype settingsFileCap = 64 * 1024;

/// The bytes of the settings file at path, read once through one handle that
/// is never a link and never waits on a pipe; empty when there is no file.
/// Throws Error naming the file when it is not a plain file of one name, when
/// it cannot be read, or when it holds more than settingsFileCap bytes.
QByteArray readSettingsFile(const QString& path);

// ReadSetting and WriteSetting keep the names (in PascalCase) that the
// window's code has always called them by; the rest of the layer is camelCase.

/// The value of key in section, or def when the file, section or key is absent.
/// Throws Error as readSettingsFile does.
QString ReadSetting(const QString& section, const QString& key, const QString& def);

/// The same read from the settings file at path, for a program that is told
/// which file to read.
QString ReadSetting(const QString& path, const QString& section, const QString& key, const QString& def);

/// Stores value under key in section, replacing the file atomically with one
/// of the same owner, group and mode, or rewriting it in place where its
/// folder takes no new file. Never writes through a link.
/// Throws Error("Unable to write to <path>") when the file cannot be written
/// or holds more than settingsFileCap bytes.
void WriteSetting(const QString& section, const QString& key, const QString& value);

namespace ini {

/// Longest value a read returns, in characters.
constexpr int maxValueLength = 2047;

/// Profile-file lookup over the bytes of a file; null when absent.
QString readValue(const QByteArray& content, const QString& section, const QString& key);

/// The bytes of the file after storing value; every other byte stays, and
/// new lines end as the file's own do (fileEnding in a file without lines).
QByteArray writeValue(const QByteArray& content, const QString& section, const QString& key, const QString& value,
                      const QByteArray& fileEnding);

}  // namespace ini
