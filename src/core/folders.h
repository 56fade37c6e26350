#pragma once

#include <QString>

/// The two folders a program remembers in its settings file, section
/// "main": where the databases are ("db_path") and where the backup sets
/// go ("backup_path"). The one place that spells the file's section and keys.
struct Folders {
  QString databases;
  QString backups;

  /// The settings file's section and keys, as messages name them.
  static const QString section;
  static const QString databasesKey;
  static const QString backupsKey;

  /// The folders in the settings file beside the executable; "" where unset.
  static Folders read();
  /// The folders in the settings file at path, for a program told which.
  static Folders readFrom(const QString& path);

  /// Saves both as a backup run starts: the database folder first.
  void saveForBackup() const;
  /// Saves both as a restore run starts: the backup folder first.
  void saveForRestore() const;
};
