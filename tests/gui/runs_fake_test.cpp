/*
 * Drives the main window's backup and restore buttons against a scripted Firebird client library,
 * and checks the log panes, dialogs and journal, and the requests the library recorded. SetUp
 * loads the library, resolves its entry points through FakeCalls, fixes the clock and points both
 * services at it. A test that gets as far as attaching calls script() first, and each service
 * attach takes the next section. A database that fails before attaching therefore leaves its
 * section to the next one. writeSet and restoreInto make and restore one set, and actions() and
 * the recorded hex strings let requests be compared byte for byte.
 */
#include "backup/checksums.h"
#include "core/journal.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "testsupport.h"
#include "ui/errorreporting.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QElapsedTimer>
#include <QLibrary>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <ibase.h>

#include "../fakes/fakefbclient.h"

#include <gtest/gtest.h>

namespace {

// Runs against the stand-in client library, scripted per test.
class FakeRuns : public ::testing::Test {
 protected:
  // A failed load ends the test here, since every later call through the resolved pointers needs
  // the library. The form is made after them, and both of its services load FAKE_FBCLIENT, so each
  // run attaches through the scripted library and records into it.
  void SetUp() override {
    installErrorReporting(Edition::basekeep3());
    ASSERT_TRUE(fake.load()) << fake.errorString().toStdString();
    const FakeCalls calls([this](const char* name) { return fake.resolve(name); });
    script = calls.script;
    starts = calls.starts;
    attached = calls.attached;
    drops = calls.drops;
    attaches = calls.attaches;
    release = calls.release;
    machine.write("app/libfbclient.so.2");
    form = std::make_unique<TForm1>(Edition::basekeep3());
    form->pFIBBackupService1.LibraryName = FAKE_FBCLIENT;
    form->pFIBRestoreService1.LibraryName = FAKE_FBCLIENT;
    // With the clock fixed, backup files get names like CBASE_19062015_210507.FBK and log lines
    // start with [21:05:07], as the expectations below assume.
    form->setClock([] { return QDateTime(QDate(2015, 6, 19), QTime(21, 5, 7)); });
    form->setRegionalFormats(RegionalFormats{});
    machine.write("db/CBASE.FDB");
    machine.write("db/GBASE.FDB");
    QDir().mkpath(machine.path("bk"));
    form->Edit1->setText(machine.path("db"));
    form->Edit2->setText(machine.path("bk"));
  }

  // Splitting on '\n' keeps a trailing empty element, so text ending in a newline counts one more
  // line.
  QStringList backupLog() const { return form->mBackup->toPlainText().split('\n'); }

  /// Writes the set of 2023.02.01 10:10:10 into bk, with its checksum file
  /// when asked, as a backup run makes it.
  void writeSet(bool withChecksums = true) {
    // Each file holds its first five name characters and " backup", e.g. "CBASE backup", and its
    // digest and size go into the checksum file. The stamp 01022023_101010 matches the one list
    // entry that restoreInto selects.
    QMap<QString, QString> sums;
    QMap<QString, qint64> sizes;
    for (const QString& name : QStringList{"CBASE_01022023_101010.FBK", "GBASE_01022023_101010.FBK"}) {
      machine.write("bk/" + name, name.left(5).toUtf8() + " backup");
      const FileDigest digest = fileDigest(machine.path("bk/" + name));
      sums.insert(name, digest.sha256);
      sizes.insert(name, digest.size);
    }
    if (!withChecksums) return;
    // An empty string means the write succeeded. A failing ASSERT here returns from this helper
    // only, so the calling test goes on.
    ASSERT_EQ(writeChecksums(machine.path("bk"), "01022023_101010", sums, sizes), QString());
  }

  /// Restores the set of 2023.02.01 10:10:10 from bk into the folder dest.
  void restoreInto(const QString& dest) {
    // Clearing first means a test reads only this run's dialogs. A single listed date, selected,
    // is what the restore's input checks in RestoreChecksInOrder need to pass.
    dialogs.shown.clear();
    form->ListBox1->clear();
    form->ListBox1->addItem("2023.02.01 10:10:10");
    form->ListBox1->setCurrentRow(0);
    form->Edit3->setText(machine.path("bk"));
    form->Edit4->setText(machine.path(dest));
    form->AdvGlowButton4->click();
  }

