/*
 * Defines basekeep-cli's command line as two static tables, one of options and one of commands,
 * and builds the usage text, the help text and the parser from them. usageText and helpText walk
 * both tables in their order. parseCommandLine first lets QCommandLineParser read every option,
 * then tests the result against the chosen command's form in a fixed order: options the command
 * doesn't take, repeated or empty values, the one-of group, each value's check, then required
 * options. asksForStatus finds whether the command is status from the raw words alone, without the
 * parser.
 */
#include "cli/commandline.h"

#include "cli/status.h"
#include "core/setnames.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

/// Where an option may stand.
enum class Scope {
  Leading,  ///< every command takes it, and the usage lines show it before the command
  Every,    ///< every command takes it; the usage text names it once at the end
  Own,      ///< only the commands whose form lists it
  Alone,    ///< asks for no command: help and version
};

/// Says what is wrong with an option's value, or nothing when it is one the option takes.
using ValueCheck = std::optional<QString> (*)(const QString& value);

/// One option of basekeep-cli: everything the parser, the help and the
/// status rule know of it.
struct Option {
  QStringList names;  ///< the first is the one messages use
  QString valueName;  ///< empty for a switch
  Scope scope;
  QString help;  ///< the help text's lines for it, "\n" between them
  // Called only for options listed in the command's uses, and only when the option is given;
  // nullptr takes any value.
  ValueCheck check = nullptr;
  QString usageValue{};  ///< the value as the usage lines show it, when not valueName
};

// The expected form comes from restoreDateForm, so the message and the usage lines show the same
// form that hasRestoreDateForm tests.
std::optional<QString> dateCheck(const QString& value) {
  if (hasRestoreDateForm(value)) return std::nullopt;
  return QStringLiteral("--date takes a date as list prints it, \"%1\", not '%2'.").arg(restoreDateForm, value);
}

std::optional<QString> keepCheck(const QString& value) {
  // Digits only: toInt() alone would take blanks around the number too.
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
  // toInt() also clears number when the value overflows int, so "99999999999" is refused even
  // though it is all digits; "0" passes the digit test but fails keep >= 1.
  bool number = false;
  const int keep = value.toInt(&number);
  if (number && digits.match(value).hasMatch() && keep >= 1) return std::nullopt;
  return QStringLiteral("--keep takes a whole number of 1 or more, not '%1'.").arg(value);
}

std::optional<QString> countCheck(const QString& value) {
  // At most six digits keeps the value within int, so toInt() needs no overflow test here; "0" and
  // "000" are refused, while "0007" is taken as 7.
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,6}")));
  if (digits.match(value).hasMatch() && value.toInt() >= 1) return std::nullopt;
  return QStringLiteral("--keep-daily, --keep-weekly and --keep-monthly take a whole number of 1 or more, not '%1'.")
      .arg(value);
}

// Built once on first call and shared by every caller; this order is the order of the options in
// the help, of the leading options in the usage lines, and of the value checks in
// parseCommandLine.
const std::vector<Option>& options() {
  static const std::vector<Option> rows{
      {{"ini"},
       "FILE",
       Scope::Leading,
       "read the folders from FILE instead of backup.ini beside\n"
       "the program (section [main], keys db_path, backup_path)"},
      {{"json"}, {}, Scope::Leading, "print the result as one JSON document"},
      {{"db-path"}, "DIR", Scope::Own, "the folder of the databases"},
      {{"backup-path"}, "DIR", Scope::Own, "the folder of the backup sets"},
      {{"latest"}, {}, Scope::Own, "the newest complete set not dated in the future"},
      {{"date"},
       "DATE",
       Scope::Own,
       "the set of DATE, as list prints it",
       dateCheck,
       QStringLiteral("\"%1\"").arg(restoreDateForm)},
      {{"keep"}, "N", Scope::Own, "how many of the newest sets prune keeps (1 or more)", keepCheck},
      {{"dry-run"}, {}, Scope::Own, "prune only lists what it would delete"},
      {{"quick"}, {}, Scope::Own, "verify only checks the files against their checksums"},
      {{"to"}, "DIR", Scope::Own, "the folder copy copies the set into"},
      {{"repo"},
       "REPO",
       Scope::Own,
       "the restic repository of the archive: a folder, or\n"
       "sftp:HOST:/PATH, s3:..., rest:... as restic takes it"},
      {{"from-repo"}, "REPO", Scope::Own, "restore brings the set back from this archive first"},
      {{"keep-daily"}, "D", Scope::Own, "archive forget keeps the newest set of each of D days", countCheck},
      {{"keep-weekly"}, "W", Scope::Own, "archive forget keeps the newest set of each of W weeks", countCheck},
      {{"keep-monthly"}, "M", Scope::Own, "archive forget keeps the newest set of each of M\nmonths", countCheck},
      {{"warn-hours"},
       "H",
       Scope::Own,
       "status warns when the newest verified set is H hours\n"
       "old or older (default 26)"},
      {{"crit-hours"},
       "H",
       Scope::Own,
       "status is critical from H hours on (default 50; more\n"
       "than --warn-hours)"},
      {{"metrics"},
       "FILE",
       Scope::Every,
       "after the command, rewrite FILE whole for node\n"
       "exporter's textfile collector: each command's last\n"
       "success, failure and duration, kept across runs, and\n"
       "the backup folder's sets, newest set's size and newest\n"
       "verified set's age"},
      {{"h", "help"}, {}, Scope::Alone, "this text"},
      {{"version"}, {}, Scope::Alone, "the program's version"},
  };
  return rows;
}

