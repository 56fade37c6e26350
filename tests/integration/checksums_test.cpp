#include "backup/checksums.h"
#include "backup/backupnaming.h"
#include "basekeepclirun.h"
#include "restore/catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStorageInfo>
#include <QThread>

#include <gtest/gtest.h>

#include "printers.h"

namespace {

// Checksummed sets and their copies, as an operator of group firebird runs
// basekeep-cli against the real server.
class SetChecksums : public BasekeepCli {
 protected:
  /// Makes a set and gives its stamp.
  QString backup() {
    const CliResult made = cli({"--ini", ini, "backup"});
    EXPECT_EQ(made.code, 0) << made.all();
    return setsByDate(files(bk)).last().stamp;
  }

  /// What `sha256sum -c` says of the set stamp's checksum file in folder.
  static int sha256sumCheck(const QString& folder, const QString& stamp) {
    QProcess check;
    check.setWorkingDirectory(folder);
    check.start("sha256sum", {"--check", "--strict", checksumFileName(stamp)});
    check.waitForFinished();
    return check.exitCode();
  }

  static void flipAByte(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 middle = file.size() / 2;
    ASSERT_TRUE(file.seek(middle));
    const char byte = file.read(1).at(0);
    ASSERT_TRUE(file.seek(middle));
    file.write(QByteArray(1, static_cast<char>(byte ^ 0x01)));
  }

  static QString digest(const QString& path) { return fileSha256(path); }
};

// A byte that rots in a backup file fails that database in every command
// that reads the set, before the server sees the file; the other database
// and the original databases are not touched.
TEST_F(SetChecksums, AFlippedByteFailsThatDatabaseEverywhere) {
  const QString stamp = backup();
  EXPECT_EQ(sha256sumCheck(bk, stamp), 0) << "the checksum file is one sha256sum reads";
  const CliResult quickBefore = cli({"--ini", ini, "verify", "--quick", "--latest"});
  EXPECT_EQ(quickBefore.code, 0) << quickBefore.all();

  flipAByte(bk + "/CBASE_" + stamp + ".FBK");
  const QString original = digest(db + "/CBASE.FDB");
  const QStringList beside = files(db);
  for (const QStringList& command : {QStringList{"verify", "--quick", "--latest"}, QStringList{"verify", "--latest"},
                                     QStringList{"restore", "--latest"}}) {
    SCOPED_TRACE(command.join(' ').toStdString());
    const CliResult result = cli(QStringList{"--ini", ini, "--json"} + command);
    EXPECT_EQ(result.code, 1) << result.all();
    const QJsonArray databases = json(result).object().value("databases").toArray();
    ASSERT_EQ(databases.size(), 2) << result.all();
    EXPECT_FALSE(databases[0].toObject().value("ok").toBool());
    EXPECT_TRUE(databases[0].toObject().value("error").toString().contains("does not match its checksum"))
        << result.all();
    EXPECT_TRUE(databases[1].toObject().value("ok").toBool()) << result.all();
    EXPECT_EQ(digest(db + "/CBASE.FDB"), original);
    EXPECT_EQ(files(db), beside);
  }
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
}

// A set made before sets had checksum files still verifies and restores, and
// says so; a quick verify cannot check it and fails. Prune leaves it alone
// while it is newer than the sets it keeps: it proves nothing, so it never
// pushes the checksummed set out.
TEST_F(SetChecksums, SetsWithoutAChecksumFileGoOnAsBefore) {
  const QString older = backup();
  QThread::sleep(1);
  const QString newer = backup();
  ASSERT_NE(older, newer);
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(newer)));

  const CliResult quick = cli({"--ini", ini, "verify", "--quick", "--latest"});
  EXPECT_EQ(quick.code, 1) << quick.all();
  EXPECT_TRUE(quick.err.contains("has no checksum file")) << quick.all();
  const CliResult verify = cli({"--ini", ini, "verify", "--latest"});
  EXPECT_EQ(verify.code, 0) << verify.all();
  EXPECT_TRUE(verify.out.contains("has no checksum file")) << verify.all();

  const CliResult pruned = cli({"--ini", ini, "prune", "--keep", "1"});
  EXPECT_EQ(pruned.code, 0) << pruned.all();
  EXPECT_TRUE(pruned.out.contains(QStringLiteral("left alone %1: CBASE_%2.FBK GBASE_%2.FBK (no checksum file)")
                                      .arg(StampToRestoreDate(newer), newer)))
      << pruned.all();
  EXPECT_TRUE(QFileInfo::exists(bk + '/' + checksumFileName(older)));
  EXPECT_EQ(listedSets(files(bk)).size(), 2);
}

