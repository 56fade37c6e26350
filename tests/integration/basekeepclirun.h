#pragma once

#include "fbtools.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>

// basekeep-cli run as its own program by the integration tests.

struct CliResult {
  int code = -1;
  QString out;
  QString err;
  QStringList lines() const { return out.split('\n'); }
  std::string all() const { return (out + "\n--- stderr:\n" + err).toStdString(); }
};

// basekeep-cli as a scheduler runs it: a program of its own, as an operator
// who is a member of group firebird, not root.
class BasekeepCli : public ::testing::Test {
 protected:
  void SetUp() override {
    operatorUser = fb::operatorUser();
    db = fb::operatorFolder(server, "db");
    bk = fb::operatorFolder(server, "bk");
    data = fb::operatorFolder(server, "data");
    fb::createDatabase(db + "/CBASE.FDB", 40, "c");
    fb::createDatabase(db + "/GBASE.FDB", 41, "g");
    ini = server.path() + "/backup.ini";
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[main]\ndb_path=%1\nbackup_path=%2\n").arg(db, bk).toUtf8());
  }

  std::unique_ptr<QProcess> start(const QStringList& arguments, const QStringList& environment = {}) {
    auto process = std::make_unique<QProcess>();
    QStringList command =
        QStringList{"env", "XDG_DATA_HOME=" + data} + environment + QStringList{BASEKEEP_CLI} + arguments;
    if (!operatorUser.isEmpty()) command = QStringList{"runuser", "-u", operatorUser, "--"} + command;
    process->start(command.first(), command.mid(1));
    EXPECT_TRUE(process->waitForStarted());
    return process;
  }

  static CliResult finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(300000));
    CliResult result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }

  CliResult cli(const QStringList& arguments, const QStringList& environment = {}) {
    return finish(*start(arguments, environment));
  }

  /// basekeep-cli as root, the worst case next to a hostile co-user. Root's
  /// home from the password database, where its journal goes, is rootHome
  /// for the run (a mount of the run's own), so that the test reads the
  /// journal there and the machine's own stays as it was.
  CliResult asRoot(const QStringList& arguments, const QStringList& environment = {}) {
    const passwd* root = getpwuid(0);
    const QString home = root != nullptr ? QString::fromLocal8Bit(root->pw_dir) : QStringLiteral("/root");
    QDir().mkpath(rootHome);
    QProcess process;
    process.start("unshare", QStringList{"--mount", "sh", "-c", "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                         rootHome, home, "env", "XDG_DATA_HOME=" + data} +
                                 environment + QStringList{BASEKEEP_CLI} + arguments);
    EXPECT_TRUE(process.waitForStarted());
    return finish(process);
  }

  /// Root's journal as asRoot leaves it.
  QString rootJournal() const { return rootHome + "/.local/share/basekeep-cli/journal.log"; }

  static QStringList files(const QString& folder) { return fb::files(folder); }

  QTemporaryDir server;
  QString operatorUser;
  QString db, bk, data, ini;
  QString rootHome = server.path() + "/root-home";
};

inline QJsonDocument json(const CliResult& result) { return QJsonDocument::fromJson(result.out.toUtf8()); }
