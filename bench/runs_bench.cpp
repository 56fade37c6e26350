// Times the tool's backup and restore runs through the real window against
// the local server, next to gbak and the plain services requests that do the
// same work, basekeep-cli's verify of a set next to gbak restoring it into
// scratch databases, and the restore catalogue's rebuild over large folders.
//
//   runs_bench [--work DIR] [--repeat N (5)] [--machine quiet|busy|both (both)]
//              [backup] [restore] [verify] [catalogue] [log]
//
// With no part named, every part runs. The databases are made once in the
// work folder and reused by later runs. The backup and restore parts run
// their contenders on a quiet machine and then again beside one CPU-bound
// process that the benchmark starts and stops itself ("busy"); each prints
// the load average it started under, since other work on the machine moves
// every figure.
#include "backup/backupnaming.h"
#include "core/environment.h"
#include "fbtools.h"
#include "restore/restorerun.h"
#include "restore/verifyrun.h"
#include "ui/dialogs.h"
#include "ui/errorreporting.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString user = QStringLiteral("SYSDBA");
const QString password = QStringLiteral("tinsewort");

/// Answers every dialog at once and keeps the last message.
class BenchDialogs : public Dialogs {
 public:
  BenchDialogs() { setDialogs(this); }
  ~BenchDialogs() override { setDialogs(nullptr); }
  void messageBox(QWidget*, const QString&, const QString& text, MessageIcon) override { last = text; }
  void errorDialog(QWidget*, const QString&) override {}
  QUrl chooseFolder(QWidget*, const FolderDialogStyle&, const QString&) override { return folder; }

  QString last;
  QUrl folder;
};

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

/// CPU time this process has used, all threads.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// CPU time of the calling thread.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// The load averages over 1, 5 and 15 minutes, as uptime shows them.
QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

/// Times every event that the window's thread handles while recording: the
/// window's share of a run, tick by tick. Events handled inside another
/// event count as part of it.
class BenchApplication : public BasekeepApplication {
 public:
  using BasekeepApplication::BasekeepApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!recording || depth_ > 0 || QThread::currentThread() != thread())
      return BasekeepApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = threadCpuSeconds();
    const bool handled = BasekeepApplication::notify(receiver, event);
    events.push_back(double(timer.nsecsElapsed()) / 1e6);
    eventsCpu.push_back((threadCpuSeconds() - cpu0) * 1e3);
    --depth_;
    return handled;
  }

  bool recording = false;
  std::vector<double> events;     ///< milliseconds each, as the clock goes
  std::vector<double> eventsCpu;  ///< milliseconds of the thread's CPU time each

 private:
  int depth_ = 0;
};

BenchApplication* benchApp() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

/// Spins until killed, or until the benchmark that started it ends.
[[noreturn]] void spin() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  volatile std::uint64_t count = 0;
  for (;;) count = count + 1;
}

/// One CPU-bound process beside the contenders, for as long as this lives.
class BusyProcess {
 public:
  BusyProcess() {
    process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
    if (!process_.waitForStarted()) fail("cannot start the busy process: " + process_.errorString());
  }
  ~BusyProcess() {
    process_.kill();
    process_.waitForFinished();
  }
  BusyProcess(const BusyProcess&) = delete;
  BusyProcess& operator=(const BusyProcess&) = delete;

 private:
  QProcess process_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double seconds(const std::function<void()>& work) {
  // Written-back pages of the last run must not slow this one down.
  ::sync();
  QElapsedTimer timer;
  timer.start();
  work();
  return double(timer.nsecsElapsed()) / 1e9;
}

/// Runs the database steps of a run on this thread, with no window, their lines thrown away.
double stepSeconds(const RunSteps& run) {
  StepSink quiet;
  return seconds([&] {
    for (const DatabaseStep& step : run.steps) step.body(quiet);
  });
}

void emptyFolder(const QString& path) {
  QDir dir(path);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
}

/// Runs a server tool whose output is thrown away; fails on a non-zero exit.
void tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    fail(program + " " + arguments.join(' ') + " failed");
}

