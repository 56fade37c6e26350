#pragma once

// The backup layer: backup set naming, the stamp a run holds in the backup
// folder, and the backup run as data. It may include service/, core/ and
// platform/, never ui/ nor anything of Qt but Qt Core.

#include "backup/backupset.h"
#include "service/fbservice.h"
#include "service/servicestep.h"

#include <optional>

/// The two database steps of a backup run, CBASE.FDB first, with their log
/// texts, failure messages and summary texts. Each step sets the service for
/// its database, refuses what the server would cut short or what the set
/// refuses, has the server back the database up into the set, and takes a
/// failed step's file out of the set. Once both files are complete and on the
/// disk, the set gets its checksum file (unless checksums is false, for
/// measurements); a set whose checksum file cannot be written keeps its files,
/// and the last step fails with the reason. service and set outlive the run.
RunSteps backupRun(FbBackupService& service, const QString& databases, const QString& backups,
                   const BackupSetReservation& set, const Credentials& credentials = {}, bool checksums = true);

/// The first check of a backup run that fails; none when both folders are
/// given and both database files are there.
std::optional<CheckFailure> backupCheck(const QString& databases, const QString& backups);
