#include "backup/checksums.h"

#include "restore/verifyrun.h"
#include "service/servicestep.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

const QString stamp = "01022023_101010";
const QString name = "CBASE_" + stamp + ".FBK";
const QString digest = QString(64, 'a');

// A checksum file is read only when every line is a digest and a name, in
// either of the forms sha256sum writes; anything else is no checksum file.
TEST(Checksums, ReadOnlyWhatSha256sumWrites) {
  struct Case {
    const char* name;
    QByteArray content;
    SetChecksums::State state;
  };
  const QByteArray line = (digest + "  " + name).toUtf8();
  const std::vector<Case> cases = {
      {"text mode", line + '\n', SetChecksums::State::Read},
      {"binary mode", (digest + " *" + name + '\n').toUtf8(), SetChecksums::State::Read},
      {"CR LF line endings", line + "\r\n", SetChecksums::State::Read},
      {"upper-case digits", (digest.toUpper() + "  " + name + '\n').toUtf8(), SetChecksums::State::Read},
      {"no last newline", line, SetChecksums::State::Read},
      {"a short digest", (QString(63, 'a') + "  " + name + '\n').toUtf8(), SetChecksums::State::Unusable},
      {"a name with a folder", (digest + "  ../" + name + '\n').toUtf8(), SetChecksums::State::Unusable},
      {"a line of something else", line + "\nhello\n", SetChecksums::State::Unusable},
      {"far too large", line + '\n' + QByteArray(70000, '\n'), SetChecksums::State::Unusable},
      {"a size line", line + "\n# size 6  " + name.toUtf8() + '\n', SetChecksums::State::Read},
      {"a size with CR LF", line + "\r\n# size 6  " + name.toUtf8() + "\r\n", SetChecksums::State::Read},
      {"a CR inside the name", (digest + "  " + name.left(5) + "\r" + name.mid(5) + '\n').toUtf8(),
       SetChecksums::State::Unusable},
      {"a CR before the name", (digest + " \r " + name + '\n').toUtf8(), SetChecksums::State::Unusable},
      {"an escape in the name", (digest + "  \x1b[2J" + name + '\n').toUtf8(), SetChecksums::State::Unusable},
      {"a size for a file it has no digest of", line + "\n# size 6  GBASE_" + stamp.toUtf8() + ".FBK\n",
       SetChecksums::State::Unusable},
      {"a negative size", line + "\n# size -6  " + name.toUtf8() + '\n', SetChecksums::State::Unusable},
      {"a size with a leading zero", line + "\n# size 06  " + name.toUtf8() + '\n', SetChecksums::State::Unusable},
      {"another comment", line + "\n# made by hand\n", SetChecksums::State::Unusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QFile file(dir.path() + '/' + checksumFileName(stamp));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    const SetChecksums read = readChecksums(dir.path(), stamp);
    EXPECT_EQ(read.state, c.state) << read.problem.toStdString();
    if (c.state == SetChecksums::State::Read) {
      EXPECT_EQ(read.sums.value(name), digest);
      if (c.content.contains("# size")) {
        EXPECT_EQ(read.sizes.value(name, -1), 6);
      }
    }
  }
}

// What writeChecksums writes, checkAgainstChecksums reads back; a changed
// file, a name the file does not hold, and no checksum file each say so.
TEST(Checksums, WrittenSumsCheckTheFiles) {
  QTemporaryDir dir;
  const auto write = [&dir](const QString& file, const QByteArray& bytes) {
    QFile out(dir.path() + '/' + file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  };
  write(name, "backup");
  ASSERT_EQ(writeChecksums(dir.path(), stamp, {{name, fileDigest(dir.path() + '/' + name).sha256}}, {{name, 6}}),
            QString());
  EXPECT_EQ(fileDigest(dir.path() + '/' + name).sha256,
            "54d00d867758cef816bc4685f58e327b949712b07ebd17c3485f3ffc9e9f5133");
  bool none = true;
  EXPECT_EQ(checkAgainstChecksums(dir.path(), name, stamp, &none), QString());
  EXPECT_FALSE(none);
  write(name.toLower(), "backup");
  EXPECT_EQ(checkAgainstChecksums(dir.path(), name.toLower(), stamp), QString()) << "listed in another case";
  EXPECT_TRUE(checkAgainstChecksums(dir.path(), "GBASE_" + stamp + ".FBK", stamp).contains("names no"));
  write(name, "backuq");
  EXPECT_TRUE(checkAgainstChecksums(dir.path(), name, stamp).contains("does not match"));
  write(name, "backup!");
  EXPECT_TRUE(checkAgainstChecksums(dir.path(), name, stamp).contains("does not match")) << "another size";
  EXPECT_EQ(checkAgainstChecksums(dir.path(), name, "02022023_101010", &none), QString());
  EXPECT_TRUE(none);
  EXPECT_NE(writeChecksums(dir.path(), stamp, {{name, digest}}, {}), QString()) << "never replaces a checksum file";
}

// Each database's check runs on a worker thread of its own that ends with
// it, as verify and restore run their steps. Whatever the check leaves in a
// thread's local storage must not trip the thread's end: with mingw-w64, a
// regular expression matched there crashed the Windows programs when the
// first database's thread ended, so the second one was never done.
TEST(Checksums, BothDatabasesCheckedOnThreadsThatEnd) {
  QTemporaryDir dir;
  QMap<QString, QString> sums;
  QMap<QString, qint64> sizes;
  QStringList listed;
  for (const QString database : {"CBASE", "GBASE"}) {
    const QString file = database + "_" + stamp + ".FBK";
    QFile out(dir.path() + '/' + file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(database.toUtf8()), 5);
    out.close();
    sums[file] = fileDigest(out.fileName()).sha256;
    sizes[file] = 5;
    listed.append(file);
  }
  ASSERT_EQ(writeChecksums(dir.path(), stamp, sums, sizes), QString());
  for (int round = 0; round < 3; ++round) {
    const RunSteps run = quickVerifyRun(dir.path(), stamp, listed);
    ASSERT_EQ(run.steps.size(), 2u);
    for (const DatabaseStep& step : run.steps) {
      StepWorker worker({});
      worker.start(step.body);
      worker.wait();
      std::vector<StepEvent> events;
      worker.take(events);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().kind, StepEvent::Kind::Finished)
          << step.database.toStdString() << ": " << events.back().text.toStdString();
    }
  }
}

}  // namespace
