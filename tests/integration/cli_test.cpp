/*
 * Integration tests that run basekeep-cli as its own process through the BasekeepCli fixture,
 * against the two databases its SetUp makes (CBASE.FDB with 40 rows, GBASE.FDB with 41) and a
 * settings file naming the database and backup folders. One test walks a whole round trip: two
 * backups, list as text and as JSON, verify, restore after the data changed, a prune with and
 * without a dry run, then the journal. The others check that a file cut short fails only its own
 * database, that a missing folder, database file or settings file exits 1 with its reason on
 * stderr, and that a malformed command line exits 2 with the usage text.
 */
#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"
#include "basekeepclirun.h"
#include "restore/catalogue.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

#include "printers.h"

namespace {

TEST_F(BasekeepCli, RoundTripOfBackupListVerifyRestoreAndPrune) {
  // The first backup's stdout is the window's log checked below, and its stderr must stay empty.
  const CliResult first = cli({"--ini", ini, "backup"});
  ASSERT_EQ(first.code, 0) << first.all();
  EXPECT_TRUE(first.err.isEmpty()) << first.all();
  // The window's log: start line, server lines, the empty end of output, end
  // line, the empty line between the databases, and the same for GBASE.FDB.
  const QStringList log = first.lines();
  // Each start and end line of the log begins with a "[hh:mm:ss] " time.
  const QRegularExpression time("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");
  ASSERT_GE(log.size(), 8) << first.all();
  EXPECT_TRUE(log.first().contains(time)) << first.all();
  EXPECT_TRUE(log.first().endsWith("] Начинаем копирование базы CBASE.FDB.")) << first.all();
  // cbaseEnd is the index of CBASE's end line, and it must be above 2 so that log[cbaseEnd - 2]
  // exists: start line at 0, at least one gbak line at 1, the empty line at 2, the end line at 3.
  const qsizetype cbaseEnd =
      log.indexOf(QRegularExpression(".*\\] Резервное копирование базы CBASE\\.FDB закончено\\."));
  ASSERT_GT(cbaseEnd, 2) << first.all();
  EXPECT_TRUE(log[cbaseEnd - 1].isEmpty());
  EXPECT_TRUE(log[cbaseEnd - 2].startsWith("gbak:")) << first.all();
  EXPECT_TRUE(log[cbaseEnd + 1].isEmpty());
  EXPECT_TRUE(log[cbaseEnd + 2].contains(time));
  EXPECT_TRUE(log[cbaseEnd + 2].endsWith("] Начинаем копирование базы GBASE.FDB."));
  // Output ends in a newline, so splitting it gives a trailing empty element; the GBASE end line
  // is the one before it.
  EXPECT_TRUE(log[log.size() - 2].endsWith("] Резервное копирование базы GBASE.FDB закончено.")) << first.all();
  EXPECT_TRUE(log.last().isEmpty());

  // A second set, so there is an older set for prune --keep 1 to delete and two dates to order.
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const QList<ListedSet> sets = listedSets(files(bk));
  ASSERT_EQ(sets.size(), 2) << files(bk).join(' ').toStdString();

  const CliResult listed = cli({"--ini", ini, "list"});
  ASSERT_EQ(listed.code, 0) << listed.all();
  const QStringList dates = catalogueDates(files(bk));
  // list prints one date per line in catalogue order, oldest first, so the first date sorts before
  // the second.
  EXPECT_EQ(listed.out, dates.join('\n') + '\n');
  EXPECT_LT(dates[0], dates[1]);

  const CliResult listedJson = cli({"--ini", ini, "--json", "list"});
  ASSERT_EQ(listedJson.code, 0) << listedJson.all();
  // The JSON list gives one object per set, whose date and stamp agree and whose cbase and gbase
  // entries give a size matching the file on disk.
  const QJsonArray array = json(listedJson).array();
  ASSERT_EQ(array.size(), 2) << listedJson.all();
  for (int i = 0; i < 2; ++i) {
    const QJsonObject set = array[i].toObject();
    EXPECT_EQ(set["date"].toString(), dates[i]);
    EXPECT_EQ(StampToRestoreDate(set["stamp"].toString()), dates[i]);
    for (const char* database : {"cbase", "gbase"}) {
      const QJsonObject file = set[database].toObject();
      EXPECT_EQ(file["size"].toInteger(), QFileInfo(bk + '/' + file["name"].toString()).size());
      EXPECT_GT(file["size"].toInteger(), 0);
    }
  }

  // verify --latest takes the newer set, dates[1], and reports the databases in the order CBASE,
  // GBASE.
  const CliResult verified = cli({"--ini", ini, "--json", "verify", "--latest"});
  ASSERT_EQ(verified.code, 0) << verified.all();
  const QJsonObject result = json(verified).object();
  EXPECT_TRUE(result["ok"].toBool());
  EXPECT_EQ(result["date"].toString(), dates[1]);
  const QJsonArray databases = result["databases"].toArray();
  ASSERT_EQ(databases.size(), 2) << verified.all();
  EXPECT_EQ(databases[0].toObject()["name"].toString(), "CBASE.FDB");
  EXPECT_EQ(databases[1].toObject()["name"].toString(), "GBASE.FDB");
  for (const QJsonValue& database : databases) {
    EXPECT_TRUE(database.toObject()["ok"].toBool());
    EXPECT_EQ(database.toObject()["error"].toString(), "");
    EXPECT_GT(database.toObject()["seconds"].toDouble(), 0);
  }
  // verify works in the database folder without leaving anything beside the two databases.
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));  // no scratch database left

  // Deleting IDs below 10 leaves 30 of CBASE's 40 rows; the restore must bring back 40 and 41, so
  // GBASE's inserted row is gone again.
  fb::sql(db + "/CBASE.FDB", "DELETE FROM T WHERE ID < 10;");
  fb::sql(db + "/GBASE.FDB", "INSERT INTO T VALUES (1000, 'new');");
  ASSERT_EQ(fb::rows(db + "/CBASE.FDB"), 30);
  const CliResult restored = cli({"--ini", ini, "restore", "--latest"});
  ASSERT_EQ(restored.code, 0) << restored.all();
  EXPECT_TRUE(restored.out.startsWith('[')) << restored.all();
  EXPECT_TRUE(restored.out.contains("] Восстановление базы GBASE.FDB закончено.")) << restored.all();
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  EXPECT_EQ(fb::rows(db + "/GBASE.FDB"), 41);
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));

  // A file of no complete set is never deleted.
  const QString stray = "CBASE_01012020_000000.FBK";
  ASSERT_TRUE(QFile(bk + '/' + stray).open(QIODevice::WriteOnly));
  const QStringList before = files(bk);
  // The dry run names the older set's date, yet the folder's listing stays exactly as before.
  const CliResult dryRun = cli({"--ini", ini, "prune", "--keep", "1", "--dry-run"});
  ASSERT_EQ(dryRun.code, 0) << dryRun.all();
  EXPECT_TRUE(dryRun.out.contains("would delete " + dates[0])) << dryRun.all();
  EXPECT_EQ(files(bk), before);

  const CliResult pruned = cli({"--ini", ini, "prune", "--keep", "1"});
  ASSERT_EQ(pruned.code, 0) << pruned.all();
  EXPECT_TRUE(pruned.out.contains("left alone " + stray)) << pruned.all();
  EXPECT_EQ(cli({"--ini", ini, "list"}).out, dates[1] + '\n');
  // The kept set's checksum file stays; the deleted set's went with it.
  EXPECT_EQ(files(bk), (QStringList{checksumFileName(sets[1].stamp), stray, sets[1].cbase, sets[1].gbase}));

  // The journal lies under XDG_DATA_HOME, which the fixture points at its own data folder for
  // every run, and holds one record for each command used.
  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QString record = QString::fromUtf8(journal.readAll());
  for (const char* run :
       {"basekeep-cli: backup of ", "basekeep-cli: verify of ", "basekeep-cli: restore of ", "basekeep-cli: prune of "})
    EXPECT_TRUE(record.contains(run)) << run;
}

