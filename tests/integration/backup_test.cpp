/*
 * Integration tests that drive the main window's backup button against a local server and check
 * its dialogs, log, backup files and saved settings. Each test opens a fresh window on a temporary
 * machine while ScriptedDialogs records every dialog instead of showing it. databases() writes the
 * CBASE/GBASE pair, and backUp() fills both folder fields and clicks. The run has ended by the
 * time the click returns, since the checks follow it directly. The last test attaches
 * FbBackupService with a wrong password and expects an FbError.
 */
#include "core/settings.h"
#include "serverwindow.h"
#include "service/fbservice.h"
#include "testsupport.h"
#include "ui/errorreporting.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace {

// The tool's backup run against the real local server, through the window.
class Backup : public ::testing::Test {
 protected:
  // Runs after machine and dialogs are constructed, so the window opens with dialog recording
  // already in place.
  void SetUp() override { form = fb::openWindow(machine); }

  /// Makes the database pair in folder (relative to the server's folder).
  QString databases(const QString& relative, int rows = 50) {
    const QString folder = fb::serverFolder(server, relative);
    fb::createDatabase(folder + "/CBASE.FDB", rows, "c");
    // GBASE gets one row more than CBASE, so the two can be told apart after a restore: with rows
    // 50, CBASE holds 50 and GBASE 51.
    fb::createDatabase(folder + "/GBASE.FDB", rows + 1, "g");
    return folder;
  }

  void backUp(const QString& dbFolder, const QString& backupFolder) {
    form->Edit1->setText(dbFolder);
    form->Edit2->setText(backupFolder);
    form->AdvGlowButton2->click();
  }

  TempMachine machine;
  ScriptedDialogs dialogs;
  QTemporaryDir server;
  // Declared last, so the window is destroyed before the server folder, dialogs and machine.
  std::unique_ptr<TForm1> form;
};

TEST_F(Backup, WritesOneSetThatGbakRestores) {
  const QString db = databases("db");
  const QString bk = fb::serverFolder(server, "bk");
  backUp(db, bk);
  ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.shown[0].text.toStdString();
  EXPECT_EQ(dialogs.shown[0].text, "Резервное копирование успешно завершено.");
  EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::Information);
  EXPECT_TRUE(form->AdvGlowButton2->isEnabled());

  const QStringList log = form->mBackup->toPlainText().split('\n');
  // The first empty line ends CBASE's gbak output. Requiring it past index 2 means the start line
  // is followed by at least two gbak lines.
  const qsizetype gap = log.indexOf(QString());
  ASSERT_GT(gap, 2);
  EXPECT_TRUE(log.first().startsWith('['));
  EXPECT_TRUE(log.first().endsWith("] Начинаем копирование базы CBASE.FDB."));
  EXPECT_TRUE(log[1].startsWith("gbak:"));
  EXPECT_TRUE(log[gap + 1].endsWith("] Резервное копирование базы CBASE.FDB закончено."));
  // Each database's section is a start line, gbak output, an empty line and a finish line, with
  // one more empty line between the two sections.
  EXPECT_EQ(log[gap + 2], "");
  EXPECT_TRUE(log[gap + 3].endsWith("] Начинаем копирование базы GBASE.FDB."));
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_TRUE(log.last().endsWith("] Резервное копирование базы GBASE.FDB закончено."));

  const QStringList files = QDir(bk).entryList({"*.FBK"}, QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 2);
  // mid(6) drops the six-character "CBASE_" or "GBASE_" prefix, so both files must carry the same
  // stamp.
  EXPECT_EQ(files[0].mid(6), files[1].mid(6));
  EXPECT_TRUE(files[0].startsWith("CBASE_") && files[1].startsWith("GBASE_"));
  const QString copy = fb::serverFolder(server, "copy") + "/C.FDB";
  // Restoring with gbak proves the file is a usable backup and not just present.
  EXPECT_EQ(
      fb::run("gbak", {"-c", "-user", "SYSDBA", "-password", "tinsewort", bk + '/' + files[0], "localhost:" + copy}),
      0);
  EXPECT_EQ(fb::rows(copy), 50);
  // A run stores both folders in the settings.
  EXPECT_EQ(ReadSetting("main", "db_path", ""), db);
  EXPECT_EQ(ReadSetting("main", "backup_path", ""), bk);
}

