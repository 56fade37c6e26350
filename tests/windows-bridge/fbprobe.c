/*
 * fbprobe.exe: a Windows program that loads fbclient.dll the way Basekeep
 * does (LoadLibrary, GetProcAddress on the eight entry points) and drives
 * the service manager with the same kind of blocks, to prove the wine bridge.
 *   fbprobe.exe LIBRARY USER PASSWORD [stats DB | backup DB FILE | restore FILE DB | attach DB]
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef intptr_t ISC_STATUS;
typedef unsigned int HANDLE32;
typedef ISC_STATUS(WINAPI* Attach)(ISC_STATUS*, unsigned short, const char*, HANDLE32*, unsigned short, const char*);
typedef ISC_STATUS(WINAPI* Detach)(ISC_STATUS*, HANDLE32*);
typedef ISC_STATUS(WINAPI* Start)(ISC_STATUS*, HANDLE32*, HANDLE32*, unsigned short, const char*);
typedef ISC_STATUS(WINAPI* Query)(ISC_STATUS*, HANDLE32*, HANDLE32*, unsigned short, const char*, unsigned short,
                                  const char*, unsigned short, char*);
typedef int(WINAPI* Interpret)(char*, unsigned int, const ISC_STATUS**);
typedef ISC_STATUS(WINAPI* AttachDb)(ISC_STATUS*, short, const char*, HANDLE32*, short, const char*);

static Interpret interpret;

static void report(const char* what, const ISC_STATUS* status) {
  const ISC_STATUS* cursor = status;
  char text[1024];
  printf("%s: status[1]=%ld\n", what, (long)status[1]);
  while (interpret(text, sizeof text, &cursor) > 0) printf("  | %s\n", text);
}

static size_t put_short(char* at, unsigned char tag, const char* value) {
  size_t n = strlen(value);
  at[0] = (char)tag;
  at[1] = (char)n;
  memcpy(at + 2, value, n);
  return 2 + n;
}
static size_t put_long(char* at, unsigned char tag, const char* value) {
  size_t n = strlen(value);
  at[0] = (char)tag;
  at[1] = (char)(n & 0xff);
  at[2] = (char)(n >> 8);
  memcpy(at + 3, value, n);
  return 3 + n;
}
static size_t put_int(char* at, unsigned char tag, unsigned v) {
  at[0] = (char)tag;
  for (int i = 0; i < 4; i++) at[1 + i] = (char)(v >> (8 * i));
  return 5;
}

static int run(int argc, char** argv);

/* Arguments in UTF-8, as Basekeep sends paths (isc_spb_utf8_filename). */
int wmain(int argc, wchar_t** wargv) {
  char** argv = calloc(argc + 1, sizeof *argv);
  for (int i = 0; i < argc; i++) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
    argv[i] = malloc(n);
    WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], n, NULL, NULL);
  }
  return run(argc, argv);
}

