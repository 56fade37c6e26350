#pragma once

#include "core/credentials.h"
#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct FbClientLibrary;

/// An error the server or the client library reported; carries the
/// server's status text and its first status code.
class FbError : public Error {
 public:
  FbError(QString message, long code) : Error(std::move(message)), code_(code) {}
  long code() const { return code_; }

 private:
  long code_;
};

/// Builds a services parameter block, refusing what does not fit.
class SpbBuilder {
 public:
  void byte(uint8_t value) { bytes_.append(static_cast<char>(value)); }
  /// tag, 1-byte length, bytes (attach blocks).
  void shortString(uint8_t tag, const QByteArray& value, const char* what);
  /// tag, 2-byte little-endian length, bytes (start blocks).
  void longString(uint8_t tag, const QByteArray& value, const char* what);
  /// tag, 4-byte little-endian value.
  void integer(uint8_t tag, uint32_t value);
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
};

/// One reply to an isc_info_svc_to_eof query: the next piece of the
/// service's output, cut anywhere, even inside a line or a character.
struct OutputBlock {
  QByteArray bytes;
  bool end = false;  ///< no output is left
};

/// Reads a reply to an isc_info_svc_to_eof query, never past size bytes.
OutputBlock parseBlockReply(const char* reply, size_t size);

/// A connection to the server's service manager that runs one service at a
/// time and hands its output back line by line.
///
/// The members in PascalCase keep the names that the window's code has always
/// given the service component's properties and calls, so that code reads as
/// it always has; what this layer adds to them is camelCase.
class FbService {
 public:
  FbService() = default;
  FbService(const FbService&) = delete;
  FbService& operator=(const FbService&) = delete;
  virtual ~FbService();

  QString LibraryName;
  Credentials credentials;  ///< who attaches; sent as they are in the attach block

  bool Active() const { return handle_ != 0; }
  /// Attaches or detaches; a failure throws and leaves the service detached.
  void setActive(bool active);
  /// Detaches without reporting a failure.
  void detachQuietly() noexcept;

  /// Sends the start request of this service.
  void ServiceStart();
  /// The next line of output, as isc_info_svc_line words it (the newline
  /// replaced by a space); the empty text at its end.
  QString NextOutputLine();
  bool OutputFinished() const { return outputFinished_; }

  /// Drops a database through the server, with this service's library and
  /// credentials: for files that only the server may delete. Throws on failure.
  void dropDatabase(const QString& path);

  /// Sends a start request built by the caller, for services of its own.
  void startRequest(const QByteArray& spb);

 protected:
  /// The start request this service sends.
  virtual QByteArray request() const = 0;
  /// A path for a start block: UTF-8, as the attach block announces.
  static QByteArray pathBytes(const QString& path) { return path.toUtf8(); }

 private:
  /// The error of a status vector of the client library.
  FbError errorOf(const std::intptr_t* status) const;
  [[noreturn]] void fail(const std::intptr_t* status);
  [[noreturn]] void fail(const FbError& error);
  [[noreturn]] void failOwn(const QString& message);
  /// Asks the server for the next block of output.
  void readBlock();

  FbClientLibrary* library_ = nullptr;
  unsigned int handle_ = 0;  ///< the client library's service handle
  bool outputFinished_ = true;
  QByteArray reply_;
  // The running service's output as far as it has arrived: pending_ from
  // lineStart_ on is not handed out yet.
  QByteArray pending_;
  qsizetype lineStart_ = 0;
  bool outputEnded_ = false;
  std::optional<FbError> failure_;  ///< raised once the lines before it are out
};

/// Keeps a service attached for one scope and no longer: when the scope is
/// left, by a failure or otherwise, the service is detached without a word.
/// The way that succeeded calls close(), which detaches and reports a
/// failure to do so; keep() hands the attachment on to the caller's scope.
class ServiceAttachment {
 public:
  explicit ServiceAttachment(FbService& service) : service_(&service) {}
  ~ServiceAttachment() {
    if (service_ != nullptr) service_->detachQuietly();
  }
  ServiceAttachment(const ServiceAttachment&) = delete;
  ServiceAttachment& operator=(const ServiceAttachment&) = delete;

  void close() {
    FbService* service = service_;
    service_ = nullptr;
    service->setActive(false);
  }
  void keep() { service_ = nullptr; }

 private:
  FbService* service_;
};

/// Start requests of the services that work on one database besides backup
/// and restore.
namespace ServiceRequest {
/// The database's header page statistics.
QByteArray headerStatistics(const QString& database);
/// A full shutdown that waits for no one: refused while anybody is attached.
QByteArray fullShutdown(const QString& database);
/// Back online, for normal use.
QByteArray online(const QString& database);
}  // namespace ServiceRequest

/// Backs up DatabaseName into the file of the BackupFile line.
class FbBackupService : public FbService {
 public:
  QString DatabaseName;
  QStringList BackupFile;
  uint32_t Options = 0;  ///< the server's backup option bits
  bool Verbose = false;

 protected:
  QByteArray request() const override;
};

/// Restores the BackupFile line into the DatabaseName line.
class FbRestoreService : public FbService {
 public:
  /// What the server may do with the database file.
  enum Option : unsigned {
    Replace = 1,      ///< drop an existing database of that name first
    CreateNewDB = 2,  ///< create the database file anew
  };

  QStringList BackupFile;
  QStringList DatabaseName;
  uint32_t PageSize = 0;
  uint32_t PageBuffers = 0;
  unsigned Options = 0;  ///< Option bits
  bool Verbose = false;

 protected:
  QByteArray request() const override;
};