QStringList credentials() { return {"-user", user, "-password", password}; }
QStringList serviceCredentials() { return {"localhost:service_mgr", "user", user, "password", password}; }

/// Wide tables give the bulk (random text, which the server cannot pack),
/// many small tables give the verbose lines.
QString databaseScript(const QString& path, int bigTables, int bigRows, int smallTables) {
  QString script = QStringLiteral("CREATE DATABASE 'localhost:%1' PAGE_SIZE 8192;\n").arg(path);
  for (int t = 1; t <= bigTables; ++t)
    script += QStringLiteral(
                  "CREATE TABLE BIG%1 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), AMOUNT NUMERIC(18,2), "
                  "CREATED TIMESTAMP, NOTE VARCHAR(40));\n")
                  .arg(t);
  for (int t = 1; t <= smallTables; ++t)
    script += QStringLiteral("CREATE TABLE SMALL%1 (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(20), QTY INTEGER);\n")
                  .arg(t);
  script += "COMMIT;\nSET TERM ^;\n";
  for (int t = 1; t <= bigTables; ++t)
    script += QStringLiteral(
                  "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %2) DO BEGIN "
                  "INSERT INTO BIG%1 VALUES (:I, 'customer ' || :I || ' ' || UUID_TO_CHAR(GEN_UUID()), :I * 1.25, "
                  "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), UUID_TO_CHAR(GEN_UUID())); "
                  "I = I + 1; END END^\n"
                  "COMMIT^\n")
                  .arg(t)
                  .arg(bigRows);
  for (int t = 1; t <= smallTables; ++t)
    script += QStringLiteral(
                  "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 20) DO BEGIN "
                  "INSERT INTO SMALL%1 VALUES (:I, 'code ' || :I, :I); I = I + 1; END END^\n")
                  .arg(t);
  return script + "COMMIT^\nSET TERM ;^\n";
}

/// Makes the database unless one of at least minimumBytes is there from an earlier run.
void makeDatabase(const QString& path, int bigTables, int bigRows, int smallTables, qint64 minimumBytes = 0) {
  if (QFileInfo::exists(path) && QFileInfo(path).size() >= minimumBytes) return;
  QFile::remove(path);
  std::printf("making %s (%d x %d rows, %d small tables)...\n", qPrintable(path), bigTables, bigRows, smallTables);
  const double took = seconds([&] {
    const QString out = fb::isql(databaseScript(path, bigTables, bigRows, smallTables), {}, -1);
    if (!out.trimmed().isEmpty()) fail("isql: " + out);
  });
  std::printf("  made in %.1f s, %.0f MB\n", took, double(QFileInfo(path).size()) / 1e6);
}

/// The work folder: databases, backup sets, restore targets and the tool's own folder.
struct Work {
  explicit Work(const QString& root)
      : root(root),
        db(fb::serverFolder(root + "/db")),
        bk(fb::serverFolder(root + "/bk")),
        gbakBk(fb::serverFolder(root + "/gbak-bk")),
        floorBk(fb::serverFolder(root + "/floor-bk")),
        toolDest(fb::serverFolder(root + "/tool-dest")),
        gbakDest(fb::serverFolder(root + "/gbak-dest")),
        floorDest(fb::serverFolder(root + "/floor-dest")),
        app(root + "/app") {
    QDir().mkpath(app);
    // The program's folder, with the client library beside it as shipped.
    QFile::remove(app + "/libfbclient.so.2");
    QFile::link(FBCLIENT_REAL, app + "/libfbclient.so.2");
    environment().executablePath = app + "/Basekeep3";
  }

  QString root, db, bk, gbakBk, floorBk, toolDest, gbakDest, floorDest, app;
};

std::unique_ptr<TForm1> openWindow() {
  auto form = std::make_unique<TForm1>(Edition::basekeep3());
  form->setRegionalFormats(RegionalFormats{});
  form->show();
  QCoreApplication::processEvents();
  return form;
}

