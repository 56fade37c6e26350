#pragma once

#include <QFile>
#include <QString>

/// The record of every run, kept in journal.log in the user's data folder:
/// the run's whole log, and for each database its outcome with the error's
/// own text, which the window does not show. Writing it never fails a run:
/// a journal that cannot be written is skipped.
class Journal {
 public:
  /// The journal is moved to journal.log.1 when a run starts beyond this size.
  static constexpr qint64 rotateAt = 8 * 1024 * 1024;

  /// Path of the journal file.
  static QString path();

  /// Opens the record of a run; what names the run ("backup", "restore"),
  /// on one line with its controls escaped (shownName).
  void beginRun(const QString& what);
  /// Appends log lines, as the window shows them, their controls but line
  /// breaks and tabs escaped (shownText).
  void lines(const QString& text);
  /// Records the outcome of one database; error is empty when it succeeded.
  void outcome(const QString& database, const QString& error);
  /// Closes the record of the run.
  void endRun(bool errors);

 private:
  void write(const QByteArray& bytes);

  QFile file_;
};