// Matches any of an option's names, so "h" and "help" both find the help row; the caller must pass
// a name from the table, which holds for names taken from the tables or from parser.optionNames().
const Option& option(const QString& name) {
  for (const Option& row : options())
    if (row.names.contains(name)) return row;
  Q_UNREACHABLE();
}

/// How a command takes one of its options.
enum class Need {
  Optional,
  Required,
  OneOf,  ///< exactly one of the command's OneOf options
};

struct Use {
  QString option;
  Need need;
};

/// One command of basekeep-cli: its name, the options of its own it takes
/// in the order the usage line shows them, and its help lines.
struct CommandForm {
  QString name;
  CliRequest::Command command;
  std::vector<Use> uses;
  QString help;  ///< "\n" between the lines
};

// The row order is the order of the usage and help lines; "archive" and the three "archive ..."
// rows are separate commands, which parseCommandLine tells apart by trying the two-word name
// first.
const std::vector<CommandForm>& commands() {
  using C = CliRequest::Command;
  static const std::vector<CommandForm> rows{
      {"backup",
       C::Backup,
       {{"db-path", Need::Optional}, {"backup-path", Need::Optional}},
       "back both databases up into a new backup set"},
      {"list", C::List, {{"backup-path", Need::Optional}}, "the complete backup sets, oldest first"},
      {"verify",
       C::Verify,
       {{"backup-path", Need::Optional}, {"quick", Need::Optional}, {"latest", Need::OneOf}, {"date", Need::OneOf}},
       "check each file of a set against the set's checksum file, then\n"
       "have the server restore it into a scratch database beside the\n"
       "databases, check that, and drop it; with --quick, only the\n"
       "checksums"},
      {"restore",
       C::Restore,
       {{"backup-path", Need::Optional},
        {"db-path", Need::Optional},
        {"from-repo", Need::Optional},
        {"latest", Need::OneOf},
        {"date", Need::OneOf}},
       "the safe restore of both databases from a set; with\n"
       "--from-repo, the set is first brought back from the archive\n"
       "into the backup folder, checked and named as copy does"},
      {"prune",
       C::Prune,
       {{"backup-path", Need::Optional}, {"keep", Need::Required}, {"dry-run", Need::Optional}},
       "keep the newest N sets that their checksum files show whole and\n"
       "delete the sets older than those (and their checksum files)"},
      {"copy",
       C::Copy,
       {{"backup-path", Need::Optional}, {"to", Need::Required}, {"latest", Need::OneOf}, {"date", Need::OneOf}},
       "copy a complete set whose files match its checksums into a\n"
       "second folder (a share, another disk): under temporary names,\n"
       "flushed and checked there, then named; nothing there is replaced"},
      {"archive",
       C::Archive,
       {{"backup-path", Need::Optional}, {"repo", Need::Required}, {"latest", Need::OneOf}, {"date", Need::OneOf}},
       "check a set against its checksum file, then store it in the\n"
       "restic repository REPO as one snapshot (once: a set there is\n"
       "not stored again); the password comes as the server login's\n"
       "does (see Environment)"},
      {"archive init", C::ArchiveInit, {{"repo", Need::Required}}, "make a new restic repository for the archive"},
      {"archive list",
       C::ArchiveList,
       {{"repo", Need::Required}},
       "the archived sets, oldest first, with their sizes, and the\n"
       "room the repository takes"},
      {"archive forget",
       C::ArchiveForget,
       {{"repo", Need::Required},
        {"keep-daily", Need::Optional},
        {"keep-weekly", Need::Optional},
        {"keep-monthly", Need::Optional}},
       "thin the archive with restic's keep policy (at least one of\n"
       "the three), then free the room the others took"},
      {"status",
       C::Status,
       {{"backup-path", Need::Optional}, {"warn-hours", Need::Optional}, {"crit-hours", Need::Optional}},
       "one line for a monitor: how old the newest verified set is"},
  };
  return rows;
}