  /// The action bytes of the start requests sent so far.
  std::vector<int> actions() const {
    // starts() gives each start request as hex, so its first two digits are the action byte.
    // SkipEmptyParts keeps an empty record from counting as an action 0.
    std::vector<int> out;
    for (const QString& request : QString::fromLatin1(starts()).split(';', Qt::SkipEmptyParts))
      out.push_back(request.left(2).toInt(nullptr, 16));
    return out;
  }

  TempMachine machine;
  ScriptedDialogs dialogs;
  QLibrary fake{FAKE_FBCLIENT};
  decltype(FakeCalls::script) script = nullptr;
  decltype(FakeCalls::starts) starts = nullptr;
  decltype(FakeCalls::attached) attached = nullptr;
  decltype(FakeCalls::drops) drops = nullptr;
  decltype(FakeCalls::attaches) attaches = nullptr;
  decltype(FakeCalls::release) release = nullptr;
  // Declared last, so it is destroyed first, before the library handle and the temporary tree it
  // works in.
  std::unique_ptr<TForm1> form;
};

// Each case stops at a check before any attach, so no script is set. The last two cases show that
// a folder named like a database is not taken for its file, and that each database is looked for,
// not only the first.
TEST_F(FakeRuns, BackupChecksStopBeforeAnythingIsWritten) {
  form->mBackup->setPlainText("previous");
  struct Case {
    QString edit1, edit2, message;
  };
  const QString db = machine.path("db");
  machine.write("half/CBASE.FDB");
  QDir().mkpath(machine.path("folders/CBASE.FDB"));
  const std::vector<Case> cases = {
      {"", "", "Укажите путь к файлам баз данных."},
      {db, "", "Укажите путь для размещения резервных копий."},
      {machine.path("folders"), "/b",
       "Файл базы данных CBASE.FDB не найден.\rУкажите правильный путь к файлам баз данных."},
      {machine.path("half"), "/b",
       "Файл базы данных GBASE.FDB не найден.\rУкажите правильный путь к файлам баз данных."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    dialogs.shown.clear();
    form->Edit1->setText(c.edit1);
    form->Edit2->setText(c.edit2);
    form->AdvGlowButton2->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Ошибка");
    EXPECT_EQ(dialogs.shown[0].text, c.message);
    EXPECT_TRUE(form->AdvGlowButton2->isEnabled());
  }
  EXPECT_EQ(form->mBackup->toPlainText(), "previous");
  EXPECT_FALSE(QFile::exists(machine.path("app/backup.ini")));
}

TEST_F(FakeRuns, ErrorInTheMiddleKeepsLinesAndGoesOn) {
  // The query-error item fails CBASE's query, while its reply still carries the two lines, which
  // the log keeps. GBASE's attach takes the second section and ends normally.
  script("line gbak: one \nline gbak: two \nquery-error 335544344 I/O error during read\n---\nline gbak: g \n");
  form->AdvGlowButton2->click();
  const QStringList log = backupLog();
  ASSERT_EQ(log.size(), 8) << form->mBackup->toPlainText().toStdString();
  EXPECT_TRUE(log[0].endsWith("] Начинаем копирование базы CBASE.FDB."));
  EXPECT_EQ(log[1], "gbak: one ");
  EXPECT_EQ(log[2], "gbak: two ");
  // The empty line at index 3 is the one between the databases, since a failed database gets no
  // end line. GBASE gets an empty line before its end line, which makes 8 lines in all.
  EXPECT_EQ(log[3], "");
  EXPECT_TRUE(log[4].endsWith("] Начинаем копирование базы GBASE.FDB."));
  EXPECT_EQ(log[5], "gbak: g ");
  EXPECT_EQ(log[6], "");
  EXPECT_TRUE(log[7].endsWith("] Резервное копирование базы GBASE.FDB закончено."));
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_EQ(dialogs.shown[0].text, "Ошибка при резервном копировании базы данных CBASE.FDB");
  EXPECT_EQ(dialogs.shown[1].title, "Выполнено");
  EXPECT_EQ(dialogs.shown[1].text, "Резервное копирование завершено с ошибками.");
  // The error text comes from the query-error item, and the name of the removed partial file comes
  // from the fixed clock.
  EXPECT_EQ(form->lastRunErrors(),
            QStringList{"I/O error during read\nThe partial backup file " +
                        machine.added("bk", "/CBASE_19062015_210507.FBK") + " has been removed."});
  // Zero means every service attachment was detached, the failed one too.
  EXPECT_EQ(attached(), 0);
  EXPECT_TRUE(form->AdvGlowButton2->isEnabled());
}

// The log shows what the server has written while it still works, not only
// once the database is done.
TEST_F(FakeRuns, LinesShowWhileTheServerStillWorks) {
  // The first query sends "gbak: one" flagged timeout because of the block item. The next query
  // meets hold with nothing left unsent, so it waits inside the library until release().
  script("line gbak: one \nblock timeout\nhold\nline gbak: two \n---\nline gbak: g \n");
  bool shownWhileWorking = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  // The timer fires during the click only if the window keeps handling events while the query
  // waits. So shownWhileWorking turns true only if the first line reached the log before the query
  // was released.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    shownWhileWorking = form->mBackup->toPlainText().contains("gbak: one ");
    // The cap only keeps a failing test from hanging.
    if (shownWhileWorking || waited.elapsed() > 10000) {
      poll.stop();
      release();
    }
  });
  poll.start(5);
  form->AdvGlowButton2->click();
  EXPECT_TRUE(shownWhileWorking);
  const QStringList log = backupLog();
  // Ten lines: start, two output lines, empty, end, the empty line between databases, then GBASE's
  // start, its line, empty and end.
  ASSERT_EQ(log.size(), 10) << form->mBackup->toPlainText().toStdString();
  EXPECT_EQ(log.mid(1, 3), (QStringList{"gbak: one ", "gbak: two ", ""}));
  EXPECT_EQ(dialogs.shown.back().text, "Резервное копирование успешно завершено.");
}

