/*
 * fbclient.dll for wine, for the tests only: a Winelib module that takes the
 * eight calls Basekeep makes into the Firebird client library with the
 * Win64 calling convention and hands each to the Linux client library
 * (libfbclient.so.2), so that the Windows programs, run under wine, reach
 * the real local Firebird server. It is built by scripts/test-windows.sh
 * and never installed.
 *
 * On the way it
 *  - turns DOS paths ("Z:\tmp\db\CBASE.FDB") into Unix ones, in the file
 *    name of isc_attach_database and in the isc_spb_dbname and
 *    isc_spb_bkp_file items of start blocks, and puts the DOS path back
 *    wherever the server names such a Unix path in its output lines or its
 *    error texts, so that the program sees the paths it sent and no others;
 *  - sends host-less attachments to the running server through the
 *    loopback provider (as the local protocol does on Windows), rather than
 *    into an embedded engine in the wine process, by putting
 *    "Providers=Loopback" in front of the attach block's configuration;
 *  - puts wine's SIGINT and SIGTERM handlers back after the Linux client
 *    replaced them with its own.
 *
 * Environment: FBBRIDGE_LIBRARY (default libfbclient.so.2) names the Linux
 * client; FBBRIDGE_TRACE=1 writes each call to stderr.
 */
#include <ctype.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* windef.h first: the others build on its types. */
#include <windef.h>

#include <winbase.h>
#include <winnls.h>

/* ISC_STATUS is intptr_t and the handles are unsigned ints both in the
   Win64 client and in the Linux x86_64 one: vectors and handles are passed
   on as they are. */
typedef intptr_t fb_status;
typedef unsigned int fb_handle;

/* Item codes, from ibase.h. */
enum {
  ARG_END = 0,
  ARG_GDS = 1,
  ARG_STRING = 2,
  DPB_VERSION1 = 1,
  DPB_UTF8_FILENAME = 77,
  DPB_CONFIG = 87,
  SPB_CURRENT_VERSION = 2,
  SPB_UTF8_FILENAME = 118,
  SPB_CONFIG = 123,
  SPB_COMMAND_LINE = 105,
  SPB_DBNAME = 106,
  SPB_VERBOSE = 107,
  SPB_OPTIONS = 108,
  SPB_VERBINT = 114,
  SPB_SQL_ROLE_NAME = 60,
  ACTION_BACKUP = 1,
  ACTION_RESTORE = 2,
  ACTION_PROPERTIES = 8,
  ACTION_DB_STATS = 11,
  SPB_BKP_FILE = 5,
  INFO_END = 1,
  INFO_TRUNCATED = 2,
  INFO_DATA_NOT_READY = 4,
  INFO_SVC_TO_EOF = 63,
  INFO_SVC_TIMEOUT = 64,
};
static const fb_status ISC_RANDOM = 335544382L;

/* The Linux client's entry points: System V calling convention. */
static struct {
  fb_status (*attach_database)(fb_status*, short, const char*, fb_handle*, short, const char*);
  fb_status (*detach_database)(fb_status*, fb_handle*);
  fb_status (*drop_database)(fb_status*, fb_handle*);
  fb_status (*service_attach)(fb_status*, unsigned short, const char*, fb_handle*, unsigned short, const char*);
  fb_status (*service_detach)(fb_status*, fb_handle*);
  fb_status (*service_query)(fb_status*, fb_handle*, fb_handle*, unsigned short, const char*, unsigned short,
                             const char*, unsigned short, char*);
  fb_status (*service_start)(fb_status*, fb_handle*, fb_handle*, unsigned short, const char*);
  int (*interpret)(char*, unsigned int, const fb_status**);
} fb;
static char load_error[512];
/* Wine's own SIGINT and SIGTERM handlers, as they were before the Linux
   client replaced them with its shutdown handler, under which SIGTERM no
   longer ends the process (so timeout(1) cannot stop a hung test) and
   SIGINT ends it with exit code 0. */
static struct sigaction wine_sigint, wine_sigterm;
static pthread_once_t load_once = PTHREAD_ONCE_INIT;
static int tracing;

