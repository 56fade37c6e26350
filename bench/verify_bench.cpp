// Times basekeep-cli's verify of the 368 MB backup set next to gbak
// restoring the same files into scratch databases, which are then deleted.
//
//   verify_bench [--work DIR] [--repeat N (5)]
//
// The databases are runs_bench's, in the same work folder
// (/var/lib/basekeep-bench): made the same way when they are not there yet,
// and reused as they are. The set is made once with basekeep-cli backup.
#include "backup/backupnaming.h"
#include "fbtools.h"
#include "restore/catalogue.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

const QString user = QStringLiteral("SYSDBA");
const QString password = QStringLiteral("tinsewort");

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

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

/// Runs a program whose output is thrown away; fails on a non-zero exit.
void tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    fail(program + " " + arguments.join(' ') + " failed");
}

/// runs_bench's databases: wide tables of random text give the bulk, many
/// small tables the verbose lines.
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
  const QString out = fb::isql(databaseScript(path, bigTables, bigRows, smallTables), {}, -1);
  if (!out.trimmed().isEmpty()) fail("isql: " + out);
}

struct Contender {
  QString name;
  std::function<double()> run;  ///< one timed run
};

/// Interleaved rounds after one untimed round that warms the page cache,
/// the order turned round by round; prints each one's median and the first
/// one's ratios to the others: of the medians, and the median of the ratios
/// within a round.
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
    std::printf("  %-58s median %6.2f s  [%s]\n", qPrintable(contenders[k].name), median(times[k]),
                qPrintable(each.join(", ")));
  }
  for (size_t k = 1; k < n; ++k) {
    std::vector<double> paired;
    for (int round = 0; round < repeat; ++round) paired.push_back(times[0][round] / times[k][round]);
    std::printf("  tool / %-51s %.3f (median of round ratios %.3f)\n", qPrintable(contenders[k].name),
                median(times[0]) / median(times[k]), median(paired));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  QCoreApplication app(argc, argv);
  QString root = QStringLiteral("/var/lib/basekeep-bench");
  int repeat = 5;
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == "--work" && i + 1 < args.size())
      root = args[++i];
    else if (args[i] == "--repeat" && i + 1 < args.size())
      repeat = std::max(1, args[++i].toInt());
  }
  try {
    const QString db = fb::serverFolder(root + "/db");
    const QString bk = fb::serverFolder(root + "/verify-bk");
    const QString scratch = fb::serverFolder(root + "/verify-scratch");
    const QString gbakScratch = fb::serverFolder(root + "/verify-gbak");
    makeDatabase(db + "/CBASE.FDB", 4, 500000, 300, 300'000'000);
    makeDatabase(db + "/GBASE.FDB", 1, 100000, 50);

    // The tool's settings: the set's folder, and the folder beside whose
    // databases the scratch databases go.
    const QString ini = root + "/verify-bench.ini";
    QFile settings(ini);
    if (!settings.open(QIODevice::WriteOnly)) fail("cannot write " + ini);
    settings.write(QStringLiteral("[main]\ndb_path=%1\nbackup_path=%2\n").arg(scratch, bk).toUtf8());
    settings.close();

    QList<ListedSet> sets = listedSets(QDir(bk).entryList({"*.FBK"}, QDir::Files));
    if (sets.isEmpty()) {
      std::printf("making the set with basekeep-cli backup...\n");
      tool(BASEKEEP_CLI, {"backup", "--db-path", db, "--backup-path", bk});
      sets = listedSets(QDir(bk).entryList({"*.FBK"}, QDir::Files));
      if (sets.isEmpty()) fail("basekeep-cli made no set");
    }
    const ListedSet set = sets.last();
    std::printf("\n== verify of the set of %s (CBASE %.0f MB, GBASE %.0f MB of backup; CBASE.FDB %.0f MB)\n",
                qPrintable(StampToRestoreDate(set.stamp)), double(QFileInfo(bk + '/' + set.cbase).size()) / 1e6,
                double(QFileInfo(bk + '/' + set.gbase).size()) / 1e6,
                double(QFileInfo(db + "/CBASE.FDB").size()) / 1e6);

    const QStringList credentials{"-user", user, "-password", password};
    const auto gbakRun = [&](bool verbose) {
      return [&, verbose] {
        return seconds([&] {
          for (const QString& file : {set.cbase, set.gbase}) {
            const QString target = gbakScratch + '/' + file.left(5) + ".FDB";
            QStringList arguments{"-c"};
            if (verbose) arguments << "-v";
            tool("gbak", arguments + QStringList{"-p", "4096", "-se", "localhost:service_mgr"} + credentials +
                             QStringList{bk + '/' + file, target});
            if (!QFile::remove(target)) fail("cannot delete " + target);
          }
        });
      };
    };
    const auto toolRun = [&] { return seconds([&] { tool(BASEKEEP_CLI, {"--ini", ini, "verify", "--latest"}); }); };
    // The same steps in this process: the program's own start-up left out.
    FbRestoreService service;
    service.LibraryName = FBCLIENT_REAL;
    const auto stepsRun = [&] {
      const RunSteps run = verifyRun(service, bk, scratch, set.stamp, {set.cbase, set.gbase});
      StepSink quiet;
      return seconds([&] {
        for (const DatabaseStep& step : run.steps) step.body(quiet);
      });
    };
    compare({{"tool: basekeep-cli verify --latest", toolRun},
             {"gbak -c -v -p 4096 -se localhost:service_mgr, delete", gbakRun(true)},
             {"gbak -c -p 4096 -se localhost:service_mgr, delete", gbakRun(false)},
             {"verify steps in one process, no program start", stepsRun}},
            repeat);
    std::printf(
        "  files left in the scratch folders: %s\n",
        qPrintable((QDir(scratch).entryList(QDir::Files) + QDir(gbakScratch).entryList(QDir::Files)).join(' ')));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "verify_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
