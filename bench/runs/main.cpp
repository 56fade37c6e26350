// Times the tool's backup and restore runs through the real window against
// the local server, next to gbak and the plain services requests that do the
// same work, basekeep-cli's verify of a set next to gbak restoring it into
// scratch databases, and the restore catalogue's rebuild over large folders.
//
//   runs_bench [--work DIR] [--repeat N (5)] [--machine quiet|busy|both (both)]
//              [backup] [restore] [verify] [checksums] [catalogue] [log]
//
// With no part named, every part runs. The databases are made once in the
// work folder and reused by later runs. The backup and restore parts run
// their contenders on a quiet machine and then again beside one CPU-bound
// process that the benchmark starts and stops itself ("busy"); each prints
// the load average it started under, since other work on the machine moves
// every figure.
#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

using namespace bench;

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
  if (parts.isEmpty()) parts = QStringList{"backup", "restore", "verify", "checksums", "catalogue", "log"};
  try {
    Work work(fb::serverFolder(root));
    BenchDialogs dialogs;
    auto form = openWindow();
    if (parts.contains("backup") || parts.contains("restore") || parts.contains("verify") ||
        parts.contains("checksums")) {
      makeDatabase(work.db + "/CBASE.FDB", 4, 500000, 300, 300'000'000);
      makeDatabase(work.db + "/GBASE.FDB", 1, 100000, 50);
    }
    if (parts.contains("backup")) backupPart(work, *form, dialogs, repeat, machines);
    if (parts.contains("restore")) restorePart(work, *form, dialogs, repeat, machines);
    if (parts.contains("verify")) verifyPart(work, *form, repeat, machines);
    if (parts.contains("checksums")) checksumsPart(work, repeat, machines);
    if (parts.contains("catalogue")) cataloguePart(work, *form, dialogs, repeat);
    if (parts.contains("log")) logPart(work, dialogs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "runs_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