struct Contender {
  QString name;
  std::function<double()> run;  ///< one timed run
};

/// Runs the contenders in interleaved rounds after one untimed round that
/// warms the page cache, turning the order round by round so that none always
/// follows the same one. Prints each one's median and the tool's (the first
/// one's) ratios: of the medians, and the median of the ratios within a round.
void compare(const std::vector<Contender>& contenders, int repeat) {
  for (const Contender& contender : contenders) contender.run();
  const size_t n = contenders.size();
  std::vector<std::vector<double>> times(n);
  for (int round = 0; round < repeat; ++round)
    for (size_t k = 0; k < n; ++k) {
      const size_t which = (k + static_cast<size_t>(round)) % n;
      times[which].push_back(contenders[which].run());
    }
  for (size_t k = 0; k < n; ++k) {
    QStringList each;
    for (double v : times[k]) each.append(QString::number(v, 'f', 2));
    std::printf("  %-50s median %6.2f s  [%s]\n", qPrintable(contenders[k].name), median(times[k]),
                qPrintable(each.join(", ")));
  }
  for (size_t k = 1; k < n; ++k) {
    std::vector<double> paired;
    for (int round = 0; round < repeat; ++round) paired.push_back(times[0][round] / times[k][round]);
    std::printf("  tool / %-43s %.3f (median of round ratios %.3f)\n", qPrintable(contenders[k].name),
                median(times[0]) / median(times[k]), median(paired));
  }
}

/// Where the tool's process spent its time in its runs, one entry a run.
struct ToolCost {
  std::vector<double> windowCpu;   ///< the window's thread, seconds
  std::vector<double> otherCpu;    ///< every other thread: the server's output reader above all
  std::vector<double> longest;     ///< the longest event the window handled, ms
  std::vector<double> longestCpu;  ///< the most CPU time one event took, ms
  std::vector<double> slow;        ///< events of 5 ms or more
  std::vector<double> events;      ///< events handled

  void print() const {
    std::printf("  the tool's process in its run (medians): window thread %.3f s CPU, other threads %.3f s CPU\n",
                median(windowCpu), median(otherCpu));
    std::printf(
        "  the window's events (medians): %.0f a run, %.0f of 5 ms or more; the longest %.1f ms (%.1f ms of CPU); "
        "at most %.1f ms (%.1f ms of CPU)\n",
        median(events), median(slow), median(longest), median(longestCpu),
        *std::max_element(longest.begin(), longest.end()), *std::max_element(longestCpu.begin(), longestCpu.end()));
  }
};

/// Runs work on the window's thread, recording its events and CPU times into cost.
double recorded(const std::function<void()>& work, ToolCost& cost) {
  BenchApplication& app = *benchApp();
  app.events.clear();
  app.eventsCpu.clear();
  app.recording = true;
  const double cpu0 = processCpuSeconds();
  const double window0 = threadCpuSeconds();
  const double took = seconds(work);
  const double window = threadCpuSeconds() - window0;
  cost.windowCpu.push_back(window);
  cost.otherCpu.push_back(processCpuSeconds() - cpu0 - window);
  app.recording = false;
  cost.events.push_back(double(app.events.size()));
  cost.longest.push_back(app.events.empty() ? 0 : *std::max_element(app.events.begin(), app.events.end()));
  cost.longestCpu.push_back(app.eventsCpu.empty() ? 0 : *std::max_element(app.eventsCpu.begin(), app.eventsCpu.end()));
  cost.slow.push_back(double(std::count_if(app.events.begin(), app.events.end(), [](double ms) { return ms >= 5; })));
  return took;
}

/// Clicks a run's start button; returns the run's time and records its costs.
/// Fails unless the run reports success.
double timedClick(const TForm1& form, GlowButton* button, BenchDialogs& dialogs, const QString& success,
                  ToolCost& cost) {
  dialogs.last.clear();
  const double took = recorded([&] { button->click(); }, cost);
  if (dialogs.last != success) fail("the tool's run failed: " + form.lastRunErrors().join("; "));
  return took;
}

