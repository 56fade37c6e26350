#include "core/settings.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/folders.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <tuple>

#include "../support/printers.h"
#include "unprivileged.h"

namespace {

// Text as backup.ini holds it, in the local 8-bit encoding, and as it reads
// back from there: a letter the code page lacks comes back as "?".
QByteArray local(const char* utf8) { return QByteArray::fromStdString(platform::utf8ToLocal8Bit(utf8)); }
QString fromLocal(const char* utf8) {
  return QString::fromStdString(platform::local8BitToUtf8(platform::utf8ToLocal8Bit(utf8)));
}

struct ReadCase {
  const char* name;
  QByteArray file;
  const char* section;
  const char* key;
  QString expected;  // null: the default comes back
};

TEST(IniRead, FollowsProfileRules) {
  const QString longValue(2047, 'x');
  const std::vector<ReadCase> cases = {
      {"missing section", "[other]\nk=v\n", "main", "db_path", {}},
      {"missing key", "[main]\nbackup_path=/b\n", "main", "db_path", {}},
      {"exact", "[main]\ndb_path=/data/db\n", "main", "db_path", "/data/db"},
      {"case of section and key", "[MAIN]\nDB_Path=/d\n", "main", "db_path", "/d"},
      {"blanks around", "[ main ]\n  db_path =  /d x  \n", "main", "db_path", "/d x"},
      {"quotes stripped", "[main]\ndb_path=\"/d\"\n", "main", "db_path", "/d"},
      {"no comment cut", "[main]\ndb_path=/a;b#c\n", "main", "db_path", "/a;b#c"},
      {"backslashes kept", "[main]\ndb_path=D:\\Backup\n", "main", "db_path", "D:\\Backup"},
      {"CRLF", "[main]\r\ndb_path=/d\r\n", "main", "db_path", "/d"},
      // backup.ini holds the local 8-bit encoding (UTF-8 on Linux).
      {"Cyrillic", "[main]\ndb_path=" + local("/дом/базы") + "\n", "main", "db_path", fromLocal("/дом/базы")},
      {"other section's key", "[x]\ndb_path=/no\n[main]\n", "main", "db_path", {}},
      {"commented key", "[main]\n;db_path=/no\n", "main", "db_path", {}},
      {"2047 characters", "[main]\nk=" + QByteArray(2047, 'x') + "\n", "main", "k", longValue},
      {"2048 cut to 2047", "[main]\nk=" + QByteArray(2048, 'x') + "\n", "main", "k", longValue},
      {"byte-order mark", "\xEF\xBB\xBF[main]\r\ndb_path=/d\r\n", "main", "db_path", "/d"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString got = ini::readValue(c.file, c.section, c.key);
    EXPECT_EQ(got.isNull(), c.expected.isNull());
    EXPECT_EQ(got, c.expected);
  }
}

struct WriteCase {
  const char* name;
  QByteArray before;
  const char* key;
  const char* value;
  QByteArray after;
};

TEST(IniWrite, ChangesOnlyTheKey) {
  const std::vector<WriteCase> cases = {
      {"new file", "", "db_path", "/d", "[main]\ndb_path=/d\n"},
      {"replace keeps CRLF and comments", "; mine\r\n[Main]\r\nDB_PATH=old\r\nx=1\r\n", "db_path", "/n",
       "; mine\r\n[Main]\r\ndb_path=/n\r\nx=1\r\n"},
      {"new key in a CRLF file gets CRLF", "[main]\r\nx=1\r\n", "db_path", "/d", "[main]\r\nx=1\r\ndb_path=/d\r\n"},
      {"new section in a CRLF file gets CRLF", "[other]\r\nb=2\r\n", "db_path", "/d",
       "[other]\r\nb=2\r\n[main]\r\ndb_path=/d\r\n"},
      {"append to section before blank line", "[main]\na=1\n\n[other]\nb=2\n", "db_path", "/d",
       "[main]\na=1\ndb_path=/d\n\n[other]\nb=2\n"},
      {"new section after last line without newline", "[other]\nb=2", "db_path", "/d",
       "[other]\nb=2\n[main]\ndb_path=/d\n"},
      {"no escaping", "", "db_path", "D:\\Backup;#\"", "[main]\ndb_path=D:\\Backup;#\"\n"},
      {"Cyrillic in the local encoding", "", "db_path", "/копии", "[main]\ndb_path=" + local("/копии") + "\n"},
      {"byte-order mark kept, section found", "\xEF\xBB\xBF[main]\ndb_path=old\n", "db_path", "/n",
       "\xEF\xBB\xBF[main]\ndb_path=/n\n"},
      {"byte-order mark kept, new section", "\xEF\xBB\xBF[other]\nb=2\n", "db_path", "/d",
       "\xEF\xBB\xBF[other]\nb=2\n[main]\ndb_path=/d\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini::writeValue(c.before, "main", c.key, QString::fromUtf8(c.value), "\n"), c.after);
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = environment();
    environment().executablePath = dir_.path() + separator() + "Basekeep";
  }
  void TearDown() override { environment() = saved_; }
  QString iniPath() const { return dir_.path() + "/backup.ini"; }
  // A text file written anew ends its lines the platform's way.
  static QByteArray lines(QByteArray text) {
    return text.replace("\n", QByteArray::fromStdString(platform::lineEnding()));
  }

  QTemporaryDir dir_;
  Environment saved_;
};

TEST_F(SettingsFile, PathIsBesideTheExecutable) {
  EXPECT_EQ(settingsFilePath(), dir_.path() + separator() + separator() + "backup.ini");
}

TEST_F(SettingsFile, MissingFileGivesDefaultAndWriteCreatesIt) {
  EXPECT_EQ(ReadSetting("main", "db_path", "dflt"), "dflt");
  WriteSetting("main", "db_path", QString::fromUtf8("/данные/db"));
  WriteSetting("main", "backup_path", "/b");
  EXPECT_EQ(ReadSetting("main", "db_path", ""), fromLocal("/данные/db"));
  EXPECT_EQ(ReadSetting("main", "backup_path", ""), "/b");
  QFile file(iniPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), lines("[main]\ndb_path=" + local("/данные/db") + "\nbackup_path=/b\n"));
}

TEST_F(SettingsFile, RefusedWriteNamesThePathAndKeepsTheFile) {
  // A folder that cannot take the file (missing here, as root writes
  // through permission bits) refuses the write with the composed path.
  environment().executablePath = dir_.path() + "/gone" + separator() + "Basekeep";
  try {
    WriteSetting("main", "db_path", "/x");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Unable to write to " + dir_.path() + "/gone" + separator() + separator() + "backup.ini");
  }
}

TEST_F(SettingsFile, ReadOnlyFileIsRefused) {
  WriteSetting("main", "db_path", "/old");
  QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
  EXPECT_THROW(WriteSetting("main", "db_path", "/new"), Error);
  EXPECT_EQ(ReadSetting("main", "db_path", ""), "/old");
}

TEST_F(SettingsFile, LineBreakInValueIsRefusedAndFileKept) {
  WriteSetting("main", "db_path", "/old");
  EXPECT_THROW(WriteSetting("main", "db_path", "/a\n[evil]"), Error);
  EXPECT_EQ(ReadSetting("main", "db_path", ""), "/old");
}

TEST_F(SettingsFile, ReplaceIsAtomicAndLeavesNoTemporaryFile) {
  QFile seed(iniPath());
  ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
  seed.write("[main]\r\ndb_path=/a\r\n");
  seed.close();
  WriteSetting("main", "db_path", "/b");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.ini"});
  QFile file(iniPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("[main]\r\ndb_path=/b\r\n"));
}

[[maybe_unused]] QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The settings file an installation shares with its operators' group, as
// root saves it: the file keeps its owner, its group and its mode, and stays
// one plain file, so the group may still write it and nobody else may.
TEST_F(SettingsFile, RootSavingASharedFileKeepsItsGroupAndMode) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files carry no group and mode bits to keep";
#else
  QFile seed(iniPath());
  ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
  seed.write("[main]\ndb_path=/a\n");
  seed.close();
  const group* firebird = getgrnam("firebird");
  const gid_t shared = firebird != nullptr ? firebird->gr_gid : 65534;
  if (chown(iniPath().toUtf8().constData(), static_cast<uid_t>(-1), shared) != 0)
    GTEST_SKIP() << "only root may give the file a group of its own";
  ASSERT_EQ(chmod(iniPath().toUtf8().constData(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(lstat(iniPath().toUtf8().constData(), &before), 0);

  WriteSetting("main", "db_path", "/b");
  WriteSetting("main", "backup_path", "/c");

  struct stat after {};
  ASSERT_EQ(lstat(iniPath().toUtf8().constData(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, shared);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(contentOf(iniPath()), QByteArray("[main]\ndb_path=/b\nbackup_path=/c\n"));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"backup.ini"});
#endif
}

struct PlantedCase {
  std::string name;
  std::function<int(const QByteArray& ini, const QByteArray& secret, const QByteArray& missing)> plant;
};

#ifndef _WIN32
/// What a co-user may put under backup.ini's name: a link to the file the
/// table calls target, a link to a file not there yet, a second name of
/// target, a folder and a pipe.
std::vector<PlantedCase> plantedInItsPlace(const std::string& target) {
  return {
      {"link to " + target, [](const QByteArray& ini, const QByteArray& secret,
                               const QByteArray&) { return symlink(secret.constData(), ini.constData()); }},
      {"link to a file not there yet",
       [](const QByteArray& ini, const QByteArray&, const QByteArray& missing) {
         return symlink(missing.constData(), ini.constData());
       }},
      {"second name of " + target, [](const QByteArray& ini, const QByteArray& secret,
                                      const QByteArray&) { return link(secret.constData(), ini.constData()); }},
      {"folder",
       [](const QByteArray& ini, const QByteArray&, const QByteArray&) { return mkdir(ini.constData(), 0777); }},
      {"pipe",
       [](const QByteArray& ini, const QByteArray&, const QByteArray&) { return mkfifo(ini.constData(), 0666); }},
  };
}
#endif

// What a co-user might leave in place of backup.ini, and what root, the worst
// case, must not do with it: write or create the file it leads to, or
// replace it with a file that would then be root's to trust.
TEST_F(SettingsFile, NothingPlantedInItsPlaceIsWrittenThroughOrReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "links and pipes planted by a co-user are POSIX cases; on Windows only administrators "
                  "write the program's folder";
#else
  const std::vector<PlantedCase> cases = plantedInItsPlace("a root-only file");
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    environment().executablePath = dir.path() + "/Basekeep";
    const QByteArray ini = QFile::encodeName(dir.path() + "/backup.ini");
    const QByteArray secret = QFile::encodeName(dir.path() + "/secret");
    const QByteArray missing = QFile::encodeName(dir.path() + "/missing");
    QFile seed(QString::fromUtf8(secret));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("root's own\n");
    seed.close();
    ASSERT_EQ(chmod(secret.constData(), 0600), 0);
    ASSERT_EQ(c.plant(ini, secret, missing), 0);
    struct stat planted {};
    ASSERT_EQ(lstat(ini.constData(), &planted), 0);

    EXPECT_THROW(WriteSetting("main", "db_path", "/b"), Error);

    struct stat after {};
    ASSERT_EQ(lstat(ini.constData(), &after), 0);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    struct stat target {};
    ASSERT_EQ(lstat(secret.constData(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(QString::fromUtf8(secret)), QByteArray("root's own\n"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(missing)));
    QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    EXPECT_EQ(left, (QStringList{"backup.ini", "secret"}));
  }
#endif
}

struct SizeCase {
  const char* name;
  QByteArray file;
  const char* value;  // what is saved as db_path
  const char* read;   // how a read ends: the value read, or the end of the error
  const char* write;  // how the save ends: "" or the end of the error
};

// Any operator may write backup.ini, and every program of every operator
// reads it at start: what is over the cap is refused whole, never parsed,
// and no save makes a file over it.
TEST_F(SettingsFile, OverTheCapIsRefusedNamingTheFileAndTheCap) {
  const QByteArray settings = "[main]\ndb_path=/d\n";
  const QByteArray atTheCap = settings + QByteArray(settingsFileCap - settings.size(), '\n');
  const char* holds = "it holds more than 65536 bytes, the most a settings file may hold";
  const std::vector<SizeCase> cases = {
      {"at the cap, saved as long", atTheCap, "/e", "/d", ""},
      {"at the cap, saved longer", atTheCap, "/ee", "/d",
       "it would hold more than 65536 bytes, the most a settings file may hold"},
      {"one byte over", atTheCap + '\n', "/e", holds, holds},
      {"a mebibyte of line breaks", settings + QByteArray(1024 * 1024, '\n'), "/e", holds, holds},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    QFile seed(iniPath());
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(seed.write(c.file), c.file.size());
    seed.close();
    const auto outcome = [](const std::function<QString()>& call) {
      try {
        return call();
      } catch (const Error& e) {
        return e.message();
      }
    };
    const QString read = QString::fromUtf8(c.read);
    const QString expectedRead =
        read.startsWith('/') ? read : "The settings file " + settingsFilePath() + " cannot be read: " + read + '.';
    EXPECT_EQ(outcome([] { return ReadSetting("main", "db_path", ""); }), expectedRead);
    EXPECT_EQ(outcome([] { return Folders::read().databases; }), expectedRead);
    const QString write = QString::fromUtf8(c.write);
    EXPECT_EQ(outcome([&c] {
                WriteSetting("main", "db_path", QString::fromUtf8(c.value));
                return QString();
              }),
              write.isEmpty() ? write : "Unable to write to " + settingsFilePath() + ": " + write);
    QByteArray saved = c.file;
    if (write.isEmpty()) saved.replace("db_path=/d", "db_path=" + QByteArray(c.value));
    EXPECT_EQ(contentOf(iniPath()), saved);
  }
}

#ifndef _WIN32
// A file a member made huge, even one of holes that costs them no disk, is
// told by its size: neither a read nor a save reads it through. (Windows
// makes no file of holes by a mere resize.)
TEST_F(SettingsFile, AHugeFileIsNeverReadThrough) {
  QFile seed(iniPath());
  ASSERT_TRUE(seed.open(QIODevice::WriteOnly | QIODevice::Truncate));
  seed.write("[main]\ndb_path=/d\n");
  ASSERT_TRUE(seed.resize(qint64{64} << 30));
  seed.close();
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [] { ReadSetting("main", "db_path", ""); }, [] { WriteSetting("main", "db_path", "/e"); }}) {
    try {
      call();
      ADD_FAILURE() << "a file of 64 GiB was taken";
    } catch (const Error& e) {
      EXPECT_TRUE(e.message().contains("65536 bytes")) << e.message().toStdString();
    }
  }
  EXPECT_EQ(QFileInfo(iniPath()).size(), qint64{64} << 30);
}
#endif

// What a co-user might leave in place of backup.ini, now that a program
// reads it: nothing is read through a link or a second name, and a pipe
// with no writer is refused at once instead of holding the program.
TEST_F(SettingsFile, NothingPlantedInItsPlaceIsReadOrWaitedOn) {
#ifdef _WIN32
  GTEST_SKIP() << "links and pipes planted by a co-user are POSIX cases; on Windows only administrators "
                  "write the program's folder";
#else
  const std::vector<PlantedCase> cases = plantedInItsPlace("a settings file");
  const std::map<std::string, QString> reasons = {
      {"link to a settings file", "it is a symbolic link"},
      {"link to a file not there yet", "it is a symbolic link"},
      {"second name of a settings file", "it has more than one name (a hard link)"},
      {"folder", "it is not a regular file"},
      {"pipe", "it is not a regular file"},
  };
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    environment().executablePath = dir.path() + "/Basekeep";
    const QByteArray ini = QFile::encodeName(dir.path() + "/backup.ini");
    const QByteArray other = QFile::encodeName(dir.path() + "/other.ini");
    const QByteArray missing = QFile::encodeName(dir.path() + "/missing");
    QFile seed(QString::fromUtf8(other));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("[main]\ndb_path=/followed\nbackup_path=/followed\n");
    seed.close();
    ASSERT_EQ(c.plant(ini, other, missing), 0);

    auto read = std::async(std::launch::async, [] {
      try {
        return "read " + Folders::read().databases;
      } catch (const Error& e) {
        return e.message();
      }
    });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A writer lets a reader that waits on the pipe go, so that the test ends.
      const int writer = open(ini.constData(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      ADD_FAILURE() << "the read waited on what is under backup.ini";
    }
    EXPECT_EQ(read.get(), "The settings file " + settingsFilePath() + " cannot be read: " + reasons.at(c.name) + ".");
  }
#endif
}

// The new file a save writes before it renames it over backup.ini gets a
// name beside it that a co-user may guess (the writer's process number and
// a count). Whatever is under that name already is taken by nobody: neither
// written through, given the settings' owner and mode, nor made backup.ini.
TEST_F(SettingsFile, ANameTakenBeforeASaveIsNeitherWrittenNorMadeTheSettings) {
#ifdef _WIN32
  GTEST_SKIP() << "the new file's name is the POSIX writer's; on Windows only administrators write the "
                  "program's folder";
#else
  struct TakenCase {
    const char* name;
    bool existing;    // a backup.ini there to replace, or a first save
    bool secondName;  // the name leads to a root-only file, or is a co-user's own file
  };
  const std::vector<TakenCase> cases = {
      {"second name of a root-only file, first save", false, true},
      {"second name of a root-only file, replacing backup.ini", true, true},
      {"a co-user's file, first save", false, false},
      {"a co-user's file, replacing backup.ini", true, false},
  };
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    environment().executablePath = dir.path() + "/Basekeep";
    const QString ini = dir.path() + "/backup.ini";
    const QString secret = dir.path() + "/secret";
    QFile seed(secret);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("root's own\n");
    seed.close();
    ASSERT_EQ(chmod(QFile::encodeName(secret).constData(), 0600), 0);
    if (c.existing) {
      QFile settings(ini);
      ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
      settings.write("[main]\ndb_path=/a\n");
      settings.close();
      ASSERT_EQ(chmod(QFile::encodeName(ini).constData(), 0664), 0);
    }
    // The first name a save of this process tries.
    const QString taken = ini + '.' + QString::number(getpid()) + ".0";
    const QByteArray takenName = QFile::encodeName(taken);
    if (c.secondName) {
      ASSERT_EQ(link(QFile::encodeName(secret).constData(), takenName.constData()), 0);
    } else {
      QFile own(taken);
      ASSERT_TRUE(own.open(QIODevice::WriteOnly));
      own.write("co-user's own\n");
      own.close();
      ASSERT_EQ(chmod(takenName.constData(), 0666), 0);
    }
    struct stat before {};
    ASSERT_EQ(lstat(takenName.constData(), &before), 0);

    WriteSetting("main", "db_path", "/b");

    struct stat settings {};
    ASSERT_EQ(lstat(QFile::encodeName(ini).constData(), &settings), 0);
    EXPECT_NE(settings.st_ino, before.st_ino) << "the file under the taken name became backup.ini";
    EXPECT_EQ(settings.st_nlink, 1u);
    EXPECT_EQ(contentOf(ini), lines("[main]\ndb_path=/b\n"));
    struct stat after {};
    EXPECT_EQ(lstat(takenName.constData(), &after), 0) << "the taken name is gone";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(contentOf(taken), c.secondName ? QByteArray("root's own\n") : QByteArray("co-user's own\n"));
    struct stat root {};
    ASSERT_EQ(lstat(QFile::encodeName(secret).constData(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0600u);
    EXPECT_EQ(contentOf(secret), QByteArray("root's own\n"));
  }
#endif
}

TEST(SettingsFolder, WritesInPlaceWhereNoTemporaryFileCanBeMade) {
  // A folder that takes no new file, holding a backup.ini its user may
  // write, saved by an editor with a byte-order mark.
  const int failed = asUnprivileged([] {
    QTemporaryDir dir;
    environment().executablePath = dir.path() + "/Basekeep";
    const QString path = dir.path() + "/backup.ini";
    QFile seed(path);
    if (!seed.open(QIODevice::WriteOnly)) return 10;
    seed.write("\xEF\xBB\xBF[main]\ndb_path=/a\n");
    seed.close();
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    int result = 0;
    try {
      WriteSetting("main", "backup_path", "/b");
    } catch (const Error&) {
      result = 1;
    }
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly) || written.readAll() != "\xEF\xBB\xBF[main]\ndb_path=/a\nbackup_path=/b\n")
      result += 2;
    if (ReadSetting("main", "db_path", "") != "/a") result += 4;
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return result;
  });
  EXPECT_EQ(failed, 0);
}

// A value cut at its longest never ends in half of a surrogate pair: the
// letter that does not fit goes whole.
TEST(SettingsValueLength, CutNeverSplitsALetter) {
  const QByteArray emoji = "\xF0\x9F\x98\x80";  // one letter, two UTF-16 units
  const QString emojiText = QString::fromUtf8(emoji);
  ASSERT_EQ(emojiText.size(), 2);
  struct Case {
    const char* name;
    QByteArray value;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"2,046 letters and an emoji", QByteArray(2046, 'x') + emoji, QString(2046, 'x')},
      {"2,045 letters and an emoji", QByteArray(2045, 'x') + emoji, QString(2045, 'x') + emojiText},
      {"2,045 letters, an emoji and more", QByteArray(2045, 'x') + emoji + "yy", QString(2045, 'x') + emojiText},
      {"2,047 letters and an emoji", QByteArray(2047, 'x') + emoji, QString(2047, 'x')},
  };
  // Without a byte-order mark the file is in the local 8-bit encoding, which
  // holds letters beyond one UTF-16 unit only where it is UTF-8 itself.
  QList<QByteArray> marks = {QByteArray("\xEF\xBB\xBF")};
  if (platform::local8BitToUtf8(emoji.toStdString()) == emoji.toStdString()) marks.prepend(QByteArray());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QByteArray& mark : marks) {
      const QString got = ini::readValue(mark + "[main]\nk=" + c.value + "\n", "main", "k");
      EXPECT_EQ(got, c.expected);
      EXPECT_LE(got.size(), ini::maxValueLength);
      ASSERT_FALSE(got.isEmpty());
      EXPECT_FALSE(got.back().isHighSurrogate());
    }
  }
}

}  // namespace
