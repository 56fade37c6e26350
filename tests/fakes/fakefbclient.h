#pragma once

// The stand-in client library's own entry points, beside those of the
// client library it stands in for. A test loads the library by path and
// resolves them by name (FakeCalls), so that the library and its tests share
// one spelling of each.

extern "C" {
/// Sets the script of the attaches to come (see fakefbclient.cpp), and
/// forgets what was recorded.
void fake_script(const char* script);
/// The start requests sent, as hex, separated by ";".
const char* fake_starts();
/// The databases attached to be dropped, separated by ";".
const char* fake_drops();
/// The service attach blocks, as hex, separated by ";".
const char* fake_attaches();
/// Each query's send items, buffer length and receive items, as
/// "SEND-HEX/LENGTH/ITEMS-HEX", separated by ";".
const char* fake_queries();
/// Lets the query waiting at a hold item go on.
void fake_release();
/// How many service attachments are open.
int fake_attached();
}

/// The entry points as resolved from the loaded library; null where one is
/// missing.
struct FakeCalls {
  decltype(&fake_script) script = nullptr;
  decltype(&fake_starts) starts = nullptr;
  decltype(&fake_drops) drops = nullptr;
  decltype(&fake_attaches) attaches = nullptr;
  decltype(&fake_queries) queries = nullptr;
  decltype(&fake_release) release = nullptr;
  decltype(&fake_attached) attached = nullptr;

  /// resolve(name) gives the address of an entry point, as a loader does.
  template <typename Resolve>
  explicit FakeCalls(Resolve resolve)
      : script(reinterpret_cast<decltype(script)>(resolve("fake_script"))),
        starts(reinterpret_cast<decltype(starts)>(resolve("fake_starts"))),
        drops(reinterpret_cast<decltype(drops)>(resolve("fake_drops"))),
        attaches(reinterpret_cast<decltype(attaches)>(resolve("fake_attaches"))),
        queries(reinterpret_cast<decltype(queries)>(resolve("fake_queries"))),
        release(reinterpret_cast<decltype(release)>(resolve("fake_release"))),
        attached(reinterpret_cast<decltype(attached)>(resolve("fake_attached"))) {}
};
