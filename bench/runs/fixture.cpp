/*
 * Shared helpers for the benchmark parts: timing, CPU accounting, server tools, test databases and
 * the window. compare runs each contender once untimed, then runs them in rounds whose order
 * rotates, collecting one time per contender per round. recorded and timedClick switch on the
 * application's event recording around a click and fill a ToolCost with the window's event times
 * and how CPU time was split. eachMachine runs a part on a quiet machine and again while a
 * BusyProcess, a copy of this program started with --spin, is alive. Errors are thrown through
 * fail.
 */
#include "fixture.h"

#include "backup/backupnaming.h"
#include "ui/glowbutton.h"

#include <QFileInfo>
#include <QLineEdit>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// Throws a runtime_error that carries the message; main catches it, prints it and exits with 1.
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// User and system times are added, seconds and microseconds separately: 1 s 600000 us of user time
// plus 0 s 700000 us of system time gives 1 + 1.3 = 2.3.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  // Gives a question mark when /proc/loadavg cannot be read; otherwise the first three
  // space-separated fields are kept.
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// The cast holds only while the running application is a BenchApplication, which main creates.
BenchApplication* benchApp() { return static_cast<BenchApplication*>(QCoreApplication::instance()); }

// The kernel kills this child with SIGKILL when its parent dies, so a crashed benchmark leaves no
// spinner behind; volatile keeps the loop from being optimised away.
[[noreturn]] void spin() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  volatile std::uint64_t count = 0;
  for (;;) count = count + 1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With an even count the upper middle is taken: {1, 2, 3, 4} gives index 2, value 3.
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

double stepSeconds(const RunSteps& run) {
  StepSink quiet;
  return seconds([&] {
    // Steps run in order on the calling thread; their output goes to a StepSink that nothing
    // reads.
    for (const DatabaseStep& step : run.steps) step.body(quiet);
  });
}

void emptyFolder(const QString& path) {
  QDir dir(path);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
}

void tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  // Standard output is discarded while standard error passes through to this console, so a failing
  // tool's messages still show.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  // There is no timeout; a failed start, a crash or any non-zero exit code ends the benchmark.
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    fail(program + " " + arguments.join(' ') + " failed");
}

QStringList credentials() { return {"-user", user, "-password", password}; }
QStringList serviceCredentials() { return {"localhost:service_mgr", "user", user, "password", password}; }

namespace {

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
  // Each wide table is filled by its own EXECUTE BLOCK and then committed; SET TERM ^ lets the
  // semicolons inside a block through. With bigRows 500000, the IDs run from 0 to 499999.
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

}  // namespace

void makeDatabase(const QString& path, int bigTables, int bigRows, int smallTables, qint64 minimumBytes) {
  // An existing file is kept when it is at least minimumBytes long; with the default of 0, any
  // existing file is kept.
  if (QFileInfo::exists(path) && QFileInfo(path).size() >= minimumBytes) return;
  QFile::remove(path);
  std::printf("making %s (%d x %d rows, %d small tables)...\n", qPrintable(path), bigTables, bigRows, smallTables);
  const double took = seconds([&] {
    const QString out = fb::isql(databaseScript(path, bigTables, bigRows, smallTables), {}, -1);
    // Any non-blank output from the script is taken as a failure.
    if (!out.trimmed().isEmpty()) fail("isql: " + out);
  });
  std::printf("  made in %.1f s, %.0f MB\n", took, double(QFileInfo(path).size()) / 1e6);
}

std::unique_ptr<TForm1> openWindow() {
  auto form = std::make_unique<TForm1>(Edition::basekeep3());
  form->setRegionalFormats(RegionalFormats{});
  form->show();
  QCoreApplication::processEvents();
  return form;
}

void compare(const std::vector<Contender>& contenders, int repeat) {
  for (const Contender& contender : contenders) contender.run();
  const size_t n = contenders.size();
  std::vector<std::vector<double>> times(n);
  for (int round = 0; round < repeat; ++round)
    for (size_t k = 0; k < n; ++k) {
      // Rotates the start: with three contenders, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0,
      // yet each contender still gets one time a round.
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
    // Indexing by round lines up because every contender got exactly one time in each round.
    for (int round = 0; round < repeat; ++round) paired.push_back(times[0][round] / times[k][round]);
    std::printf("  tool / %-43s %.3f (median of round ratios %.3f)\n", qPrintable(contenders[k].name),
                median(times[0]) / median(times[k]), median(paired));
  }
}

double recorded(const std::function<void()>& work, ToolCost& cost) {
  BenchApplication& app = *benchApp();
  // Events from earlier runs are cleared first, so each entry added to cost describes this run
  // alone.
  app.events.clear();
  app.eventsCpu.clear();
  app.recording = true;
  const double cpu0 = processCpuSeconds();
  const double window0 = threadCpuSeconds();
  const double took = seconds(work);
  const double window = threadCpuSeconds() - window0;
  cost.windowCpu.push_back(window);
  // Process CPU less the window thread's share: for example, 3.0 s for the process and 1.2 s for
  // the window leave 1.8 s for the other threads.
  cost.otherCpu.push_back(processCpuSeconds() - cpu0 - window);
  app.recording = false;
  cost.events.push_back(double(app.events.size()));
  cost.longest.push_back(app.events.empty() ? 0 : *std::max_element(app.events.begin(), app.events.end()));
  cost.longestCpu.push_back(app.eventsCpu.empty() ? 0 : *std::max_element(app.eventsCpu.begin(), app.eventsCpu.end()));
  cost.slow.push_back(double(std::count_if(app.events.begin(), app.events.end(), [](double ms) { return ms >= 5; })));
  return took;
}

double timedClick(const TForm1& form, GlowButton* button, BenchDialogs& dialogs, const QString& success,
                  ToolCost& cost) {
  // Cleared so that a success message left by an earlier run cannot pass this one.
  dialogs.last.clear();
  const double took = recorded([&] { button->click(); }, cost);
  if (dialogs.last != success) fail("the tool's run failed: " + form.lastRunErrors().join("; "));
  return took;
}

void eachMachine(const Machines& machines, const std::function<void()>& part) {
  if (machines.quiet) {
    std::printf("  -- quiet machine (load average at the start: %s)\n", qPrintable(loadAverage()));
    part();
  }
  if (machines.busy) {
    std::printf("  -- busy machine: one CPU-bound process beside the contenders (load average at the start: %s)\n",
                qPrintable(loadAverage()));
    // The spinner lives only for this block; its destructor kills it before eachMachine returns.
    BusyProcess busy;
    part();
  }
}

QString backupSet(const Work& work, TForm1& form) {
  QStringList names = QDir(work.bk).entryList({"CBASE_*.FBK"}, QDir::Files);
  if (names.isEmpty()) {
    form.Edit1->setText(work.db);
    form.Edit2->setText(work.bk);
    form.AdvGlowButton2->click();
    names = QDir(work.bk).entryList({"CBASE_*.FBK"}, QDir::Files);
    if (names.isEmpty()) fail("no backup set could be made");
  }
  // Strips the 6-character CBASE_ prefix and the 4-character .FBK suffix: CBASE_X.FBK, 11
  // characters long, gives mid(6, 1) = X. The first name in the listing's order is the one used.
  return StampToRestoreDate(names.first().mid(6, names.first().size() - 10));
}

}  // namespace bench
