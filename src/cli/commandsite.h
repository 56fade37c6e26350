#pragma once

#include "cli/commandline.h"
#include "core/credentials.h"
#include "core/errors.h"
#include "core/startup.h"

#include <QString>

/// Where one command of basekeep-cli works: its two folders, each from its
/// option or else from the settings file, and what to tell the operator when
/// one is missing.
class CommandSite {
 public:
  explicit CommandSite(const CliRequest& request) : request_(request) {}

  /// Why the settings file named with --ini cannot be read; empty when it
  /// can, or when none was named.
  QString settingsProblem() const;
  /// The database folder; the product's default when none is set.
  QString databaseFolder() const;
  QString backupFolder() const;
  /// The folder of copy --to, absolute.
  QString copyFolder() const;
  /// A failed check's text as the window shows it, then a hint at where the
  /// missing folder or file comes from.
  QString explain(const CheckFailure& failure) const;

 private:
  QString settingsFile() const;
  QString notGiven(const QString& option, const QString& key) const;

  const CliRequest& request_;
};

/// How long a command waits for a folder that another run holds:
/// BASEKEEP_LOCK_WAIT seconds, up to a day, or a minute by default.
int lockWait();

/// The credentials a run logs in with; says on stderr what the operator
/// should know about them.
Credentials runCredentials();

/// The client library a run loads, looked for as Basekeep looks for it.
LibraryLookup clientLibrary();

/// Why library cannot be used, as the windows say it; empty when it can.
QString libraryProblem(const LibraryLookup& library);
