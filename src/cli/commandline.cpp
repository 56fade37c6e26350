#include "cli/commandline.h"

#include "cli/status.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <map>

namespace {

struct CommandForm {
  CliRequest::Command command;
  QStringList options;  ///< the options of its own it takes
};

const std::map<QString, CommandForm>& commands() {
  static const std::map<QString, CommandForm> forms{
      {QStringLiteral("backup"), {CliRequest::Command::Backup, {"db-path", "backup-path"}}},
      {QStringLiteral("list"), {CliRequest::Command::List, {"backup-path"}}},
      {QStringLiteral("verify"), {CliRequest::Command::Verify, {"backup-path", "latest", "date", "quick"}}},
      {QStringLiteral("restore"), {CliRequest::Command::Restore, {"backup-path", "db-path", "latest", "date"}}},
      {QStringLiteral("prune"), {CliRequest::Command::Prune, {"backup-path", "keep", "dry-run"}}},
      {QStringLiteral("copy"), {CliRequest::Command::Copy, {"backup-path", "to", "latest", "date"}}},
      {QStringLiteral("status"), {CliRequest::Command::Status, {"backup-path", "warn-hours", "crit-hours"}}},
  };
  return forms;
}

}  // namespace

QString usageText() {
  return QStringLiteral(
      "Usage: basekeep-cli [--ini FILE] [--json] backup  [--db-path DIR] [--backup-path DIR]\n"
      "       basekeep-cli [--ini FILE] [--json] list    [--backup-path DIR]\n"
      "       basekeep-cli [--ini FILE] [--json] verify  [--backup-path DIR] [--quick] (--latest | --date "
      "\"YYYY.MM.DD hh:mm:ss\")\n"
      "       basekeep-cli [--ini FILE] [--json] restore [--backup-path DIR] [--db-path DIR] (--latest | --date "
      "\"…\")\n"
      "       basekeep-cli [--ini FILE] [--json] prune   [--backup-path DIR] --keep N [--dry-run]\n"
      "       basekeep-cli [--ini FILE] [--json] copy    [--backup-path DIR] --to DIR (--latest | --date \"…\")\n"
      "       basekeep-cli [--ini FILE] [--json] status  [--backup-path DIR] [--warn-hours H] [--crit-hours H]\n"
      "       basekeep-cli --help | --version\n"
      "Every command but --help and --version also takes --metrics FILE.\n");
}

