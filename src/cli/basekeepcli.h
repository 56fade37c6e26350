#pragma once

#include <QStringList>

/// Runs basekeep-cli with its command line (the program's name first);
/// returns the exit code: 0 when everything asked for succeeded, 1 when a
/// database, a check or a verification failed, 2 for a usage error.
int basekeepCli(const QStringList& arguments);
