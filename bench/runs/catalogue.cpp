// The catalogue part: reading large backup folders and rebuilding the list of dates.
#include "fixture.h"

#include "backup/backupnaming.h"

#include <QListWidget>

#include <cstdio>

namespace bench {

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

}  // namespace bench
