#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"
#include "basekeepclirun.h"
#include "core/folderlock.h"
#include "core/journal.h"
#include "restore/catalogue.h"
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <vector>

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

TEST_F(BasekeepCli, RoundTripOfBackupListVerifyRestoreAndPrune) {
  const CliResult first = cli({"--ini", ini, "backup"});
  ASSERT_EQ(first.code, 0) << first.all();
  EXPECT_TRUE(first.err.isEmpty()) << first.all();
  // The window's log: start line, server lines, the empty end of output, end
  // line, the empty line between the databases, and the same for GBASE.FDB.
  const QStringList log = first.lines();
  const QRegularExpression time("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");
  ASSERT_GE(log.size(), 8) << first.all();
  EXPECT_TRUE(log.first().contains(time)) << first.all();
  EXPECT_TRUE(log.first().endsWith("] Начинаем копирование базы CBASE.FDB.")) << first.all();
  const qsizetype cbaseEnd =
      log.indexOf(QRegularExpression(".*\\] Резервное копирование базы CBASE\\.FDB закончено\\."));
  ASSERT_GT(cbaseEnd, 2) << first.all();
  EXPECT_TRUE(log[cbaseEnd - 1].isEmpty());
  EXPECT_TRUE(log[cbaseEnd - 2].startsWith("gbak:")) << first.all();
  EXPECT_TRUE(log[cbaseEnd + 1].isEmpty());
  EXPECT_TRUE(log[cbaseEnd + 2].contains(time));
  EXPECT_TRUE(log[cbaseEnd + 2].endsWith("] Начинаем копирование базы GBASE.FDB."));
  EXPECT_TRUE(log[log.size() - 2].endsWith("] Резервное копирование базы GBASE.FDB закончено.")) << first.all();
  EXPECT_TRUE(log.last().isEmpty());

  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const QList<ListedSet> sets = listedSets(files(bk));
  ASSERT_EQ(sets.size(), 2) << files(bk).join(' ').toStdString();

  const CliResult listed = cli({"--ini", ini, "list"});
  ASSERT_EQ(listed.code, 0) << listed.all();
  const QStringList dates = catalogueDates(files(bk));
  EXPECT_EQ(listed.out, dates.join('\n') + '\n');
  EXPECT_LT(dates[0], dates[1]);

  const CliResult listedJson = cli({"--ini", ini, "--json", "list"});
  ASSERT_EQ(listedJson.code, 0) << listedJson.all();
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
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));  // no scratch database left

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

  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QString record = QString::fromUtf8(journal.readAll());
  for (const char* run :
       {"basekeep-cli: backup of ", "basekeep-cli: verify of ", "basekeep-cli: restore of ", "basekeep-cli: prune of "})
    EXPECT_TRUE(record.contains(run)) << run;
}

TEST_F(BasekeepCli, VerifyOfACutShortFileFailsAndNamesItsDatabase) {
  ASSERT_EQ(cli({"backup", "--db-path", db, "--backup-path", bk}).code, 0);
  const QString gbase = bk + '/' + listedSets(files(bk)).first().gbase;
  QFile file(gbase);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.resize(file.size() * 2 / 3));
  file.close();
  // As a set made before sets had checksum files: the server's restore is
  // what finds the file cut short.
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(listedSets(files(bk)).first().stamp)));

  const CliResult verified = cli({"--ini", ini, "--json", "verify", "--backup-path", bk, "--latest"});
  EXPECT_EQ(verified.code, 1) << verified.all();
  EXPECT_TRUE(verified.err.contains("Ошибка при проверке резервной копии базы данных GBASE.FDB")) << verified.all();
  EXPECT_TRUE(verified.err.contains(gbase + " ended early")) << verified.all();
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
  EXPECT_EQ(files(onlyCbase), QStringList{"CBASE.FDB"});
  EXPECT_TRUE(QFile::exists(db + "/CBASE.FDB"));
}

TEST_F(BasekeepCli, CredentialsFromTheEnvironmentAreUsed) {
  const CliResult refused =
      cli({"backup", "--db-path", db, "--backup-path", bk}, {"ISC_USER=SYSDBA", "ISC_PASSWORD=wrong"});
  EXPECT_EQ(refused.code, 1) << refused.all();
  EXPECT_TRUE(refused.err.contains("Ошибка при резервном копировании базы данных CBASE.FDB")) << refused.all();
  EXPECT_TRUE(refused.err.contains("Your user name and password are not defined")) << refused.all();
  EXPECT_EQ(files(bk), QStringList{});
}