// Lines arrive far faster than the window shows them: they go into the log
// in several appends, and none is lost, doubled or out of place.
TEST_F(FakeRuns, ManyLinesReachTheLogWholeAndInOrder) {
  QStringList lines;
  std::string text;
  // Each section holds more bytes than a query buffer with a 16-bit length can take. With no block
  // items, the library sends them in buffer-full replies marked truncated, cutting lines across
  // replies. The runs of spaces inside each line must survive too.
  for (int i = 0; i < 4321; ++i) {
    lines.append(QStringLiteral("gbak:    %1 records written ").arg(i));
    text += "line " + lines.back().toStdString() + "\n";
  }
  script((text + "---\n" + text).c_str());
  form->AdvGlowButton2->click();
  const QStringList log = backupLog();
  // Each database gives its start line, n lines, an empty line and its end line, n + 3 = 4324. Two
  // of those plus the empty line between them make 2 × 4324 + 1 = 8649.
  ASSERT_EQ(log.size(), 2 * (lines.size() + 3) + 1);
  EXPECT_TRUE(log[0].endsWith("] Начинаем копирование базы CBASE.FDB."));
  EXPECT_EQ(log.mid(1, lines.size()), lines);
  EXPECT_EQ(log[lines.size() + 1], "");
  EXPECT_TRUE(log[lines.size() + 2].endsWith("] Резервное копирование базы CBASE.FDB закончено."));
  EXPECT_EQ(log[lines.size() + 3], "");
  EXPECT_TRUE(log[lines.size() + 4].endsWith("] Начинаем копирование базы GBASE.FDB."));
  EXPECT_EQ(log.mid(lines.size() + 5, lines.size()), lines);
  EXPECT_TRUE(log.last().endsWith("] Резервное копирование базы GBASE.FDB закончено."));
}