static void trace(const char* format, ...) {
  va_list args;
  if (!tracing) return;
  va_start(args, format);
  fputs("fbbridge: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

static void load(void) {
  const char* name = getenv("FBBRIDGE_LIBRARY");
  void* library;
  tracing = getenv("FBBRIDGE_TRACE") != NULL && strcmp(getenv("FBBRIDGE_TRACE"), "0") != 0;
  if (name == NULL || *name == 0) name = "libfbclient.so.2";
  sigaction(SIGINT, NULL, &wine_sigint);
  sigaction(SIGTERM, NULL, &wine_sigterm);
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    snprintf(load_error, sizeof load_error, "fbclient bridge: cannot load %s: %s", name, dlerror());
    fprintf(stderr, "%s\n", load_error);
    return;
  }
#define RESOLVE(field, symbol)                                                                          \
  if ((*(void**)& fb.field = dlsym(library, symbol)) == NULL) {                                         \
    snprintf(load_error, sizeof load_error, "fbclient bridge: %s has no entry point %s", name, symbol); \
    return;                                                                                             \
  }
  RESOLVE(attach_database, "isc_attach_database")
  RESOLVE(detach_database, "isc_detach_database")
  RESOLVE(drop_database, "isc_drop_database")
  RESOLVE(service_attach, "isc_service_attach")
  RESOLVE(service_detach, "isc_service_detach")
  RESOLVE(service_query, "isc_service_query")
  RESOLVE(service_start, "isc_service_start")
  RESOLVE(interpret, "fb_interpret")
#undef RESOLVE
  trace("loaded %s", name);
}

/* Puts wine's handlers back once the client has put in its own (it does so
   on its first call). */
static void keep_wine_signals(void) {
  struct sigaction now;
  if (sigaction(SIGINT, NULL, &now) == 0 && now.sa_handler != wine_sigint.sa_handler) {
    sigaction(SIGINT, &wine_sigint, NULL);
    trace("SIGINT handler of wine put back");
  }
  if (sigaction(SIGTERM, NULL, &now) == 0 && now.sa_handler != wine_sigterm.sa_handler) {
    sigaction(SIGTERM, &wine_sigterm, NULL);
    trace("SIGTERM handler of wine put back");
  }
}

/* False, with the reason in the status vector, when the Linux client is missing. */
static int loaded(fb_status* status) {
  pthread_once(&load_once, load);
  if (load_error[0] == 0) return 1;
  status[0] = ARG_GDS;
  status[1] = ISC_RANDOM;
  status[2] = ARG_STRING;
  status[3] = (fb_status)load_error;
  status[4] = ARG_END;
  return 0;
}

/* A growing byte buffer. */
struct bytes {
  unsigned char* data;
  size_t size, capacity;
};
static void put(struct bytes* b, const void* data, size_t size) {
  if (size == 0) return;
  if (b->size + size > b->capacity) {
    b->capacity = (b->size + size) * 2 + 64;
    b->data = realloc(b->data, b->capacity);
  }
  memcpy(b->data + b->size, data, size);
  b->size += size;
}
static void put_byte(struct bytes* b, unsigned char value) { put(b, &value, 1); }
static void drop_front(struct bytes* b, size_t size) {
  memmove(b->data, b->data + size, b->size - size);
  b->size -= size;
}

/* Per service handle: the code page of file names (UTF-8 where the attach
   block carried the utf8 flag, the ANSI code page otherwise), and the
   output read from the server with its paths put back, while it waits to
   be handed on. */
#define MAX_SERVICES 256
struct output {
  struct bytes ready; /* translated, not handed on yet */
  struct bytes held;  /* the end of a block that may begin a path the next block ends */
  unsigned char flag; /* the flag of the server's last block */
  int ended;          /* the server's output has ended */
};
static struct {
  fb_handle handle;
  UINT codepage;
  struct output output;
} services[MAX_SERVICES];
static pthread_mutex_t services_lock = PTHREAD_MUTEX_INITIALIZER;

static void forget_output(struct output* output) {
  free(output->ready.data);
  free(output->held.data);
  memset(output, 0, sizeof *output);
}

static void remember_codepage(fb_handle handle, UINT codepage) {
  int i, free_slot = -1;
  pthread_mutex_lock(&services_lock);
  for (i = 0; i < MAX_SERVICES; i++) {
    if (services[i].handle == handle) break;
    if (services[i].handle == 0 && free_slot < 0) free_slot = i;
  }
  if (i == MAX_SERVICES) i = free_slot;
  if (i >= 0) {
    services[i].handle = handle;
    services[i].codepage = codepage;
    forget_output(&services[i].output);
  }
  pthread_mutex_unlock(&services_lock);
}

static UINT codepage_of(fb_handle handle, int forget) {
  UINT codepage = CP_ACP;
  int i;
  pthread_mutex_lock(&services_lock);
  for (i = 0; i < MAX_SERVICES; i++)
    if (services[i].handle == handle && handle != 0) {
      codepage = services[i].codepage;
      if (forget) {
        services[i].handle = 0;
        forget_output(&services[i].output);
      }
      break;
    }
  pthread_mutex_unlock(&services_lock);
  return codepage;
}

/* The output state of a service handle; NULL for a handle not attached
   through this bridge. Calls on one handle come one at a time. */
static struct output* output_of(fb_handle handle) {
  struct output* found = NULL;
  int i;
  pthread_mutex_lock(&services_lock);
  for (i = 0; i < MAX_SERVICES; i++)
    if (services[i].handle == handle && handle != 0) {
      found = &services[i].output;
      break;
    }
  pthread_mutex_unlock(&services_lock);
  return found;
}

/* The Unix paths this bridge made of DOS ones, each with the DOS path it
   came from in UTF-8 (the encoding of the server's texts); the most
   recent ones when there were more. */
#define MAX_NAMES 256
static struct { char *unix_form, *dos_form; } names[MAX_NAMES];
static int next_name;
static pthread_mutex_t names_lock = PTHREAD_MUTEX_INITIALIZER;

static void remember_name(const char* unix_form, const WCHAR* dos, int dos_length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, dos, dos_length, NULL, 0, NULL, NULL);
  char* dos_form;
  int i;
  if (size <= 0 || unix_form[0] != '/') return;
  dos_form = malloc(size + 1);
  WideCharToMultiByte(CP_UTF8, 0, dos, dos_length, dos_form, size, NULL, NULL);
  dos_form[size] = 0;
  pthread_mutex_lock(&names_lock);
  for (i = 0; i < MAX_NAMES; i++)
    if (names[i].unix_form != NULL && strcmp(names[i].unix_form, unix_form) == 0) break;
  if (i == MAX_NAMES) {
    i = next_name;
    next_name = (next_name + 1) % MAX_NAMES;
    free(names[i].unix_form);
    names[i].unix_form = strdup(unix_form);
  }
  free(names[i].dos_form);
  names[i].dos_form = dos_form;
  pthread_mutex_unlock(&names_lock);
}

