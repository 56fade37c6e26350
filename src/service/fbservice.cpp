#include "service/fbservice.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <ibase.h>

#include <QLibrary>

#include <type_traits>

#include <map>
#include <memory>
#include <mutex>

// The entry points the tool takes from the client library, resolved once.
struct FbClientLibrary {
  using Attach = ISC_STATUS (*)(ISC_STATUS*, unsigned short, const ISC_SCHAR*, isc_svc_handle*, unsigned short,
                                const ISC_SCHAR*);
  using Detach = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*);
  using Start = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short, const ISC_SCHAR*);
  using Query = ISC_STATUS (*)(ISC_STATUS*, isc_svc_handle*, isc_resv_handle*, unsigned short, const ISC_SCHAR*,
                               unsigned short, const ISC_SCHAR*, unsigned short, ISC_SCHAR*);
  using Interpret = ISC_LONG (*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
  using AttachDatabase = ISC_STATUS (*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short, const ISC_SCHAR*);
  using DatabaseCall = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*);

  QLibrary library;
  Attach attach = nullptr;
  Detach detach = nullptr;
  Start start = nullptr;
  Query query = nullptr;
  Interpret interpret = nullptr;
  AttachDatabase attachDatabase = nullptr;
  DatabaseCall dropDatabase = nullptr;
  DatabaseCall detachDatabase = nullptr;

  // Loaded at the first attach that names the path and kept for the life of
  // the process, as the library keeps state of its own.
  static FbClientLibrary& load(const QString& path) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<FbClientLibrary>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = loaded.find(path);
    if (found != loaded.end()) return *found->second;
    if (path.isEmpty()) throw Error(QStringLiteral("No Firebird client library is set"));
    // Whoever may change the library, or a folder or link on the way to it,
    // would run code with this process's rights.
    if (const std::optional<platform::ForeignWritable> way = platform::changeableByOthers(path.toUtf8().toStdString()))
      throw Error(QStringLiteral("The Firebird client library %1 is not loaded: %2 may be changed by others than root "
                                 "and this user (owner %3, mode %4)")
                      .arg(path, platformText(way->path), platformText(way->owner))
                      .arg(way->mode, 4, 8, QLatin1Char('0')));
    auto lib = std::make_unique<FbClientLibrary>();
    lib->library.setFileName(path);
    if (!lib->library.load())
      throw Error(
          QStringLiteral("Cannot load the Firebird client library %1: %2").arg(path, lib->library.errorString()));
    lib->resolve(lib->attach, "isc_service_attach");
    lib->resolve(lib->detach, "isc_service_detach");
    lib->resolve(lib->start, "isc_service_start");
    lib->resolve(lib->query, "isc_service_query");
    lib->resolve(lib->interpret, "fb_interpret");
    lib->resolve(lib->attachDatabase, "isc_attach_database");
    lib->resolve(lib->dropDatabase, "isc_drop_database");
    lib->resolve(lib->detachDatabase, "isc_detach_database");
    return *loaded.emplace(path, std::move(lib)).first->second;
  }

 private:
  template <typename F>
  void resolve(F& target, const char* name) {
    target = reinterpret_cast<F>(library.resolve(name));
    if (target == nullptr)
      throw Error(QStringLiteral("The Firebird client library %1 has no entry point %2")
                      .arg(library.fileName(), QString::fromLatin1(name)));
  }
};

// The header keeps the handle without the client library's types; they agree
// in every 64-bit build, the only kind there is.
static_assert(std::is_same_v<isc_svc_handle, unsigned int>, "the service handle is an unsigned int");
static_assert(std::is_same_v<ISC_STATUS, std::intptr_t>, "a status is an intptr_t");