/// The machine rounds a part runs: quiet, then beside a CPU-bound process.
struct Machines {
  bool quiet = true;
  bool busy = true;
};

/// Runs part once for each machine round asked for.
void eachMachine(const Machines& machines, const std::function<void()>& part) {
  if (machines.quiet) {
    std::printf("  -- quiet machine (load average at the start: %s)\n", qPrintable(loadAverage()));
    part();
  }
  if (machines.busy) {
    std::printf("  -- busy machine: one CPU-bound process beside the contenders (load average at the start: %s)\n",
                qPrintable(loadAverage()));
    BusyProcess busy;
    part();
  }
}

void backupPart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines) {
  std::printf("\n== backup of CBASE.FDB (%.0f MB) and GBASE.FDB (%.0f MB)\n",
              double(QFileInfo(work.db + "/CBASE.FDB").size()) / 1e6,
              double(QFileInfo(work.db + "/GBASE.FDB").size()) / 1e6);
  ToolCost cost;
  const auto toolRun = [&] {
    emptyFolder(work.bk);
    form.Edit1->setText(work.db);
    form.Edit2->setText(work.bk);
    return timedClick(form, form.AdvGlowButton2, dialogs, QStringLiteral("Резервное копирование успешно завершено."),
                      cost);
  };
  const auto gbakRun = [&] {
    emptyFolder(work.gbakBk);
    return seconds([&] {
      for (const char* name : {"CBASE", "GBASE"})
        tool("gbak", QStringList{"-b", "-v", "-se", "localhost:service_mgr"} + credentials() +
                         QStringList{QStringLiteral("%1/%2.FDB").arg(work.db, name),
                                     QStringLiteral("%1/%2.FBK").arg(work.gbakBk, name)});
    });
  };
  const auto floorRun = [&] {
    emptyFolder(work.floorBk);
    return seconds([&] {
      for (const char* name : {"CBASE", "GBASE"})
        tool("fbsvcmgr", serviceCredentials() + QStringList{"action_backup", "dbname",
                                                            QStringLiteral("%1/%2.FDB").arg(work.db, name), "bkp_file",
                                                            QStringLiteral("%1/%2.FBK").arg(work.floorBk, name)});
    });
  };
  eachMachine(machines, [&] {
    cost = ToolCost{};
    compare({{"tool: backup run through the window", toolRun},
             {"gbak -b -v -se localhost:service_mgr", gbakRun},
             {"services backup, not verbose (floor)", floorRun}},
            repeat);
    cost.print();
  });
  const QStringList log = form.mBackup->toPlainText().split('\n');
  std::printf("  the tool's log: %lld lines (%lld server lines of CBASE.FDB)\n", static_cast<long long>(log.size()),
              static_cast<long long>(log.indexOf(QString()) - 2));
  emptyFolder(work.gbakBk);
  emptyFolder(work.floorBk);
}

/// The date of the one set in the backup folder, making it with the tool if there is none.
QString backupSet(const Work& work, TForm1& form) {
  QStringList names = QDir(work.bk).entryList({"CBASE_*.FBK"}, QDir::Files);
  if (names.isEmpty()) {
    form.Edit1->setText(work.db);
    form.Edit2->setText(work.bk);
    form.AdvGlowButton2->click();
    names = QDir(work.bk).entryList({"CBASE_*.FBK"}, QDir::Files);
    if (names.isEmpty()) fail("no backup set could be made");
  }
  return StampToRestoreDate(names.first().mid(6, names.first().size() - 10));
}