/* Appends text to out with every Unix path this bridge made put back as
   the DOS path it came from, the longest one where several begin at one
   place. */
static void put_dos_paths(struct bytes* out, const unsigned char* text, size_t size) {
  size_t at = 0, plain = 0;
  pthread_mutex_lock(&names_lock);
  while (at < size) {
    int best = -1, i;
    size_t best_length = 0;
    if (text[at] == '/')
      for (i = 0; i < MAX_NAMES; i++) {
        const size_t length = names[i].unix_form != NULL ? strlen(names[i].unix_form) : 0;
        if (length > best_length && length <= size - at && memcmp(text + at, names[i].unix_form, length) == 0) {
          best = i;
          best_length = length;
        }
      }
    if (best < 0) {
      at++;
      continue;
    }
    put(out, text + plain, at - plain);
    put(out, names[best].dos_form, strlen(names[best].dos_form));
    at += best_length;
    plain = at;
  }
  put(out, text + plain, size - plain);
  pthread_mutex_unlock(&names_lock);
}

/* Where the last bytes of text may begin a path that the next block ends:
   the offset of the earliest such start, or size when none may. */
static size_t open_path_start(const unsigned char* text, size_t size) {
  size_t start = size, at, longest = 0;
  int i;
  pthread_mutex_lock(&names_lock);
  for (i = 0; i < MAX_NAMES; i++)
    if (names[i].unix_form != NULL && strlen(names[i].unix_form) > longest) longest = strlen(names[i].unix_form);
  for (at = size > longest ? size - longest : 0; at < size && start == size; at++) {
    if (text[at] != '/') continue;
    for (i = 0; i < MAX_NAMES; i++)
      if (names[i].unix_form != NULL && strlen(names[i].unix_form) > size - at &&
          memcmp(text + at, names[i].unix_form, size - at) == 0) {
        start = at;
        break;
      }
  }
  pthread_mutex_unlock(&names_lock);
  return start;
}

/* The Unix name of a DOS path; where a folder on the way is missing (wine
   then knows no name for it), the deepest folder that exists is translated
   and the rest appended, so that the server reports the missing folder
   rather than the client taking the drive letter for a host name. */
