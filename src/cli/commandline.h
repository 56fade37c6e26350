#pragma once

// The cli layer: basekeep-cli, the runs of the two programs without a
// window, for schedulers and scripts. It may include restore/, backup/,
// service/, core/ and platform/, and nothing of Qt but Qt Core.

#include <QString>
#include <QStringList>

#include <optional>

/// What one command line asks of basekeep-cli.
struct CliRequest {
  enum class Command {
    Help,
    Version,
    Backup,
    List,
    Verify,
    Restore,
    Prune,
    Copy,
    Status,
    Archive,
    ArchiveInit,
    ArchiveList,
    ArchiveForget
  };

  Command command = Command::Help;
  QString ini;  ///< --ini FILE; empty for backup.ini beside the executable
  bool json = false;
  std::optional<QString> dbPath;      ///< --db-path, when given
  std::optional<QString> backupPath;  ///< --backup-path, when given
  bool latest = false;                ///< --latest
  QString date;                       ///< --date, a restore date (core/setnames.h)
  int keep = 0;                       ///< --keep N of prune
  bool dryRun = false;
  bool quick = false;                ///< verify --quick: the checksums only
  QString copyTo;                    ///< copy --to DIR
  std::optional<QString> warnHours;  ///< --warn-hours of status, when given
  std::optional<QString> critHours;  ///< --crit-hours of status, when given
  std::optional<QString> metrics;    ///< --metrics FILE, when given
  QString repo;                      ///< --repo REPO of archive, or --from-repo REPO of restore
  int keepDaily = 0;                 ///< --keep-daily D of archive forget; 0 when not given
  int keepWeekly = 0;                ///< --keep-weekly W
  int keepMonthly = 0;               ///< --keep-monthly M
};

/// Why a command line is not one that basekeep-cli takes.
struct UsageError {
  QString message;
};

/// Reads a command line (the program's name first). Returns the request, or
/// the usage error when the line is not one of the forms basekeep-cli takes.
std::optional<CliRequest> parseCommandLine(const QStringList& arguments, UsageError& error);

/// The command's name as the command line spells it; empty for help and version.
QString commandName(CliRequest::Command command);

/// True when the command line asks for status, the command whose usage
/// errors are UNKNOWN to a monitor rather than a usage error of its own.
bool asksForStatus(const QStringList& arguments);

/// The short usage text: the forms of the command line.
QString usageText();

/// The whole help text.
QString helpText();
