/*
 * Reads both remembered folders from one read of the settings file, and saves them back one key at
 * a time, in an order that depends on the run.
 */
#include "core/folders.h"

#include "core/settings.h"

const QString Folders::section = QStringLiteral("main");
const QString Folders::databasesKey = QStringLiteral("db_path");
const QString Folders::backupsKey = QStringLiteral("backup_path");

Folders Folders::read() { return readFrom(settingsFilePath()); }

Folders Folders::readFrom(const QString& path) {
  // One read for both, so that they come from one version of the file.
  const QByteArray content = readSettingsFile(path);
  // A key the file lacks gives a null QString for that folder.
  return {ini::readValue(content, section, databasesKey), ini::readValue(content, section, backupsKey)};
}

void Folders::saveForBackup() const {
  WriteSetting(section, databasesKey, databases);
  WriteSetting(section, backupsKey, backups);
}

void Folders::saveForRestore() const {
  WriteSetting(section, backupsKey, backups);
  WriteSetting(section, databasesKey, databases);
}