static char* unix_name(const WCHAR* wide, int length) {
  WCHAR* copy = malloc((length + 1) * sizeof(WCHAR));
  char *name, *result, *head;
  int cut, tail_size;
  memcpy(copy, wide, length * sizeof(WCHAR));
  copy[length] = 0;
  name = wine_get_unix_file_name(copy);
  if (name != NULL) {
    /* Wine names drives through the prefix's dosdevices links
       (".../dosdevices/c:/..."), and a colon reads as "host:path" to the
       client: the real path of the file, or of its folder, has neither. */
    result = realpath(name, NULL);
    if (result == NULL) {
      char* slash = strrchr(name, '/');
      if (slash != NULL && slash != name) {
        char* folder;
        *slash = 0;
        folder = realpath(name, NULL);
        *slash = '/';
        if (folder != NULL) {
          result = malloc(strlen(folder) + strlen(slash) + 1);
          strcpy(result, folder);
          if (strcmp(folder, "/") != 0)
            strcat(result, slash);
          else
            strcat(result, slash + 1);
          free(folder);
        }
      }
    }
    if (result == NULL) result = strdup(name);
    HeapFree(GetProcessHeap(), 0, name);
    free(copy);
    return result;
  }
  for (cut = length - 1; cut > 2 && copy[cut] != '\\' && copy[cut] != '/'; cut--) continue;
  if (cut <= 2 || cut == length - 1) {
    free(copy);
    return NULL;
  }
  head = unix_name(copy, cut);
  if (head == NULL) {
    free(copy);
    return NULL;
  }
  tail_size = WideCharToMultiByte(CP_UTF8, 0, copy + cut + 1, length - cut - 1, NULL, 0, NULL, NULL);
  result = malloc(strlen(head) + 1 + tail_size + 1);
  strcpy(result, head);
  if (result[0] == 0 || result[strlen(result) - 1] != '/') strcat(result, "/");
  WideCharToMultiByte(CP_UTF8, 0, copy + cut + 1, length - cut - 1, result + strlen(result), tail_size, NULL, NULL);
  result[strlen(head) + (head[0] == 0 || head[strlen(head) - 1] != '/') + tail_size] = 0;
  free(head);
  free(copy);
  return result;
}

/* The Unix path of a DOS path with a drive letter, in the file name
   encoding of the Unix side (UTF-8); NULL for anything else (a relative
   name, an alias, "host:path"), which goes on as it is. Free with free(). */
static char* unix_path(const char* name, size_t length, UINT codepage) {
  WCHAR* wide;
  char* path;
  int wide_length;
  if (length < 3 || !isalpha((unsigned char)name[0]) || name[1] != ':' || (name[2] != '\\' && name[2] != '/'))
    return NULL;
  wide_length = MultiByteToWideChar(codepage, 0, name, (int)length, NULL, 0);
  if (wide_length <= 0) return NULL;
  wide = malloc((wide_length + 1) * sizeof(WCHAR));
  MultiByteToWideChar(codepage, 0, name, (int)length, wide, wide_length);
  path = unix_name(wide, wide_length);
  if (path != NULL) remember_name(path, wide, wide_length);
  free(wide);
  trace("path %.*s -> %s", (int)length, name, path != NULL ? path : "(none)");
  return path;
}

static const char loopback[] = "Providers=Loopback\n";

/* An attach block (SPB version 2 or DPB version 1: tag, 1-byte length,
   value) with "Providers=Loopback" in front of its configuration when the
   name is a local one; reports whether it asks for UTF-8 file names.
   NULL when the block is of another form: it is then passed on as it is. */
