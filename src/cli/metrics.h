#pragma once

#include "cli/status.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

/// The series of one command that the metrics file keeps across runs.
struct CommandSeries {
  std::optional<qint64> lastSuccess;  ///< seconds since the epoch
  std::optional<qint64> lastFailure;
  std::optional<double> lastDuration;  ///< seconds
};

/// Each command's series, by the command's name.
using MetricsHistory = std::map<QString, CommandSeries>;

/// The most of an earlier metrics file that is read.
constexpr qsizetype metricsReadLimit = 1024 * 1024;

/// The most commands whose series the file keeps.
constexpr int maxCommands = 32;

/// The per-command series of an earlier metrics file, in the text format
/// writeMetrics writes. The file may have been changed by anyone who may
/// write its folder: a line that is not exactly one of those series as
/// renderMetrics writes it, with a command name of lower-case letters, is
/// skipped, as is a first line that the reader may have cut (cut: the text
/// is the end of a longer file); at most maxCommands commands are taken, the
/// first ones the text names.
MetricsHistory parseMetrics(const QByteArray& text, bool cut = false);

/// history with the run of command that ended at ended, after seconds, added;
/// a command new to a history of maxCommands commands already is left out,
/// so that none of theirs is pushed out.
MetricsHistory addRun(MetricsHistory history, const QString& command, bool succeeded, const QDateTime& ended,
                      double seconds);

/// The metrics file: every command's series and, where the backup folder
/// could be read, its gauges; Prometheus's text format with HELP and TYPE
/// lines, as node exporter's textfile collector reads it.
QString renderMetrics(const MetricsHistory& history, const std::optional<FolderFacts>& folder);

/// Rewrites the metrics file path with this run of command added to the
/// series the file held: whole, through a new file of a random name beside
/// it that does not end in ".prom", so that the collector never reads half a
/// file. A file under path that is not a regular file of one name is left
/// alone and not replaced. Why it could not, or empty.
QString writeMetrics(const QString& path, const QString& command, bool succeeded, const QDateTime& ended,
                     double seconds, const std::optional<FolderFacts>& folder);