TEST_F(FakeRuns, UnexpectedReplyFailsTheStepAndDetaches) {
  // The first query sends the "ok" line marked truncated and stops before raw, because output was
  // still unsent. The next query returns the raw bytes as its whole reply, which the window must
  // reject as of unexpected form before going on to GBASE's section.
  script("line ok \nraw 3f0300616263ff01\n---\nline fine \n");
  form->AdvGlowButton2->click();
  ASSERT_EQ(dialogs.texts("error").size(), 1u);
  EXPECT_TRUE(form->lastRunErrors().value(0).contains("unexpected form"));
  EXPECT_EQ(attached(), 0);
  EXPECT_TRUE(form->mBackup->toPlainText().contains("Резервное копирование базы GBASE.FDB закончено."));
}

TEST_F(FakeRuns, UnreachableServerGivesTwoDialogsAndOneEmptyLine) {
  script("attach-error 335544721 Unable to complete network request\n---\nattach-error 335544721 x\n");
  form->AdvGlowButton2->click();
  // With both attaches failing nothing is logged. The pane keeps a single empty block, so no line
  // between the databases was added.
  EXPECT_EQ(form->mBackup->toPlainText(), "");
  EXPECT_EQ(form->mBackup->document()->blockCount(), 1);
  EXPECT_EQ(dialogs.texts("error"), (std::vector<QString>{"Ошибка при резервном копировании базы данных CBASE.FDB",
                                                          "Ошибка при резервном копировании базы данных GBASE.FDB"}));
  EXPECT_EQ(dialogs.shown.back().icon, MessageIcon::Error);
  // The paths are saved even though neither database was reached.
  EXPECT_EQ(ReadSetting("main", "db_path", ""), machine.path("db"));
  EXPECT_EQ(ReadSetting("main", "backup_path", ""), machine.path("bk"));
}

TEST_F(FakeRuns, BackupRequestIsExact) {
  // There are two empty sections, and each attach takes one. Each query then finds no output and
  // no further item, so it gets one empty, unflagged reply and the service counts as ended.
  script("---\n");
  form->AdvGlowButton2->click();
  const QStringList requests = QString::fromLatin1(starts()).split(';');
  ASSERT_EQ(requests.size(), 2);
  const QByteArray db = machine.added("db", "/CBASE.FDB").toUtf8();
  const QByteArray file = machine.added("bk", "/CBASE_19062015_210507.FBK").toUtf8();
  QByteArray expected;
  expected += char(isc_action_svc_backup);
  // Each string parameter is its tag, its length as two bytes with the low byte first, then its
  // bytes. The expectation follows the exact order the window must send.
  expected += char(isc_spb_dbname) + QByteArray(1, char(db.size() & 0xff)) + QByteArray(1, char(db.size() >> 8)) + db;
  expected += QByteArray("\x6c\x00\x00\x00\x00", 5);
  expected += char(isc_spb_verbose);
  expected +=
      char(isc_spb_bkp_file) + QByteArray(1, char(file.size() & 0xff)) + QByteArray(1, char(file.size() >> 8)) + file;
  EXPECT_EQ(requests[0].toLatin1(), expected.toHex());
  EXPECT_EQ(dialogs.shown.back().text, "Резервное копирование успешно завершено.");
  EXPECT_EQ(dialogs.shown.back().icon, MessageIcon::Information);
}

// Paths travel as UTF-8 whatever the locale, because the attach block says
// so; the local service manager is reached through the running server, and
// only the protocols that never send the password are offered.
TEST_F(FakeRuns, AttachBlockIsExact) {
  script("---\n");
  form->AdvGlowButton2->click();
  // Unlike the start request, strings here have one-byte lengths: 6 for the user name, 9 for the
  // password, and an empty value for the file-name tag.
  QByteArray expected("\x02\x02", 2);
  expected += char(isc_spb_user_name) + QByteArray("\x06SYSDBA");
  expected += char(isc_spb_password) + QByteArray("\x09tinsewort");
  expected += QByteArray(1, char(isc_spb_utf8_filename)) + QByteArray(1, '\0');
  // The way to the running server, where the platform names one.
  QByteArray config = "AuthClient=Srp256,Srp";
  if (!platform::localServiceConfig().empty())
    config = QByteArray::fromStdString(platform::localServiceConfig()) + '\n' + config;
  // config is one length byte and then the text. Where the platform names a line for the running
  // server, that line comes before the authentication line, separated by a newline.
  expected += char(isc_spb_config) + QByteArray(1, char(config.size())) + config;
  EXPECT_EQ(QString::fromLatin1(attaches()).split(';').value(0).toLatin1(), expected.toHex());
}

