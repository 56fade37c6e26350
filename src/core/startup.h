#pragma once

#include "core/edition.h"

#include <QString>

// GetSpecialFolder and GetFirebirdRoot keep the names (in PascalCase) that the
// window's start-up code has always called them by; the rest is camelCase.

/// The program-files folder, or "" when the system cannot give it.
QString GetSpecialFolder();

/// The local Firebird server's root, made the current directory. A missing
/// root, or one that cannot be entered, counts as not found: "" and no change.
QString GetFirebirdRoot();

/// Where the client library was found; an empty path means nowhere.
struct LibraryLookup {
  QString path;
  /// Why the library found must not be loaded (others than root and this
  /// user could change it, or a folder or link on the way), as the operator
  /// is told; empty when it may be loaded.
  QString unsafe;
  bool found() const { return !path.isEmpty(); }
};

/// Looks for the client library beside the executable, then (where the
/// edition asks for it) under the given Firebird root, and checks that
/// nobody else could change what would be loaded.
LibraryLookup locateClientLibrary(const Edition& edition, const QString& firebirdRoot);

/// The message shown when the client library is missing.
QString missingLibraryMessage();

/// The default database folder when the installed product's marker file
/// exists, or "".
QString defaultDatabaseFolder();
