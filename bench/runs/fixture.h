// What the parts of runs_bench share: the window, the work folder, the
// timing of contenders in interleaved rounds, and the busy machine.
#pragma once

#include "restore/restorerun.h"
#include "ui/dialogs.h"
#include "ui/errorreporting.h"
#include "ui/mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/environment.h"
#include "fbtools.h"

class GlowButton;

namespace bench {

inline const QString user = QStringLiteral("SYSDBA");
inline const QString password = QStringLiteral("tinsewort");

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

/// Ends the benchmark with what went wrong.
[[noreturn]] void fail(const QString& what);

/// CPU time this process has used, all threads.
double processCpuSeconds();
/// CPU time of the calling thread.
double threadCpuSeconds();
/// The load averages over 1, 5 and 15 minutes, as uptime shows them.
QString loadAverage();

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

/// The running application, which records the window's events.
BenchApplication* benchApp();

/// Spins until killed, or until the benchmark that started it ends.
[[noreturn]] void spin();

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

/// The median of values; 0 for none.
double median(std::vector<double> values);
/// Seconds that work takes, after the written-back pages of the last run are on the disk.
double seconds(const std::function<void()>& work);
/// Runs the database steps of a run on this thread, with no window, their lines thrown away.
double stepSeconds(const RunSteps& run);
/// Deletes the files of a folder, hidden ones too.
void emptyFolder(const QString& path);
/// Runs a server tool whose output is thrown away; fails on a non-zero exit.
void tool(const QString& program, const QStringList& arguments);
/// SYSDBA's credentials as gbak takes them.
QStringList credentials();
/// The service manager and SYSDBA's credentials as fbsvcmgr takes them.
QStringList serviceCredentials();
/// Makes the database unless one of at least minimumBytes is there from an earlier run.
void makeDatabase(const QString& path, int bigTables, int bigRows, int smallTables, qint64 minimumBytes = 0);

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
        app(root + "-app") {
    QDir().mkpath(app);
    // The program's folder, with the client library beside it as shipped:
    // outside the work folder, which the server and everybody may write,
    // since a library is loaded only from where nobody else may change it.
    QFile::remove(app + "/libfbclient.so.2");
    QFile::link(FBCLIENT_REAL, app + "/libfbclient.so.2");
    environment().executablePath = app + "/Basekeep3";
  }

  QString root, db, bk, gbakBk, floorBk, toolDest, gbakDest, floorDest, app;
};

/// The Basekeep3 window, shown, with the normal regional formats.
std::unique_ptr<TForm1> openWindow();

struct Contender {
  QString name;
  std::function<double()> run;  ///< one timed run
};

/// Runs the contenders in interleaved rounds after one untimed round that
/// warms the page cache, turning the order round by round so that none always
/// follows the same one. Prints each one's median and the tool's (the first
/// one's) ratios: of the medians, and the median of the ratios within a round.
void compare(const std::vector<Contender>& contenders, int repeat);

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
double recorded(const std::function<void()>& work, ToolCost& cost);
/// Clicks a run's start button; returns the run's time and records its costs.
/// Fails unless the run reports success.
double timedClick(const TForm1& form, GlowButton* button, BenchDialogs& dialogs, const QString& success,
                  ToolCost& cost);

/// The machine rounds a part runs: quiet, then beside a CPU-bound process.
struct Machines {
  bool quiet = true;
  bool busy = true;
};

/// Runs part once for each machine round asked for.
void eachMachine(const Machines& machines, const std::function<void()>& part);

/// The date of the one set in the backup folder, making it with the tool if there is none.
QString backupSet(const Work& work, TForm1& form);

// The parts, one file each.
void backupPart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines);
void restorePart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines);
void verifyPart(const Work& work, TForm1& form, int repeat, const Machines& machines);
void checksumsPart(const Work& work, int repeat, const Machines& machines);
void cataloguePart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat);
void logPart(const Work& work, BenchDialogs& dialogs);

}  // namespace bench
