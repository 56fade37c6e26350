/*
 * Checks the safety tests made before a restore: reading the source database name out of a backup
 * file's opening record and comparing it with the target, spotting a shutdown mode in header page
 * text, and judging tool output complete. It also checks the journal file's rotation by size and
 * that a journal that cannot be written is quietly skipped. The JournalFile fixture points the
 * global data folder at a temporary subfolder for each test and restores it afterwards.
 */
#include "restore/saferestore.h"
#include "core/environment.h"
#include "core/journal.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// The opening record of a backup file, as the server writes it.
QByteArray backupHead(const QByteArray& database) {
  // A fixed opening, then a tag byte, the name's length as one byte, the name itself, and a fixed
  // trailing record.
  QByteArray head("\x00\x02\x04\x0a\x00\x00\x00\x04\x04\x01\x00\x00\x00", 13);
  head += '\x07';
  head += static_cast<char>(database.size());
  head += database;
  // The size is given explicitly because the bytes hold zeros that a plain literal would stop at.
  head += QByteArray(
      "\x01\x05"
      "Fri D\x00",
      8);
  return head;
}

/// The first bytes of a file that gbak wrote on Firebird 3.0.11 (up to the end
/// of its opening record): format 10, then four numeric attributes, the
/// database path and the date.
QByteArray realHead() {
  // The explicit size keeps the embedded zero bytes. The path appended next holds no zero, so
  // appending it as a C string is complete.
  QByteArray head(
      "\x00\x02\x04\x0a\x00\x00\x00\x04\x04\x01\x00\x00\x00\x05\x04\x01\x00\x00\x00\x06\x04\x00\x00\x04\x00\x08\x04"
      "\x01\x00\x00\x00\x07\x21",
      33);
  head += "localhost:/tmp/fbkprobe/CBASE.FDB";
  head += QByteArray("\x01\x18Sat Dec 12 20:12:34 2026\x00", 27);
  return head;
}

TEST(SafeRestoreChecks, SourceDatabaseNameOfABackupFile) {
  struct Case {
    const char* name;
    QByteArray bytes;
    QString source;
  };
  // The name is the part after the last slash, backslash or drive colon. A record cut short, a
  // changed opening byte, control or direction characters, or bytes that are not valid UTF-8 all
  // give an empty name. In "cut inside the name" the 20 bytes keep the 15 bytes before the name
  // and only 5 of its 21.
  const std::vector<Case> cases = {
      {"local path", backupHead("/var/lib/db/GBASE.FDB"), "GBASE.FDB"},
      {"with a host", backupHead("localhost:/srv/db/CBASE.FDB"), "CBASE.FDB"},
      {"Windows path", backupHead("D:\\Db\\cbase.fdb"), "cbase.fdb"},
      {"drive only", backupHead("C:CBASE.FDB"), "CBASE.FDB"},
      {"cut inside the name", backupHead("/var/lib/db/GBASE.FDB").left(20), ""},
      {"another format", QByteArray("\x00\x03\x04\x0a\x00\x00\x00", 7) + backupHead("/x/GBASE.FDB").mid(7), ""},
      {"a real header", realHead(), "CBASE.FDB"},
      {"another first record", QByteArray("\x01", 1) + realHead().mid(1), ""},
      {"control byte in the name", backupHead("/db/CBASE\x1b[2J.FDB"), ""},
      {"newline in the name", backupHead("/db/CBASE.FDB\nGBASE.FDB"), ""},
      {"C1 control in the name", backupHead("/db/CBASE\xc2\x9b.FDB"), ""},
      {"direction override in the name",
       backupHead("/db/\xe2\x80\xae"
                  "BDF.ESABG"),
       ""},
      {"invalid UTF-8 in the name", backupHead("/db/CBASE\xff.FDB"), ""},
      {"UTF-8 cut inside a letter", backupHead("/db/\xd0\x91\xd0"), ""},
      {"Cyrillic name", backupHead("/db/\xd0\x91\xd0\xb0\xd0\xb7\xd0\xb0.FDB"), QString::fromUtf8("База.FDB")},
      {"random bytes", QByteArray(2000, '\x5a'), ""},
      {"empty", QByteArray(), ""},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.path() + "/" + c.name + ".FBK";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(SafeRestore::backupSourceName(path), c.source);
    // A name that cannot be read is no reason to refuse the file.
    EXPECT_EQ(SafeRestore::sourceMismatch(path, "OTHER.FDB").isEmpty(), c.source.isEmpty());
    // Letter case aside: a backup of cbase.fdb is one of CBASE.FDB.
    EXPECT_EQ(SafeRestore::sourceMismatch(path, c.source.toUpper()), "");
  }
  // A file that does not exist also gives an empty name.
  EXPECT_EQ(SafeRestore::backupSourceName(dir.path() + "/missing.FBK"), "");
}