// Points into the static table, so the pointer stays valid for the whole run; nullptr for an
// unknown name.
const CommandForm* commandForm(const QString& name) {
  for (const CommandForm& form : commands())
    if (form.name == name) return &form;
  return nullptr;
}

// Alone options are never in any form's uses, so any command refuses them; parseCommandLine
// returns for help and version before it asks.
bool takes(const CommandForm& form, const QString& name) {
  const Scope scope = option(name).scope;
  if (scope == Scope::Leading || scope == Scope::Every) return true;
  for (const Use& use : form.uses)
    if (use.option == name) return true;
  return false;
}

/// "--name VALUE", or "--name" for a switch.
QString spelled(const Option& row, const QString& value) {
  // Uses the last name, so the help row is spelled "--help" rather than "--h"; the refusal
  // messages use the first name instead.
  const QString name = QStringLiteral("--") + row.names.last();
  return value.isEmpty() ? name : name + ' ' + value;
}

/// Lines after the first indented to the text's column.
QString indented(const QString& text, int column) {
  // With column 21, "a\nb" becomes "a\n" followed by 21 blanks and "b", so later lines start under
  // the first line's text.
  QString result = text;
  result.replace('\n', '\n' + QString(column, ' '));
  return result;
}

}  // namespace

QString usageText() {
  // With the table above this is "[--ini FILE] [--json] ", set before the command name on every
  // usage line.
  QString leading;
  for (const Option& row : options())
    if (row.scope == Scope::Leading) leading += '[' + spelled(row, row.valueName) + "] ";
  qsizetype width = 0;
  // The widest name ("archive forget", 14 characters) sets the padding, so every command's options
  // start in one column.
  for (const CommandForm& form : commands()) width = std::max(width, form.name.size());

  QString text;
  // A long value form is spelled whole on its first line and elided after.
  QStringList shownWhole;
  for (const CommandForm& form : commands()) {
    text += (text.isEmpty() ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + QStringLiteral("basekeep-cli ") +
            leading + form.name.leftJustified(width);
    QStringList oneOf;
    for (const Use& use : form.uses) {
      const Option& row = option(use.option);
      // Only date has a usageValue, so only --date shows its form in quotes instead of DATE.
      QString value = row.usageValue.isEmpty() ? row.valueName : row.usageValue;
      if (!row.usageValue.isEmpty()) {
        // verify's line shows the date form whole; restore, copy and archive, which come later,
        // show "…" instead.
        if (shownWhole.contains(use.option))
          value = QStringLiteral("\"…\"");
        else
          shownWhole << use.option;
      }
      // OneOf options are held back and put after the others as one group, e.g. verify ends with "
      // (--latest | --date …)".
      if (use.need == Need::OneOf) {
        oneOf << spelled(row, value);
        continue;
      }
      text += ' ' + (use.need == Need::Required ? spelled(row, value) : '[' + spelled(row, value) + ']');
    }
    if (!oneOf.isEmpty()) text += QStringLiteral(" (") + oneOf.join(QStringLiteral(" | ")) + ')';
    text += '\n';
  }
  QStringList alone;
  for (const Option& row : options())
    if (row.scope == Scope::Alone) alone << spelled(row, {});
  text += QStringLiteral("       basekeep-cli ") + alone.join(QStringLiteral(" | ")) + '\n';
  for (const Option& row : options())
    if (row.scope == Scope::Every)
      text += QStringLiteral("Every command but %1 also takes %2.\n")
                  .arg(alone.join(QStringLiteral(" and ")), spelled(row, row.valueName));
  return text;
}

QString helpText() {
  QString commandLines;
  qsizetype width = 0;
  // One more than the longest name, so even the longest name has a blank before its help.
  for (const CommandForm& form : commands()) width = std::max(width, form.name.size() + 1);
  for (const CommandForm& form : commands())
    commandLines +=
        QStringLiteral("  ") + form.name.leftJustified(width) + indented(form.help, static_cast<int>(width) + 2) + '\n';
  QString optionLines;
  for (const Option& row : options()) {
    QStringList names;
    for (const QString& name : row.names)
      names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    QString first = names.join(QStringLiteral(", "));
    if (!row.valueName.isEmpty()) first += ' ' + row.valueName;
    // leftJustified pads to 19 without cutting, and the 2 leading blanks make 21, the column the
    // help's later lines are indented to.
    optionLines += QStringLiteral("  ") + first.leftJustified(19) + indented(row.help, 21) + '\n';
  }
  return usageText() + QStringLiteral(R"(
Backs up and restores CBASE.FDB and GBASE.FDB through the local Firebird
server, as the Basekeep programs do, without a window.

Commands:
)") + commandLines +
         QStringLiteral("\nOptions:\n") + optionLines + QStringLiteral(R"(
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
  BASEKEEP_ARCHIVE_PASSWORD
                          the archive's repository password; otherwise the
                          first line of $CREDENTIALS_DIRECTORY/archive-password,
                          else of /etc/basekeep/archive-password (root's,
                          0640 at most); never given on the command line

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
  // No descriptions are given because helpText builds the help itself; an empty valueName makes
  // the option a switch.
  for (const Option& row : options()) parser.addOption(QCommandLineOption(row.names, {}, row.valueName));
  const auto refuse = [&error](const QString& message) -> std::optional<CliRequest> {
    error.message = message;
    return std::nullopt;
  };
  // parse() fails on an unknown option or on a value option given without its value.
  if (!parser.parse(arguments)) return refuse(parser.errorText());

  CliRequest request;
  // Checked before the command, so "--help" succeeds even with no command or a wrong one, and wins
  // over --version; the command stays at CliRequest's default.
  if (parser.isSet(QStringLiteral("help"))) return request;
  if (parser.isSet(QStringLiteral("version"))) {
    request.command = CliRequest::Command::Version;
    return request;
  }
  QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return refuse(QStringLiteral("No command given."));
  // A command of two words ("archive list") before one of its first word alone.
  if (positional.size() > 1 && commandForm(positional[0] + ' ' + positional[1])) {
    positional[0] += ' ' + positional[1];
    positional.removeAt(1);
  }
  const CommandForm* form = commandForm(positional.first());
  if (!form) return refuse(QStringLiteral("Unknown command '%1'.").arg(positional.first()));
  if (positional.size() > 1) return refuse(QStringLiteral("Unexpected argument '%1'.").arg(positional[1]));
  request.command = form->command;

  // Refused with the name as given, e.g. "list does not take --keep."
  for (const QString& name : parser.optionNames())
    if (!takes(*form, name)) return refuse(QStringLiteral("%1 does not take --%2.").arg(form->name, name));
  // Only value options are checked; a repeated switch is taken once. "--to=" leaves an empty
  // value, which is refused here.
  for (const Option& row : options()) {
    if (row.valueName.isEmpty()) continue;
    const QStringList values = parser.values(row.names.first());
    const QString name = QStringLiteral("--") + row.names.first();
    if (values.size() > 1) return refuse(QStringLiteral("%1 is given more than once.").arg(name));
    if (values.size() == 1 && values.first().isEmpty()) return refuse(QStringLiteral("%1 needs a value.").arg(name));
  }

  // Keeps an option that was not given (nullopt) apart from one given with a value.
  const auto value = [&parser](const char* name) -> std::optional<QString> {
    if (!parser.isSet(QString::fromLatin1(name))) return std::nullopt;
    return parser.value(QString::fromLatin1(name));
  };
  request.metrics = value("metrics");
  request.ini = value("ini").value_or(QString());
  request.json = parser.isSet(QStringLiteral("json"));
  request.dbPath = value("db-path");
  request.backupPath = value("backup-path");
  request.latest = parser.isSet(QStringLiteral("latest"));
  request.date = value("date").value_or(QString());
  request.dryRun = parser.isSet(QStringLiteral("dry-run"));
  request.quick = parser.isSet(QStringLiteral("quick"));
  request.copyTo = value("to").value_or(QString());
  request.warnHours = value("warn-hours");
  // restore reads its archive from --from-repo and every other command from --repo; takes() has
  // already refused the other of the two for each command.
  request.repo = value(request.command == CliRequest::Command::Restore ? "from-repo" : "repo").value_or(QString());
  request.critHours = value("crit-hours");

  if (request.command == CliRequest::Command::Status) {
    QString wrong;
    // parseStatusThresholds receives the optional hour values as given and fills in the message
    // that is shown when it refuses them.
    if (!parseStatusThresholds(request.warnHours, request.critHours, wrong)) return refuse(wrong);
  }
  QStringList oneOf;
  int given = 0;
  for (const Use& use : form->uses) {
    if (use.need != Need::OneOf) continue;
    oneOf << QStringLiteral("--") + use.option;
    if (parser.isSet(use.option)) ++given;
  }
  // Refused both when none and when more than one is given: "verify --latest --date …" and plain
  // "verify" both get "verify takes either --latest or --date."
  if (!oneOf.isEmpty() && given != 1)
    return refuse(QStringLiteral("%1 takes either %2.").arg(form->name, oneOf.join(QStringLiteral(" or "))));
  // The value checks come after the one-of rule, so a command given both --latest and a wrong
  // --date is refused for the pair, not for the date.
  for (const Use& use : form->uses) {
    const Option& row = option(use.option);
    if (row.check && parser.isSet(use.option))
      if (const std::optional<QString> wrong = row.check(parser.value(use.option))) return refuse(*wrong);
  }
  // Tested last, so for "prune" with no --keep the message is "prune needs --keep N."
  for (const Use& use : form->uses) {
    const Option& row = option(use.option);
    if (use.need == Need::Required && !parser.isSet(use.option))
      return refuse(QStringLiteral("%1 needs %2.").arg(form->name, spelled(row, row.valueName)));
  }
  // keepCheck has already taken this value, so it is at least 1; request.keep is left untouched
  // when --keep is absent.
  if (parser.isSet(QStringLiteral("keep"))) request.keep = parser.value(QStringLiteral("keep")).toInt();
  // An absent option gives an empty string and toInt() gives 0; a given one passed countCheck and
  // is at least 1.
  request.keepDaily = value("keep-daily").value_or(QString()).toInt();
  request.keepWeekly = value("keep-weekly").value_or(QString()).toInt();
  request.keepMonthly = value("keep-monthly").value_or(QString()).toInt();
  // Because any given count is at least 1, a sum of 0 means none of the three was given.
  if (request.command == CliRequest::Command::ArchiveForget &&
      request.keepDaily + request.keepWeekly + request.keepMonthly == 0)
    return refuse(QStringLiteral("archive forget needs --keep-daily, --keep-weekly or --keep-monthly."));
  return request;
}

// Empty for a command with no row, such as Version.
QString commandName(CliRequest::Command command) {
  for (const CommandForm& form : commands())
    if (form.command == command) return form.name;
  return {};
}

bool asksForStatus(const QStringList& arguments) {
  // The first word that is neither an option nor an option's value names
  // the command; "--name=value" carries its value itself.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    // "--name value" takes the next word as its value, so "--ini status list" names list, not
    // status; an unknown "--name" skips nothing.
    if (word.startsWith(QStringLiteral("--")) && !word.contains('=')) {
      for (const Option& row : options())
        if (!row.valueName.isEmpty() && row.names.contains(word.mid(2))) {
          ++i;
          break;
        }
      continue;
    }
    // Single-dash words such as "-h" take no value here, so only the word itself is skipped.
    if (word.startsWith('-')) continue;
    // Decided by the first word that is no option, so "status --json" and "--json status" both
    // give true, while "list status" gives false.
    return word == commandName(CliRequest::Command::Status);
  }
  return false;
}
