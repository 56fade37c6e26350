/*
 * Writes the command line's text and JSON output. Every text goes through writeText, which escapes
 * controls through shownText before writing UTF-8. The JSON builders turn sets, runs of database
 * steps and prunes into objects that printJson writes.
 */
#include "cli/output.h"

#include "backup/backupnaming.h"
#include "core/environment.h"
#include "core/shownname.h"

#include <QFileInfo>
#include <QJsonArray>

void writeText(std::FILE* stream, const QString& text) {
  // Whatever a text holds of names from shared folders, the server's lines
  // or the caller's arguments, nothing reaches the terminal that it would
  // take as a command; the escapes are JSON's own, so JSON keeps its meaning.
  const QByteArray bytes = shownText(text).toUtf8();
  // No flush happens here; say flushes, as does ConsoleRun after each batch.
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void say(std::FILE* stream, const QString& text) {
  writeText(stream, text + '\n');
  std::fflush(stream);
}

void warn(const QString& text) { say(stderr, programName + QStringLiteral(": ") + text); }

void printJson(const QJsonDocument& document) { writeText(stdout, QString::fromUtf8(document.toJson())); }

QJsonObject setJson(const QString& folder, const ListedSet& set) {
  const auto file = [&folder](const QString& name) {
    // Each file's size is read from disk at the time of the call, and a missing file gives
    // QFileInfo's size of 0.
    return QJsonObject{{"name", name}, {"size", QFileInfo(folder + separator() + name).size()}};
  };
  return QJsonObject{{"date", StampToRestoreDate(set.stamp)},
                     {"stamp", set.stamp},
                     {"cbase", file(set.cbase)},
                     {"gbase", file(set.gbase)}};
}

QJsonObject runJson(const QString& command, const QString& stamp, const std::vector<StepOutcome>& outcomes,
                    const QString& errorText) {
  // ok turns false as soon as any step has failed, and error carries errorText only then,
  // otherwise an empty string.
  bool errors = false;
  QJsonArray databases;
  for (const StepOutcome& outcome : outcomes) {
    errors = errors || !outcome.ok;
    databases.append(QJsonObject{{"name", outcome.database},
                                 {"ok", outcome.ok},
                                 {"error", outcome.error},
                                 {"seconds", qRound64(outcome.seconds * 1000) / 1000.0}});
  }
  return QJsonObject{{"command", command},
                     {"ok", !errors},
                     {"error", errors ? errorText : QString()},
                     {"date", StampToRestoreDate(stamp)},
                     {"stamp", stamp},
                     {"databases", databases}};
}

QJsonObject pruneJson(const QString& folder, const PruneOutcome& outcome, int keep, bool dryRun) {
  QJsonArray deleted;
  for (const SetDeletion& deletion : outcome.deletions)
    if (deletion.failure.isEmpty()) deleted.append(setJson(folder, deletion.set));
  QJsonArray kept;
  for (const ListedSet& set : outcome.plan.kept) kept.append(setJson(folder, set));
  QJsonArray leftAlone;
  for (const LeftAloneSet& left : outcome.plan.leftAlone) {
    QJsonObject json = setJson(folder, left.set);
    json.insert(QStringLiteral("reason"), left.reason);
    leftAlone.append(json);
  }
  // Null where prune kept its count; else why nothing went.
  const QJsonValue nothingDeleted =
      outcome.plan.nothingDeleted.isNull() ? QJsonValue() : QJsonValue(outcome.plan.nothingDeleted);
  // ok follows the errors alone, so a prune that deleted nothing because of nothingDeleted still
  // reports ok.
  return QJsonObject{{"command", QStringLiteral("prune")},
                     {"ok", outcome.errors.isEmpty()},
                     {"error", outcome.errors.join('\n')},
                     {"keep", keep},
                     {"dryRun", dryRun},
                     {"deleted", deleted},
                     {"kept", kept},
                     {"leftAlone", leftAlone},
                     {"strays", QJsonArray::fromStringList(outcome.plan.strays)},
                     {"nothingDeleted", nothingDeleted}};
}