namespace {

constexpr int statusLength = 20;

// The attach asks for UTF-8 file names (isc_spb_utf8_filename), and the
// server's output lines come back in UTF-8 too, whatever the system's code
// page: on Windows under code page 1251 or 1252 the local 8-bit decoding
// would turn every Cyrillic path and name into other letters.
QString serverText(const QByteArray& line) { return QString::fromUtf8(line); }
// The output is read in blocks that the server fills on its own side while
// the query waits, so that the reader's own delays never stop the server:
// its output buffer is only about 1 KiB. The timeout bounds the wait for a
// block to about a second (the server counts whole seconds of the clock),
// which keeps the log live while the server works slowly. A 16 KiB block
// holds a few hundred lines; 64 KiB reply buffers made each query slower.
constexpr size_t replySize = 16384;
constexpr char blockQuery[] = {isc_info_svc_timeout, 4, 0, 1, 0, 0, 0};
constexpr char blockItems[] = {isc_info_svc_to_eof};
// Far beyond any line the server writes; output without a newline for this
// long is not output of the server's.
constexpr qsizetype maxLineBytes = 1 << 20;

// Only the password protocols that never send the password itself: a
// client library left to its defaults may also offer the legacy one.
constexpr char authClients[] = "AuthClient=Srp256,Srp";

/// The configuration an attachment carries, with the way to the running
/// local server where the platform needs it.
QByteArray attachConfig() {
  QByteArray config = authClients;
  const std::string route = platform::localServiceConfig();
  if (!route.empty()) config = QByteArray::fromStdString(route) + '\n' + config;
  return config;
}

}  // namespace

FbService::~FbService() { detachQuietly(); }

FbError FbService::errorOf(const std::intptr_t* status) const {
  const long code = status[1];
  QString text;
  if (library_ != nullptr) {
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (library_->interpret(buffer, sizeof buffer, &cursor) > 0) {
      if (!text.isEmpty()) text += '\n';
      // The attachment asks for UTF-8, and the server words its errors in
      // it as it does its output lines.
      text += QString::fromUtf8(buffer);
    }
  }
  if (text.isEmpty()) text = QStringLiteral("Firebird error %1").arg(code);
  return FbError(text, code);
}

void FbService::fail(const std::intptr_t* status) { fail(errorOf(status)); }

void FbService::fail(const FbError& error) {
  detachQuietly();
  throw error;
}

void FbService::failOwn(const QString& message) {
  detachQuietly();
  throw Error(message);
}

void FbService::setActive(bool active) {
  if (active == Active()) return;
  ISC_STATUS status[statusLength] = {};
  if (!active) {
    isc_svc_handle handle = handle_;
    handle_ = 0;
    outputFinished_ = true;
    if (library_->detach(status, &handle) != 0 || status[1] != 0) fail(status);
    return;
  }
  library_ = &FbClientLibrary::load(LibraryName);
  SpbBuilder spb;
  spb.byte(isc_spb_version);
  spb.byte(isc_spb_current_version);
  spb.shortString(isc_spb_user_name, toLocal8Bit(credentials.user), "user name");
  spb.shortString(isc_spb_password, toLocal8Bit(credentials.password), "password");
  // Paths in start requests travel as UTF-8, whatever the process locale.
  spb.shortString(isc_spb_utf8_filename, {}, "file name flag");
  // Always the local server's service manager.
  spb.shortString(isc_spb_config, attachConfig(), "configuration");
  const QByteArray service = "service_mgr";
  isc_svc_handle handle = 0;
  if (library_->attach(status, static_cast<unsigned short>(service.size()), service.constData(), &handle,
                       static_cast<unsigned short>(spb.bytes().size()), spb.bytes().constData()) != 0 ||
      status[1] != 0)
    fail(status);
  handle_ = handle;
}

void FbService::detachQuietly() noexcept {
  if (handle_ == 0 || library_ == nullptr) return;
  ISC_STATUS status[statusLength] = {};
  isc_svc_handle handle = handle_;
  handle_ = 0;
  outputFinished_ = true;
  library_->detach(status, &handle);
}

void FbService::dropDatabase(const QString& path) {
  library_ = &FbClientLibrary::load(LibraryName);
  SpbBuilder dpb;
  dpb.byte(isc_dpb_version1);
  dpb.shortString(isc_dpb_user_name, toLocal8Bit(credentials.user), "user name");
  dpb.shortString(isc_dpb_password, toLocal8Bit(credentials.password), "password");
  dpb.shortString(isc_dpb_utf8_filename, {}, "file name flag");
  dpb.shortString(isc_dpb_config, attachConfig(), "configuration");
  const QByteArray name = pathBytes(path);
  if (name.size() > 32767) throw Error(QStringLiteral("The database path %1 is too long").arg(path));
  ISC_STATUS status[statusLength] = {};
  isc_db_handle database = 0;
  if (library_->attachDatabase(status, static_cast<short>(name.size()), name.constData(), &database,
                               static_cast<short>(dpb.bytes().size()), dpb.bytes().constData()) != 0 ||
      status[1] != 0)
    fail(status);
  if (library_->dropDatabase(status, &database) != 0 || status[1] != 0) {
    // A database that would not drop is let go of, not kept attached.
    ISC_STATUS ignored[statusLength] = {};
    if (database != 0) library_->detachDatabase(ignored, &database);
    fail(status);
  }
}

