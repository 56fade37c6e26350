// Runs the safe restore of one or more databases in a process of its own, so
// that a test can run it as another user, kill it at a step boundary, or
// have a shell command change the folder there:
//   restore_child [--no-exchange] [--kill-at STEP] [--run-at STEP COMMAND] BACKUP TARGET [BACKUP TARGET ...]
// Prints each failure's text and exits with the number of failed databases.
#include "core/errors.h"
#include "restore/saferestore.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  bool exchange = true;
  QString killAt;
  QString runAt;
  QString command;
  while (!args.isEmpty() && args.first().startsWith("--")) {
    const QString option = args.takeFirst();
    if (option == "--no-exchange")
      exchange = false;
    else if (option == "--kill-at" && !args.isEmpty())
      killAt = args.takeFirst();
    else if (option == "--run-at" && args.size() >= 2) {
      runAt = args.takeFirst();
      command = args.takeFirst();
    }
  }
  if (args.isEmpty() || args.size() % 2 != 0) {
    std::fputs("usage: restore_child [--no-exchange] [--kill-at STEP] [--run-at STEP COMMAND] BACKUP TARGET ...\n",
               stderr);
    return 100;
  }
  FbRestoreService service;
  service.LibraryName = FBCLIENT_PATH;
  service.credentials = Credentials{"SYSDBA", "tinsewort", {}};
  service.Verbose = true;
  service.PageSize = 4096;
  int failed = 0;
  for (qsizetype i = 0; i < args.size(); i += 2) {
    SafeRestore restore(service);
    restore.setExchangeAllowed(exchange);
    restore.setCheckpoint([&](const char* step) {
      if (runAt == QLatin1String(step) && std::system(command.toLocal8Bit().constData()) != 0)
        std::fprintf(stderr, "the command at %s failed\n", step);
      if (killAt == QLatin1String(step)) std::raise(SIGKILL);
    });
    StepSink sink;
    try {
      restore.run(args[i], args[i + 1], sink);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(args[i + 1]), error.what());
      ++failed;
    }
  }
  return failed;
}