TEST_F(BasekeepCli, VerifyOfACutShortFileFailsAndNamesItsDatabase) {
  // No settings file here: both folders come from the command line.
  ASSERT_EQ(cli({"backup", "--db-path", db, "--backup-path", bk}).code, 0);
  const QString gbase = bk + '/' + listedSets(files(bk)).first().gbase;
  QFile file(gbase);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // The GBASE file keeps only its first two thirds.
  ASSERT_TRUE(file.resize(file.size() * 2 / 3));
  file.close();
  // As a set made before sets had checksum files: the server's restore is
  // what finds the file cut short.
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(listedSets(files(bk)).first().stamp)));

  // Even with one database failing, the JSON lists both: CBASE passes and GBASE carries an error
  // mentioning an incomplete file.
  const CliResult verified = cli({"--ini", ini, "--json", "verify", "--backup-path", bk, "--latest"});
  EXPECT_EQ(verified.code, 1) << verified.all();
  EXPECT_TRUE(verified.err.contains("Ошибка при проверке резервной копии базы данных GBASE.FDB")) << verified.all();
  EXPECT_TRUE(verified.err.contains(gbase + " ended early")) << verified.all();
  // The error text names only the database whose file was cut short.
  EXPECT_FALSE(verified.err.contains("CBASE.FDB")) << verified.all();
  const QJsonArray databases = json(verified).object()["databases"].toArray();
  ASSERT_EQ(databases.size(), 2) << verified.all();
  EXPECT_TRUE(databases[0].toObject()["ok"].toBool());
  EXPECT_FALSE(databases[1].toObject()["ok"].toBool());
  EXPECT_TRUE(databases[1].toObject()["error"].toString().contains("incomplete")) << verified.all();
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

