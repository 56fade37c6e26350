#pragma once

// The restore layer: the catalogue of restorable sets, the safe restore, and
// the restore run as data. It may include backup/, service/, core/ and
// platform/, never ui/ nor anything of Qt but Qt Core.

#include "service/fbservice.h"
#include "service/servicestep.h"

#include <QStringList>

#include <optional>

/// The two database steps of a restore run of the set stamp from backups
/// over the databases in destination, CBASE.FDB first, with their log texts,
/// failure messages and summary texts. listed holds the names the catalogue
/// listed in backups (the files are opened as listed, whatever their letter
/// case), or nothing when the listing is of another folder. Each step is a
/// safe restore. service outlives the run.
RunSteps restoreRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                    const QStringList& listed, const Credentials& credentials = {});

/// The first check of a restore run that fails; none when both folders are
/// given, the catalogue lists sets (their number) and one is chosen. It is
/// backupFolderCheck, then the destination, then setsCheck.
std::optional<CheckFailure> restoreCheck(const QString& backups, const QString& destination, qsizetype sets,
                                         bool chosen);
/// Fails when no backup folder is given.
std::optional<CheckFailure> backupFolderCheck(const QString& backups);
/// Fails when no backup folder or no destination is given.
std::optional<CheckFailure> restoreFoldersCheck(const QString& backups, const QString& destination);
/// Fails when the catalogue lists no set (sets is their number) or none is chosen.
std::optional<CheckFailure> setsCheck(qsizetype sets, bool chosen);

/// The path of database's backup file (CBASE.FDB or GBASE.FDB) in the set
/// stamp of backups: as listed, whatever its letter case, when listed holds
/// the set, else by the set's naming.
QString setFilePath(const QString& backups, const QStringList& listed, const QString& database, const QString& stamp);

/// The texts of one database's step of a run over a set's files.
struct SetStepTexts {
  QString start, end, failure;
};

/// The two steps of a run over the files of the set stamp, CBASE.FDB first:
/// texts gives each database's texts (as the log names it), work does the
/// step's work with the backup file and the target database beside it, on a
/// service prepared with credentials. Each step first removes what verifies
/// cut short left beside its target (removeVerifyLeftovers), so the caller
/// holds the database folder alone while the steps run. service outlives
/// the run.
std::vector<DatabaseStep> setSteps(
    FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
    const QStringList& listed, const Credentials& credentials,
    const std::function<SetStepTexts(const QString& database)>& texts,
    const std::function<void(const QString& backupFile, const QString& target, StepSink& sink)>& work);

/// Sets service as every restore of the tool has the server work: verbose,
/// pages of 4096 bytes, the server's own page buffers, and credentials.
void prepareRestoreService(FbRestoreService& service, const Credentials& credentials);