// The window logs in as the site says: the environment's pair first, then
// the site's file; a file that may not be trusted fails each database with
// the usual message, and the journal says why.
TEST_F(FakeRuns, WindowLogsInWithTheSiteCredentials) {
  const QString file = machine.write("etc/credentials", "ISC_USER=BACKUPS\nISC_PASSWORD=\"s1te-secret\"\n");
  // Readable and writable by its owner only, so the file passes the permission check where trust
  // goes by permission bits.
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
  environment().credentialsFile = file;
  script("---\n");
#ifndef _WIN32
  form->AdvGlowButton2->click();
  const QByteArray attach = QByteArray::fromHex(QString::fromLatin1(attaches()).split(';').value(0).toLatin1());
  // The length bytes 0x07 and 0x0b are the sizes of the 7-character user and the 11-character
  // password from the file. These checks therefore also pin how the two values are framed.
  EXPECT_TRUE(
      attach.contains("\x07"
                      "BACKUPS"))
      << attach.toHex().constData();
  EXPECT_TRUE(attach.contains("\x0bs1te-secret")) << attach.toHex().constData();

  // Letting others read the file makes it refused, so the next click fails at log-in.
  QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  const QByteArray refusal = "every user may read it";
#else
  // Only a file that Administrators or SYSTEM own is trusted here, and wine
  // gives every file the wine user as its owner.
  const QByteArray refusal = "it is owned by ";
#endif
  // This part runs on every platform. The refusal fails CBASE with the usual error dialog, and
  // only the journal says why.
  dialogs.shown.clear();
  form->AdvGlowButton2->click();
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown[0].text, "Ошибка при резервном копировании базы данных CBASE.FDB");
  QFile journal(Journal::path());
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  const QByteArray record = journal.readAll();
  EXPECT_TRUE(
      record.contains("The credentials file " + QDir::toNativeSeparators(file).toUtf8() + " is refused: " + refusal))
      << record.constData();
  // The refused file's password never reaches the journal.
  EXPECT_FALSE(record.contains("s1te-secret"));
}

// The last guard before the library is loaded: whoever may change the
// folder it is in could run code with the operator's rights.
TEST_F(FakeRuns, ClientLibraryInAFolderOthersMayWriteIsNotLoaded) {
#ifdef _WIN32
  GTEST_SKIP() << "folders others may write are found by permission bits; the program-files folder's access "
                  "list keeps the library there administrators' only";
#endif
  const QString copy = machine.path("shared/libfbclient.so.2");
  QDir().mkpath(machine.path("shared"));
  ASSERT_TRUE(QFile::copy(FAKE_FBCLIENT, copy));
  // Group write alone is enough for the folder to count as one that others may change.
  QFile::setPermissions(machine.path("shared"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup);
  form->pFIBBackupService1.LibraryName = copy;
  script("---\n");
  form->AdvGlowButton2->click();
  EXPECT_EQ(attached(), 0);
  ASSERT_FALSE(dialogs.shown.empty());
  EXPECT_EQ(dialogs.shown[0].text, "Ошибка при резервном копировании базы данных CBASE.FDB");
  QFile journal(Journal::path());
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  // The journal names both the library and the folder it was refused for.
  EXPECT_TRUE(journal.readAll().contains("The Firebird client library " + copy.toUtf8() + " is not loaded: " +
                                         machine.path("shared").toUtf8() + " may be changed by others"));
}

TEST_F(FakeRuns, UnwritableSettingsAreReportedAndTheButtonComesBack) {
  // The settings file goes beside the executable, here in a folder that does not exist, so the
  // first write of each button's run fails.
  environment().executablePath = machine.path("missing") + separator() + "Basekeep";
  form->Edit3->setText(machine.path("bk"));
  form->Edit4->setText(machine.path("db"));
  form->ListBox1->addItem("2023.02.01 10:10:10");
  form->ListBox1->setCurrentRow(0);
  for (GlowButton* button : {form->AdvGlowButton2, form->AdvGlowButton4}) {
    SCOPED_TRACE(button->objectName().toStdString());
    dialogs.shown.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Basekeep");
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("Unable to write to " + machine.added("missing", "//backup.ini")));
    EXPECT_TRUE(button->isEnabled());
  }
}

