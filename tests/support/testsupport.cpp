/*
 * Test doubles for the tool's global hooks. ScriptedDialogs logs each dialog it is asked to show.
 * TempMachine points the process-wide Environment into one temporary folder for as long as it
 * lives, then restores the copy it took.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

std::vector<QString> ScriptedDialogs::texts(const QString& kind) const {
  std::vector<QString> out;
  for (const Shown& s : shown)
    if (s.kind == kind) out.push_back(s.text);
  return out;
}

TempMachine::TempMachine() : saved_(environment()) {
  QDir(dir.path()).mkpath("app");
  QDir(dir.path()).mkpath("opt");
  QDir(dir.path()).mkpath("cwd");
  Environment& env = environment();
  // The executable's folder ends where the platform's separator does; the
  // tests name the client library as on Linux wherever they run.
  env.executablePath = path("app") + separator() + "Basekeep";
  env.clientLibraryFileName = "libfbclient.so.2";
  env.clientLibraryFolder = "lib";
  env.programFilesFolder = path("opt");
  // These lambdas capture this, so the destructor puts the saved Environment back before the
  // object goes.
  env.firebirdRoot = [this] { return root; };
  env.setCurrentDirectory = [this](const QString& folder) {
    // Only existing folders are recorded; the process's real working folder never changes.
    if (!QFileInfo(folder).isDir()) return false;
    directories.push_back(folder);
    return true;
  };
  env.currentDirectory = [this] { return path("cwd"); };
  env.dataFolder = [this] { return path("data"); };
  // No site credentials unless a test writes them.
  env.credentialsFile = path("etc/credentials");
}

TempMachine::~TempMachine() { environment() = saved_; }

QString TempMachine::write(const QString& relative, const QByteArray& content) const {
  const QString file = path(relative);
  QDir().mkpath(QFileInfo(file).path());
  QFile out(file);
  if (out.open(QIODevice::WriteOnly)) out.write(content);
  return file;
}

QByteArray TempMachine::read(const QString& relative) const {
  QFile in(path(relative));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// A trailing newline leaves an empty last entry: "a\nb\n" gives "a", "b" and "".
QStringList logLines(const QString& text) { return text.split('\n'); }