// The password a service manager hands over is used, and stays out of
// everything the run writes; a file others may read is refused, not used.
TEST_F(BasekeepCli, CredentialsFromTheServiceManagerStayOutOfTheRecord) {
  // As the service manager keeps it: in a folder of root's alone.
  QTemporaryDir secrets;
  QFile::setPermissions(secrets.path(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
  const QString handed = secrets.path() + "/credentials";
  ASSERT_TRUE(QDir().mkpath(handed));
  const QString file = handed + "/credentials";
  const auto handOver = [&](const QByteArray& password, QFileDevice::Permissions mode) {
    QFile::remove(file);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("# as the site keeps it\nISC_USER=SYSDBA\nISC_PASSWORD=\"" + password + "\"\n");
    out.close();
    QFile::setPermissions(file, mode);
    // The service's own user owns what the service manager hands it.
    for (const QString& path : {handed, file}) {
      if (operatorUser.isEmpty()) continue;
      ASSERT_EQ(fb::run("chown", {operatorUser, path}), 0);
    }
  };
  const QStringList environment{"CREDENTIALS_DIRECTORY=" + handed};
  const QString journal = data + "/basekeep-cli/journal.log";

  const QByteArray secret = "Wr0ng-s3cret-4417";
  handOver(secret, QFileDevice::ReadOwner);
  const CliResult wrong = cli({"--json", "backup", "--db-path", db, "--backup-path", bk}, environment);
  EXPECT_EQ(wrong.code, 1) << wrong.all();
  EXPECT_TRUE(wrong.out.contains("Your user name and password are not defined")) << wrong.all();
  QFile record(journal);
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  for (const QByteArray& text : {wrong.out.toUtf8(), wrong.err.toUtf8(), record.readAll()})
    EXPECT_FALSE(text.contains(secret)) << text.constData();
  // The journal and its folder are the operator's alone.
  EXPECT_EQ(fb::mode(journal), 0600);
  EXPECT_EQ(fb::mode(data + "/basekeep-cli"), 0700);

  handOver("tinsewort", QFileDevice::ReadOwner);
  const CliResult right = cli({"backup", "--db-path", db, "--backup-path", bk}, environment);
  EXPECT_EQ(right.code, 0) << right.all();

  handOver("tinsewort", QFileDevice::ReadOwner | QFileDevice::ReadOther);
  const CliResult readable = cli({"backup", "--db-path", db, "--backup-path", bk}, environment);
  EXPECT_EQ(readable.code, 1) << readable.all();
  EXPECT_TRUE(readable.err.contains("The credentials file " + file + " is refused: every user may read it"))
      << readable.all();
}

// Root run with the caller's HOME and XDG_DATA_HOME ("sudo -E"): its journal
// goes to root's own home, and a link the caller planted where the journal
// would be under the caller's home leads nowhere.
TEST_F(BasekeepCli, RootsJournalStaysInRootsOwnHome) {
  if (operatorUser.isEmpty()) GTEST_SKIP() << "needs root, and a member of group firebird as the caller";
  const QString caller = server.path() + "/caller";
  ASSERT_TRUE(QDir().mkpath(caller));
  ASSERT_EQ(fb::run("chown", {operatorUser, caller}), 0);
  const QString victim = server.path() + "/victim";
  ASSERT_TRUE(QDir().mkpath(victim));
  ASSERT_TRUE(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  {
    QFile file(victim + "/journal.log");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("root's own file\n");
  }
  ASSERT_TRUE(QFile::setPermissions(victim + "/journal.log",
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
  ASSERT_EQ(fb::run("runuser",
                    {"-u", operatorUser, "--", "sh", "-c",
                     "mkdir -p \"$0/.local/share\" && ln -s \"$1\" \"$0/.local/share/basekeep-cli\"", caller, victim}),
            0);

  const CliResult pruned = asRoot({"--ini", ini, "prune", "--keep", "1", "--dry-run"},
                                  {"HOME=" + caller, "XDG_DATA_HOME=" + caller + "/.local/share"});
  EXPECT_EQ(pruned.code, 0) << pruned.all();

  EXPECT_EQ(fb::mode(victim), 0755);
  EXPECT_EQ(fb::mode(victim + "/journal.log"), 0644);
  QFile untouched(victim + "/journal.log");
  ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
  EXPECT_EQ(untouched.readAll(), "root's own file\n");
  EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"journal.log"});
  QFile journal(rootJournal());
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  EXPECT_TRUE(journal.readAll().contains(": prune of " + bk.toUtf8()));
  EXPECT_EQ(fb::mode(rootJournal()), 0600);
  EXPECT_EQ(fb::mode(QFileInfo(rootJournal()).path()), 0700);
}

// Names a co-user gives files in the backup folder reach the terminal, the
// JSON and the journal escaped: no escape sequence acts, and no line break
// makes a line of its own that could pass for the tool's.
TEST_F(BasekeepCli, NamesWithControlsAreShownEscaped) {
  const QString stamp = QString::fromUtf8(
      "1\x1b"
      "3\n5678_012345");
  const QString stray = QString::fromUtf8("CBASE_\x1b]0;owned\x07\n---- CBASE.FDB: ok\u2028\u202e.FBK");
  for (const QString& name : {"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK", stray}) {
    QFile file(bk + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  const auto raw = [](const QByteArray& text) {
    for (const char* control : {"\x1b", "\x07", "\r", "\xe2\x80\xa8", "\xe2\x80\xae"})
      if (text.contains(control)) return true;
    for (const QByteArray& line : text.split('\n'))
      if (line.startsWith("---- ")) return true;
    return false;
  };
  const QString shownStray = "CBASE_\\x1b]0;owned\\x07\\n---- CBASE.FDB: ok\\u2028\\u202e.FBK";

  const CliResult listed = cli({"--ini", ini, "list"});
  EXPECT_EQ(listed.code, 0) << listed.all();
  EXPECT_TRUE(listed.out.contains("5678.3\\n.1\\x1b 01:23:45\n")) << listed.all();
  EXPECT_FALSE(raw(listed.out.toUtf8() + listed.err.toUtf8())) << listed.all();

  const CliResult pruned = cli({"--ini", ini, "prune", "--keep", "1", "--dry-run"});
  EXPECT_TRUE(pruned.out.contains(shownStray)) << pruned.all();
  EXPECT_FALSE(raw(pruned.out.toUtf8() + pruned.err.toUtf8())) << pruned.all();

  const CliResult json = cli({"--ini", ini, "--json", "prune", "--keep", "1", "--dry-run"});
  EXPECT_FALSE(raw(json.out.toUtf8() + json.err.toUtf8())) << json.all();
  EXPECT_TRUE(::json(json).object().value("strays").toArray().contains(stray)) << json.all();

  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QByteArray record = journal.readAll();
  EXPECT_TRUE(record.contains(shownStray.toUtf8())) << record.constData();
  EXPECT_FALSE(raw(record)) << record.constData();
}

TEST_F(BasekeepCli, UsageErrorsExitTwoWithTheUsage) {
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
  const CliResult help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.contains("Exit status")) << help.all();
}

/// What the holder of a lock file wrote into it, once it has.
// What the holder of a lock file says of itself, after the line with the
// number of the process that wrote it.
QString holderOf(const QString& lock) {
  QString text;
  for (int tries = 0; tries < 400 && !text.contains(", started "); ++tries) {
    QThread::msleep(50);
    QFile file(lock);
    if (!file.open(QIODevice::ReadOnly)) continue;
    text = QString::fromUtf8(file.readAll());
    text = text.mid(text.indexOf('\n') + 1).trimmed();
  }
  return text;
}

// One run at a time in a database folder. A restore holds it while it waits
// for its backup folder, which the test holds as a prune would: a second
// restore from another backup folder, a backup and the window's restore give
// up naming the holder, or wait for it and then run.
TEST_F(BasekeepCli, OneRunAtATimeInADatabaseFolder) {
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const QString other = fb::operatorFolder(server, "bk2");
  ASSERT_EQ(cli({"backup", "--db-path", db, "--backup-path", other}).code, 0);
  const QString lock = db + "/.basekeep-databases.lock";
  ASSERT_TRUE(QFile::remove(lock));

  auto prune = std::make_unique<FolderLock>(bk, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, 0);
  ASSERT_TRUE(prune->held()) << prune->refusal().toStdString();
  const auto first = start({"--ini", ini, "restore", "--latest"}, {"BASEKEEP_LOCK_WAIT=120"});
  const QString holder = holderOf(lock);
  ASSERT_TRUE(holder.startsWith("basekeep-cli, user ")) << holder.toStdString();
  const QString held = "Another run holds the database folder " + db + " (" + holder + ")";

  const CliResult second =
      cli({"restore", "--backup-path", other, "--db-path", db, "--latest"}, {"BASEKEEP_LOCK_WAIT=0"});
  EXPECT_EQ(second.code, 1) << second.all();
  EXPECT_TRUE(second.err.contains(held)) << second.all();
  const CliResult backup = cli({"--ini", ini, "backup"}, {"BASEKEEP_LOCK_WAIT=0"});
  EXPECT_EQ(backup.code, 1) << backup.all();
  EXPECT_TRUE(backup.err.contains(held)) << backup.all();
  EXPECT_EQ(listedSets(files(bk)).size(), 1);

  {
    TempMachine machine;
    ScriptedDialogs dialogs;
    const std::unique_ptr<TForm1> form = fb::openWindow(machine);
    dialogs.folderAnswers = {QUrl::fromLocalFile(other)};
    form->AdvGlowButton5Click();
    ASSERT_EQ(form->ListBox1->count(), 1);
    form->ListBox1->setCurrentRow(0);
    form->Edit4->setText(db);
    form->AdvGlowButton4->click();
    EXPECT_EQ(dialogs.texts("error"), (std::vector<QString>{"Ошибка при восстановление базы данных CBASE.FDB",
                                                            "Ошибка при восстановление базы данных GBASE.FDB"}));
    QFile journal(Journal::path());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(journal.readAll()).contains("---- CBASE.FDB: failed: " + held));
  }

  const auto waiting =
      start({"restore", "--backup-path", other, "--db-path", db, "--latest"}, {"BASEKEEP_LOCK_WAIT=120"});
  EXPECT_FALSE(waiting->waitForFinished(1000));
  prune.reset();
  const CliResult firstRun = finish(*first);
  EXPECT_EQ(firstRun.code, 0) << firstRun.all();
  const CliResult waited = finish(*waiting);
  EXPECT_EQ(waited.code, 0) << waited.all();
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

/// One system call as strace wrote it, whole. strace writes a call that
/// another thread's call comes between as "<unfinished ...>" and the rest on
/// a later line, "<... NAME resumed>"; such a call is joined here, and known
/// by the lines where it began and where it ended.
struct TracedCall {
  qsizetype began = 0;
  qsizetype ended = 0;
  QString text;  ///< the call as one line, without the process id
};

/// A name given to an ...at call relative to a folder's descriptor,
/// `7</db>, "CBASE.FDB"`, as the whole path `"/db/CBASE.FDB"`, so that a
/// pattern names the file alike whichever way the call found it.
QString wholePaths(QString call) {
  static const QRegularExpression atCall(QStringLiteral("^\\w+at2?\\("));
  if (!atCall.match(call).hasMatch()) return call;
  static const QRegularExpression relative(QStringLiteral("(?:\\d+|AT_FDCWD)<([^>]*)>, \"([^\"/][^\"]*)\""));
  return call.replace(relative, QStringLiteral("\"\\1/\\2\""));
}

/// The calls of an `strace -f` output, in the order they began.
std::vector<TracedCall> tracedCalls(const QStringList& lines) {
  static const QRegularExpression withPid("^(\\d+)\\s+(.*)$");
  static const QRegularExpression resumed("^<\\.\\.\\. \\w+ resumed>(.*)$");
  const QString unfinished = QStringLiteral(" <unfinished ...>");
  std::vector<TracedCall> calls;
  std::map<QString, size_t> open;  // process id -> its call that is not finished yet
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch line = withPid.match(lines[i]);
    const QString pid = line.hasMatch() ? line.captured(1) : QString();
    const QString text = line.hasMatch() ? line.captured(2) : lines[i];
    if (text.endsWith(unfinished)) {
      open[pid] = calls.size();
      calls.push_back({i, i, text.chopped(unfinished.size())});
      continue;
    }
    const QRegularExpressionMatch rest = resumed.match(text);
    if (const auto begun = open.find(pid); rest.hasMatch() && begun != open.end()) {
      TracedCall& call = calls[begun->second];
      call.ended = i;
      call.text += rest.captured(1);
      open.erase(begun);
      continue;
    }
    calls.push_back({i, i, text});
  }
  for (TracedCall& call : calls) call.text = wholePaths(call.text);
  return calls;
}

/// The first call that matches pattern and began after earlier had ended;
/// null when there is none, or no earlier call to follow.
const TracedCall* callAfter(const std::vector<TracedCall>& calls, const TracedCall* earlier, const QString& pattern) {
  if (earlier == nullptr) return nullptr;
  const QRegularExpression expression(pattern);
  for (const TracedCall& call : calls)
    if (call.began > earlier->ended && expression.match(call.text).hasMatch()) return &call;
  return nullptr;
}

/// The first call that matches pattern; null when there is none.
const TracedCall* firstCall(const std::vector<TracedCall>& calls, const QString& pattern) {
  static const TracedCall start{-1, -1, {}};
  return callAfter(calls, &start, pattern);
}

std::string shown(std::initializer_list<const TracedCall*> calls) {
  std::string text;
  for (const TracedCall* call : calls)
    text += (call == nullptr ? QStringLiteral("(missing)") : call->text).toStdString() + '\n';
  return text;
}

// Calls a later one follows only once they have ended, though another
// thread's call splits them over two lines.
TEST(StraceOutput, CallsAreJoinedAndOrderedByWhenTheyEnded) {
  const std::vector<TracedCall> calls = tracedCalls({
      "101   fsync(5</bk/CBASE_1.FBK> <unfinished ...>",
      "102   write(3</data/journal.log>, \"---- CBASE.FDB: ok\", 18 <unfinished ...>",
      "101   <... fsync resumed>) = 0",
      "102   <... write resumed>) = 18",
      "101   fsync(4</bk>) = 0",
      "102   write(3</data/journal.log>, \"---- CBASE.FDB: ok\", 18) = 18",
  });
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].text, "fsync(5</bk/CBASE_1.FBK>) = 0");
  EXPECT_EQ(calls[1].text, "write(3</data/journal.log>, \"---- CBASE.FDB: ok\", 18) = 18");
  const TracedCall* file = firstCall(calls, "fsync\\(5<");
  const TracedCall* ok = callAfter(calls, file, "CBASE\\.FDB: ok");
  ASSERT_NE(ok, nullptr);
  // The first "ok" began before the flush had ended: only the second counts.
  EXPECT_EQ(ok->began, 5);
  EXPECT_EQ(callAfter(calls, firstCall(calls, "fsync\\(4<"), "fsync\\(5<"), nullptr);
  // Names relative to a folder read as whole paths; whole paths stay.
  EXPECT_EQ(
      tracedCalls({"7 renameat2(4</db>, \"CBASE.FDB.restoring\", 4</db>, \"CBASE.FDB\", RENAME_EXCHANGE) = 0"})[0].text,
      "renameat2(\"/db/CBASE.FDB.restoring\", \"/db/CBASE.FDB\", RENAME_EXCHANGE) = 0");
  EXPECT_EQ(tracedCalls({"7 unlinkat(AT_FDCWD</root>, \"/db/CBASE.FDB.replaced\", 0) = 0"})[0].text,
            "unlinkat(AT_FDCWD</root>, \"/db/CBASE.FDB.replaced\", 0) = 0");
}

// The order of the system calls that make a result last: a backup flushes
// each file and then its folder before the journal says "ok"; a restore
// flushes the new database, swaps, flushes the folder, and only then
// deletes the original, and so does one where the file system cannot
// exchange two names, which moves the original aside and the new file in.
TEST_F(BasekeepCli, FlushesComeBeforeSuccessAndBeforeTheOriginalGoes) {
  if (QStandardPaths::findExecutable("strace").isEmpty()) GTEST_SKIP() << "strace is not installed";
  const QString trace = server.path() + "/trace.txt";
  const auto traced = [&](const QStringList& command) {
    const QStringList strace{"-f",  "-y",  "-qq",
                             "-s",  "256", "-o",
                             trace, "-e",  "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,write"};
    QProcess process;
    process.start("strace", strace + command);
    EXPECT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QFile file(trace);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return tracedCalls(QString::fromUtf8(file.readAll()).split('\n'));
  };
  const auto tool = [&](const QStringList& arguments) {
    QStringList command = QStringList{"env", "XDG_DATA_HOME=" + data, BASEKEEP_CLI} + arguments;
    if (!operatorUser.isEmpty()) command = QStringList{"runuser", "-u", operatorUser, "--"} + command;
    return traced(command);
  };
  const QString folder = QRegularExpression::escape(bk);
  const std::vector<TracedCall> backup = tool({"--ini", ini, "backup"});
  for (const QString& database : {QStringLiteral("CBASE"), QStringLiteral("GBASE")}) {
    SCOPED_TRACE(database.toStdString());
    const TracedCall* file = firstCall(backup, "^fsync\\(\\d+<" + folder + "/" + database + "_\\d{8}_\\d{6}\\.FBK>\\)");
    const TracedCall* flushed = callAfter(backup, file, "^fsync\\(\\d+<" + folder + ">\\)");
    const TracedCall* ok =
        callAfter(backup, flushed, "^write\\(\\d+<[^>]*journal\\.log>, \"---- " + database + "\\.FDB: ok");
    std::cout << shown({file, flushed, ok});
    EXPECT_NE(ok, nullptr);
  }

  const QString target = QRegularExpression::escape(db);
  const std::vector<TracedCall> restore = tool({"--ini", ini, "restore", "--latest"});
  for (const QString& database : {QStringLiteral("CBASE"), QStringLiteral("GBASE")}) {
    SCOPED_TRACE(database.toStdString());
    const QString fresh = target + "/" + database + "\\.FDB\\.restoring";
    const TracedCall* file = firstCall(restore, "^fsync\\(\\d+<" + fresh + ">\\)");
    const TracedCall* swapped = callAfter(restore, file, "^renameat2\\(.*\"" + fresh + "\".*RENAME_EXCHANGE");
    const TracedCall* flushed = callAfter(restore, swapped, "^fsync\\(\\d+<" + target + ">\\)");
    const TracedCall* deleted = callAfter(restore, flushed, "^unlink(at)?\\(.*\"" + fresh + "\"");
    std::cout << shown({file, swapped, flushed, deleted});
    EXPECT_NE(deleted, nullptr);
  }

  // Without the exchange: the original moved aside, the new file in, the
  // folder flushed, and only then the original deleted.
  const QString set = bk + '/' + listedSets(files(bk)).first().cbase;
  const QString cbase = target + "/CBASE\\.FDB";
  const std::vector<TracedCall> moves = traced({RESTORE_CHILD, "--no-exchange", set, db + "/CBASE.FDB"});
  const TracedCall* file = firstCall(moves, "^fsync\\(\\d+<" + cbase + "\\.restoring>\\)");
  const TracedCall* aside =
      callAfter(moves, file, "^rename(at2?)?\\(.*\"" + cbase + "\", .*\"" + cbase + "\\.replaced\"");
  const TracedCall* movedIn =
      callAfter(moves, aside, "^rename(at2?)?\\(.*\"" + cbase + "\\.restoring\", .*\"" + cbase + "\"");
  const TracedCall* flushed = callAfter(moves, movedIn, "^fsync\\(\\d+<" + target + ">\\)");
  const TracedCall* deleted = callAfter(moves, flushed, "^unlink(at)?\\(.*\"" + cbase + "\\.replaced\"");
  std::cout << shown({file, aside, movedIn, flushed, deleted});
  EXPECT_NE(deleted, nullptr);
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

// A backup folder without room fails each database with the reason in the
// journal and leaves no file of the set; a journal without room fails
// nothing.
TEST_F(BasekeepCli, DiskFullDuringABackupLosesNothing) {
  const fb::SmallDisk small(server, "small", "4m");
  if (!small.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
  small.fill();
  const CliResult full = cli({"backup", "--db-path", db, "--backup-path", small.path});
  EXPECT_EQ(full.code, 1) << full.all();
  EXPECT_EQ(files(small.path), QStringList{"filler"});
  QFile journal(data + "/basekeep-cli/journal.log");
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QString record = QString::fromUtf8(journal.readAll());
  EXPECT_TRUE(record.contains(QRegularExpression("---- CBASE.FDB: failed: free disk space exhausted")))
      << record.toStdString();

  const CliResult unrecorded = cli({"--ini", ini, "backup"}, {"XDG_DATA_HOME=" + small.path + "/data"});
  EXPECT_EQ(unrecorded.code, 0) << unrecorded.all();
  EXPECT_EQ(listedSets(files(bk)).size(), 1);
}

// Counted in milliseconds, a wait of more than about 24 days would overflow.
TEST_F(BasekeepCli, LockWaitIsBoundedToADay) {
  const CliResult result = cli({"--ini", ini, "prune", "--keep", "1"}, {"BASEKEEP_LOCK_WAIT=3000000"});
  EXPECT_EQ(result.code, 0) << result.all();
  EXPECT_TRUE(result.err.contains("BASEKEEP_LOCK_WAIT is more than a day; waiting 86400 s.")) << result.all();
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