TEST_F(FakeRuns, RestoreChecksInOrder) {
  struct Case {
    QString edit3, edit4;
    QStringList dates;
    int selected;
    QString message;
  };
  // Each case fills in one more input than the case before. The messages therefore show the order
  // of the checks: source path, target path, any listed sets, a selected date.
  const std::vector<Case> cases = {
      {"", "", {}, -1, "Укажите путь к резервным копиям."},
      {"/b", "", {}, -1, "Укажите путь для восстановления баз данных."},
      {"/b", "/d", {}, -1, "Резервные копии баз данных по указанному пути не найдены."},
      {"/b", "/d", {"2023.02.01 10:10:10"}, -1, "Укажите дату для восстановления."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.toStdString());
    dialogs.shown.clear();
    form->Edit3->setText(c.edit3);
    form->Edit4->setText(c.edit4);
    form->ListBox1->clear();
    form->ListBox1->addItems(c.dates);
    form->ListBox1->setCurrentRow(c.selected);
    form->AdvGlowButton4->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Ошибка");
    EXPECT_EQ(dialogs.shown[0].text, c.message);
    EXPECT_TRUE(form->AdvGlowButton4->isEnabled());
  }
  EXPECT_FALSE(QFile::exists(machine.path("app/backup.ini")));
}

// The first database logs nothing; the empty line between the databases
// still stands before the second database's lines, and the journal keeps
// the error's own text that the window does not show.
TEST_F(FakeRuns, FirstDatabaseFailingAtAttachKeepsTheEmptyLineAndTheReason) {
  const QString closing = "gbak:finishing, closing, and going home ";
  struct Case {
    const char* name;
    std::function<void()> click;
    std::function<QString()> log;
    QString script;
    QString second;
  };
  // In the restore script, end closes the restore's own output, and the next request on the same
  // attachment reads the attributes line as its output. The first attach fails in both cases.
  const std::vector<Case> cases = {
      {"backup", [&] { form->AdvGlowButton2->click(); }, [&] { return form->mBackup->toPlainText(); },
       "attach-error 335544721 Unable to complete network request\n---\nline gbak: g \n",
       "] Начинаем копирование базы GBASE.FDB."},
      {"restore", [&] { restoreInto("dest"); }, [&] { return form->mRestore->toPlainText(); },
       "attach-error 335544721 Unable to complete network request\n---\nline " + closing +
           "\nend\nline Attributes force write \n",
       "] Начинаем восстановление базы GBASE.FDB."},
  };
  QDir().mkpath(machine.path("dest"));
  writeSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed before each case, so the journal's first line is this run's heading.
    QFile::remove(machine.path("data/journal.log"));
    script(c.script.toUtf8().constData());
    c.click();
    const QStringList log = c.log().split('\n');
    ASSERT_GE(log.size(), 2) << c.log().toStdString();
    // The empty line between databases is logged even though CBASE logged nothing, so it comes
    // first.
    EXPECT_EQ(log[0], "");
    EXPECT_TRUE(log[1].endsWith(c.second)) << log[1].toStdString();
    EXPECT_EQ(dialogs.texts("error").size(), 1u);
    QFile journal(machine.path("data/journal.log"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(journal.readAll()).split('\n');
    EXPECT_TRUE(lines.first().startsWith("==== ")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(c.name));
    ASSERT_GE(lines.size(), 4);
    // CBASE's journal line carries the server's error text, which no dialog shows.
    EXPECT_EQ(lines[1], "---- CBASE.FDB: failed: Unable to complete network request");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].endsWith(c.second));
    EXPECT_TRUE(lines.contains("---- GBASE.FDB: ok"));
    // value(size - 2) reads the line before the last element, which the split leaves empty when
    // the journal ends with a newline.
    EXPECT_TRUE(lines.value(lines.size() - 2).endsWith(" finished with errors"));
  }
}

