#include "backup/checksums.h"
#include "fbtools.h"
#include "restore/catalogue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>
#include <set>

#include "printers.h"

namespace {

// Whole backup runs, each in a process of its own as an operator would run
// it: a member of group firebird, not root.
class BackupSets : public ::testing::Test {
 protected:
  void SetUp() override {
    operatorUser = fb::operatorUser();
    bk = fb::operatorFolder(server, "bk");
  }

  QString databases(const QString& relative, int rows) {
    const QString folder = fb::operatorFolder(server, relative);
    fb::createDatabase(folder + "/CBASE.FDB", rows, "c");
    fb::createDatabase(folder + "/GBASE.FDB", rows + 1, "g");
    return folder;
  }

  std::unique_ptr<QProcess> start(const QString& db, qint64 clickAt = 0) {
    auto process = std::make_unique<QProcess>();
    const QStringList command{BACKUP_PROCESS, db, bk, QString::number(clickAt)};
    if (!operatorUser.isEmpty())
      process->start("runuser", QStringList{"-u", operatorUser, "--"} + command);
    else
      process->start(command.first(), command.mid(1));
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }

  /// The lines the run printed, once it has ended.
  static QStringList finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(180000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  }

  /// Rows of table T in the database that gbak restores from file; -1 when none.
  int restoredRows(const QString& file) {
    const QString copy = fb::serverFolder(server, "restored") + '/' + QFileInfo(file).completeBaseName() + ".FDB";
    if (fb::run("gbak", {"-c", "-user", "SYSDBA", "-password", "tinsewort", file, "localhost:" + copy}) != 0) return -1;
    return fb::rows(copy);
  }

  QStringList backupFolder() const {
    return QDir(bk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir server;
  QString operatorUser;
  QString bk;
};

TEST_F(BackupSets, TwoRunsStartedInOneSecondWriteTwoWholeSets) {
  // Two database pairs told apart by their rows, backed up into one folder
  // by two processes that click at the same moment.
  const QString a = databases("a", 10);
  const QString b = databases("b", 20);
  const qint64 clickAt = (QDateTime::currentMSecsSinceEpoch() / 1000 + 3) * 1000 + 100;
  const auto first = start(a, clickAt);
  const auto second = start(b, clickAt);
  for (const QStringList& printed : {finish(*first), finish(*second)}) {
    ASSERT_FALSE(printed.isEmpty());
    EXPECT_EQ(printed[0].mid(8).toLongLong() / 1000, clickAt / 1000) << "not clicked in the same second";
    EXPECT_TRUE(printed.contains("message Резервное копирование успешно завершено."))
        << printed.join('\n').toStdString();
  }

  const QStringList names = backupFolder();
  // Two sets, each with its own checksum file, and nothing else.
  ASSERT_EQ(names.size(), 6) << names.join(' ').toStdString();
  const QList<ListedSet> sets = listedSets(names);
  ASSERT_EQ(sets.size(), 2);
  EXPECT_NE(sets[0].stamp, sets[1].stamp);
  for (const ListedSet& set : sets) EXPECT_TRUE(names.contains(checksumFileName(set.stamp))) << set.stamp.toStdString();
  std::set<std::pair<int, int>> snapshots;
  for (const ListedSet& set : sets)
    snapshots.insert({restoredRows(bk + '/' + set.cbase), restoredRows(bk + '/' + set.gbase)});
  EXPECT_EQ(snapshots, (std::set<std::pair<int, int>>{{10, 11}, {20, 21}}));
}

TEST_F(BackupSets, ServerKilledInTheMiddleLeavesNoPartOfCbase) {
  const QString db = fb::operatorFolder(server, "db");
  fb::createDatabase(db + "/CBASE.FDB", 100000, "c");
  fb::createDatabase(db + "/GBASE.FDB", 51, "g");
  ASSERT_EQ(fb::rows(db + "/GBASE.FDB"), 51);
  const auto run = start(db);

  // Killed once CBASE's backup file has begun to fill; the guard starts it again.
  bool killed = false;
  for (int i = 0; i < 60000 && !killed && run->state() != QProcess::NotRunning; ++i) {
    const QFileInfoList partial = QDir(bk).entryInfoList({"CBASE_*"}, QDir::Files);
    if (!partial.isEmpty() && partial[0].size() >= 32768) {
      QFile pidFile("/run/firebird3.0/firebird.pid");
      ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
      const pid_t server = pidFile.readAll().trimmed().toInt();
      ASSERT_GT(server, 0);
      killed = kill(server, SIGKILL) == 0;
    }
    QThread::msleep(1);
  }
  ASSERT_TRUE(killed);
  const QStringList printed = finish(*run);
  const std::string all = printed.join('\n').toStdString();
  EXPECT_TRUE(printed.contains("error Ошибка при резервном копировании базы данных CBASE.FDB")) << all;
  EXPECT_FALSE(printed.contains("error Ошибка при резервном копировании базы данных GBASE.FDB")) << all;
  ASSERT_EQ(printed.filter("failure ").size(), 1) << all;
  EXPECT_TRUE(printed.filter("failure ")[0].contains("has been removed.")) << all;

  // Nothing under CBASE's name, GBASE's file kept whole, and no set listed.
  const QStringList names = backupFolder();
  ASSERT_EQ(names.size(), 1) << names.join(' ').toStdString();
  EXPECT_TRUE(names[0].startsWith("GBASE_"));
  EXPECT_EQ(restoredRows(bk + '/' + names[0]), 51);
  EXPECT_EQ(catalogueDates(QDir(bk).entryList({"*.FBK"}, QDir::Files)), QStringList{});
}

}  // namespace