TEST_F(BasekeepCli, MissingFolderOrDatabaseFileFailsWithTheReason) {
  const QString missing = server.path() + "/missing";
  const QString onlyCbase = fb::operatorFolder(server, "only-cbase");
  ASSERT_TRUE(QFile::copy(db + "/CBASE.FDB", onlyCbase + "/CBASE.FDB"));
  // A set the catalogue lists, for the runs that fail before reading it.
  for (const char* name : {"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK"})
    ASSERT_TRUE(QFile(bk + '/' + name).open(QIODevice::WriteOnly));
  struct Case {
    QStringList arguments;
    QString reason;
  };
  // Each case pairs a command line with the reason stderr must contain; every one exits 1.
  const std::vector<Case> cases = {
      {{"backup", "--db-path", missing, "--backup-path", bk}, "the database folder " + missing + " does not exist"},
      {{"backup", "--db-path", onlyCbase, "--backup-path", bk}, "there is no file GBASE.FDB in " + onlyCbase},
      {{"backup", "--db-path", db, "--backup-path", missing}, "The backup folder " + missing + " does not exist"},
      {{"list", "--backup-path", missing}, "Cannot open the folder " + missing + ": it does not exist"},
      {{"--ini", ini, "verify", "--backup-path", missing, "--latest"},
       "The backup folder " + missing + " does not exist"},
      {{"--ini", missing + "/backup.ini", "verify", "--latest"}, "The settings file " + missing + "/backup.ini"},
      {{"restore", "--backup-path", bk, "--db-path", missing, "--latest"},
       "The database folder " + missing + " does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CliResult result = cli(c.arguments);
    EXPECT_EQ(result.code, 1) << result.all();
    EXPECT_TRUE(result.err.contains(c.reason)) << result.all();
  }
  // The folder holding only CBASE.FDB gains nothing, and the real database is still in place after
  // every refused run.
  EXPECT_EQ(files(onlyCbase), QStringList{"CBASE.FDB"});
  EXPECT_TRUE(QFile::exists(db + "/CBASE.FDB"));
}

TEST_F(BasekeepCli, UsageErrorsExitTwoWithTheUsage) {
  // Unknown commands, extra or misplaced arguments, a missing or doubled choice of set, badly
  // formed dates, a keep count that is zero or not a plain number, an empty path and an unknown
  // option all exit 2, with the usage on stderr and nothing on stdout.
  const std::vector<QStringList> cases = {
      {},
      {"backp"},
      {"backup", "extra"},
      {"list", "--keep", "2"},
      {"verify"},
      {"verify", "--latest", "--date", "2023.02.01 10:10:10"},
      {"restore", "--date", "2023-02-01"},
      {"prune"},
      {"prune", "--keep", "0"},
      {"prune", "--keep", "two"},
      // A value with a newline or blanks around it is not the value.
      {"verify", "--date", "2024.01.02 03:04:05\n"},
      {"restore", "--date", "2024.01.02 03:04:05\n"},
      {"prune", "--keep", " 3\n"},
      {"prune", "--keep", "3\n"},
      {"--ini"},
      {"backup", "--backup-path", ""},
      {"--frobnicate", "list"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const CliResult result = cli(arguments);
    EXPECT_EQ(result.code, 2) << result.all();
    EXPECT_TRUE(result.err.contains("Usage: basekeep-cli")) << result.all();
    EXPECT_TRUE(result.out.isEmpty()) << result.all();
  }
  // --help is no error: it exits 0 and prints its text, exit statuses included, on stdout.
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains("Exit status")) << help.all();
}

}  // namespace