// Each check of a restored database has a case that only it catches: the
// original is shut down and replaced only after both have passed.
TEST_F(FakeRuns, RestoredDatabaseIsCheckedBeforeTheOriginalIsTouched) {
  const QString closing = "line gbak:finishing, closing, and going home \n";
  writeSet();
  struct Case {
    const char* name;
    QString script;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"complete and online", closing + "end\nline Attributes force write \n", true},
      {"ends without the closing line", "line gbak: restoring data \nline gbak: 20 records \n", false},
      {"left in maintenance", closing + "end\nline Attributes force write, single-user maintenance \n", false},
      {"left shut down", closing + "end\nline Attributes force write, full shutdown \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.write("dest/CBASE.FDB", "original");
    // The second section makes GBASE's attach fail, so only CBASE is restored and checked, and its
    // start requests are recorded in order for actions().
    script((c.script + "---\nattach-error 335544721 GBASE not asked for\n").toUtf8().constData());
    restoreInto("dest");
    const std::vector<int> restoreAndStats = {isc_action_svc_restore, isc_action_svc_db_stats};
    // Restore, then db_stats to read the attributes, then properties to shut the original down,
    // sent only after both checks passed.
    const std::vector<int> thenShutdown = {isc_action_svc_restore, isc_action_svc_db_stats, isc_action_svc_properties};
    if (c.replaced) {
      EXPECT_EQ(actions(), thenShutdown);
      // The library creates each restore's database file empty at start, so an empty CBASE.FDB
      // shows the restored file took the original's place.
      EXPECT_EQ(machine.read("dest/CBASE.FDB"), "");  // the stand-in's restored file
      EXPECT_EQ(dialogs.texts("error").size(), 1u);   // GBASE only
    } else {
      const std::vector<int> sent = actions();
      // Without the closing line the stats request may never be sent, so either list passes. In
      // both cases the original keeps its contents.
      EXPECT_TRUE(sent == restoreAndStats || sent == std::vector<int>{isc_action_svc_restore});
      EXPECT_EQ(machine.read("dest/CBASE.FDB"), "original");
      EXPECT_EQ(dialogs.texts("error").size(), 2u);
      EXPECT_TRUE(form->lastRunErrors().value(0).contains("restore")) << form->lastRunErrors().join('|').toStdString();
    }
    // In every case dest holds only the lock file and the database, with no restored copy left
    // beside it.
    EXPECT_EQ(QDir(machine.path("dest")).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".basekeep-databases.lock", "CBASE.FDB"}));
  }
}

