#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"
#include "basekeepclirun.h"
#include "core/folderlock.h"
#include "restore/catalogue.h"
#include "testsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

#include "printers.h"

namespace {

QString readText(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

QStringList stamps(const QList<ListedSet>& sets) {
  QStringList stamps;
  for (const ListedSet& set : sets) stamps.append(set.stamp);
  return stamps;
}

QStringList jsonStamps(const QJsonValue& sets) {
  QStringList stamps;
  for (const QJsonValue& set : sets.toArray()) stamps.append(set.toObject()["stamp"].toString());
  return stamps;
}

// Pairs dated ahead of the clock, planted by a co-user of group firebird or
// written under a wrong clock, neither push the real sets out of prune's
// count nor are taken by --latest; one named by --date is used.
TEST_F(BasekeepCli, SetsDatedInTheFutureAreLeftAloneAndNeverLatest) {
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const ListedSet real = listedSets(files(bk)).first();
  const QStringList older = {"01022023_101010", "02022023_101010"};
  const QStringList planted = {"01012099_000000", "02012099_000000"};
  const QString onlyPlanted = fb::operatorFolder(server, "only-planted");
  const auto copy = [this](const QString& from, const QString& to) {
    QStringList command{"cp", from, to};
    if (!operatorUser.isEmpty()) command = QStringList{"runuser", "-u", operatorUser, "--"} + command;
    return fb::run(command.first(), command.mid(1));
  };
  for (const QString& stamp : older + planted)
    for (const QString& file : {real.cbase, real.gbase})
      ASSERT_EQ(copy(bk + '/' + file, bk + '/' + file.left(6) + stamp + ".FBK"), 0);
  // The older copies are shown whole by checksum files of their own, as
  // their backups would have left them.
  const QString sums = readText(bk + '/' + checksumFileName(real.stamp));
  for (const QString& stamp : older) {
    QFile file(bk + '/' + checksumFileName(stamp));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString(sums).replace(real.stamp, stamp).toUtf8());
  }
  for (const QString& file : {real.cbase, real.gbase})
    ASSERT_EQ(copy(bk + '/' + file, onlyPlanted + '/' + file.left(6) + planted[0] + ".FBK"), 0);

  const CliResult verified = cli({"--ini", ini, "--json", "verify", "--latest"});
  ASSERT_EQ(verified.code, 0) << verified.all();
  EXPECT_EQ(json(verified).object()["stamp"].toString(), real.stamp) << verified.all();
  const CliResult named = cli({"--ini", ini, "verify", "--date", StampToRestoreDate(planted[0])});
  EXPECT_EQ(named.code, 0) << named.all();
  EXPECT_TRUE(named.err.contains("the set of 2099.01.01 00:00:00 was named, so it is used (dated in the future"))
      << named.all();
  for (const QStringList& arguments : {QStringList{"verify", "--latest"}, QStringList{"restore", "--latest"}}) {
    const CliResult refused = cli(QStringList{"--ini", ini} + arguments + QStringList{"--backup-path", onlyPlanted});
    EXPECT_EQ(refused.code, 1) << refused.all();
    EXPECT_TRUE(refused.err.contains("There is no complete backup set in " + onlyPlanted + " dated no later than"))
        << refused.all();
    EXPECT_TRUE(refused.err.contains("(the newest, 2099.01.01 00:00:00: dated in the future)")) << refused.all();
  }

  const auto leftAlone = [](const QString& stamp) {
    return QStringLiteral("left alone %1: CBASE_%2.FBK GBASE_%2.FBK (dated in the future)")
        .arg(StampToRestoreDate(stamp), stamp);
  };
  const CliResult dryRun = cli({"--ini", ini, "prune", "--keep", "2", "--dry-run"});
  ASSERT_EQ(dryRun.code, 0) << dryRun.all();
  for (const QString& stamp : planted) EXPECT_TRUE(dryRun.lines().contains(leftAlone(stamp))) << dryRun.all();

  const CliResult pruned = cli({"--ini", ini, "--json", "prune", "--keep", "2"});
  ASSERT_EQ(pruned.code, 0) << pruned.all();
  const QJsonObject result = json(pruned).object();
  EXPECT_EQ(jsonStamps(result["deleted"]), QStringList{older[0]}) << pruned.all();
  EXPECT_EQ(jsonStamps(result["kept"]), (QStringList{older[1], real.stamp})) << pruned.all();
  EXPECT_EQ(jsonStamps(result["leftAlone"]), planted) << pruned.all();
  for (const QJsonValue& set : result["leftAlone"].toArray())
    EXPECT_EQ(set.toObject()["reason"].toString(), "dated in the future");
  QStringList remaining = stamps(listedSets(files(bk)));
  remaining.sort();
  QStringList expected = QStringList{older[1], real.stamp} + planted;
  expected.sort();
  EXPECT_EQ(remaining, expected);

  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(journal.readAll()).contains(leftAlone(planted[1])));
}

