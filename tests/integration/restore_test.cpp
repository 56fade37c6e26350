/*
 * Integration tests that drive the main window's restore tab against a real database server, with
 * every folder inside a temporary directory. Each test starts from CBASE holding 40 rows and GBASE
 * holding 41. It writes backup sets with gbak, or with the window's own backup button, then lets
 * the window list the set, pick a date and restore it. The checks cover dialog texts, row counts,
 * checksums, inodes and the folder listing, so the original database must survive every failure
 * unchanged. One test bypasses the window and calls SafeRestore directly, with a sink that kills
 * the server partway through.
 */
#include "restore/saferestore.h"
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/errorreporting.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns 0 when stat fails, so a missing file never matches a real inode. Comparing inodes tells
// the very same file apart from a replacement that holds equal bytes.
ino_t inode(const QString& path) {
  struct stat info {};
  return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

// Members are destroyed in reverse order of declaration, so form goes first, before the machine,
// dialogs and server folder it was opened with.
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    form = fb::openWindow(machine);
    db = fb::serverFolder(server, "db");
    bk = fb::serverFolder(server, "bk");
    fb::createDatabase(db + "/CBASE.FDB", 40, "c");
    fb::createDatabase(db + "/GBASE.FDB", 41, "g");
  }

  /// Writes a set with gbak under the naming convention.
  void gbakSet(const QString& stamp, const QString& extension = "FBK") {
    // Names each file NAME_stamp.EXT, e.g. CBASE_01022023_101010.FBK, which is the form the
    // listing turns into a date. An ASSERT failure here returns only from this helper, not from
    // the test.
    for (const char* name : {"CBASE", "GBASE"})
      ASSERT_EQ(fb::run("gbak", {"-b", "-user", "SYSDBA", "-password", "tinsewort",
                                 QStringLiteral("localhost:%1/%2.FDB").arg(db, name),
                                 QStringLiteral("%1/%2_%3.%4").arg(bk, name, stamp, extension)}),
                0);
  }

  /// Chooses folder in the restore tab's picker, as the operator does.
  void chooseBackupFolder(const QString& folder) {
    // The scripted picker answers the next folder request with this URL. The button handler is
    // then expected to refill ListBox1 from that folder.
    dialogs.folderAnswers = {QUrl::fromLocalFile(folder)};
    form->AdvGlowButton5Click();
  }

  // Goes through the picker rather than Edit3, so the date must come from a real listing. If the
  // date is not listed, the ASSERT returns from the helper before the restore button is clicked.
  void restoreSelected(const QString& date) {
    chooseBackupFolder(bk);
    const auto items = form->ListBox1->findItems(date, Qt::MatchExactly);
    ASSERT_FALSE(items.isEmpty());
    form->ListBox1->setCurrentItem(items.first());
    form->Edit4->setText(db);
    form->AdvGlowButton4->click();
  }

  TempMachine machine;
  ScriptedDialogs dialogs;
  QTemporaryDir server;
  QString db, bk;
  std::unique_ptr<TForm1> form;
};

TEST_F(Restore, RoundTripBringsBackTheRowsOfTheBackup) {
  form->Edit1->setText(db);
  form->Edit2->setText(bk);
  form->AdvGlowButton2->click();
  ASSERT_EQ(dialogs.shown.back().text, "Резервное копирование успешно завершено.");
  fb::sql(db + "/CBASE.FDB", "DELETE FROM T WHERE ID < 10;");
  fb::sql(db + "/GBASE.FDB", "INSERT INTO T VALUES (1000, 'new');");
  ASSERT_EQ(fb::rows(db + "/CBASE.FDB"), 30);

  dialogs.shown.clear();
  // From "CBASE_01022023_101010.FBK", mid(6, 15) skips "CBASE_" and takes "01022023_101010". This
  // works only while the backup keeps that naming.
  const QString stamp = QDir(bk).entryList({"CBASE_*.FBK"}).first().mid(6, 15);
  restoreSelected(StampToRestoreDate(stamp));
  EXPECT_TRUE(dialogs.texts("error").empty()) << form->lastRunErrors().join("|").toStdString();
  EXPECT_EQ(dialogs.texts("message"), std::vector<QString>{"Восстановление успешно завершено."});
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  EXPECT_EQ(fb::rows(db + "/GBASE.FDB"), 41);
  EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
  QString header;
  fb::run("fbstat", {"-h", "-user", "SYSDBA", "-password", "tinsewort", db + "/CBASE.FDB"}, &header);
  // The restored database must use the 4096-byte page size and must not still be in a shutdown
  // state.
  EXPECT_TRUE(header.contains(QRegularExpression("Page size\\s+4096"))) << header.toStdString();
  EXPECT_FALSE(header.contains("shutdown"));

  const QStringList log = form->mRestore->toPlainText().split('\n');
  EXPECT_TRUE(log.first().endsWith("] Начинаем восстановление базы СBASE.FDB."));
  EXPECT_TRUE(log.contains(QRegularExpression("\\[.*\\] Восстановление базы СBASE\\.FDB закончено\\.")));
  EXPECT_TRUE(log.last().endsWith("] Восстановление базы GBASE.FDB закончено."));
  // After the run the restore button is enabled again and the chosen date is still selected.
  EXPECT_TRUE(form->AdvGlowButton4->isEnabled());
  EXPECT_EQ(form->ListBox1->currentItem()->text(), StampToRestoreDate(stamp));
}