TEST_F(Backup, CyrillicFolders) {
  const QString db = databases("базы данных", 5);
  const QString bk = fb::serverFolder(server, "копии");
  backUp(db, bk);
  EXPECT_EQ(dialogs.shown.back().text, "Резервное копирование успешно завершено.");
  EXPECT_EQ(QDir(bk).entryList({"*.FBK"}, QDir::Files).size(), 2);
}

TEST_F(Backup, EachDatabaseFailsOnItsOwn) {
  const QString db = databases("db", 5);
  QFile garbage(db + "/GBASE.FDB");
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Overwriting GBASE with junk makes only its step fail, while CBASE still finishes.
  garbage.write(QByteArray(8192, 'x'));
  garbage.close();
  const QString bk = fb::serverFolder(server, "bk");
  backUp(db, bk);
  EXPECT_EQ(dialogs.texts("error"), std::vector<QString>{"Ошибка при резервном копировании базы данных GBASE.FDB"});
  EXPECT_EQ(dialogs.shown.back().text, "Резервное копирование завершено с ошибками.");
  EXPECT_TRUE(form->mBackup->toPlainText().contains("Резервное копирование базы CBASE.FDB закончено."));
  EXPECT_EQ(form->lastRunErrors().size(), 1);

  // A backup folder that is missing, or that the server may not write.
  for (const QString& folder : {server.path() + "/missing", QDir::tempPath() + "/basekeep-root-only"}) {
    SCOPED_TRACE(folder.toStdString());
    QDir().mkpath(QDir::tempPath() + "/basekeep-root-only");
    // Owner-only permissions keep any other account out of this folder.
    QFile::setPermissions(QDir::tempPath() + "/basekeep-root-only",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Cleared so that the count below covers this run alone.
    dialogs.shown.clear();
    backUp(db, folder);
    EXPECT_EQ(dialogs.texts("error").size(), 2u);
    EXPECT_TRUE(form->lastRunErrors().value(0).contains("cannot open backup file"))
        << form->lastRunErrors().join("|").toStdString();
    EXPECT_TRUE(form->AdvGlowButton2->isEnabled());
  }
}

TEST_F(Backup, DatabasePathTheServerWouldCutIsRefused) {
  // A database folder of 300 bytes, in segments the file system takes.
  QString relative = "db";
  qsizetype room = 300 - (server.path().size() + 1 + relative.size());
  // Worked example: with a 20-byte server path, room starts at 277. Two 101-byte segments bring it
  // to 75, and the last segment adds 75 more, giving 20+1+279 = 300. Segments stay at 100 bytes or
  // fewer.
  for (; room > 101; room -= 101) relative += '/' + QString(100, 'd');
  relative += '/' + QString(room - 1, 'd');
  const QString db = databases(relative, 5);
  ASSERT_EQ(db.toUtf8().size(), 300);
  ASSERT_TRUE(QFile::exists(db + "/CBASE.FDB"));
  const QString bk = fb::serverFolder(server, "bk");
  backUp(db, bk);
  EXPECT_EQ(dialogs.texts("error"), (std::vector<QString>{"Ошибка при резервном копировании базы данных CBASE.FDB",
                                                          "Ошибка при резервном копировании базы данных GBASE.FDB"}));
  EXPECT_EQ(dialogs.shown.back().text, "Резервное копирование завершено с ошибками.");
  ASSERT_EQ(form->lastRunErrors().size(), 2);
  // 300 bytes of folder plus the 10 bytes of "/CBASE.FDB" give 310.
  EXPECT_TRUE(form->lastRunErrors()[0].startsWith("The database path " + db + "/CBASE.FDB is 310 bytes long."))
      << form->lastRunErrors()[0].toStdString();
  EXPECT_FALSE(form->mBackup->toPlainText().contains("Начинаем"));  // the server was never asked
  // The backup folder stays empty, hidden files included.
  EXPECT_EQ(QDir(bk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

TEST(Service, WrongPasswordCarriesTheServerText) {
  FbBackupService service;
  service.LibraryName = FBCLIENT_PATH;
  service.credentials = Credentials{"SYSDBA", "wrong", {}};
  try {
    service.setActive(true);
    // Reached only if the attach succeeded.
    FAIL() << "attached";
  } catch (const FbError& error) {
    EXPECT_EQ(error.code(), 335544472);
    EXPECT_TRUE(error.message().contains("user name and password are not defined"));
  }
  // A failed attach leaves the service inactive.
  EXPECT_FALSE(service.Active());
}

}  // namespace
