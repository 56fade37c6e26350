// The log part: many server lines into the backup log through the stand-in client library.
#include "fixture.h"

#include "backup/backupnaming.h"
#include "ui/glowbutton.h"

#include <QLibrary>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cstdio>

namespace bench {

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

}  // namespace bench
