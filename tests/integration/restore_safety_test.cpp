#include "restore/saferestore.h"
#include "restore/verifyrun.h"
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString stamp = QStringLiteral("01022023_101010");
const QString date = QStringLiteral("2023.02.01 10:10:10");

/// A database pair on the real server with a set made by gbak while the
/// first database had 40 rows; it has 30 now.
class SafeRestoreOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    db = fb::serverFolder(server, "db");
    bk = fb::serverFolder(server, "bk");
    makeDatabases(db);
  }

  void makeDatabases(const QString& folder) {
    fb::createDatabase(folder + "/CBASE.FDB", 40, "c");
    fb::createDatabase(folder + "/GBASE.FDB", 41, "g");
    gbak(folder, "CBASE", "CBASE");
    gbak(folder, "GBASE", "GBASE");
    fb::sql(folder + "/CBASE.FDB", "DELETE FROM T WHERE ID < 10;");
  }

  /// Backs database up into the file of the set named name.
  void gbak(const QString& folder, const QString& database, const QString& name) {
    ASSERT_EQ(fb::run("gbak", {"-b", "-user", "SYSDBA", "-password", "tinsewort",
                               QStringLiteral("localhost:%1/%2.FDB").arg(folder, database), file(name)}),
              0);
  }

  QString file(const QString& name) const { return QStringLiteral("%1/%2_%3.FBK").arg(bk, name, stamp); }

  /// A copy of the CBASE backup cut short: it restores without any server error.
  QString cutShort() {
    const QString path = bk + "/CBASE_cut.FBK";
    QFile in(file("CBASE"));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() * 2 / 3));
    return path;
  }

  /// Runs the safe restore in a child process, as user when given; its exit
  /// code, or -1 when it was killed.
  int child(const QStringList& arguments, const QString& user = {}) {
    QProcess process;
    if (user.isEmpty())
      process.start(RESTORE_CHILD, arguments);
    else
      process.start("runuser", QStringList{"-u", user, "--", RESTORE_CHILD} + arguments);
    process.waitForFinished(120000);
    lastOutput = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  /// Waits until the server has no database of that path open: a restore
  /// goes on after its client is gone.
  static void waitUntilClosed(const QString& path) {
    for (int i = 0; i < 300; ++i) {
      QString open;
      fb::run("fbsvcmgr", {"localhost:service_mgr", "user", "SYSDBA", "password", "tinsewort", "info_svr_db_info"},
              &open);
      if (!open.contains(path)) return;
      QThread::msleep(100);
    }
  }

  static QStringList files(const QString& folder) { return fb::files(folder); }

  QTemporaryDir server;
  QString db, bk, lastOutput;
};

// Killed at any step boundary, the next run finds the database, repairs it,
// and leaves it online with nothing beside it, with a good set or a bad one.
TEST_F(SafeRestoreOnServer, KilledRunNeverLosesTheDatabase) {
  struct Step {
    const char* name;
    bool exchange;
    int rowsKept;  ///< rows after a later run with a bad set: the original's, or the restored ones
  };
  const std::vector<Step> steps = {
      {"restoring", true, 30},    {"shut-down", true, 30}, {"exchanged", true, 40},
      {"moved-aside", false, 30}, {"moved-in", false, 40},
  };
  const QString target = db + "/CBASE.FDB";
  const QString pristine = server.path() + "/pristine.FDB";
  ASSERT_TRUE(QFile::copy(target, pristine));
  const QString bad = cutShort();
  for (const Step& step : steps) {
    for (const bool goodSet : {true, false}) {
      SCOPED_TRACE(std::string(step.name) + (goodSet ? ", then a good set" : ", then a set cut short"));
      QFile::remove(target);
      ASSERT_EQ(fb::run("install", {"-o", "firebird", "-g", "firebird", "-m", "0660", pristine, target}), 0);
      QStringList kill = {"--kill-at", step.name};
      if (!step.exchange) kill.prepend("--no-exchange");
      ASSERT_EQ(child(kill + QStringList{file("CBASE"), target}), -1) << lastOutput.toStdString();
      EXPECT_TRUE(QFile::exists(target) || QFile::exists(SafeRestore::oldFileName(target)));
      waitUntilClosed(SafeRestore::newFileName(target));

      EXPECT_EQ(child({goodSet ? file("CBASE") : bad, target}), goodSet ? 0 : 1) << lastOutput.toStdString();
      EXPECT_EQ(fb::rows(target), goodSet ? 40 : step.rowsKept);
      EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
    }
  }
}

