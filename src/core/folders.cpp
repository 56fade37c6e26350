#include "core/folders.h"

#include "core/settings.h"

const QString Folders::section = QStringLiteral("main");
const QString Folders::databasesKey = QStringLiteral("db_path");
const QString Folders::backupsKey = QStringLiteral("backup_path");

Folders Folders::read() {
  return {ReadSetting(section, databasesKey, QString()), ReadSetting(section, backupsKey, QString())};
}

Folders Folders::readFrom(const QString& path) {
  return {ReadSetting(path, section, databasesKey, QString()), ReadSetting(path, section, backupsKey, QString())};
}

void Folders::saveForBackup() const {
  WriteSetting(section, databasesKey, databases);
  WriteSetting(section, backupsKey, backups);
}

void Folders::saveForRestore() const {
  WriteSetting(section, backupsKey, backups);
  WriteSetting(section, databasesKey, databases);
}
