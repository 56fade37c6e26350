/*
 * Test helpers for the local Firebird server, built on its own tools and a few POSIX calls.
 * Folders get permissions that the server's own user can write, and databases are made and queried
 * by feeding scripts to isql over localhost. Files are hashed or altered in place. Every child
 * process goes through run or isql, which merge its stdout and stderr into one text. The root-only
 * helpers, operatorUser and SmallDisk, do nothing outside root, so callers check for an empty name
 * or for mounted().
 */
#include "fbtools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fb {

QString serverFolder(const QString& path) {
  QDir().mkpath(path);
  // Mode 0777, so the server's user can write the folder whoever owns it.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                  QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
  return path;
}

QString serverFolder(QTemporaryDir& dir, const QString& relative) {
  if (relative.isEmpty()) return serverFolder(dir.path());
  // As a site lays it out: shared folders under a parent that only its owner
  // changes, so that nobody can swap one of them for a folder of theirs.
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther);
  // Only the temporary folder itself gets 0755; folders that mkpath makes between it and the last
  // part keep the process's default mode.
  return serverFolder(dir.path() + '/' + relative);
}

QString operatorUser() {
  const QString name = QStringLiteral("basekeep-operator");
  if (geteuid() != 0) return {};
  // id exits nonzero for an unknown name, and only then is the user added as a system account in
  // group firebird.
  if (run("id", {"-u", name}) != 0) run("useradd", {"--system", "--no-create-home", "--groups", "firebird", name});
  return name;
}

QString operatorFolder(QTemporaryDir& dir, const QString& relative) {
  const QString path = serverFolder(dir, relative);
  // A uid of -1 leaves the owner as it is and changes only the group.
  if (const group* firebird = getgrnam("firebird"))
    if (chown(QFile::encodeName(path).constData(), static_cast<uid_t>(-1), firebird->gr_gid) != 0) return path;
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
  return path;
}

SmallDisk::SmallDisk(QTemporaryDir& dir, const QString& relative, const QString& size)
    : path(serverFolder(dir, relative)) {
  // The tmpfs root covers the folder once mounted, which is why mode=0777 is given again here.
  mounted_ = geteuid() == 0 && run("mount", {"-t", "tmpfs", "-o", "size=" + size + ",mode=0777", "tmpfs", path}) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) run("umount", {path});
}

// cat writes zeros until the file system is full, its error is discarded, and the trailing true
// makes the whole command exit 0.
QString SmallDisk::fillCommand() const { return "cat /dev/zero > '" + path + "/filler' 2>/dev/null; true"; }

void SmallDisk::fill() const { run("sh", {"-c", fillCommand()}); }

void SmallDisk::drain() const { QFile::remove(path + "/filler"); }

QStringList files(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  names.removeAll(QStringLiteral(".basekeep-databases.lock"));
  names.removeAll(QStringLiteral(".basekeep-backups.lock"));
  names.removeAll(QStringLiteral(".basekeep-verified"));
  names.removeAll(QStringLiteral(".basekeep-archive.lock"));
  names.removeAll(QStringLiteral(".basekeep-archived"));
  return names;
}

int mode(const QString& path) {
  struct stat info {};
  if (lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  // 07777 keeps the permission bits together with setuid, setgid and sticky, and drops the file
  // type: a folder of mode 0770 gives 0770.
  return static_cast<int>(info.st_mode & 07777);
}

int run(const QString& program, const QStringList& arguments, QString* output) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  process.waitForFinished(120000);
  if (output != nullptr) *output = QString::fromUtf8(process.readAll());
  // A child that crashed gives -1 rather than an exit code.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString isql(const QString& script, const QStringList& arguments, int timeoutMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start("isql-fb", QStringList{"-q", "-bail", "-user", "SYSDBA", "-password", "tinsewort"} + arguments);
  process.write(script.toUtf8());
  // Closing stdin tells isql the script is over, so it exits instead of waiting for more input.
  process.closeWriteChannel();
  process.waitForFinished(timeoutMs);
  return QString::fromUtf8(process.readAll());
}

void createDatabase(const QString& path, int rows, const QString& tag) {
  // SET TERM makes ^ the terminator so the semicolons inside EXECUTE BLOCK do not end it early.
  // With rows 3 and tag "a", NAME holds "a 0", "a 1" and "a 2".
  isql(QStringLiteral("CREATE DATABASE 'localhost:%1' PAGE_SIZE 8192;\n"
                      "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));\n"
                      "SET TERM ^;\n"
                      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %2) DO BEGIN "
                      "INSERT INTO T VALUES (:I, '%3 ' || :I); I = I + 1; END END^\n"
                      "SET TERM ;^\nCOMMIT;\n")
           .arg(path)
           .arg(rows)
           .arg(tag));
}

QString sql(const QString& path, const QString& statements) {
  return isql(statements + "\nCOMMIT;\n", {"localhost:" + path});
}

QString value(const QString& path, const QString& query) {
  const QString out = sql(path, "SELECT 'VALUE=' || (" + query + ") FROM RDB$DATABASE;");
  const qsizetype at = out.indexOf("VALUE=");
  if (at < 0) return {};
  // Takes the text after the marker up to the first whitespace: "VALUE=42\n" gives "42", and a
  // value containing a space comes back cut at it.
  return out.mid(at + 6).section(QRegularExpression("\\s"), 0, 0);
}

int rows(const QString& path) {
  const QString count = value(path, "SELECT COUNT(*) FROM T");
  return count.isEmpty() ? -1 : count.toInt();
}

QByteArray checksum(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

bool flipAByte(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite) || file.size() == 0) return false;
  const qint64 middle = file.size() / 2;
  char byte = 0;
  // getChar moves past the byte, so the second seek goes back before writing; for a 5-byte file
  // that is offset 2.
  if (!file.seek(middle) || !file.getChar(&byte) || !file.seek(middle)) return false;
  // XOR with 0x01 flips the lowest bit.
  return file.putChar(static_cast<char>(byte ^ 0x01)) && file.flush();
}

}  // namespace fb
