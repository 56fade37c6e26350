#include "cli/prune.h"

#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"
#include "core/environment.h"
#include "core/sharednames.h"
#include "core/shownname.h"
#include "platform/platform.h"

#include <algorithm>

SetProof proveSet(const QString& folder, const ListedSet& set) {
  using State = SetProof::State;
  const SetChecksums read = readChecksums(folder, set.stamp);
  if (read.state == SetChecksums::State::Unusable)
    return {State::Unproven, QStringLiteral("the checksum file is unusable: %1").arg(read.problem)};
  // Only a plain file of one name is judged by its size, and deleted: a
  // link's size is not its target's, and a second name keeps the file.
  QMap<QString, qint64> sizes;
  for (const QString& name : {set.cbase, set.gbase}) {
    const platform::FileFacts facts = platform::fileFacts(nativePath(folder + separator() + name));
    if (const QString what = notPlainFile(facts); !what.isNull())
      return {State::Unproven, QStringLiteral("%1 is %2").arg(name, what)};
    sizes.insert(name, static_cast<qint64>(facts.size));
  }
  if (read.state == SetChecksums::State::Missing) return {State::Unrecorded, QStringLiteral("no checksum file")};
  for (const QString& name : {set.cbase, set.gbase})
    if (!recordedFor(read.sums, name))
      return {State::Unproven, QStringLiteral("the checksum file names no %1").arg(name)};
  if (read.sizes.isEmpty()) return {State::Unrecorded, QStringLiteral("the checksum file records no sizes")};
  for (const QString& name : {set.cbase, set.gbase}) {
    const std::optional<qint64> recorded = recordedFor(read.sizes, name);
    if (!recorded) return {State::Unproven, QStringLiteral("the checksum file records no size of %1").arg(name)};
    if (*recorded != sizes[name])
      return {State::Unproven,
              QStringLiteral("%1 is %2 bytes, the checksum file says %3").arg(name).arg(sizes[name]).arg(*recorded)};
  }
  return {State::Proven, {}};
}

QStringList PrunePlan::files() const {
  QStringList files;
  for (const ListedSet& set : deleted)
    for (const QString& file : {set.cbase, set.gbase})
      if (!files.contains(file)) files.append(file);
  return files;
}

PrunePlan planPrune(const QStringList& names, int keep, const QSet<QString>& heldStamps, const QDateTime& now,
                    const std::function<SetProof(const ListedSet&)>& proof) {
  PrunePlan plan;
  const QList<ListedSet> sets = setsByDate(names);
  QSet<QString> inSets;
  for (const ListedSet& set : sets) inSets << set.cbase << set.gbase;
  for (const QString& name : names)
    if (!inSets.contains(name)) plan.strays.append(name);

  // A wrong clock or a planted pair dated ahead would otherwise count among
  // the newest and push the real sets out; a set a backup run is writing may
  // yet fail. Neither is judged; each is left alone.
  std::vector<SetProof> proofs;
  QStringList provenDates;
  for (const ListedSet& set : sets) {
    SetProof judged;
    if (heldStamps.contains(set.stamp))
      judged.reason = QStringLiteral("a backup run is writing it");
    else if (const QString doubt = dateDoubt(set.stamp, now); !doubt.isNull())
      judged.reason = doubt;
    else
      judged = proof(set);
    if (judged.state == SetProof::State::Proven) provenDates.append(StampToRestoreDate(set.stamp));
    proofs.push_back(judged);
  }

  // Only a set its checksum file shows whole counts: a pair cut short or
  // planted, newer than the last good set, must never push that one out.
  const qsizetype wanted = std::max(keep, 1);
  QString oldestKept;
  if (provenDates.size() >= wanted)
    oldestKept = provenDates[provenDates.size() - wanted];
  else if (provenDates.isEmpty())
    plan.nothingDeleted = QStringLiteral(
        "nothing is deleted: no set can be shown whole by its checksum file (one that names both of the set's "
        "files with the sizes they have)");
  else
    plan.nothingDeleted = QStringLiteral("nothing is deleted: only %1 shown whole, fewer than the %2 to keep")
                              .arg(provenDates.size() == 1 ? QStringLiteral("1 set can be")
                                                           : QStringLiteral("%1 sets can be").arg(provenDates.size()))
                              .arg(wanted);

  // The catalogue may list one date twice, for two sets that share their
  // GBASE_ file; a date is kept or deleted whole, so a date with a set left
  // alone keeps all of its files.
  enum class Verdict { Keep, Delete, Leave };
  std::vector<Verdict> verdicts;
  QSet<QString> leftDates;
  for (qsizetype i = 0; i < sets.size(); ++i) {
    const QString date = StampToRestoreDate(sets[i].stamp);
    const bool older = !oldestKept.isNull() && date < oldestKept;
    Verdict verdict = Verdict::Leave;
    switch (proofs[i].state) {
      case SetProof::State::Proven:
        verdict = older ? Verdict::Delete : Verdict::Keep;
        break;
      case SetProof::State::Unrecorded:
        verdict = older ? Verdict::Delete : Verdict::Leave;
        break;
      case SetProof::State::Unproven:
        break;
    }
    if (verdict == Verdict::Leave) leftDates.insert(date);
    verdicts.push_back(verdict);
  }
  for (qsizetype i = 0; i < sets.size(); ++i) {
    const ListedSet& set = sets[i];
    if (verdicts[i] == Verdict::Keep)
      plan.kept.append(set);
    else if (verdicts[i] == Verdict::Leave)
      plan.leftAlone.append({set, proofs[i].reason});
    else if (leftDates.contains(StampToRestoreDate(set.stamp)))
      plan.leftAlone.append({set, QStringLiteral("another set of its date is left alone")});
    else
      plan.deleted.append(set);
  }
  return plan;
}

