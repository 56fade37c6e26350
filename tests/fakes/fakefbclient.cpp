// A stand-in for the Firebird client library, loaded by path in place of the
// real one. Each attach takes the next section of a script that the test
// sets through fake_script():
//   attach-error CODE TEXT | start-error CODE TEXT | query-error CODE TEXT
//   line TEXT | raw HEX | end (ends one service's output, for the next
//   request on the same attachment) | --- (starts the next attach's section)
// A restore request creates its database file, empty, as the server would;
// databases attached to be dropped are recorded, not touched.
#include <ibase.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Item {
  std::string kind;
  long code = 0;
  std::string text;
};

std::mutex mutex;
std::deque<std::vector<Item>> sections;
std::vector<Item> current;
size_t position = 0;
std::string errorText;
std::string starts;
std::string attaches;
std::string drops;
int attached = 0;

ISC_STATUS fail(ISC_STATUS* status, const Item& item) {
  errorText = item.text;
  status[0] = isc_arg_gds;
  status[1] = item.code;
  status[2] = isc_arg_end;
  return item.code;
}

void ok(ISC_STATUS* status) {
  status[0] = isc_arg_gds;
  status[1] = 0;
  status[2] = isc_arg_end;
}

std::string hex(const char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[static_cast<unsigned char>(bytes[i]) >> 4];
    out += digits[static_cast<unsigned char>(bytes[i]) & 15];
  }
  return out;
}

// The database path of a restore request, or "" for any other request.
std::string restoredDatabase(const unsigned char* spb, size_t size) {
  if (size == 0 || spb[0] != isc_action_svc_restore) return {};
  for (size_t at = 1; at < size;) {
    const unsigned char tag = spb[at++];
    if (tag == isc_spb_verbose) continue;
    if (tag == isc_spb_options || tag == isc_spb_res_page_size || tag == isc_spb_res_buffers) {
      at += 4;
      continue;
    }
    if (at + 2 > size) return {};
    const size_t length = spb[at] | static_cast<size_t>(spb[at + 1]) << 8;
    at += 2;
    if (at + length > size) return {};
    if (tag == isc_spb_dbname) return std::string(reinterpret_cast<const char*>(spb + at), length);
    at += length;
  }
  return {};
}

const Item* find(const char* kind) {
  for (const Item& item : current)
    if (item.kind == kind) return &item;
  return nullptr;
}

}  // namespace

extern "C" {

void fake_script(const char* script) {
  std::lock_guard<std::mutex> lock(mutex);
  sections.clear();
  sections.emplace_back();
  starts.clear();
  attaches.clear();
  drops.clear();
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "---") {
      sections.emplace_back();
      continue;
    }
    std::istringstream words(line);
    Item item;
    words >> item.kind;
    if (item.kind.find("error") != std::string::npos) words >> item.code;
    std::getline(words >> std::ws, item.text);
    if (!item.kind.empty()) sections.back().push_back(item);
  }
}

const char* fake_starts() { return starts.c_str(); }

const char* fake_drops() { return drops.c_str(); }

const char* fake_attaches() { return attaches.c_str(); }

int fake_attached() { return attached; }

ISC_STATUS isc_service_attach(ISC_STATUS* status, unsigned short, const ISC_SCHAR*, isc_svc_handle* handle,
                              unsigned short length, const ISC_SCHAR* spb) {
  std::lock_guard<std::mutex> lock(mutex);
  attaches += (attaches.empty() ? "" : ";") + hex(spb, length);
  current = sections.empty() ? std::vector<Item>{} : sections.front();
  if (!sections.empty()) sections.pop_front();
  position = 0;
  if (const Item* error = find("attach-error")) return fail(status, *error);
  ok(status);
  *handle = 7;
  ++attached;
  return 0;
}

ISC_STATUS isc_service_detach(ISC_STATUS* status, isc_svc_handle* handle) {
  std::lock_guard<std::mutex> lock(mutex);
  ok(status);
  if (*handle != 0) --attached;
  *handle = 0;
  return 0;
}

ISC_STATUS isc_service_start(ISC_STATUS* status, isc_svc_handle*, isc_resv_handle*, unsigned short length,
                             const ISC_SCHAR* spb) {
  std::lock_guard<std::mutex> lock(mutex);
  starts += (starts.empty() ? "" : ";") + hex(spb, length);
  if (const Item* error = find("start-error")) return fail(status, *error);
  const std::string database = restoredDatabase(reinterpret_cast<const unsigned char*>(spb), length);
  if (!database.empty()) std::ofstream{database};
  ok(status);
  return 0;
}

ISC_STATUS isc_service_query(ISC_STATUS* status, isc_svc_handle*, isc_resv_handle*, unsigned short, const ISC_SCHAR*,
                             unsigned short, const ISC_SCHAR*, unsigned short length, ISC_SCHAR* buffer) {
  std::lock_guard<std::mutex> lock(mutex);
  ok(status);
  std::string reply;
  while (position < current.size() && current[position].kind.find("-error") != std::string::npos &&
         current[position].kind != "query-error")
    ++position;
  if (position >= current.size()) {
    reply = std::string("\x3e\x00\x00\x01", 4);
  } else {
    const Item& item = current[position++];
    if (item.kind == "query-error") return fail(status, item);
    if (item.kind == "end") {
      reply = std::string("\x3e\x00\x00\x01", 4);
    } else if (item.kind == "raw") {
      for (size_t i = 0; i + 1 < item.text.size(); i += 2)
        reply += static_cast<char>(std::stoi(item.text.substr(i, 2), nullptr, 16));
    } else {
      reply = "\x3e";
      reply += static_cast<char>(item.text.size() & 0xff);
      reply += static_cast<char>(item.text.size() >> 8);
      reply += item.text + "\x01";
    }
  }
  std::memset(buffer, 0, length);
  std::memcpy(buffer, reply.data(), reply.size() < length ? reply.size() : length);
  return 0;
}

ISC_STATUS isc_attach_database(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* handle, short,
                               const ISC_SCHAR*) {
  std::lock_guard<std::mutex> lock(mutex);
  drops += (drops.empty() ? "" : ";") + std::string(name, static_cast<size_t>(length));
  ok(status);
  *handle = 9;
  return 0;
}

ISC_STATUS isc_drop_database(ISC_STATUS* status, isc_db_handle* handle) {
  ok(status);
  *handle = 0;
  return 0;
}

ISC_STATUS isc_detach_database(ISC_STATUS* status, isc_db_handle* handle) {
  ok(status);
  *handle = 0;
  return 0;
}

ISC_LONG fb_interpret(ISC_SCHAR* buffer, unsigned int length, const ISC_STATUS** vector) {
  std::lock_guard<std::mutex> lock(mutex);
  if ((*vector)[0] != isc_arg_gds || (*vector)[1] == 0) return 0;
  std::strncpy(buffer, errorText.c_str(), length - 1);
  buffer[length - 1] = '\0';
  *vector += 2;
  return static_cast<ISC_LONG>(std::strlen(buffer));
}

}  // extern "C"
