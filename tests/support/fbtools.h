#pragma once

#include <QString>
#include <QTemporaryDir>

/// Helpers around the real local server, driven through its own tools;
/// shared by the integration tests and the benchmarks.
namespace fb {

/// Makes path a folder that the server (user firebird) may write.
QString serverFolder(const QString& path);
/// A temporary folder that the server may write.
QString serverFolder(QTemporaryDir& dir, const QString& relative = {});
/// The operator the tests run the tool as when they run as root: a member of
/// group firebird, not root. Made when missing; "" when not running as root.
QString operatorUser();
/// A temporary folder as an operator's machine has it: group firebird, mode 0770.
QString operatorFolder(QTemporaryDir& dir, const QString& relative);
/// A small file system of its own, mounted at a new folder that everybody
/// may write, for running out of room; unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(QTemporaryDir& dir, const QString& relative, const QString& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  /// False where it could not be mounted (not root, or no tmpfs here).
  bool mounted() const { return mounted_; }
  /// Takes the room that is left, in a file named filler.
  void fill() const;
  /// A shell command that does what fill does, for a child to run.
  QString fillCommand() const;
  /// Gives the room back.
  void drain() const;

  QString path;

 private:
  bool mounted_ = false;
};

/// The names in folder, hidden ones included, but for the lock files by
/// which runs keep each other out of a folder and the records of verified
/// and archived sets: those stay once made.
QStringList files(const QString& folder);
/// The permission bits of a file or folder, not following a link; -1 when missing.
int mode(const QString& path);
/// Creates a database with table T of rows rows, named after tag.
void createDatabase(const QString& path, int rows, const QString& tag);
/// Runs an isql script with SYSDBA's credentials; returns isql's output.
/// A timeout of -1 waits as long as the script takes.
QString isql(const QString& script, const QStringList& arguments = {}, int timeoutMs = 120000);
/// Runs SQL against a database; returns isql's output.
QString sql(const QString& path, const QString& statements);
/// The value of a one-value query, or empty when the database cannot be read.
QString value(const QString& path, const QString& query);
/// Rows of table T, or -1 when the database cannot be read.
int rows(const QString& path);
/// SHA-256 of a file's bytes.
QByteArray checksum(const QString& path);
/// Flips one bit of the byte in the middle of a file; whether it could.
bool flipAByte(const QString& path);
/// Runs a command; returns its exit code.
int run(const QString& program, const QStringList& arguments, QString* output = nullptr);

}  // namespace fb
