#include "core/credentials.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QStringList>

#include <optional>

namespace {

/// The value of a KEY=value line, shell quotes taken off; null when absent.
QString valueOf(const QString& text, const QString& key) {
  QString value;
  for (QString line : text.split('\n')) {
    line = line.trimmed();
    if (!line.startsWith(key + '=')) continue;
    value = line.mid(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.mid(1, value.size() - 2);
  }
  return value;
}

/// Credentials from a file of ISC_USER= and ISC_PASSWORD= lines; nothing
/// when the file does not exist. ownUserMayOwn marks the service manager's
/// copy, which the service's own user may own.
std::optional<Credentials> fromFile(const QString& path, bool ownUserMayOwn) {
  const SecretText file = readSecretText(path, ownUserMayOwn, QStringLiteral("credentials file"));
  const QString shown = QDir::toNativeSeparators(path);
  Credentials credentials;
  if (file.missing) return std::nullopt;
  if (!file.refusal.isEmpty()) {
    credentials.refusal = file.refusal;
    return credentials;
  }
  const QString& text = file.text;
  const QString user = valueOf(text, QStringLiteral("ISC_USER"));
  const QString password = valueOf(text, QStringLiteral("ISC_PASSWORD"));
  // A service manager hands over an empty file where the site keeps none
  // (the unit's fallback), which leaves the choice to the next source.
  if (ownUserMayOwn && user.isEmpty() && password.isEmpty()) return std::nullopt;
  if (user.isEmpty() || password.isEmpty()) {
    credentials.refusal =
        QStringLiteral("The credentials file %1 is refused: it holds no %2 line.")
            .arg(shown, user.isEmpty() ? QStringLiteral("ISC_USER=") : QStringLiteral("ISC_PASSWORD="));
    return credentials;
  }
  credentials.user = user;
  credentials.password = password;
  return credentials;
}

}  // namespace

SecretText readSecretText(const QString& path, bool ownUserMayOwn, const QString& what) {
  const platform::SecretFile file = platform::readSecretFile(path.toUtf8().toStdString(), ownUserMayOwn);
  SecretText secret;
  switch (file.state) {
    case platform::SecretFile::State::Missing:
      secret.missing = true;
      break;
    case platform::SecretFile::State::Refused:
      secret.refusal = QStringLiteral("The %1 %2 is refused: %3.")
                           .arg(what, QDir::toNativeSeparators(path), platformText(file.problem));
      break;
    case platform::SecretFile::State::Read:
      secret.text = QString::fromUtf8(QByteArray::fromStdString(file.text));
      break;
  }
  return secret;
}

CredentialSources CredentialSources::ofProcess() {
  CredentialSources sources;
  sources.environmentUser = qEnvironmentVariable("ISC_USER");
  sources.environmentPassword = qEnvironmentVariable("ISC_PASSWORD");
  const QString handedOver = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
  if (!handedOver.isEmpty()) sources.serviceCredentials = handedOver + QStringLiteral("/credentials");
  sources.siteFile = environment().credentialsFile;
  return sources;
}

Credentials siteCredentials(const CredentialSources& sources, QString* notice) {
  const bool user = !sources.environmentUser.isEmpty();
  const bool password = !sources.environmentPassword.isEmpty();
  if (user && password) {
    Credentials credentials;
    credentials.user = sources.environmentUser;
    credentials.password = sources.environmentPassword;
    return credentials;
  }
  if (user != password && notice != nullptr)
    *notice = QStringLiteral("%1 is set without %2, so neither is used.")
                  .arg(user ? QStringLiteral("ISC_USER") : QStringLiteral("ISC_PASSWORD"),
                       user ? QStringLiteral("ISC_PASSWORD") : QStringLiteral("ISC_USER"));
  // The service manager's copy is private to the service and may be owned
  // by the service's own user.
  if (!sources.serviceCredentials.isEmpty())
    if (const std::optional<Credentials> handed = fromFile(sources.serviceCredentials, true)) return *handed;
  if (!sources.siteFile.isEmpty())
    if (const std::optional<Credentials> site = fromFile(sources.siteFile, false)) return *site;
  return {};
}
