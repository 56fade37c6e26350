#include "core/credentials.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../support/printers.h"
#include "unprivileged.h"

namespace {

constexpr char goodFile[] = "# written by the administrator\nISC_USER=backups\nISC_PASSWORD=\"s1te pass\"\n";

QString write(const QString& path, const QByteArray& text, mode_t mode) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(text);
  file.close();
  chmod(QFile::encodeName(path).constData(), mode);
  return path;
}

// The environment's pair first, then the file the service manager handed
// over, then the site's file, then the built-in pair; a file that may not be
// trusted is refused with the reason, never skipped for the next source.
TEST(SiteCredentials, SourcesInOrderAndUntrustedFilesRefused) {
#ifdef _WIN32
  // The cases for root are the file's owner and mode bits. Here only a file
  // that Administrators or SYSTEM own is trusted as the site's, and wine
  // gives every file the wine user as its owner; the platform tests judge
  // security descriptors given in SDDL instead.
  const bool root = false;
#else
  const bool root = geteuid() == 0;
#endif
  struct Case {
    const char* name;
    std::function<void(const QString& dir, CredentialSources&)> make;
    QString user;     // "" when refused
    QString refusal;  // the start of the refusal after the file's name
    bool needsRoot;
  };
  const QString builtIn = Credentials{}.user;
  const std::vector<Case> cases = {
      {"nothing: the built-in pair", [](const QString&, CredentialSources&) {}, builtIn, {}, false},
      {"environment pair",
       [](const QString& d, CredentialSources& s) {
         s.environmentUser = "envuser";
         s.environmentPassword = "envpass";
         s.siteFile = write(d + "/site", goodFile, 0640);
       },
       "envuser",
       {},
       false},
      {"user without password: the file",
       [](const QString& d, CredentialSources& s) {
         s.environmentUser = "envuser";
         s.siteFile = write(d + "/site", goodFile, 0640);
       },
       "backups",
       {},
       true},
      {"site file",
       [](const QString& d, CredentialSources& s) { s.siteFile = write(d + "/site", goodFile, 0600); },
       "backups",
       {},
       true},
      {"missing site file",
       [](const QString& d, CredentialSources& s) { s.siteFile = d + "/none"; },
       builtIn,
       {},
       false},
      {"handed over before the site's file",
       [](const QString& d, CredentialSources& s) {
         s.serviceCredentials = write(d + "/handed", "ISC_USER=svc\nISC_PASSWORD=p\n", 0400);
         s.siteFile = write(d + "/site", goodFile, 0640);
       },
       "svc",
       {},
       false},
      {"an empty handed-over file: the site's file",
       [](const QString& d, CredentialSources& s) {
         s.serviceCredentials = write(d + "/handed", "\n", 0400);
         s.siteFile = write(d + "/site", goodFile, 0640);
       },
       "backups",
       {},
       true},
      {"site file everybody reads",
       [](const QString& d, CredentialSources& s) { s.siteFile = write(d + "/site", goodFile, 0644); },
       {},
       "every user may read it (mode 0644)",
       true},
      {"site file the group writes",
       [](const QString& d, CredentialSources& s) { s.siteFile = write(d + "/site", goodFile, 0660); },
       {},
       "others may write it (mode 0660)",
       true},
#ifndef _WIN32
      {"site file of another user",
       [](const QString& d, CredentialSources& s) {
         s.siteFile = write(d + "/site", goodFile, 0600);
         ASSERT_EQ(chown(QFile::encodeName(s.siteFile).constData(), 65534, static_cast<gid_t>(-1)), 0);
       },
       {},
       "it is owned by nobody, not root",
       true},
      {"a link in place of the site file",
       [](const QString& d, CredentialSources& s) {
         write(d + "/real", goodFile, 0600);
         QFile::link(d + "/real", d + "/site");
         s.siteFile = d + "/site";
       },
       {},
       "it is a symbolic link",
       false},
      {"a FIFO in place of the site file",
       [](const QString& d, CredentialSources& s) {
         ASSERT_EQ(mkfifo(QFile::encodeName(d + "/site").constData(), 0600), 0);
         s.siteFile = d + "/site";
       },
       {},
       "it is not a regular file",
       false},
#endif
      {"a folder in place of the site file",
       [](const QString& d, CredentialSources& s) {
         QDir().mkdir(d + "/site");
         s.siteFile = d + "/site";
       },
       {},
       "it is not a regular file",
       false},
      {"no password line",
       [](const QString& d, CredentialSources& s) { s.siteFile = write(d + "/site", "ISC_USER=backups\n", 0600); },
       {},
       "it holds no ISC_PASSWORD= line",
       true},
      {"a folder others may write above it",
       [](const QString& d, CredentialSources& s) {
         QDir().mkdir(d + "/open");
         chmod(QFile::encodeName(d + "/open").constData(), 0777);
         s.siteFile = write(d + "/open/site", goodFile, 0600);
       },
       {},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    QTemporaryDir dir;
    CredentialSources sources;
    c.make(dir.path(), sources);
    const Credentials found = siteCredentials(sources);
    if (!c.user.isEmpty()) {
      EXPECT_EQ(found.refusal, "");
      EXPECT_EQ(found.user, c.user);
      continue;
    }
    const QString file = QDir::toNativeSeparators(sources.siteFile);
    EXPECT_TRUE(found.refusal.startsWith("The credentials file " + file + " is refused: " + c.refusal))
        << found.refusal.toStdString();
    EXPECT_FALSE(found.refusal.contains("s1te pass"));
  }
}

// The site's file is the administrator's: one that the user running the
// tool owns, which that user could have written, is refused; the copy a
// service manager hands over may be that user's.
TEST(SiteCredentials, ASiteFileOfTheRunningUserIsRefused) {
  const int failed = asUnprivileged([] {
    QTemporaryDir dir;
    const QString file = write(dir.path() + "/site", goodFile, 0600);
    CredentialSources site;
    site.siteFile = file;
    const QString refusal = siteCredentials(site).refusal;
    int result = refusal.startsWith("The credentials file " + file + " is refused: it is owned by ") &&
                         refusal.endsWith(", not root.")
                     ? 0
                     : 1;
    CredentialSources handed;
    handed.serviceCredentials = file;
    const Credentials found = siteCredentials(handed);
    if (!found.refusal.isEmpty() || found.user != "backups") result += 2;
    return result;
  });
  EXPECT_EQ(failed, 0);
}

TEST(SiteCredentials, QuotesComeOffAndAHalfSetEnvironmentIsNamed) {
  QTemporaryDir dir;
  CredentialSources sources;
  sources.environmentPassword = "lonely";
  sources.serviceCredentials = write(dir.path() + "/handed", goodFile, 0400);
  QString notice;
  const Credentials found = siteCredentials(sources, &notice);
  EXPECT_EQ(found.password, "s1te pass");
  EXPECT_EQ(notice, "ISC_PASSWORD is set without ISC_USER, so neither is used.");
}

}  // namespace