static unsigned char* attach_block(const unsigned char* in, size_t size, int local, int is_spb, size_t* out_size,
                                   int* utf8) {
  const size_t header = is_spb ? 2 : 1;
  const unsigned char config_tag = is_spb ? SPB_CONFIG : DPB_CONFIG;
  const unsigned char utf8_tag = is_spb ? SPB_UTF8_FILENAME : DPB_UTF8_FILENAME;
  struct bytes out = {0};
  size_t at = header;
  int configured = 0;
  *utf8 = 0;
  if (in == NULL || size < header) return NULL;
  if (is_spb ? (in[0] != SPB_CURRENT_VERSION || in[1] != SPB_CURRENT_VERSION) : in[0] != DPB_VERSION1) return NULL;
  put(&out, in, header);
  while (at < size) {
    unsigned char tag, length;
    if (at + 2 > size || at + 2 + in[at + 1] > size) {
      free(out.data);
      return NULL;
    }
    tag = in[at];
    length = in[at + 1];
    if (tag == utf8_tag) *utf8 = 1;
    if (tag == config_tag && local) {
      if (length + sizeof loopback - 1 > 255) {
        free(out.data);
        return NULL;
      }
      put_byte(&out, tag);
      put_byte(&out, (unsigned char)(length + sizeof loopback - 1));
      put(&out, loopback, sizeof loopback - 1);
      put(&out, in + at + 2, length);
      configured = 1;
    } else {
      put(&out, in + at, 2 + length);
    }
    at += 2 + length;
  }
  if (local && !configured) {
    put_byte(&out, config_tag);
    put_byte(&out, sizeof loopback - 2);
    put(&out, loopback, sizeof loopback - 2);
  }
  *out_size = out.size;
  return out.data;
}

/* The size of an item's value in a start block: -2 for a string with a
   2-byte length, -1 for an item unknown to this bridge. */
static int item_size(unsigned char action, unsigned char tag) {
  switch (tag) {
    case SPB_DBNAME:
    case SPB_COMMAND_LINE:
    case SPB_SQL_ROLE_NAME:
      return -2;
    case SPB_VERBOSE:
      return 0;
    case SPB_OPTIONS:
    case SPB_VERBINT:
      return 4;
  }
  switch (action) {
    case ACTION_BACKUP:
      if (tag == SPB_BKP_FILE || tag == 8 || tag == 15) return -2;
      if (tag == 6 || tag == 7) return 4;
      break;
    case ACTION_RESTORE:
      if (tag == SPB_BKP_FILE || tag == 8 || tag == 13 || tag == 14 || tag == 15) return -2;
      if (tag == 7 || tag == 9 || tag == 10 || tag == 11) return 4;
      if (tag == 12) return 1;
      break;
    case ACTION_PROPERTIES:
      if (tag == 5 || tag == 6 || tag == 7 || tag == 9 || tag == 10 || tag == 14 || tag == 41 || tag == 42 || tag == 43)
        return 4;
      if (tag == 11 || tag == 12 || tag == 13 || tag == 44 || tag == 45) return 1;
      break;
    case ACTION_DB_STATS:
      if (tag == 64) return -2;
      break;
  }
  return -1;
}

/* A start block with the paths in its database and backup file items made
   Unix paths; NULL when nothing changes or the block is of a form this
   bridge does not know (it then goes on as it is). */
static unsigned char* start_block(const unsigned char* in, size_t size, UINT codepage, size_t* out_size) {
  struct bytes out = {0};
  size_t at = 1;
  int changed = 0;
  unsigned char action;
  if (in == NULL || size < 1) return NULL;
  action = in[0];
  put_byte(&out, action);
  while (at < size) {
    const unsigned char tag = in[at];
    const int kind = item_size(action, tag);
    if (kind == -1) {
      trace("start block: item %u of action %u unknown, block passed on unchanged", tag, action);
      free(out.data);
      return NULL;
    }
    if (kind >= 0) {
      if (at + 1 + kind > size) break;
      put(&out, in + at, 1 + kind);
      at += 1 + kind;
      continue;
    }
    if (at + 3 > size) break;
    {
      const size_t length = in[at + 1] | in[at + 2] << 8;
      char* path = NULL;
      if (at + 3 + length > size) break;
      if (tag == SPB_DBNAME || (tag == SPB_BKP_FILE && (action == ACTION_BACKUP || action == ACTION_RESTORE)))
        path = unix_path((const char*)in + at + 3, length, codepage);
      if (path != NULL) {
        const size_t path_length = strlen(path);
        put_byte(&out, tag);
        put_byte(&out, path_length & 0xff);
        put_byte(&out, (path_length >> 8) & 0xff);
        put(&out, path, path_length);
        free(path);
        changed = 1;
      } else {
        put(&out, in + at, 3 + length);
      }
      at += 3 + length;
    }
  }
  if (at != size) {
    trace("start block: cut short at byte %zu of %zu, passed on unchanged", at, size);
    free(out.data);
    return NULL;
  }
  if (!changed || out.size > 65535) {
    free(out.data);
    return NULL;
  }
  *out_size = out.size;
  return out.data;
}

