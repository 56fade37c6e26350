#include "service/fbservice.h"

#include "platform/platform.h"

#include <ibase.h>
#include "core/environment.h"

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
                      .arg(path, QString::fromStdString(way->path), QString::fromStdString(way->owner))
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

/// The configuration an attachment carries; local ones also name the way to
/// the running server where the platform needs it.
QByteArray attachConfig(bool local) {
  QByteArray config = authClients;
  const std::string route = local ? platform::localServiceConfig() : std::string();
  if (!route.empty()) config = QByteArray::fromStdString(route) + '\n' + config;
  return config;
}

uint16_t read16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

}  // namespace

void SpbBuilder::shortString(uint8_t tag, const QByteArray& value, const char* what) {
  if (value.size() > 255)
    throw Error(QStringLiteral("The %1 is too long for the service request (%2 bytes, at most 255)")
                    .arg(QString::fromLatin1(what))
                    .arg(value.size()));
  byte(tag);
  byte(static_cast<uint8_t>(value.size()));
  bytes_.append(value);
}

void SpbBuilder::longString(uint8_t tag, const QByteArray& value, const char* what) {
  // The whole block must also fit the 16-bit length of the start call.
  if (value.size() > 65535 - 3 - bytes_.size() - 64)
    throw Error(QStringLiteral("The %1 is too long for the service request (%2 bytes)")
                    .arg(QString::fromLatin1(what))
                    .arg(value.size()));
  byte(tag);
  byte(static_cast<uint8_t>(value.size() & 0xff));
  byte(static_cast<uint8_t>(value.size() >> 8));
  bytes_.append(value);
}

void SpbBuilder::integer(uint8_t tag, uint32_t value) {
  byte(tag);
  for (int shift = 0; shift < 32; shift += 8) byte(static_cast<uint8_t>(value >> shift));
}

OutputBlock parseBlockReply(const char* reply, size_t size) {
  const auto unexpected = [](const QString& what) {
    return Error(QStringLiteral("The service manager sent a reply of unexpected form: %1").arg(what));
  };
  if (size < 1) throw unexpected(QStringLiteral("empty reply"));
  const auto tag = static_cast<uint8_t>(reply[0]);
  if (tag == isc_info_truncated) throw unexpected(QStringLiteral("the reply buffer holds no output"));
  if (tag != isc_info_svc_to_eof) throw unexpected(QStringLiteral("item %1 instead of output").arg(tag));
  if (size < 3) throw unexpected(QStringLiteral("the block length is cut off"));
  const size_t length = read16(reply + 1);
  if (3 + length > size) throw unexpected(QStringLiteral("a block of %1 bytes runs past the reply").arg(length));
  OutputBlock block;
  block.bytes = QByteArray(reply + 3, static_cast<qsizetype>(length));
  // At most one flag, then the end marker. A full buffer, a second without
  // output and a service not ready yet all mean: more may follow. Without a
  // flag the service has ended, and an empty block ends its output.
  size_t at = 3 + length;
  bool flagged = false;
  if (at < size) {
    const auto flag = static_cast<uint8_t>(reply[at]);
    if (flag == isc_info_truncated || flag == isc_info_svc_timeout || flag == isc_info_data_not_ready) {
      flagged = true;
      ++at;
    }
  }
  if (at >= size) throw unexpected(QStringLiteral("no end marker"));
  if (static_cast<uint8_t>(reply[at]) != isc_info_end)
    throw unexpected(QStringLiteral("item %1 after the output").arg(static_cast<uint8_t>(reply[at])));
  block.end = !flagged && length == 0;
  return block;
}

FbService::~FbService() { detachQuietly(); }

QString FbService::paramValue(const QString& name) const {
  for (const QString& line : Params) {
    const qsizetype eq = line.indexOf('=');
    if (eq >= 0 && line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

FbError FbService::errorOf(const std::intptr_t* status) const {
  const long code = status[1];
  QString text;
  if (library_ != nullptr) {
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (library_->interpret(buffer, sizeof buffer, &cursor) > 0) {
      if (!text.isEmpty()) text += '\n';
      text += fromLocal8Bit(QByteArray(buffer));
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
  spb.shortString(isc_spb_user_name, toLocal8Bit(paramValue("user_name")), "user name");
  spb.shortString(isc_spb_password, toLocal8Bit(paramValue("password")), "password");
  const QString role = paramValue("sql_role_name");
  if (!role.isEmpty()) spb.shortString(isc_spb_sql_role_name, toLocal8Bit(role), "SQL role name");
  // Paths in start requests travel as UTF-8, whatever the process locale.
  spb.shortString(isc_spb_utf8_filename, {}, "file name flag");
  QByteArray service = "service_mgr";
  if (protocol == Protocol::Local) {
    spb.shortString(isc_spb_config, attachConfig(true), "configuration");
  } else {
    spb.shortString(isc_spb_config, attachConfig(false), "configuration");
    service = toLocal8Bit(ServerName) + ":service_mgr";
  }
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
  dpb.shortString(isc_dpb_user_name, toLocal8Bit(paramValue("user_name")), "user name");
  dpb.shortString(isc_dpb_password, toLocal8Bit(paramValue("password")), "password");
  dpb.shortString(isc_dpb_utf8_filename, {}, "file name flag");
  dpb.shortString(isc_dpb_config, attachConfig(true), "configuration");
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

namespace {

QByteArray databaseAction(uint8_t action, const QString& database) {
  SpbBuilder spb;
  spb.byte(action);
  spb.longString(isc_spb_dbname, database.toUtf8(), "database path");
  return spb.bytes();
}

}  // namespace

QByteArray ServiceRequest::headerStatistics(const QString& database) {
  QByteArray request = databaseAction(isc_action_svc_db_stats, database);
  SpbBuilder options;
  options.integer(isc_spb_options, isc_spb_sts_hdr_pages);
  return request + options.bytes();
}

QByteArray ServiceRequest::fullShutdown(const QString& database) {
  SpbBuilder spb;
  spb.byte(isc_spb_prp_shutdown_mode);
  spb.byte(isc_spb_prp_sm_full);
  spb.integer(isc_spb_prp_attachments_shutdown, 0);
  return databaseAction(isc_action_svc_properties, database) + spb.bytes();
}

QByteArray ServiceRequest::online(const QString& database) {
  SpbBuilder spb;
  spb.byte(isc_spb_prp_online_mode);
  spb.byte(isc_spb_prp_sm_normal);
  return databaseAction(isc_action_svc_properties, database) + spb.bytes();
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
      return fromLocal8Bit(line);
    }
    if (outputEnded_ || failure_) {
      // A last piece without a newline is a line as it stands.
      if (lineStart_ < pending_.size()) {
        const QByteArray rest = pending_.mid(lineStart_);
        lineStart_ = pending_.size();
        return fromLocal8Bit(rest);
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
  if (BlockingFactor != 0) spb.integer(isc_spb_bkp_factor, BlockingFactor);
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
