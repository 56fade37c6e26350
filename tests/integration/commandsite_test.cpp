#include "backup/backupset.h"
#include "basekeepclirun.h"
#include "core/folderlock.h"
#include "core/journal.h"
#include "restore/catalogue.h"
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "printers.h"

namespace {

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

// Counted in milliseconds, a wait of more than about 24 days would overflow.
TEST_F(BasekeepCli, LockWaitIsBoundedToADay) {
  const CliResult result = cli({"--ini", ini, "prune", "--keep", "1"}, {"BASEKEEP_LOCK_WAIT=3000000"});
  EXPECT_EQ(result.code, 0) << result.all();
  EXPECT_TRUE(result.err.contains("BASEKEEP_LOCK_WAIT is more than a day; waiting 86400 s.")) << result.all();
}

}  // namespace