fb_status WINAPI bridge_service_attach(fb_status* status, unsigned short name_length, const char* name,
                                       fb_handle* handle, unsigned short spb_length, const char* spb) {
  const size_t length = name_length != 0 ? name_length : (name != NULL ? strlen(name) : 0);
  const int local = name != NULL && memchr(name, ':', length) == NULL;
  size_t block_size = 0;
  int utf8 = 0;
  unsigned char* block;
  fb_status result;
  if (!loaded(status)) return status[1];
  block = attach_block((const unsigned char*)spb, spb_length, local, 1, &block_size, &utf8);
  trace("isc_service_attach %.*s%s", (int)length, name,
        block != NULL ? (local ? " (loopback)" : "") : " (block as is)");
  if (block != NULL)
    result =
        fb.service_attach(status, (unsigned short)length, name, handle, (unsigned short)block_size, (const char*)block);
  else
    result = fb.service_attach(status, (unsigned short)length, name, handle, spb_length, spb);
  free(block);
  keep_wine_signals();
  if (status[1] == 0 && handle != NULL && *handle != 0) remember_codepage(*handle, utf8 ? CP_UTF8 : CP_ACP);
  trace("isc_service_attach -> %ld", (long)status[1]);
  return result;
}

fb_status WINAPI bridge_service_detach(fb_status* status, fb_handle* handle) {
  if (!loaded(status)) return status[1];
  if (handle != NULL) codepage_of(*handle, 1);
  trace("isc_service_detach");
  return fb.service_detach(status, handle);
}

fb_status WINAPI bridge_service_start(fb_status* status, fb_handle* handle, fb_handle* reserved,
                                      unsigned short spb_length, const char* spb) {
  size_t block_size = 0;
  unsigned char* block;
  fb_status result;
  if (!loaded(status)) return status[1];
  block = start_block((const unsigned char*)spb, spb_length, codepage_of(handle != NULL ? *handle : 0, 0), &block_size);
  trace("isc_service_start action %d%s", spb_length > 0 ? (unsigned char)spb[0] : -1,
        block != NULL ? " (paths translated)" : "");
  if (block != NULL)
    result = fb.service_start(status, handle, reserved, (unsigned short)block_size, (const char*)block);
  else
    result = fb.service_start(status, handle, reserved, spb_length, spb);
  free(block);
  trace("isc_service_start -> %ld", (long)status[1]);
  return result;
}

/* Hands on the output a query asks for with isc_info_svc_to_eof, with the
   paths put back: what the server sent and the caller's buffer could not
   take (a DOS path can be longer than its Unix one) waits for the next
   query, which gets it without asking the server, marked "truncated" while
   more is waiting. Other queries go through as they are. */
fb_status WINAPI bridge_service_query(fb_status* status, fb_handle* handle, fb_handle* reserved,
                                      unsigned short send_length, const char* send, unsigned short request_length,
                                      const char* request, unsigned short buffer_length, char* buffer) {
  struct output* output;
  fb_status result = 0;
  size_t room, count;
  if (!loaded(status)) return status[1];
  output = handle != NULL ? output_of(*handle) : NULL;
  if (output == NULL || request_length != 1 || request[0] != INFO_SVC_TO_EOF || buffer_length < 8)
    return fb.service_query(status, handle, reserved, send_length, send, request_length, request, buffer_length,
                            buffer);
  memset(status, 0, 3 * sizeof *status);
  status[0] = ARG_GDS;
  if (output->ready.size == 0 && !output->ended) {
    unsigned char* reply = calloc(1, buffer_length);
    size_t length, at;
    unsigned char flag = 0;
    result = fb.service_query(status, handle, reserved, send_length, send, request_length, request, buffer_length,
                              (char*)reply);
    length = reply[1] | reply[2] << 8;
    if (reply[0] != INFO_SVC_TO_EOF || 3 + length >= buffer_length) {
      /* Not a form this bridge reads: handed on as it came. */
      memcpy(buffer, reply, buffer_length);
      free(reply);
      return result;
    }
    at = 3 + length;
    if (reply[at] == INFO_TRUNCATED || reply[at] == INFO_SVC_TIMEOUT || reply[at] == INFO_DATA_NOT_READY)
      flag = reply[at];
    put(&output->held, reply + 3, length);
    free(reply);
    if (status[1] != 0) flag = 0;
    {
      /* A path cut at the end of a block is put back once the next block
         has ended it. */
      const size_t keep = flag != 0 ? output->held.size - open_path_start(output->held.data, output->held.size) : 0;
      put_dos_paths(&output->ready, output->held.data, output->held.size - keep);
      drop_front(&output->held, output->held.size - keep);
    }
    output->flag = flag;
    output->ended = status[1] != 0 || (flag == 0 && length == 0);
  }
  room = (size_t)buffer_length - 5;
  count = output->ready.size < room ? output->ready.size : room;
  buffer[0] = INFO_SVC_TO_EOF;
  buffer[1] = (char)(count & 0xff);
  buffer[2] = (char)(count >> 8);
  memcpy(buffer + 3, output->ready.data, count);
  drop_front(&output->ready, count);
  if (output->ready.size > 0) {
    buffer[3 + count] = INFO_TRUNCATED;
    buffer[4 + count] = INFO_END;
  } else if (output->flag != 0) {
    buffer[3 + count] = (char)output->flag;
    buffer[4 + count] = INFO_END;
  } else {
    buffer[3 + count] = INFO_END;
  }
  return result;
}

