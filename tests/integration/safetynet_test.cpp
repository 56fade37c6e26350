// Behaviour that holds today against the real server and the real window,
// and that nothing else would notice if it broke.
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

ino_t inode(const QString& path) {
  struct stat info {};
  return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

class SafetyNet : public ::testing::Test {
 protected:
  void SetUp() override {
    form = fb::openWindow(machine);
    db = fb::serverFolder(server, "db");
    bk = fb::serverFolder(server, "bk");
    fb::createDatabase(db + "/CBASE.FDB", 40, "c");
    fb::createDatabase(db + "/GBASE.FDB", 41, "g");
  }

  /// Writes a set with gbak under the naming convention.
  void gbakSet(const QString& stamp, const QString& extension) {
    for (const char* name : {"CBASE", "GBASE"})
      ASSERT_EQ(fb::run("gbak", {"-b", "-user", "SYSDBA", "-password", "tinsewort",
                                 QStringLiteral("localhost:%1/%2.FDB").arg(db, name),
                                 QStringLiteral("%1/%2_%3.%4").arg(bk, name, stamp, extension)}),
                0);
  }

  /// Chooses folder in the restore tab's picker, as the operator does.
  void chooseBackupFolder(const QString& folder) {
    dialogs.folderAnswers = {QUrl::fromLocalFile(folder)};
    form->AdvGlowButton5Click();
  }

  TempMachine machine;
  ScriptedDialogs dialogs;
  QTemporaryDir server;
  QString db, bk;
  std::unique_ptr<TForm1> form;
};

// A restore that the server refuses because somebody has the database open
// takes back everything it put beside it: the new file and the marker.
TEST_F(SafetyNet, RestoreRefusedForADatabaseInUseLeavesNothingBesideIt) {
  gbakSet("01022023_101010", "FBK");
  const QString target = db + "/CBASE.FDB";
  const ino_t before = inode(target);
  QProcess holder;
  holder.start("isql-fb", {"-q", "-user", "SYSDBA", "-password", "tinsewort", "localhost:" + target});
  ASSERT_TRUE(holder.waitForStarted());
  holder.write("SELECT COUNT(*) FROM T;\n");
  QThread::msleep(700);
  chooseBackupFolder(bk);
  const auto items = form->ListBox1->findItems("2023.02.01 10:10:10", Qt::MatchExactly);
  ASSERT_FALSE(items.isEmpty());
  form->ListBox1->setCurrentItem(items.first());
  form->Edit4->setText(db);
  form->AdvGlowButton4->click();
  holder.write("QUIT;\n");
  holder.closeWriteChannel();
  holder.waitForFinished();

  EXPECT_EQ(dialogs.texts("error"), std::vector<QString>{"Ошибка при восстановление базы данных CBASE.FDB"})
      << form->mRestore->toPlainText().toStdString();
  EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
  EXPECT_EQ(inode(target), before);  // the very file: an attachment changes its bytes
  EXPECT_EQ(fb::rows(target), 40);
}

// The same folder chosen again under another path is the same folder: the
// listing and the chosen date stay, and the set, its files in small letters,
// restores from the files the listing found.
TEST_F(SafetyNet, SameBackupFolderChosenAgainKeepsTheListing) {
  gbakSet("01022023_101010", "fbk");
  const QString parentLink = server.path() + "/through-parent";
  ASSERT_TRUE(QFile::link(server.path(), parentLink));
  const QString folderLink = server.path() + "/to-bk";
  ASSERT_TRUE(QFile::link(bk, folderLink));
  struct Case {
    const char* name;
    QString again;
  };
  const std::vector<Case> cases = {
      {"a link to the folder", folderLink},
      {"a path through a link to its parent", parentLink + "/bk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb::sql(db + "/CBASE.FDB", "DELETE FROM T;");
    dialogs.shown.clear();
    chooseBackupFolder(bk);
    const auto items = form->ListBox1->findItems("2023.02.01 10:10:10", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    form->ListBox1->setCurrentItem(items.first());

    chooseBackupFolder(c.again);
    EXPECT_EQ(form->Edit3->text(), QDir::toNativeSeparators(c.again));
    ASSERT_EQ(form->ListBox1->count(), 1);
    ASSERT_NE(form->ListBox1->currentItem(), nullptr);
    EXPECT_EQ(form->ListBox1->currentItem()->text(), "2023.02.01 10:10:10");

    form->Edit4->setText(db);
    form->AdvGlowButton4->click();
    EXPECT_TRUE(dialogs.texts("error").empty()) << form->lastRunErrors().join("|").toStdString();
    EXPECT_EQ(dialogs.shown.back().text, "Восстановление успешно завершено.");
    EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
    EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
  }
}

// A value with a newline or blanks around it is not the value: a usage error.
TEST(SafetyNetCli, ValueWithANewlineIsAUsageError) {
  const std::vector<QStringList> cases = {
      {"verify", "--date", "2024.01.02 03:04:05\n"},
      {"restore", "--date", "2024.01.02 03:04:05\n"},
      {"prune", "--keep", " 3\n"},
      {"prune", "--keep", "3\n"},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess cli;
    cli.start(BASEKEEP_CLI, arguments);
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains("Usage: basekeep-cli")) << err.toStdString();
    EXPECT_TRUE(cli.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