QString helpText() {
  return usageText() + QStringLiteral(R"(
Backs up and restores CBASE.FDB and GBASE.FDB through the local Firebird
server, as the Basekeep programs do, without a window.

Commands:
  backup   back both databases up into a new backup set
  list     the complete backup sets, oldest first
  verify   check each file of a set against the set's checksum file, then
           have the server restore it into a scratch database beside the
           databases, check that, and drop it; with --quick, only the
           checksums
  restore  the safe restore of both databases from a set
  prune    keep the newest N sets that their checksum files show whole and
           delete the sets older than those (and their checksum files)
  copy     copy a complete set whose files match its checksums into a
           second folder (a share, another disk): under temporary names,
           flushed and checked there, then named; nothing there is replaced
  status   one line for a monitor: how old the newest verified set is

Options:
  --ini FILE         read the folders from FILE instead of backup.ini beside
                     the program (section [main], keys db_path, backup_path)
  --json             print the result as one JSON document
  --db-path DIR      the folder of the databases
  --backup-path DIR  the folder of the backup sets
  --latest           the newest complete set not dated in the future
  --date DATE        the set of DATE, as list prints it
  --keep N           how many of the newest sets prune keeps (1 or more)
  --dry-run          prune only lists what it would delete
  --quick            verify only checks the files against their checksums
  --to DIR           the folder copy copies the set into
  --warn-hours H     status warns when the newest verified set is H hours
                     old or older (default 26)
  --crit-hours H     status is critical from H hours on (default 50; more
                     than --warn-hours)
  --metrics FILE     after the command, rewrite FILE whole for node
                     exporter's textfile collector: each command's last
                     success, failure and duration, kept across runs, and
                     the backup folder's sets, newest set's size and newest
                     verified set's age
  -h, --help         this text
  --version          the program's version

Environment:
  ISC_USER, ISC_PASSWORD  log in as this user (both must be set); otherwise
                          the lines ISC_USER= and ISC_PASSWORD= of
                          $CREDENTIALS_DIRECTORY/credentials (systemd's
                          LoadCredential=), else of /etc/basekeep/credentials
                          (root's, 0640 at most), else the tool's built-in
                          administrator credentials
  BASEKEEP_LOCK_WAIT      seconds to wait for another run that holds the
                          database or backup folder (default 60, at most a
                          day)

Exit status: 0 when everything asked for succeeded, 1 when a database, a
check or a verification failed, 2 for a usage error.
status alone exits as a monitoring plugin: 0 OK, 1 WARNING, 2 CRITICAL
(the newest verified set is too old, no set is verified, or there is no set
at all), 3 UNKNOWN (the folder, its record of verified sets or the settings
cannot be read, or a usage error). A verify whose every database succeeded
is recorded in .basekeep-verified in the backup folder.
)");
}

std::optional<CliRequest> parseCommandLine(const QStringList& arguments, UsageError& error) {
  QCommandLineParser parser;
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption ini(QStringLiteral("ini"), {}, QStringLiteral("FILE"));
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption dbPath(QStringLiteral("db-path"), {}, QStringLiteral("DIR"));
  const QCommandLineOption backupPath(QStringLiteral("backup-path"), {}, QStringLiteral("DIR"));
  const QCommandLineOption latest(QStringLiteral("latest"));
  const QCommandLineOption date(QStringLiteral("date"), {}, QStringLiteral("DATE"));
  const QCommandLineOption keep(QStringLiteral("keep"), {}, QStringLiteral("N"));
  const QCommandLineOption dryRun(QStringLiteral("dry-run"));
  const QCommandLineOption quick(QStringLiteral("quick"));
  const QCommandLineOption to(QStringLiteral("to"), {}, QStringLiteral("DIR"));
  const QCommandLineOption warnHours(QStringLiteral("warn-hours"), {}, QStringLiteral("H"));
  const QCommandLineOption critHours(QStringLiteral("crit-hours"), {}, QStringLiteral("H"));
  const QCommandLineOption metrics(QStringLiteral("metrics"), {}, QStringLiteral("FILE"));
  parser.addOptions({help, version, ini, json, dbPath, backupPath, latest, date, keep, dryRun, quick, to, warnHours,
                     critHours, metrics});
  const auto refuse = [&error](const QString& message) -> std::optional<CliRequest> {
    error.message = message;
    return std::nullopt;
  };
  if (!parser.parse(arguments)) return refuse(parser.errorText());

  CliRequest request;
  if (parser.isSet(help)) return request;
  if (parser.isSet(version)) {
    request.command = CliRequest::Command::Version;
    return request;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return refuse(QStringLiteral("No command given."));
  const auto form = commands().find(positional.first());
  if (form == commands().end()) return refuse(QStringLiteral("Unknown command '%1'.").arg(positional.first()));
  if (positional.size() > 1) return refuse(QStringLiteral("Unexpected argument '%1'.").arg(positional[1]));
  request.command = form->second.command;

  for (const QString& name : parser.optionNames()) {
    const bool global = name == "ini" || name == "json" || name == "metrics";
    if (!global && !form->second.options.contains(name))
      return refuse(QStringLiteral("%1 does not take --%2.").arg(form->first, name));
  }
  for (const QCommandLineOption* option : {&ini, &dbPath, &backupPath, &date, &keep, &to}) {
    const QStringList values = parser.values(*option);
    const QString name = QStringLiteral("--") + option->names().first();
    if (values.size() > 1) return refuse(QStringLiteral("%1 is given more than once.").arg(name));
    if (values.size() == 1 && values.first().isEmpty()) return refuse(QStringLiteral("%1 needs a value.").arg(name));
  }

  for (const QCommandLineOption* option : {&warnHours, &critHours, &metrics}) {
    const QStringList values = parser.values(*option);
    const QString name = QStringLiteral("--") + option->names().first();
    if (values.size() > 1) return refuse(QStringLiteral("%1 is given more than once.").arg(name));
    if (values.size() == 1 && values.first().isEmpty()) return refuse(QStringLiteral("%1 needs a value.").arg(name));
  }
  if (parser.isSet(metrics)) request.metrics = parser.value(metrics);
  if (request.command == CliRequest::Command::Status) {
    if (parser.isSet(warnHours)) request.warnHours = parser.value(warnHours);
    if (parser.isSet(critHours)) request.critHours = parser.value(critHours);
    QString wrong;
    if (!parseStatusThresholds(request.warnHours, request.critHours, wrong)) return refuse(wrong);
  }

  request.ini = parser.value(ini);
  request.json = parser.isSet(json);
  if (parser.isSet(dbPath)) request.dbPath = parser.value(dbPath);
  if (parser.isSet(backupPath)) request.backupPath = parser.value(backupPath);

  if (request.command == CliRequest::Command::Verify || request.command == CliRequest::Command::Restore ||
      request.command == CliRequest::Command::Copy) {
    request.latest = parser.isSet(latest);
    request.date = parser.value(date);
    if (request.latest == !request.date.isEmpty())
      return refuse(QStringLiteral("%1 takes either --latest or --date.").arg(form->first));
    // Anchored as a whole: "$" alone would also match before a last newline.
    static const QRegularExpression dateForm(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    if (!request.latest && !dateForm.match(request.date).hasMatch())
      return refuse(QStringLiteral("--date takes a date as list prints it, \"YYYY.MM.DD hh:mm:ss\", not '%1'.")
                        .arg(request.date));
  }
  if (request.command == CliRequest::Command::Prune) {
    if (!parser.isSet(keep)) return refuse(QStringLiteral("prune needs --keep N."));
    // Digits only: toInt() alone would take blanks around the number too.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    bool number = false;
    request.keep = parser.value(keep).toInt(&number);
    if (!number || !digits.match(parser.value(keep)).hasMatch() || request.keep < 1)
      return refuse(QStringLiteral("--keep takes a whole number of 1 or more, not '%1'.").arg(parser.value(keep)));
    request.dryRun = parser.isSet(dryRun);
  }
  request.quick = parser.isSet(quick);
  if (request.command == CliRequest::Command::Copy) {
    if (!parser.isSet(to)) return refuse(QStringLiteral("copy needs --to DIR."));
    request.copyTo = parser.value(to);
  }
  return request;
}

QString commandName(CliRequest::Command command) {
  switch (command) {
    case CliRequest::Command::Backup:
      return QStringLiteral("backup");
    case CliRequest::Command::List:
      return QStringLiteral("list");
    case CliRequest::Command::Verify:
      return QStringLiteral("verify");
    case CliRequest::Command::Restore:
      return QStringLiteral("restore");
    case CliRequest::Command::Prune:
      return QStringLiteral("prune");
    case CliRequest::Command::Copy:
      return QStringLiteral("copy");
    case CliRequest::Command::Status:
      return QStringLiteral("status");
    case CliRequest::Command::Help:
    case CliRequest::Command::Version:
      break;
  }
  return {};
}

bool asksForStatus(const QStringList& arguments) {
  // The first word that is neither an option nor an option's value names
  // the command; "--name=value" carries its value itself.
  static const QStringList valued{"--ini",  "--db-path",    "--backup-path", "--date",
                                  "--keep", "--warn-hours", "--crit-hours",  "--metrics"};
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (valued.contains(word)) {
      ++i;
      continue;
    }
    if (word.startsWith('-')) continue;
    return word == QStringLiteral("status");
  }
  return false;
}