fb_status WINAPI bridge_attach_database(fb_status* status, short name_length, const char* name, fb_handle* handle,
                                        short dpb_length, const char* dpb) {
  const size_t length = name_length != 0 ? (size_t)(unsigned short)name_length : (name != NULL ? strlen(name) : 0);
  size_t block_size = 0;
  int utf8 = 0;
  unsigned char* block;
  char* path;
  fb_status result;
  if (!loaded(status)) return status[1];
  /* The utf8 flag of the block says how the name is encoded. */
  block = attach_block((const unsigned char*)dpb, (unsigned short)dpb_length, 0, 0, &block_size, &utf8);
  free(block);
  path = unix_path(name, length, utf8 ? CP_UTF8 : CP_ACP);
  {
    const char* target = path != NULL ? path : name;
    const size_t target_length = path != NULL ? strlen(path) : length;
    const int local = memchr(target, ':', target_length) == NULL;
    block = attach_block((const unsigned char*)dpb, (unsigned short)dpb_length, local, 0, &block_size, &utf8);
    trace("isc_attach_database %.*s%s", (int)target_length, target, block != NULL && local ? " (loopback)" : "");
    if (block != NULL)
      result = fb.attach_database(status, (short)target_length, target, handle, (short)block_size, (const char*)block);
    else
      result = fb.attach_database(status, (short)target_length, target, handle, dpb_length, dpb);
  }
  free(block);
  free(path);
  keep_wine_signals();
  trace("isc_attach_database -> %ld", (long)status[1]);
  return result;
}

fb_status WINAPI bridge_detach_database(fb_status* status, fb_handle* handle) {
  if (!loaded(status)) return status[1];
  trace("isc_detach_database");
  return fb.detach_database(status, handle);
}

fb_status WINAPI bridge_drop_database(fb_status* status, fb_handle* handle) {
  fb_status result;
  if (!loaded(status)) return status[1];
  result = fb.drop_database(status, handle);
  trace("isc_drop_database -> %ld", (long)status[1]);
  return result;
}

/* The text of the next status, with the paths put back. */
int WINAPI bridge_interpret(char* buffer, unsigned int size, const fb_status** vector) {
  fb_status ignored[20];
  char text[4096];
  struct bytes out = {0};
  int length;
  if (!loaded(ignored)) {
    /* Only the bridge's own vector can come from a bridge without a client. */
    const fb_status* at = *vector;
    if (at[0] != ARG_GDS || at[1] == 0) return 0;
    snprintf(buffer, size, "%s", at[2] == ARG_STRING ? (const char*)at[3] : "fbclient bridge failure");
    *vector = at + (at[2] == ARG_STRING ? 4 : 2);
    return (int)strlen(buffer);
  }
  if (size == 0) return fb.interpret(buffer, size, vector);
  length = fb.interpret(text, sizeof text, vector);
  if (length <= 0) {
    buffer[0] = 0;
    return length;
  }
  put_dos_paths(&out, (const unsigned char*)text, strlen(text));
  if (out.size > size - 1) {
    /* Cut between two UTF-8 characters, never inside one. */
    out.size = size - 1;
    while (out.size > 0 && (out.data[out.size] & 0xc0) == 0x80) out.size--;
  }
  memcpy(buffer, out.data, out.size);
  buffer[out.size] = 0;
  free(out.data);
  return (int)strlen(buffer);
}
