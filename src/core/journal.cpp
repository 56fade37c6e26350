#include "core/journal.h"

#include "core/environment.h"
#include "core/privatefiles.h"
#include "core/shownname.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

QByteArray now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8(); }

}  // namespace

QString Journal::path() { return environment().dataFolder() + QStringLiteral("/journal.log"); }

void Journal::beginRun(const QString& what) {
  file_.close();
  const QString name = path();
  makePrivateFolder(QFileInfo(name).path());
  {
    // Renamed in the folder just made sure of, never through a link.
    const platform::Folder folder(nativePath(QFileInfo(name).path()));
    const std::string journal = QFileInfo(name).fileName().toStdString();
    const platform::FileFacts facts = folder.facts(journal);
    if (facts.kind == platform::FileKind::Regular && facts.size > static_cast<unsigned long long>(rotateAt))
      folder.rename(journal, journal + ".1", true);
  }
  file_.setFileName(name);
  if (!openPrivateFile(file_, QIODevice::WriteOnly | QIODevice::Append)) return;
  write("==== " + now() + ' ' + QCoreApplication::applicationName().toUtf8() + ": " + shownName(what).toUtf8() + '\n');
}

// Names from shared folders may hold anything: no text written here may
// start a line of its own that reads as an entry, or move a terminal that
// shows the journal.
void Journal::lines(const QString& text) { write(shownText(text).toUtf8() + '\n'); }

void Journal::outcome(const QString& database, const QString& error) {
  if (error.isEmpty()) {
    write("---- " + shownName(database).toUtf8() + ": ok\n");
    return;
  }
  // One entry a line, whatever the server's text holds.
  QString flat = error;
  flat.replace('\n', QStringLiteral(" / "));
  write("---- " + shownName(database).toUtf8() + ": failed: " + shownName(flat).toUtf8() + '\n');
}

void Journal::endRun(bool errors) {
  write("==== " + now() + (errors ? " finished with errors\n" : " finished\n"));
  file_.close();
}

void Journal::write(const QByteArray& bytes) {
  if (!file_.isOpen()) return;
  // Flushed at once, so that a run killed half-way leaves what it had.
  if (file_.write(bytes) != bytes.size() || !file_.flush()) file_.close();
}
