// A stand-in for the Firebird client library, loaded by path in place of the
// real one. Each attach takes the next section of a script that the test
// sets through fake_script():
//   attach-error CODE TEXT | start-error CODE TEXT | --- (starts the next
//   attach's section)
// and the service's output, which isc_info_svc_to_eof queries read in blocks
// as the server gives them:
//   line TEXT    one line as isc_info_svc_line words it: a last space stands
//                for the newline
//   text TEXT    bytes as they stand, with the escapes \n, \\ and \xHH
//   block FLAG   sends the output so far as a reply of its own (split where
//                it does not fit), the last piece with the flag more, timeout,
//                not-ready or none
//   query-error CODE TEXT   the query fails; its reply still holds the output
//                so far, as the server's does
//   raw HEX      one reply of these bytes, cut at the buffer's end
//   hold         the query that meets it waits until fake_release(), as the
//                server's does while a service works without output
//   end          ends one service's output, for the next request on the same
//                attachment; so does the end of the section
// Output not sent by a block goes out in replies as full as the buffer takes,
// marked more, the last one unmarked, as from a service that has ended.
// A restore request creates its database file, empty, as the server would;
// databases attached to be dropped are recorded, not touched.
#include "fakefbclient.h"

#include <ibase.h>

#include <condition_variable>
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
std::condition_variable releasedChanged;
bool released = false;
std::deque<std::vector<Item>> sections;
std::vector<Item> current;
size_t position = 0;
std::string output;  // output of the script read but not yet sent
size_t sent = 0;     // how much of it went out
bool ended = false;  // the last reply said the service has ended: an empty one follows
std::string errorText;
std::string starts;
std::string attaches;
std::string drops;
std::string queries;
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

// The file a request makes, as the server would: the database of a
// restore, the backup file of a backup; "" for any other request.
std::string madeFile(const unsigned char* spb, size_t size) {
  if (size == 0 || (spb[0] != isc_action_svc_restore && spb[0] != isc_action_svc_backup)) return {};
  const unsigned char made = spb[0] == isc_action_svc_restore ? isc_spb_dbname : isc_spb_bkp_file;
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
    if (tag == made) return std::string(reinterpret_cast<const char*>(spb + at), length);
    at += length;
  }
  return {};
}

// TEXT with its escapes \n, \\ and \xHH turned into bytes.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
    } else if (text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[++i];
    }
  }
  return out;
}

// The bytes a line item stands for in the output.
std::string lineBytes(const std::string& text) {
  if (!text.empty() && text.back() == ' ') return text.substr(0, text.size() - 1) + '\n';
  return text + '\n';
}

std::string fromHex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

std::string blockReply(const std::string& bytes, int flag) {
  std::string reply = "\x3f";
  reply += static_cast<char>(bytes.size() & 0xff);
  reply += static_cast<char>(bytes.size() >> 8);
  reply += bytes;
  if (flag != 0) reply += static_cast<char>(flag);
  return reply + '\x01';
}

int flagOf(const std::string& name) {
  if (name == "more") return isc_info_truncated;
  if (name == "timeout") return isc_info_svc_timeout;
  if (name == "not-ready") return isc_info_data_not_ready;
  return 0;
}

bool isOutput(const Item& item) { return item.kind == "line" || item.kind == "text"; }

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
  queries.clear();
  released = false;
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

// Each query's send items, buffer length and receive items, as
// "SEND-HEX/LENGTH/ITEMS-HEX", separated by ";".
const char* fake_queries() { return queries.c_str(); }

// Lets the query waiting at a hold item go on.
void fake_release() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  releasedChanged.notify_all();
}

int fake_attached() { return attached; }

ISC_STATUS isc_service_attach(ISC_STATUS* status, unsigned short, const ISC_SCHAR*, isc_svc_handle* handle,
                              unsigned short length, const ISC_SCHAR* spb) {
  std::lock_guard<std::mutex> lock(mutex);
  attaches += (attaches.empty() ? "" : ";") + hex(spb, length);
  current = sections.empty() ? std::vector<Item>{} : sections.front();
  if (!sections.empty()) sections.pop_front();
  position = 0;
  output.clear();
  sent = 0;
  ended = false;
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
  const std::string file = madeFile(reinterpret_cast<const unsigned char*>(spb), length);
  if (!file.empty()) std::ofstream{file};
  ok(status);
  return 0;
}

ISC_STATUS isc_service_query(ISC_STATUS* status, isc_svc_handle*, isc_resv_handle*, unsigned short sendLength,
                             const ISC_SCHAR* send, unsigned short itemsLength, const ISC_SCHAR* items,
                             unsigned short length, ISC_SCHAR* buffer) {
  std::unique_lock<std::mutex> lock(mutex);
  queries += (queries.empty() ? "" : ";") + hex(send, sendLength) + "/" + std::to_string(length) + "/" +
             hex(items, itemsLength);
  ok(status);
  if (itemsLength != 1 || items[0] != isc_info_svc_to_eof) {
    errorText = "the stand-in serves isc_info_svc_to_eof queries only";
    status[1] = isc_wish_list;
    return isc_wish_list;
  }
  std::string reply;
  ISC_STATUS result = 0;
  const size_t room = length < 5 ? 0 : length - 5;
  if (ended) {
    ended = false;
    reply = blockReply({}, 0);
    if (position < current.size() && current[position].kind == "end") ++position;
  } else {
    // The output up to the next item that says how it goes out.
    for (;;) {
      while (position < current.size() &&
             (isOutput(current[position]) || current[position].kind.find("-error") != std::string::npos) &&
             current[position].kind != "query-error") {
        const Item& item = current[position++];
        if (item.kind == "line") output += lineBytes(item.text);
        if (item.kind == "text") output += unescape(item.text);
      }
      if (position == current.size() || current[position].kind != "hold" || sent < output.size()) break;
      releasedChanged.wait(lock, [] { return released; });
      released = false;
      ++position;
    }
    const Item* next = position < current.size() ? &current[position] : nullptr;
    const std::string kind = next != nullptr ? next->kind : "end";
    const std::string rest = output.substr(sent);
    if (rest.size() > room) {
      reply = blockReply(rest.substr(0, room), isc_info_truncated);
      sent += room;
    } else if (kind == "raw" && rest.empty()) {
      reply = fromHex(next->text);
      ++position;
    } else {
      output.clear();
      sent = 0;
      if (kind == "block") {
        reply = blockReply(rest, flagOf(next->text));
        ++position;
      } else if (kind == "query-error") {
        reply = blockReply(rest, 0);
        ++position;
        result = fail(status, *next);
      } else if (kind == "raw" || kind == "hold") {
        reply = blockReply(rest, isc_info_truncated);
      } else {
        // The service has ended: the rest without a flag, then an empty reply.
        reply = blockReply(rest, 0);
        ended = !rest.empty();
        if (rest.empty() && next != nullptr) ++position;
      }
    }
  }
  std::memset(buffer, 0, length);
  std::memcpy(buffer, reply.data(), reply.size() < length ? reply.size() : length);
  return result;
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
