#pragma once

#include "service/fbservice.h"
#include "service/servicestep.h"

#include <QStringList>

#include <functional>

/// A new name for the scratch database into which a verify restores the
/// backup of the database target, beside it: the common prefix
/// verifyScratchPrefix(target) and a random part, different on every call.
QString verifyScratchName(const QString& target);
/// What every scratch name of target starts with, so that one a verify
/// left behind is recognised.
QString verifyScratchPrefix(const QString& target);

/// Removes the scratch databases beside target that verifies cut short
/// left: each name of verifyScratchPrefix(target) and 8 hex digits that is
/// a plain file of one name owned by the server's account, as every
/// scratch database is. The tool deletes it, or, where it may not, the
/// server drops it. Anything else under such a name is left alone. Only a
/// run that holds the database folder alone may call this: then no verify
/// is using one. Returns a line for each name: what went, or why not.
QStringList removeVerifyLeftovers(FbService& service, const QString& target);

/// The two database steps of a verify of the set stamp in backups, CBASE.FDB
/// first: each has the server restore its backup file into a scratch
/// database of a new name beside the database of that name in destination,
/// refuses the result exactly as the safe restore refuses a new file, and
/// drops the scratch database through the server, so that nothing is left
/// behind even where the tool may not delete the server's files. The
/// databases in destination are never touched. listed is as for restoreRun;
/// service outlives the run. checkpoint, when given, is called at each step
/// boundary with its name: the safe restore's "restoring", and "verified"
/// once the scratch database is checked, before it is dropped.
RunSteps verifyRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                   const QStringList& listed, const Credentials& credentials = {},
                   const std::function<void(const char*)>& checkpoint = {});

/// The two steps of a quick verify of the set stamp in backups: each checks
/// its database's backup file against the set's checksum file, and nothing
/// else; a set without one fails. listed is as for verifyRun.
RunSteps quickVerifyRun(const QString& backups, const QString& stamp, const QStringList& listed);