// A set a backup run is still writing neither counts among the kept nor
// goes, so the older set stays until that run has ended well.
TEST_F(BasekeepCli, PruneLeavesTheSetABackupRunHoldsAndKeepsTheOlderOne) {
  const QString older = "01022023_101010";
  const BackupSetReservation held(bk, RegionalFormats(), [] { return QDateTime::currentDateTime(); });
  ASSERT_TRUE(held.refusal().isEmpty()) << held.refusal().toStdString();
  for (const QString& stamp : {older, held.stamp()})
    for (const char* prefix : {"CBASE_", "GBASE_"})
      ASSERT_TRUE(QFile(bk + '/' + prefix + stamp + ".FBK").open(QIODevice::WriteOnly));
  // The older set is shown whole by its checksum file; the held one has none yet.
  const QString empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const QString cbase = "CBASE_" + older + ".FBK";
  const QString gbase = "GBASE_" + older + ".FBK";
  QFile sums(bk + '/' + checksumFileName(older));
  ASSERT_TRUE(sums.open(QIODevice::WriteOnly));
  sums.write(checksumText({{cbase, empty}, {gbase, empty}}, {{cbase, 0}, {gbase, 0}}));
  sums.close();
  const QStringList before = files(bk);

  const CliResult pruned = cli({"--ini", ini, "prune", "--keep", "1"});
  ASSERT_EQ(pruned.code, 0) << pruned.all();
  EXPECT_EQ(pruned.lines(),
            (QStringList{QStringLiteral("kept %1: CBASE_%2.FBK GBASE_%2.FBK").arg(StampToRestoreDate(older), older),
                         QStringLiteral("left alone %1: CBASE_%2.FBK GBASE_%2.FBK (a backup run is writing it)")
                             .arg(StampToRestoreDate(held.stamp()), held.stamp()),
                         ""}))
      << pruned.all();
  EXPECT_EQ(files(bk), before);
}

/// The stamp of a set dated seconds after the set stamp.
QString later(const QString& stamp, int seconds) {
  const QString form = "ddMMyyyy_HHmmss";
  return QDateTime::fromString(stamp, form).addSecs(seconds).toString(form);
}