// A copy lands whole, checked, under its own names, and the second folder
// serves list, a quick verify and prune; nothing there is ever replaced.
TEST_F(SetChecksums, CopyGivesTheSecondFolderAWholeCheckedSet) {
  const QString second = fb::operatorFolder(server, "second");
  const QString first = backup();
  const CliResult copied = cli({"--ini", ini, "copy", "--to", second, "--latest"});
  ASSERT_EQ(copied.code, 0) << copied.all();
  EXPECT_EQ(files(second),
            QStringList({checksumFileName(first), "CBASE_" + first + ".FBK", "GBASE_" + first + ".FBK"}));
  EXPECT_EQ(sha256sumCheck(second, first), 0);
  const CliResult listed = cli({"list", "--backup-path", second});
  EXPECT_EQ(listed.out.trimmed(), StampToRestoreDate(first)) << listed.all();
  const CliResult quick = cli({"verify", "--quick", "--latest", "--backup-path", second});
  EXPECT_EQ(quick.code, 0) << quick.all();

  // The same set again: its names are taken, and stay as they are.
  const QString before = digest(second + "/CBASE_" + first + ".FBK");
  const CliResult again = cli({"--ini", ini, "copy", "--to", second, "--latest"});
  EXPECT_EQ(again.code, 1) << again.all();
  EXPECT_TRUE(again.err.contains("is there already")) << again.all();
  EXPECT_EQ(digest(second + "/CBASE_" + first + ".FBK"), before);
  EXPECT_EQ(files(second).size(), 3) << files(second).join(' ').toStdString();

  QThread::sleep(1);
  const QString next = backup();
  ASSERT_EQ(cli({"--ini", ini, "copy", "--to", second, "--latest"}).code, 0);
  const CliResult pruned = cli({"prune", "--keep", "1", "--backup-path", second});
  EXPECT_EQ(pruned.code, 0) << pruned.all();
  EXPECT_EQ(files(second), QStringList({checksumFileName(next), "CBASE_" + next + ".FBK", "GBASE_" + next + ".FBK"}));

  // A set that cannot be checked is not copied.
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(next)));
  const QString third = fb::operatorFolder(server, "third");
  const CliResult unchecked = cli({"--ini", ini, "copy", "--to", third, "--latest"});
  EXPECT_EQ(unchecked.code, 1) << unchecked.all();
  EXPECT_EQ(files(third), QStringList());
}

// A second folder that fills up in the middle of a copy holds nothing of the
// set afterwards: no name of the set's, and no half-written copy.
TEST_F(SetChecksums, CopyIntoAFolderThatFillsUpLeavesNoSetName) {
  const QString stamp = backup();
  const fb::SmallDisk small(server, "small", "8m");
  if (!small.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
  // Room for half of the CBASE_ file: the copy fails part of the way in.
  const qint64 cbase = QFileInfo(bk + "/CBASE_" + stamp + ".FBK").size();
  const qint64 room = QStorageInfo(small.path).bytesAvailable();
  ASSERT_GT(room, cbase) << "the small disk must be able to hold the first file whole";
  {
    QFile filler(small.path + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Written out: tmpfs takes room only for what is written.
    const QByteArray block(1 << 16, 'f');
    for (qint64 written = 0; written < room - cbase / 2; written += block.size()) filler.write(block);
  }
  const CliResult full = cli({"--ini", ini, "copy", "--to", small.path, "--latest"});
  EXPECT_EQ(full.code, 1) << full.all();
  EXPECT_TRUE(full.all().find("Cannot write") != std::string::npos) << full.all();
  EXPECT_EQ(files(small.path), QStringList{"filler"});
}

}  // namespace