static int run(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: fbprobe LIBRARY USER PASSWORD [stats DB | backup DB FILE | restore FILE DB | attach DB]\n");
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == NULL) {
    printf("LoadLibrary(%s) failed: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  char loaded_from[MAX_PATH];
  GetModuleFileNameA(library, loaded_from, sizeof loaded_from);
  printf("loaded %s as %s\n", argv[1], loaded_from);
  Attach attach = (Attach)GetProcAddress(library, "isc_service_attach");
  Detach detach = (Detach)GetProcAddress(library, "isc_service_detach");
  Start start = (Start)GetProcAddress(library, "isc_service_start");
  Query query = (Query)GetProcAddress(library, "isc_service_query");
  AttachDb attach_db = (AttachDb)GetProcAddress(library, "isc_attach_database");
  Detach detach_db = (Detach)GetProcAddress(library, "isc_detach_database");
  Detach drop_db = (Detach)GetProcAddress(library, "isc_drop_database");
  interpret = (Interpret)GetProcAddress(library, "fb_interpret");
  if (!attach || !detach || !start || !query || !attach_db || !detach_db || !drop_db || !interpret) {
    printf("an entry point is missing\n");
    return 1;
  }
  ISC_STATUS status[20] = {0};
  char block[1024];
  size_t n = 0;
  const char* action = argc > 4 ? argv[4] : "";

  if (strcmp(action, "attach") == 0) {
    block[n++] = 1;                         /* isc_dpb_version1 */
    n += put_short(block + n, 28, argv[2]); /* isc_dpb_user_name */
    n += put_short(block + n, 29, argv[3]); /* isc_dpb_password */
    n += put_short(block + n, 77, "");      /* isc_dpb_utf8_filename */
    n += put_short(block + n, 87, "AuthClient=Srp256,Srp");
    HANDLE32 db = 0;
    attach_db(status, (short)strlen(argv[5]), argv[5], &db, (short)n, block);
    report("isc_attach_database", status);
    if (db != 0) {
      detach_db(status, &db);
      report("isc_detach_database", status);
    }
    return 0;
  }

  block[n++] = 2; /* isc_spb_version */
  block[n++] = 2; /* isc_spb_current_version */
  n += put_short(block + n, 28, argv[2]);
  n += put_short(block + n, 29, argv[3]);
  n += put_short(block + n, 118, "");
  n += put_short(block + n, 123, "AuthClient=Srp256,Srp");
  HANDLE32 handle = 0;
  attach(status, 11, "service_mgr", &handle, (unsigned short)n, block);
  report("isc_service_attach", status);
  if (getenv("PROBE_SLEEP") != NULL) {
    printf("sleeping\n");
    fflush(stdout);
    Sleep(atoi(getenv("PROBE_SLEEP")) * 1000);
    printf("slept\n");
  }
  if (handle == 0) return 0;

  n = 0;
  if (strcmp(action, "stats") == 0) {
    block[n++] = 11; /* isc_action_svc_db_stats */
    n += put_long(block + n, 106, argv[5]);
    n += put_int(block + n, 108, 0x04); /* header pages */
  } else if (strcmp(action, "backup") == 0) {
    block[n++] = 1;
    n += put_long(block + n, 106, argv[5]);
    n += put_int(block + n, 108, 0);
    block[n++] = 107; /* verbose */
    n += put_long(block + n, 5, argv[6]);
  } else if (strcmp(action, "restore") == 0) {
    block[n++] = 2;
    n += put_int(block + n, 108, 0x1000); /* replace */
    block[n++] = 107;
    n += put_long(block + n, 5, argv[5]);
    n += put_long(block + n, 106, argv[6]);
  }
  if (n > 0) {
    start(status, &handle, NULL, (unsigned short)n, block);
    report("isc_service_start", status);
    if (status[1] == 0) {
      const char query_items[] = {64, 4, 0, 1, 0, 0, 0}; /* isc_info_svc_timeout 1 s */
      const char request[] = {63};                       /* isc_info_svc_to_eof */
      /* PROBE_REPLY: a smaller reply buffer, down to 8 bytes, so that paths
         fall across blocks. */
      static char reply[16384];
      unsigned short reply_size = sizeof reply;
      if (getenv("PROBE_REPLY") != NULL && atoi(getenv("PROBE_REPLY")) >= 8 &&
          atoi(getenv("PROBE_REPLY")) < (int)sizeof reply)
        reply_size = (unsigned short)atoi(getenv("PROBE_REPLY"));
      for (;;) {
        memset(reply, 0, sizeof reply);
        query(status, &handle, NULL, sizeof query_items, query_items, sizeof request, request, reply_size, reply);
        if (status[1] != 0) {
          report("isc_service_query", status);
          break;
        }
        if (reply[0] != 63) {
          printf("reply item %d\n", reply[0]);
          break;
        }
        unsigned length = (unsigned char)reply[1] | (unsigned char)reply[2] << 8;
        fwrite(reply + 3, 1, length, stdout);
        unsigned char flag = (unsigned char)reply[3 + length];
        if (length == 0 && flag == 1 /* isc_info_end */) break;
      }
    }
  }
  detach(status, &handle);
  report("isc_service_detach", status);
  return 0;
}