void restorePart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines) {
  const QString date = backupSet(work, form);
  const QString stamp = RestoreDateToStamp(date);
  std::printf("\n== restore of the set of %s (CBASE %.0f MB, GBASE %.0f MB of backup)\n", qPrintable(date),
              double(QFileInfo(BackupFileName(work.bk, cbaseName, stamp)).size()) / 1e6,
              double(QFileInfo(BackupFileName(work.bk, gbaseName, stamp)).size()) / 1e6);
  const QString elsewhere = fb::serverFolder(work.root + "/catalogue-empty");
  ToolCost cost;
  const auto toolRun = [&] {
    // The listing is read again only when it is pointed at another folder.
    dialogs.folder = QUrl::fromLocalFile(elsewhere);
    form.AdvGlowButton5Click();
    dialogs.folder = QUrl::fromLocalFile(work.bk);
    form.AdvGlowButton5Click();
    const auto items = form.ListBox1->findItems(date, Qt::MatchExactly);
    if (items.isEmpty()) fail("the catalogue does not list " + date);
    form.ListBox1->setCurrentItem(items.first());
    form.Edit4->setText(work.toolDest);
    return timedClick(form, form.AdvGlowButton4, dialogs, QStringLiteral("Восстановление успешно завершено."), cost);
  };
  const auto gbakRun = [&] {
    return seconds([&] {
      for (const QString& name : {cbaseName, gbaseName})
        tool("gbak", QStringList{"-rep", "-v", "-p", "4096", "-se", "localhost:service_mgr"} + credentials() +
                         QStringList{BackupFileName(work.bk, name, stamp), work.gbakDest + '/' + name});
    });
  };
  const auto floorRun = [&] {
    return seconds([&] {
      for (const QString& name : {cbaseName, gbaseName})
        tool("fbsvcmgr", serviceCredentials() +
                             QStringList{"action_restore", "bkp_file", BackupFileName(work.bk, name, stamp), "dbname",
                                         work.floorDest + '/' + name, "res_replace", "res_page_size", "4096"});
    });
  };
  // Where the tool's time goes: the tool's own restore steps (the safe
  // restore) on this thread with no window, and the same service client
  // restoring into a new file without the safe mechanism.
  StepSink quiet;
  FbRestoreService service;
  service.LibraryName = FBCLIENT_REAL;
  const QString stepsDest = fb::serverFolder(work.root + "/core-dest");
  const QStringList listed = QDir(work.bk).entryList({"*.FBK"}, QDir::Files);
  const auto stepsRun = [&] {
    return stepSeconds(restoreRun(service, work.bk, stepsDest, stamp, listed, Credentials{user, password, {}}));
  };
  const auto newFileRun = [&] {
    prepareRestoreService(service, Credentials{user, password, {}});
    service.Options = FbRestoreService::CreateNewDB;
    const auto newFile = [&](const QString& name) { return stepsDest + '/' + name + ".new"; };
    const double took = seconds([&] {
      for (const QString& name : {cbaseName, gbaseName}) {
        service.BackupFile = QStringList{BackupFileName(work.bk, name, stamp)};
        service.DatabaseName = QStringList{newFile(name)};
        runServerSequence(service, quiet);
      }
    });
    // Gone before the next contender starts: two large files left behind
    // made whichever run came next measurably slower.
    for (const QString& name : {cbaseName, gbaseName}) QFile::remove(newFile(name));
    ::sync();
    return took;
  };
  // The untimed round also puts a database in each destination, so that every
  // timed run replaces one.
  eachMachine(machines, [&] {
    cost = ToolCost{};
    compare({{"tool: safe restore run through the window", toolRun},
             {"gbak -rep -v -p 4096 -se localhost:service_mgr", gbakRun},
             {"services restore, replace, not verbose", floorRun},
             {"the tool's restore steps, no window", stepsRun},
             {"service client, restore into a new file, no window", newFileRun}},
            repeat);
    cost.print();
  });

  const QString count = "SELECT COUNT(*) FROM BIG4";
  const QString original = fb::value(work.db + "/CBASE.FDB", count);
  const QString restored = fb::value(work.toolDest + "/CBASE.FDB", count);
  std::printf("  check: BIG4 rows original %s, restored by the tool %s; page size %s; files left: %s\n",
              qPrintable(original), qPrintable(restored),
              qPrintable(fb::value(work.toolDest + "/CBASE.FDB", "SELECT MON$PAGE_SIZE FROM MON$DATABASE")),
              qPrintable(QDir(work.toolDest).entryList(QDir::Files).join(' ')));
  if (original.isEmpty() || original != restored) fail("the restored database differs");
}

