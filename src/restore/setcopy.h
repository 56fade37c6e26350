#pragma once

#include "service/servicestep.h"

#include <QString>
#include <QStringList>

namespace platform {
class Folder;
}

/// The two steps of a copy of the set stamp from backups into the folder
/// target, CBASE.FDB first: each copies its database's backup file (as
/// listed, or by the set's naming) to a new name of its own in target while
/// checking the original against the set's checksum file, puts the copy on
/// the disk and checks the copy against it too. When both are copied, the
/// checksum file, the GBASE_ file and last the CBASE_ file get their names,
/// never in place of anything that is there, and target is flushed; until
/// then no name of the set's is in target. The checksum file in target is
/// written from the digests worked out while copying. A set without a
/// checksum file is not copied. The caller holds target exclusively: the
/// first step removes what copies that did not finish left there.
RunSteps copyRun(const QString& backups, const QString& target, const QString& stamp, const QStringList& listed);

/// Removes from target the temporary files of copies that were cut short:
/// only plain files of one name, of this user, under a copy's temporary
/// name. Returns the names removed. Only for a caller that holds target
/// exclusively.
QStringList removeCopyLeftovers(const platform::Folder& target);
