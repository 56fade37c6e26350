#pragma once

#include <QString>

/// Who the tool logs in to the server as. Without a site's own, the server's
/// built-in administrator with the tool's own password, which installed
/// servers rely on.
struct Credentials {
  QString user = QStringLiteral("SYSDBA");
  QString password = QStringLiteral("tinsewort");
  /// Why the site's credentials cannot be used; a run given them fails each
  /// database with this text instead of logging in. Empty when they can.
  QString refusal;
};

/// Where the site's credentials may come from; each field empty when absent.
struct CredentialSources {
  QString environmentUser;      ///< ISC_USER
  QString environmentPassword;  ///< ISC_PASSWORD
  /// The file a service manager handed over (systemd's LoadCredential=).
  QString serviceCredentials;
  /// The site's credentials file.
  QString siteFile;

  /// The sources of this process: its environment and the site's file.
  static CredentialSources ofProcess();
};

/// The credentials a run logs in with: ISC_USER and ISC_PASSWORD when both
/// are set; else the file the service manager handed over; else the site's
/// file; else the built-in pair. A file that exists but may not be trusted
/// (a link, not a regular file, writable by others than root, readable by
/// everybody) or holds no user and password is refused, never skipped.
/// notice, where given, receives what an operator should know, such as a
/// variable set without its partner.
Credentials siteCredentials(const CredentialSources& sources = CredentialSources::ofProcess(),
                            QString* notice = nullptr);

/// A site's secret file, read as the credentials file is: only where it may
/// be trusted, never through a link.
struct SecretText {
  bool missing = false;  ///< nothing is under the name
  QString text;          ///< what it holds, when read
  QString refusal;       ///< why it is refused, naming it; empty when read or missing
};
/// Reads the secret file path, called what in a refusal ("credentials
/// file"). ownUserMayOwn marks the service manager's copy, which the
/// service's own user may own.
SecretText readSecretText(const QString& path, bool ownUserMayOwn, const QString& what);