void FbService::ServiceStart() { startRequest(request()); }

void FbService::startRequest(const QByteArray& spb) {
  if (!Active()) throw Error(QStringLiteral("The service is not attached"));
  ISC_STATUS status[statusLength] = {};
  if (library_->start(status, &handle_, nullptr, static_cast<unsigned short>(spb.size()), spb.constData()) != 0 ||
      status[1] != 0)
    fail(status);
  pending_.clear();
  lineStart_ = 0;
  outputEnded_ = false;
  failure_.reset();
  outputFinished_ = false;
}

QString FbService::NextOutputLine() {
  if (!Active()) throw Error(QStringLiteral("The service is not attached"));
  if (outputFinished_) return {};
  for (;;) {
    const qsizetype newline = pending_.indexOf('\n', lineStart_);
    if (newline >= 0) {
      QByteArray line = pending_.mid(lineStart_, newline - lineStart_);
      line.append(' ');
      lineStart_ = newline + 1;
      return serverText(line);
    }
    if (outputEnded_ || failure_) {
      // A last piece without a newline is a line as it stands.
      if (lineStart_ < pending_.size()) {
        const QByteArray rest = pending_.mid(lineStart_);
        lineStart_ = pending_.size();
        return serverText(rest);
      }
      if (failure_) fail(*failure_);
      outputFinished_ = true;
      return {};
    }
    readBlock();
  }
}

void FbService::readBlock() {
  // Only a partial line is left: keep it for the next block to complete.
  pending_.remove(0, lineStart_);
  lineStart_ = 0;
  if (pending_.size() > maxLineBytes)
    failOwn(QStringLiteral("The service manager sent a reply of unexpected form: a line of more than %1 bytes")
                .arg(maxLineBytes));
  reply_.resize(replySize);
  reply_[0] = 0;  // a reply the library did not write reads as none
  ISC_STATUS status[statusLength] = {};
  if (library_->query(status, &handle_, nullptr, sizeof blockQuery, blockQuery, sizeof blockItems, blockItems,
                      replySize, reply_.data()) != 0 ||
      status[1] != 0) {
    // The reply that carries an error still holds the output before it;
    // the error follows once those lines are out.
    failure_ = errorOf(status);
    try {
      pending_.append(parseBlockReply(reply_.constData(), replySize).bytes);
    } catch (const Error&) {
    }
    return;
  }
  try {
    OutputBlock block = parseBlockReply(reply_.constData(), replySize);
    pending_.append(block.bytes);
    outputEnded_ = block.end;
  } catch (const Error& error) {
    failOwn(error.message());
  }
}

QByteArray FbBackupService::request() const {
  if (BackupFile.isEmpty()) throw Error(QStringLiteral("No backup file is set"));
  SpbBuilder spb;
  spb.byte(isc_action_svc_backup);
  spb.longString(isc_spb_dbname, pathBytes(DatabaseName), "database path");
  spb.integer(isc_spb_options, Options);
  if (Verbose) spb.byte(isc_spb_verbose);
  spb.longString(isc_spb_bkp_file, pathBytes(BackupFile.first()), "backup file path");
  return spb.bytes();
}

QByteArray FbRestoreService::request() const {
  if (BackupFile.isEmpty() || DatabaseName.isEmpty()) throw Error(QStringLiteral("No backup file or database is set"));
  SpbBuilder spb;
  spb.byte(isc_action_svc_restore);
  uint32_t options = 0;
  if ((Options & Replace) != 0) options |= isc_spb_res_replace;
  if ((Options & CreateNewDB) != 0) options |= isc_spb_res_create;
  spb.integer(isc_spb_options, options);
  if (Verbose) spb.byte(isc_spb_verbose);
  if (PageSize != 0) spb.integer(isc_spb_res_page_size, PageSize);
  if (PageBuffers != 0) spb.integer(isc_spb_res_buffers, PageBuffers);
  spb.longString(isc_spb_bkp_file, pathBytes(BackupFile.first()), "backup file path");
  spb.longString(isc_spb_dbname, pathBytes(DatabaseName.first()), "database path");
  return spb.bytes();
}
