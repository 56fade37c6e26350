#pragma once

// The restore layer: the catalogue of restorable sets, the safe restore, and
// the restore run as data. It may include backup/, service/, core/ and
// platform/, never ui/ nor anything of Qt but Qt Core.

#include "service/fbservice.h"
#include "service/servicestep.h"

#include <QStringList>

/// The two database steps of a restore run of the set stamp from backups
/// over the databases in destination, CBASE.FDB first, with their log texts,
/// failure messages and summary texts. listed holds the names the catalogue
/// listed in backups (the files are opened as listed, whatever their letter
/// case), or nothing when the listing is of another folder. Each step is a
/// safe restore. service outlives the run.
RunSteps restoreRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                    const QStringList& listed);
