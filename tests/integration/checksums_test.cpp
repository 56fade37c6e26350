#include "backup/checksums.h"
#include "backup/backupnaming.h"
#include "basekeepclirun.h"
#include "restore/catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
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

  static QString digest(const QString& path) { return fileDigest(path).sha256; }
};

// A byte that rots in a backup file fails that database in every command
// that reads the set, before the server sees the file; the other database
// and the original databases are not touched.
TEST_F(SetChecksums, AFlippedByteFailsThatDatabaseEverywhere) {
  const QString stamp = backup();
  EXPECT_EQ(sha256sumCheck(bk, stamp), 0) << "the checksum file is one sha256sum reads";
  const CliResult quickBefore = cli({"--ini", ini, "verify", "--quick", "--latest"});
  EXPECT_EQ(quickBefore.code, 0) << quickBefore.all();

  ASSERT_TRUE(fb::flipAByte(bk + "/CBASE_" + stamp + ".FBK"));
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

// basekeep-cli as a second member of group firebird, or as the nightly unit
// runs it: under umask 077.
class SharedSets : public SetChecksums {
 protected:
  void SetUp() override {
    SetChecksums::SetUp();
    if (operatorUser.isEmpty()) GTEST_SKIP() << "needs root to play two members of group firebird";
    for (const QString& user : {second, nightly})
      if (fb::run("id", {"-u", user}) != 0)
        fb::run("useradd", {"--system", "--no-create-home", "--groups", "firebird", user});
  }

  /// basekeep-cli as user ("" for root) with the umask given.
  CliResult as(const QString& user, const QString& umask, const QStringList& arguments) {
    QStringList command{"sh",        "-c", "umask " + umask + "; exec \"$@\"", "sh", "env", "XDG_DATA_HOME=" + data,
                        BASEKEEP_CLI};
    command += arguments;
    if (!user.isEmpty()) command = QStringList{"runuser", "-u", user, "--"} + command;
    auto process = std::make_unique<QProcess>();
    process->start(command.first(), command.mid(1));
    EXPECT_TRUE(process->waitForStarted());
    // A run that waits on a pipe never ends: give up well before the suite's limit.
    if (!process->waitForFinished(120000)) {
      process->kill();
      process->waitForFinished();
      ADD_FAILURE() << "basekeep-cli " << arguments.join(' ').toStdString() << " hung";
    }
    CliResult result;
    result.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
  }

  /// A shell command as the member of group firebird who plays the co-user.
  int plant(const QString& command) { return fb::run("runuser", {"-u", operatorUser, "--", "sh", "-c", command}); }

  static QString modeAndGroup(const QString& path) {
    QProcess stat;
    stat.start("stat", {"-c", "%a %G", path});
    stat.waitForFinished();
    return QString::fromUtf8(stat.readAllStandardOutput()).trimmed();
  }

  const QString second = QStringLiteral("basekeep-operator2");
  /// Stands for the nightly unit's own user, a member of group firebird.
  const QString nightly = QStringLiteral("basekeep-nightly");
};

// A night and the morning after, by two members of group firebird: the first
// under umask 077, as the nightly unit runs, backs up, verifies, copies and
// prunes; the second reads all it made, restores the set from the backup
// folder and from the copy, and status is OK.
TEST_F(SharedSets, WhatOneMemberMakesUnderUmask077AnotherReadsAndRestores) {
  const QString copies = fb::operatorFolder(server, "copies");
  for (const QStringList& step :
       {QStringList{"backup"}, QStringList{"verify", "--latest"}, QStringList{"copy", "--to", copies, "--latest"},
        QStringList{"prune", "--keep", "1"}}) {
    const CliResult night = as(operatorUser, "077", QStringList{"--ini", ini} + step);
    ASSERT_EQ(night.code, 0) << step.join(' ').toStdString() << '\n' << night.all();
  }
  const QString stamp = setsByDate(files(bk)).last().stamp;
  for (const QString& made : {bk + '/' + checksumFileName(stamp), copies + '/' + checksumFileName(stamp),
                              copies + "/CBASE_" + stamp + ".FBK", copies + "/GBASE_" + stamp + ".FBK"})
    EXPECT_EQ(modeAndGroup(made), "644 firebird") << made.toStdString();
  EXPECT_EQ(modeAndGroup(bk + "/.basekeep-verified"), "664 firebird");

  for (const QStringList& morning :
       {QStringList{"list"}, QStringList{"verify", "--quick", "--latest"}, QStringList{"verify", "--latest"},
        QStringList{"restore", "--latest"}, QStringList{"restore", "--latest", "--backup-path", copies},
        QStringList{"verify", "--quick", "--latest", "--backup-path", copies}, QStringList{"status"}}) {
    const CliResult result = as(second, "022", QStringList{"--ini", ini} + morning);
    EXPECT_EQ(result.code, 0) << morning.join(' ').toStdString() << '\n' << result.all();
    if (morning.first() == "status") {
      EXPECT_TRUE(result.out.startsWith("BASEKEEP OK")) << result.all();
    }
  }
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
}

// What a co-user puts under a set's names after the backup is never read
// through, never waited on, and never lands anywhere: every command fails
// that database within its time, names what is wrong, and lets go of its
// locks, whoever runs it.
TEST_F(SharedSets, PlantedLinksAndPipesUnderASetsNamesAreRefused) {
  const QString secret = server.path() + "/secret";
  {
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("root's secret\n");
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  struct Case {
    const char* what;
    QString name;     ///< the set's name replaced, {s} for the stamp
    QString command;  ///< run by the co-user in the backup folder, %1 the name
    const char* says;
    bool named = true;  ///< the refusal names the file
  };
  const std::vector<Case> cases = {
      {"a link to a secret under the checksum file", "{s}.sha256", "rm -f %1 && ln -s " + secret + " %1",
       "symbolic link"},
      {"a pipe under the checksum file", "{s}.sha256", "rm -f %1 && mkfifo -m 0666 %1", "not a regular file"},
      // The listing takes only files, so no set is chosen at all.
      {"a pipe under the GBASE_ file", "GBASE_{s}.FBK", "rm -f %1 && mkfifo -m 0666 %1", "no complete backup set",
       false},
      {"a link under the GBASE_ file", "GBASE_{s}.FBK", "mv %1 %1.real && ln -s %1.real %1", "symbolic link"},
      {"a folder under the checksum file", "{s}.sha256", "rm -f %1 && mkdir %1", "folder"},
  };
  const QString stamp = backup();
  const QString pristine = server.path() + "/pristine";
  ASSERT_EQ(fb::run("cp", {"-a", bk, pristine}), 0);
  for (const Case& c : cases) {
    // Root, another operator, and the nightly unit's user with its umask.
    for (const auto& [runner, umask] : {std::pair<QString, QString>{{}, "022"}, {second, "022"}, {nightly, "077"}}) {
      SCOPED_TRACE(std::string(c.what) + " / run by " + (runner.isEmpty() ? "root" : runner.toStdString()));
      ASSERT_EQ(fb::run("sh", {"-c", "rm -rf '" + bk + "'/* && cp -a '" + pristine + "'/. '" + bk + "'"}), 0);
      QString name = c.name;
      name.replace("{s}", stamp);
      ASSERT_EQ(plant("cd '" + bk + "' && " + c.command.arg(name)), 0);
      const QString target = fb::operatorFolder(server, "copy-" + QString::number(qHash(runner)));
      for (const QStringList& command :
           {QStringList{"copy", "--to", target, "--latest"}, QStringList{"verify", "--quick", "--latest"},
            QStringList{"restore", "--latest"}}) {
        const CliResult result = as(runner, umask, QStringList{"--ini", ini} + command);
        EXPECT_EQ(result.code, 1) << command.join(' ').toStdString() << '\n' << result.all();
        EXPECT_TRUE(result.err.contains(c.says) && (result.err.contains(name) || !c.named))
            << command.join(' ').toStdString() << '\n'
            << result.all();
      }
      EXPECT_EQ(files(target), QStringList()) << "nothing of the set lands in the copy folder";
      EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
      // No lock outlives its run.
      const CliResult after = as(runner, umask, {"--ini", ini, "list"});
      EXPECT_EQ(after.code, 0) << after.all();
      QDir(target).removeRecursively();
    }
  }
}

// A copy folder reached through a link that a member planted, or lying in a
// folder members may write, is refused before anything is written; a copy
// that was killed leaves temporaries that the next copy there removes, but
// only its own user's plain files.
TEST_F(SharedSets, CopyWritesOnlyWhereNobodyElseCanRedirectIt) {
  const QString stamp = backup();
  const QString shared = fb::operatorFolder(server, "shared");
  const QString inside = fb::operatorFolder(server, "shared/inside");
  const QString safe = fb::operatorFolder(server, "safe");
  ASSERT_EQ(plant("ln -s '" + safe + "' '" + shared + "/link'"), 0);
  for (const QString& target : {inside, shared + "/link"}) {
    SCOPED_TRACE(target.toStdString());
    const CliResult refused = as({}, "022", {"--ini", ini, "copy", "--to", target, "--latest"});
    EXPECT_EQ(refused.code, 1) << refused.all();
    EXPECT_TRUE(refused.err.contains(shared + ", which others than root")) << refused.all();
  }
  EXPECT_EQ(files(safe), QStringList());

  const QString left = "." + QStringLiteral("CBASE_%1.FBK").arg(stamp) + ".copying-0badf00d";
  const QString theirs = "." + QStringLiteral("GBASE_%1.FBK").arg(stamp) + ".copying-0badf00e";
  const QString linked = "." + checksumFileName(stamp) + ".copying-0badf00f";
  ASSERT_EQ(fb::run("sh", {"-c", "head -c 4096 /dev/zero > '" + safe + '/' + left + "'"}), 0);
  ASSERT_EQ(plant("head -c 4096 /dev/zero > '" + safe + '/' + theirs + "' && ln -s /etc/passwd '" + safe + '/' +
                  linked + "'"),
            0);
  const CliResult copied = as({}, "022", {"--ini", ini, "copy", "--to", safe, "--latest"});
  ASSERT_EQ(copied.code, 0) << copied.all();
  EXPECT_TRUE(copied.out.contains(left + ": removed")) << copied.all();
  QStringList expected{theirs, linked, checksumFileName(stamp), "CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK"};
  QStringList found = files(safe);
  expected.sort();
  found.sort();
  EXPECT_EQ(found, expected);
}

// What the tool names in a shared folder is on the disk before it has its
// name: each new checksum file and copy is flushed before its rename.
TEST_F(SharedSets, NewFilesAreFlushedBeforeTheyAreNamed) {
  if (QProcess::execute("strace", {"-V"}) != 0) GTEST_SKIP() << "needs strace";
  const QString target = fb::operatorFolder(server, "second");
  const QString trace = server.path() + "/trace";
  // A call cut in two by another thread's call still begins its own line.
  static const QRegularExpression fsync(QStringLiteral("f(?:data)?sync\\(\\d+<([^>]+)>"));
  // A name relative to a folder's descriptor, 7</second>, "name", is the
  // file the folder's path and the name make.
  static const QRegularExpression rename(
      QStringLiteral("rename(?:at2?)?\\((?:(?:AT_FDCWD|\\d+)(?:<([^>]*)>)?, )?\"([^\"]+)\""));
  const struct {
    QStringList arguments;
    const char* temporary;  ///< what the names renamed hold
    int renamed;
  } runs[] = {
      {{"backup"}, ".sha256.new-", 1},
      {{"copy", "--to", target, "--latest"}, ".copying-", 3},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arguments.join(' ').toStdString());
    QProcess strace;
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start("strace", QStringList{"-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                       BASEKEEP_CLI, "--ini", ini} +
                               run.arguments);
    ASSERT_TRUE(strace.waitForFinished(120000));
    ASSERT_EQ(strace.exitCode(), 0) << strace.readAll().toStdString();
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QSet<QString> flushed;
    int renamed = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
      if (const QRegularExpressionMatch done = fsync.match(line); done.hasMatch()) flushed.insert(done.captured(1));
      const QRegularExpressionMatch move = rename.match(line);
      if (!move.hasMatch() || !move.captured(2).contains(run.temporary)) continue;
      const QString moved =
          move.captured(2).startsWith('/') ? move.captured(2) : move.captured(1) + '/' + move.captured(2);
      ++renamed;
      EXPECT_TRUE(flushed.contains(moved)) << "renamed before it was flushed: " << line.toStdString();
    }
    EXPECT_EQ(renamed, run.renamed);
  }
}

}  // namespace
