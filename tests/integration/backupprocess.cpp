// One backup run through the real window, in a process of its own: tests
// start several at once, or as an operator who is not root.
//   backup_process DATABASE_FOLDER BACKUP_FOLDER CLICK_AT_MS
// Clicks at the given moment (milliseconds since the epoch) and prints the
// moment of the click, every dialog and every step's error, one a line.
#include "serverwindow.h"
#include "testsupport.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QThread>

#include <cstdio>

namespace {

void print(const QString& kind, QString text) {
  text.replace('\n', " | ");
  std::printf("%s %s\n", kind.toUtf8().constData(), text.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: backup_process DATABASE_FOLDER BACKUP_FOLDER CLICK_AT_MS\n");
    return 2;
  }
  TempMachine machine;
  ScriptedDialogs dialogs;
  // The operator closes a failure dialog some time later; after a killed
  // server, not before its guard has started it again.
  dialogs.onShown = [&dialogs] {
    if (dialogs.shown.back().kind != "error") return;
    for (int i = 0; i < 200 && fb::run(SCRIPTS_DIR "/firebird.sh", {"running"}) != 0; ++i) QThread::msleep(50);
  };
  std::unique_ptr<TForm1> form = fb::openWindow(machine);
  form->Edit1->setText(args[1]);
  form->Edit2->setText(args[2]);
  const qint64 at = args[3].toLongLong();
  while (QDateTime::currentMSecsSinceEpoch() < at) QThread::msleep(1);
  print("clicked", QString::number(QDateTime::currentMSecsSinceEpoch()));
  form->AdvGlowButton2->click();
  for (const ScriptedDialogs::Shown& shown : dialogs.shown) print(shown.kind, shown.text);
  for (const QString& error : form->lastRunErrors()) print("failure", error);
  return 0;
}