// The CBASE file of the set holds a backup of GBASE: refused before anything
// changes, while GBASE is restored.
TEST_F(SafeRestoreOnServer, SwappedSetIsRefused) {
  QFile::remove(file("CBASE"));
  ASSERT_TRUE(QFile::copy(file("GBASE"), file("CBASE")));
  const QString target = db + "/CBASE.FDB";
  const QByteArray before = fb::checksum(target);
  TempMachine machine;
  ScriptedDialogs dialogs;
  auto form = fb::openWindow(machine);
  form->Edit3->setText(bk);
  form->Edit4->setText(db);
  form->ListBox1->addItem(date);
  form->ListBox1->setCurrentRow(0);
  form->AdvGlowButton4->click();
  EXPECT_EQ(dialogs.texts("error"), std::vector<QString>{"Ошибка при восстановление базы данных CBASE.FDB"});
  EXPECT_TRUE(form->lastRunErrors().value(0).contains("made from the database GBASE.FDB"))
      << form->lastRunErrors().join('|').toStdString();
  EXPECT_EQ(fb::checksum(target), before);
  EXPECT_EQ(fb::rows(target), 30);
  EXPECT_EQ(fb::rows(db + "/GBASE.FDB"), 41);
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

// Where the original cannot be moved aside, it is brought back online: a
// full shutdown left behind would lock the product out of its database.
TEST_F(SafeRestoreOnServer, FailedMoveAsideBringsTheOriginalBackOnline) {
  const QString target = db + "/CBASE.FDB";
  const QString inTheWay = SafeRestore::oldFileName(target);
  // Put in the way once the original is shut down: a folder there from the
  // start is refused before anything is done.
  EXPECT_EQ(
      child({"--no-exchange", "--run-at", "shut-down", "mkdir -p '" + inTheWay + "/occupied'", file("CBASE"), target}),
      1);
  EXPECT_TRUE(lastOutput.contains("Cannot move")) << lastOutput.toStdString();
  EXPECT_EQ(fb::rows(target), 30);
  EXPECT_EQ(files(db), (QStringList{"CBASE.FDB", "CBASE.FDB.replaced", "GBASE.FDB"}));
}

// The new file needs room beside the original: refused before the server
// writes a byte, where the file system can say how much room there is.
TEST_F(SafeRestoreOnServer, TooLittleRoomIsRefusedBeforeWriting) {
  const fb::SmallDisk small(server, "small", "1m");
  if (!small.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
  const QString target = small.path + "/CBASE.FDB";
  // An original far larger than the room left, without taking that room.
  ASSERT_EQ(fb::run("truncate", {"-s", "64M", target}), 0);
  EXPECT_EQ(child({file("CBASE"), target}), 1);
  EXPECT_TRUE(lastOutput.contains("Not enough free space")) << lastOutput.toStdString();
  EXPECT_EQ(files(small.path), QStringList{"CBASE.FDB"});
  EXPECT_EQ(QFileInfo(target).size(), 64 << 20);
}

// A disk that fills up at any step of a restore loses nothing: the step
// fails with the reason, or the restore completes where the step needs no
// room; the database is whole and online either way, and nothing of the
// run's is left beside it.
TEST_F(SafeRestoreOnServer, DiskFullAtEveryStepLosesNothing) {
  const fb::SmallDisk small(server, "small", "24m");
  if (!small.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
  const QString target = small.path + "/CBASE.FDB";
  struct Step {
    const char* at;  ///< "" for before the run
    bool exchange;
    QString reason;  ///< "" where the restore completes
    int rows;
  };
  const std::vector<Step> steps = {
      {"", true, "Not enough free space", 30},
      {"restoring", true, "No space left on device", 30},
      {"restored", true, "Cannot write " + SafeRestore::markerFileName(target) + ": No space left on device", 30},
      {"shut-down", true, "", 40},
      {"shut-down", false, "", 40},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("full at ") + (*step.at ? step.at : "the start") + (step.exchange ? "" : ", two renames"));
    small.drain();
    QFile::remove(target);
    ASSERT_EQ(fb::run("install", {"-o", "firebird", "-g", "firebird", "-m", "0660", db + "/CBASE.FDB", target}), 0);
    QStringList arguments = {file("CBASE"), target};
    if (*step.at)
      arguments = QStringList{"--run-at", step.at, small.fillCommand()} + arguments;
    else
      small.fill();
    if (!step.exchange) arguments.prepend("--no-exchange");
    EXPECT_EQ(child(arguments), step.reason.isEmpty() ? 0 : 1) << lastOutput.toStdString();
    EXPECT_TRUE(lastOutput.contains(step.reason)) << lastOutput.toStdString();
    EXPECT_EQ(fb::rows(target), step.rows);
    EXPECT_EQ(files(small.path), (QStringList{"CBASE.FDB", "filler"}));
  }
}

/// Makes a system user for the test, in the given supplementary group.
bool ensureUser(const QString& name, const QString& group) {
  if (fb::run("id", {name}) == 0) return true;
  QStringList arguments = {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin"};
  if (!group.isEmpty()) arguments += QStringList{"-G", group};
  return fb::run("useradd", arguments + QStringList{name}) == 0;
}

// Operators are not root. One who may only read the destination gets a
// failure for each database with nothing written and nothing left, even a
// leftover of an earlier run that only the server may delete; a member of
// group firebird then restores.
TEST_F(SafeRestoreOnServer, OperatorsWhoAreNotRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as other users";
  ASSERT_TRUE(ensureUser("basekeep-op", "firebird"));
  ASSERT_TRUE(ensureUser("basekeep-reader", {}));
  const QString ops = fb::serverFolder(server, "ops");
  ASSERT_EQ(fb::run("chown", {"root:firebird", ops}), 0);
  ASSERT_EQ(fb::run("chmod", {"0775", ops}), 0);
  bk = fb::serverFolder(server, "opsbk");
  makeDatabases(ops);
  const QString cbase = ops + "/CBASE.FDB";
  const QString gbase = ops + "/GBASE.FDB";
  fb::isql(QStringLiteral("CREATE DATABASE 'localhost:%1';\n").arg(SafeRestore::newFileName(cbase)));
  ASSERT_TRUE(QFile::exists(SafeRestore::newFileName(cbase)));
  const QByteArray cbaseBefore = fb::checksum(cbase);
  const QByteArray gbaseBefore = fb::checksum(gbase);

  EXPECT_EQ(child({file("CBASE"), cbase, file("GBASE"), gbase}, "basekeep-reader"), 2);
  EXPECT_TRUE(lastOutput.contains("may not create files")) << lastOutput.toStdString();
  EXPECT_EQ(fb::checksum(cbase), cbaseBefore);
  EXPECT_EQ(fb::checksum(gbase), gbaseBefore);
  EXPECT_EQ(files(ops), (QStringList{"CBASE.FDB", "GBASE.FDB"}));

  EXPECT_EQ(child({file("CBASE"), cbase, file("GBASE"), gbase}, "basekeep-op"), 0) << lastOutput.toStdString();
  EXPECT_EQ(fb::rows(cbase), 40);
  EXPECT_EQ(fb::rows(gbase), 41);
  EXPECT_EQ(files(ops), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

// Another database of the server's swapped in under the scratch name once
// the verify has checked its scratch database: the verify drops only the
// file the server made for it, and says what it left.
TEST_F(SafeRestoreOnServer, VerifyDropsOnlyTheScratchDatabaseItMade) {
  const QString other = db + "/OTHER.FDB";
  fb::createDatabase(other, 7, "o");
  const QString aside = db + "/aside.FDB";
  QString scratch;
  FbRestoreService service;
  service.LibraryName = FBCLIENT_PATH;
  const RunSteps run =
      verifyRun(service, bk, db, stamp, files(bk), Credentials{"SYSDBA", "tinsewort", {}}, [&](const char* step) {
        if (QLatin1String(step) != QLatin1String("verified")) return;
        const QStringList made = QDir(db).entryList({"CBASE.FDB.verifying-*"});
        ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
        scratch = db + '/' + made.first();
        ASSERT_TRUE(QFile::rename(scratch, aside));
        ASSERT_TRUE(QFile::rename(other, scratch));
      });
  ASSERT_EQ(run.steps.size(), 2U);
  StepSink sink;
  QString failure;
  try {
    run.steps[0].body(sink);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  ASSERT_FALSE(scratch.isEmpty());
  EXPECT_TRUE(failure.contains("The scratch database is not dropped: " + scratch +
                               " is no longer the file the server made for this run"))
      << failure.toStdString();
  EXPECT_EQ(fb::rows(scratch), 7);
  EXPECT_EQ(fb::rows(aside), 40);
}

/// The attacker: a member of group firebird beside the operators, who may
/// write the shared folders but is neither root nor the server.
const QString intruder = QStringLiteral("basekeep-intruder");

/// The tool runs as root, the worst case, in folders of group firebird
/// (mode 0770) where the intruder plants things under the tool's names. A
/// database elsewhere and a file of root's are what the plants lead to.
class PlantedNames : public SafeRestoreOnServer {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as root beside another user";
    ASSERT_TRUE(ensureUser(intruder, "firebird"));
    db = fb::operatorFolder(server, "shared");
    bk = fb::operatorFolder(server, "sharedbk");
    makeDatabases(db);
    victim = fb::operatorFolder(server, "elsewhere") + "/OTHER.FDB";
    fb::createDatabase(victim, 7, "o");
    rootFile = server.path() + "/root-only";
    QFile secret(rootFile);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("root's own\n");
    secret.close();
    ASSERT_TRUE(QFile::setPermissions(rootFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    victimBefore = fb::checksum(victim);
  }

  struct Plant {
    const char* kind;
    QString command;  ///< with %1 for the planted name
    const char* what;
  };
  /// Every kind of thing the intruder can put under a name.
  std::vector<Plant> plants() const {
    return {
        {"a link to another database", "ln -s '" + victim + "' '%1'", "a symbolic link"},
        {"a link to a file of root's", "ln -s '" + rootFile + "' '%1'", "a symbolic link"},
        {"a second name of another database", "ln '" + victim + "' '%1'", "a file with 2 names"},
        {"a folder", "mkdir '%1'", "a folder"},
        {"a pipe", "mkfifo '%1'", "a special file"},
    };
  }

  /// Plants as the intruder.
  static void plant(const Plant& what, const QString& name) {
    ASSERT_EQ(fb::run("runuser", {"-u", intruder, "--", "sh", "-c", what.command.arg(name)}), 0) << what.kind;
  }

  /// What is under a name, for comparing before and after.
  static QString describe(const QString& name) {
    const QFileInfo info(name);
    if (info.isSymLink()) return "link to " + info.symLinkTarget();
    if (info.isDir()) return "folder";
    if (info.exists()) return QStringLiteral("%1 bytes").arg(info.size());
    return "nothing";
  }

  /// The plant's targets are as they were, byte for byte.
  void expectTargetsUntouched() {
    EXPECT_EQ(fb::checksum(victim), victimBefore);
    QFile secret(rootFile);
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), "root's own\n");
  }

  /// Runs basekeep-cli against the shared folders as root, or as user.
  int cli(const QStringList& arguments, const QString& user = {}) {
    const QString ini = server.path() + "/backup.ini";
    QFile file(ini);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[main]\ndb_path=%1\nbackup_path=%2\n").arg(db, bk).toUtf8());
    file.close();
    QProcess process;
    QStringList environment = QProcess::systemEnvironment();
    environment << "XDG_DATA_HOME=" + server.path() + "/data"
                << "BASEKEEP_LOCK_WAIT=1";
    if (!user.isEmpty()) {
      const QString data = fb::operatorFolder(server, "data-" + user);
      EXPECT_EQ(fb::run("chown", {user, data}), 0);
      environment << "XDG_DATA_HOME=" + data;
    }
    process.setEnvironment(environment);
    if (user.isEmpty())
      process.start(BASEKEEP_CLI, QStringList{"--ini", ini} + arguments);
    else
      process.start("runuser", QStringList{"-u", user, "--", BASEKEEP_CLI, "--ini", ini} + arguments);
    process.waitForFinished(120000);
    lastOutput = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }

  QString victim, rootFile;
  QByteArray victimBefore;
};

// Whatever lies under the restore's own names is refused with its name and
// left as it is, before the server is asked anything; the database stays as
// it was, online, and nothing a plant leads to changes.
TEST_F(PlantedNames, RestoreLeavesStrangeFilesUnderItsNamesAlone) {
  const QString target = db + "/CBASE.FDB";
  for (const QString& name :
       {SafeRestore::markerFileName(target), SafeRestore::newFileName(target), SafeRestore::oldFileName(target)}) {
    for (const Plant& what : plants()) {
      SCOPED_TRACE((QFileInfo(name).fileName() + ": " + what.kind).toStdString());
      plant(what, name);
      const QString planted = describe(name);
      const QByteArray before = fb::checksum(target);
      EXPECT_EQ(child({file("CBASE"), target}), 1);
      EXPECT_TRUE(lastOutput.contains(name + " is " + what.what)) << lastOutput.toStdString();
      EXPECT_EQ(describe(name), planted);
      EXPECT_EQ(fb::checksum(target), before);
      EXPECT_EQ(fb::rows(target), 30);
      expectTargetsUntouched();
      ASSERT_EQ(fb::run("rm", {"-rf", name}), 0);
    }
  }
}

// The new file swapped for a link once the original is shut down: the link
// never takes the database's place, and the original comes back online.
TEST_F(PlantedNames, RestoreRefusesANewFileThatIsNoLongerItsOwn) {
  const QString target = db + "/CBASE.FDB";
  const QString fresh = SafeRestore::newFileName(target);
  const QString swap =
      QStringLiteral("runuser -u %1 -- sh -c \"rm -f '%2' && ln -s '%3' '%2'\"").arg(intruder, fresh, victim);
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "two renames");
    QStringList arguments = {"--run-at", "shut-down", swap, file("CBASE"), target};
    if (!exchange) arguments.prepend("--no-exchange");
    EXPECT_EQ(child(arguments), 1);
    EXPECT_TRUE(lastOutput.contains(fresh + " is no longer the file the server made for this run"))
        << lastOutput.toStdString();
    EXPECT_EQ(describe(fresh), "link to " + victim);
    EXPECT_EQ(fb::rows(target), 30);
    expectTargetsUntouched();
    ASSERT_TRUE(QFile::remove(fresh));
  }
}

// Verify names its scratch database anew on every run: links under the old
// fixed name and under guessed names are never dropped, nor in the way.
TEST_F(PlantedNames, VerifyNeverDropsWhatOthersPutBesideTheDatabases) {
  const Plant toVictim = plants()[0];
  const Plant toRoot = plants()[1];
  const std::vector<std::pair<QString, Plant>> planted = {
      {"CBASE.FDB.verifying", toVictim},
      {"CBASE.FDB.verifying-00000000", toVictim},
      {"CBASE.FDB.verifying-deadbeef", toVictim},
      {"CBASE.FDB.verifying-ffffffff", toRoot},
      {"GBASE.FDB.verifying", toRoot},
      {"GBASE.FDB.verifying-00000000", toVictim},
  };
  for (const auto& [name, what] : planted) plant(what, db + '/' + name);
  EXPECT_EQ(cli({"verify", "--latest"}), 0) << lastOutput.toStdString();
  QStringList expected = {"CBASE.FDB", "GBASE.FDB"};
  for (const auto& [name, what] : planted) {
    EXPECT_TRUE(QFileInfo(db + '/' + name).isSymLink()) << name.toStdString();
    expected << name;
  }
  expected.sort();
  EXPECT_EQ(files(db), expected);
  expectTargetsUntouched();
}

// basekeep-cli's lock: QLockFile reads a lock it finds through its name, so
// a pipe would hold the run forever; anything but a plain file is refused.
TEST_F(PlantedNames, FolderLocksRefuseStrangeFiles) {
  const std::vector<std::pair<QString, QStringList>> locks = {
      {bk + "/.basekeep-backups.lock", {"prune", "--keep", "5"}},
      {db + "/.basekeep-databases.lock", {"verify", "--latest"}},
  };
  for (const auto& [lock, command] : locks) {
    for (const Plant& what : plants()) {
      SCOPED_TRACE((QFileInfo(lock).fileName() + ": " + what.kind).toStdString());
      plant(what, lock);
      const QString planted = describe(lock);
      EXPECT_EQ(cli(command), 1);
      EXPECT_TRUE(lastOutput.contains(lock + " is " + what.what)) << lastOutput.toStdString();
      EXPECT_EQ(describe(lock), planted);
      expectTargetsUntouched();
      ASSERT_EQ(fb::run("rm", {"-rf", lock}), 0);
    }
  }
}

// A run that holds the database folder alone (a restore, a verify) first
// removes the scratch databases that verifies cut short left there, each
// named in the log: only a plain file of one name of the server's under a
// scratch name. What a co-user put under such names stays, and so does a
// second name of another database, which the server would drop whole.
TEST_F(PlantedNames, RunsHoldingTheDatabaseFolderRemoveScratchDatabasesVerifiesLeft) {
  const QString cbase = db + "/CBASE.FDB";
  const QStringList left = {cbase + ".verifying-0badc0de", db + "/GBASE.FDB.verifying-1234abcd"};
  const QStringList otherNames = {cbase + ".verifying-0BADC0DE", cbase + ".verifying-0badc0de0",
                                  cbase + ".verifying-0badc0d", db + "/OTHER.FDB.verifying-0badc0de"};
  for (const QString& path : left + otherNames) fb::isql(QStringLiteral("CREATE DATABASE 'localhost:%1';\n").arg(path));
  std::vector<std::pair<QString, QString>> planted;  // name, what is under it
  const std::vector<Plant> kinds = plants();
  for (size_t i = 0; i < kinds.size(); ++i) {
    const QString name = QStringLiteral("%1.verifying-0000000%2").arg(cbase).arg(i);
    plant(kinds[i], name);
    planted.emplace_back(name, describe(name));
  }
  const QString intruders = cbase + ".verifying-deadbeef";
  plant({"a plain file of the intruder's", "echo planted > '%1'", ""}, intruders);
  planted.emplace_back(intruders, describe(intruders));

  EXPECT_EQ(cli({"restore", "--latest"}), 0) << lastOutput.toStdString();
  for (const QString& path : left) {
    EXPECT_TRUE(lastOutput.contains("Removed " + path + ", a scratch database that a verify cut short left"))
        << lastOutput.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  }
  EXPECT_TRUE(lastOutput.contains(intruders + " belongs to " + intruder)) << lastOutput.toStdString();
  for (const auto& [name, what] : planted) EXPECT_EQ(describe(name), what) << name.toStdString();
  for (const QString& path : otherNames) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  EXPECT_EQ(fb::rows(cbase), 40);
  expectTargetsUntouched();
}

// Where an operator may read the database folder but not delete in it, the
// server drops a scratch database that a verify cut short left there.
TEST_F(PlantedNames, ScratchDatabasesTheToolMayNotDeleteAreDroppedByTheServer) {
  const QString member = fb::operatorUser();
  db = fb::serverFolder(server, "servers");
  ASSERT_EQ(fb::run("chown", {"firebird:firebird", db}), 0);
  ASSERT_EQ(fb::run("chmod", {"0750", db}), 0);
  // The lock file a member cannot make there: an administrator made it.
  ASSERT_EQ(fb::run("install", {"-m", "0666", "/dev/null", db + "/.basekeep-databases.lock"}), 0);
  const QString left = db + "/CBASE.FDB.verifying-0badc0de";
  fb::isql(QStringLiteral("CREATE DATABASE 'localhost:%1';\n").arg(left));
  ASSERT_NE(fb::run("runuser", {"-u", member, "--", "rm", "-f", left}), 0);

  EXPECT_EQ(cli({"verify", "--latest"}, member), 0) << lastOutput.toStdString();
  EXPECT_TRUE(lastOutput.contains("Removed " + left + ", a scratch database that a verify cut short left"))
      << lastOutput.toStdString();
  EXPECT_FALSE(QFileInfo::exists(left));
  EXPECT_EQ(files(db), QStringList{});
}

}  // namespace