// Whatever fails, the restore log keeps its one sequence: each database's
// run opens with its start line; a file gone or changed since its checksum
// was written fails its database there, with no end line, and the empty
// line and the next database's whole run follow. A set without a checksum
// file restores as ever, and the note that its files are not checked goes
// to the journal only.
TEST_F(FakeRuns, RestoreLogKeepsItsSequenceWhateverFails) {
  const QString stamp = "01022023_101010";
  const QString cbase = "bk/CBASE_" + stamp + ".FBK";
  const QString closing = "gbak:finishing, closing, and going home ";
  // One restore's section: the closing line as the restore's output, then end, then stats output
  // that passes the attribute check.
  const QString restored = "line " + closing + "\nend\nline Attributes force write \n";
  const QString cbaseStart = "[21:05:07] Начинаем восстановление базы СBASE.FDB.";
  const QString gbaseRun = "[21:05:07] Начинаем восстановление базы GBASE.FDB.\n" + closing +
                           "\n\n[21:05:07] Восстановление базы GBASE.FDB закончено.";
  struct Case {
    const char* name;
    std::function<void()> spoil;  ///< what happens to the set after it was chosen
    QString script;
    QString log;
    QString journal;  ///< a line the journal holds
  };
  // In the two spoiled cases CBASE fails before attaching, so the script's one section goes to
  // GBASE's attach. The log then shows CBASE's start line, the empty line between databases and
  // GBASE's whole run, with no end line for CBASE.
  const std::vector<Case> cases = {
      {"no checksum file", [] {}, restored + "---\n" + restored,
       cbaseStart + "\n" + closing + "\n\n[21:05:07] Восстановление базы СBASE.FDB закончено.\n\n" + gbaseRun,
       "CBASE_" + stamp + ".FBK has no checksum file (" + stamp +
           ".sha256): the set was made before sets had "
           "one, so its files are not checked"},
      {"CBASE_ file gone", [&] { ASSERT_TRUE(QFile::remove(machine.path(cbase))); }, restored,
       cbaseStart + "\n\n" + gbaseRun, "---- CBASE.FDB: failed: Cannot read " + machine.native(cbase)},
      {"CBASE_ file changed", [&] { machine.write(cbase, "changed"); }, restored, cbaseStart + "\n\n" + gbaseRun,
       "---- CBASE.FDB: failed: The backup file " + machine.native(cbase) +
           " does not match its checksum: it changed after the backup was made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(machine.path("bk")).removeRecursively();
    QDir(machine.path("dest")).removeRecursively();
    QDir().mkpath(machine.path("dest"));
    // Only the first case's set lacks its checksum file, so its files are restored unchecked.
    writeSet(std::string(c.name) != "no checksum file");
    // Spoiled after writeSet, so the checksum file still holds the digest of the unchanged file.
    c.spoil();
    QFile::remove(machine.path("data/journal.log"));
    script(c.script.toUtf8().constData());
    restoreInto("dest");
    EXPECT_EQ(logLines(form->mRestore->toPlainText()), logLines(c.log));
    const bool cbaseFails = std::string(c.name) != "no checksum file";
    // One error dialog when CBASE fails, and none when both databases restore unchecked.
    EXPECT_EQ(dialogs.texts("error").size(), cbaseFails ? 1u : 0u);
    QFile journal(machine.path("data/journal.log"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QString record = QString::fromUtf8(journal.readAll());
    EXPECT_TRUE(record.contains(c.journal)) << record.toStdString();
    EXPECT_TRUE(record.contains("---- GBASE.FDB: ok")) << record.toStdString();
  }
}

// The server words its errors in UTF-8, as the attachment asks: a Cyrillic
// path in one reaches the journal as it stands, whatever the code page.
TEST_F(FakeRuns, ServerErrorTextsAreReadAsUtf8) {
  const QString refused = "I/O error during \"open\" operation for file \"/srv/Базы данных/CBASE.FDB\"";
  // The script carries these texts as UTF-8 bytes, and the library hands them back unchanged
  // through fb_interpret, so the window must decode them as UTF-8.
  script(
      ("attach-error 335544344 " + refused + "\n---\nattach-error 335544721 Сеть недоступна\n").toUtf8().constData());
  form->AdvGlowButton2->click();
  ASSERT_EQ(form->lastRunErrors().size(), 2);
  EXPECT_TRUE(form->lastRunErrors()[0].startsWith(refused)) << form->lastRunErrors()[0].toStdString();
  EXPECT_TRUE(form->lastRunErrors()[1].startsWith("Сеть недоступна")) << form->lastRunErrors()[1].toStdString();
  QFile journal(Journal::path());
  ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
  // The Cyrillic path stands unchanged inside CBASE's failure line.
  EXPECT_TRUE(QString::fromUtf8(journal.readAll()).contains("---- CBASE.FDB: failed: " + refused));
}

}  // namespace