std::vector<SetDeletion> deleteSets(const PrunePlan& plan, const QString& folder, bool dryRun) {
  std::vector<SetDeletion> deletions;
  const platform::Folder dir(nativePath(folder));
  QSet<QString> gone;
  QSet<QString> staying;
  for (const ListedSet& set : plan.kept) staying.insert(set.stamp);
  for (const LeftAloneSet& left : plan.leftAlone) staying.insert(left.set.stamp);
  for (const ListedSet& set : plan.deleted) {
    SetDeletion deletion{set, {}};
    for (const QString& name : {set.cbase, set.gbase}) {
      if (dryRun || gone.contains(name)) continue;
      // Put under the name since the plan was made, anything else stays:
      // a link's target and a file's other name are no set of this folder's.
      const QString path = pathIn(dir, name);
      if (const QString what = notPlainFile(dir.facts(name.toStdString())); !what.isNull()) {
        deletion.failure =
            QStringLiteral("Cannot delete %1: it is %2; only a plain file of one name is deleted").arg(path, what);
        break;
      }
      std::string why;
      if (!dir.remove(name.toStdString(), &why)) {
        deletion.failure = QStringLiteral("Cannot delete %1: %2").arg(path, platformText(why));
        break;
      }
      gone.insert(name);
    }
    // The set's checksum file goes with it, unless a set that stays has the
    // same stamp; only a plain file of one name is ever deleted.
    const QString sums = checksumFileName(set.stamp);
    if (!dryRun && deletion.failure.isEmpty() && !staying.contains(set.stamp) &&
        dir.facts(sums.toStdString()).kind == platform::FileKind::Regular && notLeftoverOf(dir, sums, {}).isEmpty() &&
        !dir.remove(sums.toStdString()))
      deletion.failure = QStringLiteral("Cannot delete %1").arg(pathIn(dir, sums));
    deletions.push_back(deletion);
  }
  return deletions;
}

PruneOutcome pruneFolder(const QString& folder, const QStringList& names, int keep, bool dryRun, const QDateTime& now,
                         Journal& journal) {
  PruneOutcome outcome;
  outcome.plan = planPrune(names, keep, BackupSetReservation::heldStamps(folder, now), now,
                           [&folder](const ListedSet& set) { return proveSet(folder, set); });
  journal.beginRun(QStringLiteral("prune of %1, keeping the newest %2 sets shown whole%3")
                       .arg(folder)
                       .arg(keep)
                       .arg(dryRun ? QStringLiteral(" (dry run)") : QString()));
  // Names in the folder are anyone's who may write it: each report stays one
  // line whatever they hold.
  const auto report = [&](const QString& line) {
    outcome.lines.append(shownName(line));
    journal.lines(shownName(line));
  };
  const auto setLine = [](const QString& what, const ListedSet& set) {
    return QStringLiteral("%1 %2: %3 %4").arg(what, StampToRestoreDate(set.stamp), set.cbase, set.gbase);
  };
  outcome.deletions = deleteSets(outcome.plan, folder, dryRun);
  for (const SetDeletion& deletion : outcome.deletions) {
    if (!deletion.failure.isEmpty()) {
      outcome.errors.append(deletion.failure);
      journal.lines(deletion.failure);
      continue;
    }
    report(setLine(dryRun ? QStringLiteral("would delete") : QStringLiteral("deleted"), deletion.set));
  }
  for (const ListedSet& set : outcome.plan.kept) report(setLine(QStringLiteral("kept"), set));
  for (const LeftAloneSet& left : outcome.plan.leftAlone)
    report(setLine(QStringLiteral("left alone"), left.set) + QStringLiteral(" (%1)").arg(left.reason));
  for (const QString& name : outcome.plan.strays)
    report(QStringLiteral("left alone %1 (not part of a complete set)").arg(name));
  if (!outcome.plan.nothingDeleted.isNull()) report(outcome.plan.nothingDeleted);
  journal.endRun(!outcome.errors.isEmpty());
  return outcome;
}
