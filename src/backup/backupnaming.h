#pragma once

#include "core/regional.h"
#include "core/setnames.h"

#include <QDateTime>
#include <QString>

// MakeBackupStamp keeps the name (in PascalCase) that the window's code has
// always called it by; the set's other names are in core/setnames.h.

/// The stamp of a backup run started at the given moment. The regional stamp
/// stays only when its restore date is the moment itself and converts back to
/// it; otherwise the normal form DDMMYYYY_hhmmss.
QString MakeBackupStamp(const RegionalFormats& formats, const QDateTime& now);