void verifyPart(const Work& work, TForm1& form, int repeat, const Machines& machines) {
  const QString date = backupSet(work, form);
  const QString stamp = RestoreDateToStamp(date);
  const QStringList files{QFileInfo(BackupFileName(work.bk, cbaseName, stamp)).fileName(),
                          QFileInfo(BackupFileName(work.bk, gbaseName, stamp)).fileName()};
  std::printf("\n== verify of the set of %s (CBASE %.0f MB, GBASE %.0f MB of backup)\n", qPrintable(date),
              double(QFileInfo(work.bk + '/' + files[0]).size()) / 1e6,
              double(QFileInfo(work.bk + '/' + files[1]).size()) / 1e6);
  // The scratch databases go beside the databases of db_path.
  const QString scratch = fb::serverFolder(work.root + "/verify-scratch");
  const QString gbakScratch = fb::serverFolder(work.root + "/verify-gbak");
  const QString ini = work.root + "/verify-bench.ini";
  QFile settings(ini);
  if (!settings.open(QIODevice::WriteOnly) ||
      settings.write(QStringLiteral("[main]\ndb_path=%1\nbackup_path=%2\n").arg(scratch, work.bk).toUtf8()) < 0)
    fail("cannot write " + ini);
  settings.close();

  const auto toolRun = [&] { return seconds([&] { tool(BASEKEEP_CLI, {"--ini", ini, "verify", "--date", date}); }); };
  const auto gbakRun = [&](bool verbose) {
    return [&, verbose] {
      return seconds([&] {
        for (const QString& file : files) {
          const QString target = gbakScratch + '/' + file.left(5) + ".FDB";
          QStringList arguments{"-c"};
          if (verbose) arguments << "-v";
          tool("gbak", arguments + QStringList{"-p", "4096", "-se", "localhost:service_mgr"} + credentials() +
                           QStringList{work.bk + '/' + file, target});
          if (!QFile::remove(target)) fail("cannot delete " + target);
        }
      });
    };
  };
  // The same steps in this process: the program's own start-up left out.
  FbRestoreService service;
  service.LibraryName = FBCLIENT_REAL;
  const auto stepsRun = [&] {
    return stepSeconds(verifyRun(service, work.bk, scratch, stamp, files, Credentials{user, password, {}}));
  };
  eachMachine(machines, [&] {
    compare({{"tool: basekeep-cli verify --date", toolRun},
             {"gbak -c -v -p 4096 -se localhost:service_mgr, delete", gbakRun(true)},
             {"gbak -c -p 4096 -se localhost:service_mgr, delete", gbakRun(false)},
             {"verify steps in this process, no program start", stepsRun}},
            repeat);
  });
  std::printf("  files left in the scratch folders: %s\n",
              qPrintable((QDir(scratch).entryList(QDir::Files) + QDir(gbakScratch).entryList(QDir::Files)).join(' ')));
}