TEST_F(Restore, GbakSetInACyrillicFolder) {
  // A Cyrillic folder name checks that paths reach gbak and the listing without being mangled by
  // encoding.
  bk = fb::serverFolder(server, "архив");
  gbakSet("01022023_101010");
  fb::sql(db + "/CBASE.FDB", "DELETE FROM T;");
  restoreSelected("2023.02.01 10:10:10");
  EXPECT_EQ(dialogs.shown.back().text, "Восстановление успешно завершено.");
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
}

// The listing takes *.FBK in any letter case; the restore opens the very files it found.
TEST_F(Restore, LowerCaseSetIsRestoredFromTheFilesListed) {
  gbakSet("01022023_101010", "fbk");
  fb::sql(db + "/CBASE.FDB", "DELETE FROM T;");
  restoreSelected("2023.02.01 10:10:10");
  EXPECT_TRUE(dialogs.texts("error").empty()) << form->lastRunErrors().join("|").toStdString();
  EXPECT_EQ(dialogs.shown.back().text, "Восстановление успешно завершено.");
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
}

// Every failure leaves the original database byte for byte as it was.
TEST_F(Restore, OriginalSurvivesEveryBadBackupFile) {
  gbakSet("01022023_101010");
  const QString good = bk + "/CBASE_01022023_101010.FBK";
  QFile in(good);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  in.close();
  QByteArray corrupt = bytes;
  // Overwrites up to 4096 bytes starting a third of the way in, stopping at the end of the file.
  // For a 30000-byte set that is bytes 10000 to 14095.
  for (qsizetype i = corrupt.size() / 3; i < corrupt.size() / 3 + 4096 && i < corrupt.size(); ++i) corrupt[i] = 'Z';
  struct Case {
    const char* name;
    QByteArray content;
    bool present;
  };
  // "missing" deletes the file and writes nothing, while "empty" leaves a file of zero bytes in
  // its place.
  const std::vector<Case> cases = {
      {"missing", {}, false},
      {"empty", QByteArray(), true},
      {"random", QByteArray(20000, '\x5a'), true},
      {"corrupt", corrupt, true},
      {"truncated", bytes.left(bytes.size() * 2 / 3), true},
  };
  const QString target = db + "/CBASE.FDB";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The checksum is taken afresh for each case, so every case is compared against the state the
    // previous case left behind.
    const QByteArray before = fb::checksum(target);
    QFile::remove(good);
    if (c.present) {
      QFile out(good);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(c.content);
    }
    dialogs.shown.clear();
    // The date is added by hand instead of through the picker, so it stays selectable even when
    // the set's file is missing or unreadable.
    form->ListBox1->clear();
    form->ListBox1->addItem("2023.02.01 10:10:10");
    form->ListBox1->setCurrentRow(0);
    form->Edit3->setText(bk);
    form->Edit4->setText(db);
    form->AdvGlowButton4->click();
    EXPECT_EQ(dialogs.texts("error"), std::vector<QString>{"Ошибка при восстановление базы данных CBASE.FDB"})
        << form->mRestore->toPlainText().toStdString();
    EXPECT_EQ(dialogs.shown.back().text, "Восстановление завершено с ошибками.");
    EXPECT_EQ(fb::checksum(target), before);
    EXPECT_EQ(fb::rows(target), 40);
    EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
  }
}

TEST_F(Restore, DatabaseInUseIsNotReplaced) {
  gbakSet("01022023_101010");
  const QString target = db + "/CBASE.FDB";
  const ino_t before = inode(target);
  // Another connection holds the database open while the restore runs.
  QProcess holder;
  holder.start("isql-fb", {"-q", "-user", "SYSDBA", "-password", "tinsewort", "localhost:" + target});
  ASSERT_TRUE(holder.waitForStarted());
  holder.write("SELECT COUNT(*) FROM T;\n");
  // Gives isql time to connect and hold the database open before the restore starts.
  QThread::msleep(700);
  restoreSelected("2023.02.01 10:10:10");
  holder.write("QUIT;\n");
  holder.closeWriteChannel();
  holder.waitForFinished();
  EXPECT_EQ(dialogs.texts("error"), std::vector<QString>{"Ошибка при восстановление базы данных CBASE.FDB"});
  // The inode must not change, so renaming a restored copy over the original fails this check even
  // when the row count matches.
  EXPECT_EQ(inode(target), before);  // the very file, never replaced
  EXPECT_EQ(fb::rows(target), 40);
  EXPECT_EQ(fb::rows(db + "/GBASE.FDB"), 41);
  // The refused restore takes back what it put beside the database: the new
  // file and the marker.
  EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
}