TEST(SafeRestoreChecks, HeaderShutdownModes) {
  struct Case {
    QString attributes;
    bool shutDown;
  };
  // Any of the three shutdown or maintenance modes in the Attributes line counts; "force write"
  // alone does not.
  const std::vector<Case> cases = {
      {"\tAttributes\t\tforce write ", false},
      {"\tAttributes\t\tforce write, full shutdown ", true},
      {"\tAttributes\t\tforce write, single-user maintenance ", true},
      {"\tAttributes\t\tforce write, multi-user maintenance ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes.toStdString());
    EXPECT_EQ(SafeRestore::headerShowsShutdown({"Database header page information:", c.attributes}), c.shutDown);
  }
  // With no header lines there is nothing to show a shutdown.
  EXPECT_FALSE(SafeRestore::headerShowsShutdown({}));
}

TEST(SafeRestoreChecks, CompleteOutputEndsWithTheClosingLine) {
  // Complete when the closing "finishing, closing, and going home" line is present, even with
  // lines after it; output that stops at records restored is not.
  EXPECT_TRUE(SafeRestore::outputComplete({"gbak: restoring data ", "gbak:finishing, closing, and going home ",
                                           "gbak:adjusting the ONLINE and FORCED WRITES flags ", ""}));
  EXPECT_FALSE(SafeRestore::outputComplete({"gbak: restoring data ", "gbak: 20 records restored ", ""}));
  EXPECT_FALSE(SafeRestore::outputComplete({}));
}

class JournalFile : public ::testing::Test {
 protected:
  // The lambda reads folder when called, so setting folder after it is fine. The "data" subfolder
  // does not exist yet, and the journal has to create it.
  void SetUp() override {
    saved = environment().dataFolder;
    environment().dataFolder = [this] { return folder; };
    folder = dir.path() + "/data";
  }
  void TearDown() override { environment().dataFolder = saved; }

  QByteArray read(const QString& name) {
    QFile file(folder + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString folder;
  std::function<QString()> saved;
};

// One run gives six lines and a trailing empty entry. The multi-line error is joined with " / ",
// and endRun(true) closes with "finished with errors".
TEST_F(JournalFile, RotatesAtItsSizeAndKeepsOneOldFile) {
  Journal journal;
  journal.beginRun("backup");
  journal.lines("line one\nline two");
  journal.outcome("CBASE.FDB", "I/O error\nduring read");
  journal.outcome("GBASE.FDB", {});
  journal.endRun(true);
  const QList<QByteArray> lines = read("journal.log").split('\n');
  ASSERT_EQ(lines.size(), 7);
  EXPECT_TRUE(lines[0].startsWith("==== ") && lines[0].endsWith(": backup")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "line one");
  EXPECT_EQ(lines[3], "---- CBASE.FDB: failed: I/O error / during read");
  EXPECT_EQ(lines[4], "---- GBASE.FDB: ok");
  EXPECT_TRUE(lines[5].endsWith(" finished with errors"));

  QFile big(folder + "/journal.log");
  ASSERT_TRUE(big.open(QIODevice::Append));
  // Padding by rotateAt bytes puts the file over its limit, so the next beginRun moves it to
  // journal.log.1 and starts a new file that holds only the short restore run.
  big.write(QByteArray(Journal::rotateAt, 'x'));
  big.close();
  journal.beginRun("restore");
  journal.endRun(false);
  EXPECT_GT(read("journal.log.1").size(), Journal::rotateAt);
  EXPECT_TRUE(read("journal.log").startsWith("==== "));
  EXPECT_LT(read("journal.log").size(), 200);
}

TEST_F(JournalFile, AJournalThatCannotBeWrittenIsSkipped) {
  // A plain file where the data folder should be stops the folder from being made. The journal
  // calls must still return, and read() finds nothing.
  QFile blocker(dir.path() + "/data");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  Journal journal;
  journal.beginRun("backup");
  journal.lines("line");
  journal.outcome("CBASE.FDB", "error");
  journal.endRun(true);
  EXPECT_EQ(read("journal.log"), QByteArray());
}

}  // namespace