// Prune keeps proof, not names. Beside a checksummed set, a newer pair
// without a checksum file whose GBASE_ file is 10 KiB (a backup killed or
// cut by a power loss, or a pair a co-user planted) and a newer pair whose
// checksum file says its GBASE_ file is larger than it is never count, nor
// push the checksummed set out: each is left alone with its reason. A pair
// of before checksum files goes once it is older than the kept proven sets;
// with too few of them, or none, nothing goes, and prune says why.
TEST_F(BasekeepCli, PruneKeepsProvenSetsAndLeavesPairsWithoutProofAlone) {
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const ListedSet good = listedSets(files(bk)).first();
  const qint64 gbaseSize = QFileInfo(bk + '/' + good.gbase).size();
  const qint64 cutSize = std::min<qint64>(10240, gbaseSize / 2);
  const QString old = "01022023_101010";
  const QString unsummed = later(good.stamp, 600);
  const QString cut = later(good.stamp, 1200);
  const auto name = [](const char* prefix, const QString& stamp) { return prefix + stamp + ".FBK"; };
  // Planted as a member of group firebird would.
  QString script;
  for (const QString& stamp : {old, unsummed, cut})
    script += QStringLiteral("cp '%1/%2' '%1/%3' && ").arg(bk, good.cbase, name("CBASE_", stamp));
  script += QStringLiteral("cp '%1/%2' '%1/%3' && ").arg(bk, good.gbase, name("GBASE_", old));
  for (const QString& stamp : {unsummed, cut})
    script +=
        QStringLiteral("head -c %1 '%2/%3' > '%2/%4' && ").arg(cutSize).arg(bk, good.gbase, name("GBASE_", stamp));
  script += QStringLiteral("sed 's/%1/%2/g' '%3/%4' > '%3/%5'")
                .arg(good.stamp, cut, bk, checksumFileName(good.stamp), checksumFileName(cut));
  QStringList command{"sh", "-c", script};
  if (!operatorUser.isEmpty()) command = QStringList{"runuser", "-u", operatorUser, "--"} + command;
  ASSERT_EQ(fb::run(command.first(), command.mid(1)), 0) << script.toStdString();

  const auto line = [&](const QString& what, const QString& stamp) {
    return QStringLiteral("%1 %2: %3 %4")
        .arg(what, StampToRestoreDate(stamp), name("CBASE_", stamp), name("GBASE_", stamp));
  };
  const QString cutReason =
      QStringLiteral("%1 is %2 bytes, the checksum file says %3").arg(name("GBASE_", cut)).arg(cutSize).arg(gbaseSize);
  const QStringList before = files(bk);
  const CliResult dryRun = cli({"--ini", ini, "prune", "--keep", "1", "--dry-run"});
  ASSERT_EQ(dryRun.code, 0) << dryRun.all();
  EXPECT_EQ(dryRun.lines(), (QStringList{line("would delete", old), line("kept", good.stamp),
                                         line("left alone", unsummed) + " (no checksum file)",
                                         line("left alone", cut) + " (" + cutReason + ")", ""}))
      << dryRun.all();
  EXPECT_EQ(files(bk), before);

  const CliResult pruned = cli({"--ini", ini, "--json", "prune", "--keep", "1"});
  ASSERT_EQ(pruned.code, 0) << pruned.all();
  const QJsonObject result = json(pruned).object();
  EXPECT_EQ(jsonStamps(result["deleted"]), QStringList{old}) << pruned.all();
  EXPECT_EQ(jsonStamps(result["kept"]), QStringList{good.stamp}) << pruned.all();
  EXPECT_EQ(jsonStamps(result["leftAlone"]), (QStringList{unsummed, cut})) << pruned.all();
  const QJsonArray leftAlone = result["leftAlone"].toArray();
  ASSERT_EQ(leftAlone.size(), 2);
  EXPECT_EQ(leftAlone[0].toObject()["reason"].toString(), "no checksum file");
  EXPECT_EQ(leftAlone[1].toObject()["reason"].toString(), cutReason);
  EXPECT_TRUE(result["nothingDeleted"].isNull()) << pruned.all();
  QStringList expected = {checksumFileName(good.stamp), checksumFileName(cut), good.cbase, good.gbase};
  for (const QString& stamp : {unsummed, cut}) expected << name("CBASE_", stamp) << name("GBASE_", stamp);
  expected.sort();
  EXPECT_EQ(files(bk), expected);

  const CliResult tooFew = cli({"--ini", ini, "prune", "--keep", "2"});
  EXPECT_EQ(tooFew.code, 0) << tooFew.all();
  EXPECT_TRUE(tooFew.lines().contains("nothing is deleted: only 1 set can be shown whole, fewer than the 2 to keep"))
      << tooFew.all();
  EXPECT_EQ(files(bk), expected);

  // Without the checksummed set's checksum file, no set is known good.
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(good.stamp)));
  expected.removeAll(checksumFileName(good.stamp));
  const CliResult none = cli({"--ini", ini, "--json", "prune", "--keep", "1"});
  EXPECT_EQ(none.code, 0) << none.all();
  EXPECT_TRUE(json(none).object()["nothingDeleted"].toString().startsWith(
      "nothing is deleted: no set can be shown whole by its checksum file"))
      << none.all();
  EXPECT_EQ(jsonStamps(json(none).object()["deleted"]), QStringList{}) << none.all();
  EXPECT_EQ(files(bk), expected);
}

// Prune holds the backup folder alone: while a backup holds it shared, a
// prune gives up naming the holder, or waits for it and then prunes.
TEST_F(BasekeepCli, PruneWaitsUntilNoOtherRunHoldsTheBackupFolder) {
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  ASSERT_EQ(listedSets(files(bk)).size(), 2);
  auto backup = std::make_unique<FolderLock>(bk, FolderLock::Role::Backups, FolderLock::Mode::Shared, 0);
  ASSERT_TRUE(backup->held()) << backup->refusal().toStdString();

  const CliResult refused = cli({"--ini", ini, "prune", "--keep", "1"}, {"BASEKEEP_LOCK_WAIT=0"});
  EXPECT_EQ(refused.code, 1) << refused.all();
  EXPECT_TRUE(refused.err.contains("Another run holds the backup folder " + bk)) << refused.all();
  EXPECT_EQ(listedSets(files(bk)).size(), 2);

  const auto waiting = start({"--ini", ini, "prune", "--keep", "1"}, {"BASEKEEP_LOCK_WAIT=120"});
  EXPECT_FALSE(waiting->waitForFinished(1000));
  EXPECT_EQ(listedSets(files(bk)).size(), 2);
  backup.reset();
  const CliResult waited = finish(*waiting);
  EXPECT_EQ(waited.code, 0) << waited.all();
  EXPECT_EQ(listedSets(files(bk)).size(), 1);
}

}  // namespace