TEST_F(Restore, DestinationTheServerMayNotWrite) {
  gbakSet("01022023_101010");
  // Built under the system temp folder, outside the server folders, and cleared first in case an
  // earlier run left it behind.
  const QString closed = QDir::tempPath() + "/basekeep-closed-dest";
  QDir(closed).removeRecursively();
  QDir().mkpath(closed);
  QFile::copy(db + "/CBASE.FDB", closed + "/CBASE.FDB");
  const QByteArray before = fb::checksum(closed + "/CBASE.FDB");
  // Sets mode 0705: the owner has full access, the group gets nothing, and others may only read
  // and enter.
  QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
  dialogs.folderAnswers = {QUrl::fromLocalFile(bk)};
  form->AdvGlowButton5Click();
  // Selects the first listed row without naming its date; the test expects exactly two error texts
  // and no file other than the copied database.
  form->ListBox1->setCurrentRow(0);
  form->Edit4->setText(closed);
  form->AdvGlowButton4->click();
  EXPECT_EQ(dialogs.texts("error").size(), 2u);
  EXPECT_EQ(fb::checksum(closed + "/CBASE.FDB"), before);
  EXPECT_EQ(fb::files(closed), QStringList{"CBASE.FDB"});
  QDir(closed).removeRecursively();
}

// On the first output line it kills every process named exactly firebird with SIGKILL. The flag
// ensures pkill runs once, however many lines follow.
class KillServerOnFirstLine : public StepSink {
 public:
  void line(const QString&) override {
    if (killed) return;
    killed = true;
    QProcess::execute("pkill", {"-KILL", "-x", "firebird"});
  }
  bool killed = false;
};

TEST_F(Restore, ServerKilledInTheMiddle) {
  gbakSet("01022023_101010");
  const QString target = db + "/CBASE.FDB";
  const QByteArray before = fb::checksum(target);
  FbRestoreService service;
  service.LibraryName = FBCLIENT_PATH;
  service.credentials = Credentials{"SYSDBA", "tinsewort", {}};
  service.Verbose = true;
  service.PageSize = 4096;
  KillServerOnFirstLine sink;
  // SafeRestore is expected to throw Error once the server vanishes, after the sink has already
  // seen a line.
  EXPECT_THROW(SafeRestore(service).run(bk + "/CBASE_01022023_101010.FBK", target, sink), Error);
  EXPECT_TRUE(sink.killed);
  EXPECT_EQ(fb::checksum(target), before);
  // The guard restarts the server; the original opens as before.
  int found = -1;
  // Polls up to 50 times at 200 ms, about 10 s, for the server to come back. A negative count is
  // treated as not reachable yet.
  for (int i = 0; i < 50 && found < 0; ++i) {
    QThread::msleep(200);
    found = fb::rows(target);
  }
  EXPECT_EQ(found, 40);
  // Even after the crash, no restored copy is left under the new-file name beside the original.
  EXPECT_FALSE(QFile::exists(SafeRestore::newFileName(target)));
}

// The same folder chosen again under another path is the same folder: the
// listing and the chosen date stay, and the set, its files in small letters,
// restores from the files the listing found.
TEST_F(Restore, SameBackupFolderChosenAgainKeepsTheListing) {
  gbakSet("01022023_101010", "fbk");
  const QString parentLink = server.path() + "/through-parent";
  // Two other routes to the same folder: a link to bk itself, and a path that passes through a
  // link to its parent.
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
    // The edit shows the path exactly as chosen, not the resolved one, while the listing and the
    // selection are kept.
    EXPECT_EQ(form->Edit3->text(), QDir::toNativeSeparators(c.again));
    ASSERT_EQ(form->ListBox1->count(), 1);
    ASSERT_NE(form->ListBox1->currentItem(), nullptr);
    EXPECT_EQ(form->ListBox1->currentItem()->text(), "2023.02.01 10:10:10");

    form->Edit4->setText(db);
    // The set's files have lower-case extensions, so the restore must open the files the listing
    // found rather than rebuilding their names.
    form->AdvGlowButton4->click();
    EXPECT_TRUE(dialogs.texts("error").empty()) << form->lastRunErrors().join("|").toStdString();
    EXPECT_EQ(dialogs.shown.back().text, "Восстановление успешно завершено.");
    EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
    EXPECT_EQ(fb::files(db), (QStringList{"CBASE.FDB", "GBASE.FDB"}));
  }
}

}  // namespace
