#pragma once

#include "cli/prune.h"
#include "restore/catalogue.h"
#include "service/runlog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <vector>

/// basekeep-cli's exit codes.
namespace exitcode {
constexpr int succeeded = 0;
constexpr int failed = 1;  ///< a database, a check or a verification failed
constexpr int usage = 2;
}  // namespace exitcode

/// The program's name, as it signs its messages.
inline const QString programName = QStringLiteral("basekeep-cli");

/// Text out to a stream as UTF-8, its controls but line breaks and tabs
/// escaped as shownText does.
void writeText(std::FILE* stream, const QString& text);

/// A line to stream, flushed at once.
void say(std::FILE* stream, const QString& text);

/// A message on stderr, signed with the program's name.
void warn(const QString& text);

void printJson(const QJsonDocument& document);

/// A set as --json lists it: its date, stamp, and each file's name and size.
QJsonObject setJson(const QString& folder, const ListedSet& set);

/// A run of database steps as --json reports it.
QJsonObject runJson(const QString& command, const QString& stamp, const std::vector<StepOutcome>& outcomes,
                    const QString& errorText);

/// A prune as --json reports it.
QJsonObject pruneJson(const QString& folder, const PruneOutcome& outcome, int keep, bool dryRun);