void cataloguePart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat) {
  std::printf("\n== catalogue rebuild (half of the names in complete pairs)\n");
  const QString empty = fb::serverFolder(work.root + "/catalogue-empty");  // pointing there forces a new read
  for (const int count : {10000, 50000, 100000}) {
    const QString folder = work.root + QStringLiteral("/catalogue-%1").arg(count);
    if (QDir(folder).entryList(QDir::Files).size() != count) {
      QDir(folder).removeRecursively();
      QDir().mkpath(folder);
      const QDateTime start(QDate(2001, 1, 1), QTime(0, 0));
      for (int i = 0; i < count; ++i) {
        // Names 4k and 4k+1 make a set; 4k+2 lacks its GBASE file, 4k+3 its CBASE file.
        const int minute = i % 4 == 1 ? i - 1 : i;
        const QString stamp = MakeBackupStamp(RegionalFormats{}, start.addSecs(60 * minute));
        const QString prefix = i % 4 == 1 || i % 4 == 3 ? "GBASE_" : "CBASE_";
        QFile file(folder + '/' + prefix + stamp + ".FBK");
        if (!file.open(QIODevice::WriteOnly)) fail("cannot write " + file.fileName());
      }
    }
    std::vector<double> pointed, rebuilt;
    for (int i = 0; i < repeat; ++i) {
      dialogs.folder = QUrl::fromLocalFile(empty);
      form.AdvGlowButton5Click();
      dialogs.folder = QUrl::fromLocalFile(folder);
      pointed.push_back(seconds([&] { form.AdvGlowButton5Click(); }));
      rebuilt.push_back(seconds([&] { form.FileListBox1Change(); }));
    }
    const double rebuild = median(rebuilt);
    std::printf("  %6d names: %5d sets listed; read folder + rebuild %.3f s, rebuild alone %.3f s (%.2f us a name)\n",
                count, form.ListBox1->count(), median(pointed), rebuild, rebuild * 1e6 / count);
  }
}

void logPart(const Work& work, BenchDialogs& dialogs) {
  std::printf("\n== 200,000 server lines into mBackup through a backup run (stand-in client library)\n");
  QLibrary fake(FAKE_FBCLIENT);
  const auto script = reinterpret_cast<void (*)(const char*)>(fake.resolve("fake_script"));
  if (script == nullptr) fail("cannot load the stand-in library: " + fake.errorString());
  QByteArray lines;
  // As the server words them, each ending in the space that stands for its newline.
  for (int i = 0; i < 200000; ++i) lines += "line gbak:    " + QByteArray::number(i) + " records written \n";
  script(lines + "---\nline gbak: closing file, committing, and finishing. \n");
  const QString folder = work.root + "/fake-db";
  QDir().mkpath(folder);
  for (const QString& name : {cbaseName, gbaseName}) QFile(folder + '/' + name).open(QIODevice::WriteOnly);
  auto form = openWindow();
  form->pFIBBackupService1.LibraryName = FAKE_FBCLIENT;
  form->Edit1->setText(folder);
  form->Edit2->setText(folder);
  ToolCost cost;
  const double took = recorded([&] { form->AdvGlowButton2->click(); }, cost);
  std::printf("  %lld log lines in %.2f s (goal <= 1 s); last message: %s\n",
              static_cast<long long>(form->mBackup->document()->blockCount()), took, qPrintable(dialogs.last));
  cost.print();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--spin") == 0) spin();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  BenchApplication app(argc, argv, Edition::basekeep3());
  QString root = QStringLiteral("/var/lib/basekeep-bench");
  int repeat = 5;
  Machines machines;
  QStringList parts;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == "--work" && i + 1 < args.size())
      root = args[++i];
    else if (args[i] == "--repeat" && i + 1 < args.size())
      repeat = std::max(1, args[++i].toInt());
    else if (args[i] == "--machine" && i + 1 < args.size()) {
      const QString which = args[++i];
      machines.quiet = which != "busy";
      machines.busy = which != "quiet";
    } else
      parts.append(args[i]);
  }
  if (parts.isEmpty()) parts = QStringList{"backup", "restore", "verify", "catalogue", "log"};
  try {
    Work work(fb::serverFolder(root));
    BenchDialogs dialogs;
    auto form = openWindow();
    if (parts.contains("backup") || parts.contains("restore") || parts.contains("verify")) {
      makeDatabase(work.db + "/CBASE.FDB", 4, 500000, 300, 300'000'000);
      makeDatabase(work.db + "/GBASE.FDB", 1, 100000, 50);
    }
    if (parts.contains("backup")) backupPart(work, *form, dialogs, repeat, machines);
    if (parts.contains("restore")) restorePart(work, *form, dialogs, repeat, machines);
    if (parts.contains("verify")) verifyPart(work, *form, repeat, machines);
    if (parts.contains("catalogue")) cataloguePart(work, *form, dialogs, repeat);
    if (parts.contains("log")) logPart(work, dialogs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "runs_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
