#include "backup/backupset.h"
#include "basekeepclirun.h"
#include "restore/catalogue.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <vector>

#include "printers.h"

namespace {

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

}  // namespace
