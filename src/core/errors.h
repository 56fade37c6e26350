#pragma once

#include <QString>

#include <exception>

/// An error of the tool: carries a message for people, in UTF-16.
class Error : public std::exception {
 public:
  explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

/// Ends the current handler without any report to the operator.
class SilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

/// Why a run may not start: what is missing, for callers that add their own
/// hint, and the text the operator is told.
struct CheckFailure {
  enum class Kind {
    NoDatabaseFolder,  ///< no database folder given
    NoBackupFolder,    ///< no backup folder given
    NoDatabaseFile,    ///< a database file is not in its folder; name says which
    NoBackupSets,      ///< the backup folder lists no complete set
    NoSetChosen,       ///< no set chosen to restore
  };
  Kind kind;
  QString text;  ///< as the window shows it, lines separated by '\r'
  QString name;  ///< the missing file, for NoDatabaseFile
};
