#include "backup/archive.h"
#include "backup/backupnaming.h"
#include "backup/checksums.h"
#include "basekeepclirun.h"
#include "restore/catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "printers.h"

namespace {

const QString password = QStringLiteral("correct horse battery staple");

/// True once something listens on the loopback port.
bool listening(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

void writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(text);
  file.close();
  file.setPermissions(permissions);
}

/// An SSH host on this machine for the archive: Debian's sshd, run as root
/// with a configuration of its own on a loopback port, serving SFTP to an
/// account of its own with a key made for the test, and stopped when it
/// goes. The operator reaches it through an ssh that reads the test's
/// client configuration, as a site's ~/.ssh/config would be read.
class SftpHost {
 public:
  explicit SftpHost(const QString& folder) : folder_(folder) {
    if (geteuid() != 0 || !QFileInfo::exists("/usr/sbin/sshd")) return;
    QDir().mkpath(folder_);
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                       QFileDevice::ExeOther);
    // The host's account: not locked ("*"), so that sshd lets a key in.
    if (fb::run("id", {"-u", user}) != 0)
      fb::run("useradd", {"--system", "--no-create-home", "--shell", "/bin/sh", "--password", "*", user});
    QDir().mkpath("/run/sshd");
    const QString client = fb::operatorUser();
    if (fb::run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", folder_ + "/host_key"}) != 0 ||
        fb::run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", folder_ + "/client_key"}) != 0)
      return;
    if (!client.isEmpty()) fb::run("chown", {client, folder_ + "/client_key"});
    QFile::copy(folder_ + "/client_key.pub", folder_ + "/authorized_keys");
    home = folder_ + "/home";
    QDir().mkpath(home);
    fb::run("chown", {user, home});

    for (int attempt = 0; attempt < 5 && !started(); ++attempt) {
      port = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(20000));
      if (listening(port)) continue;
      writeFile(folder_ + "/sshd_config",
                QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nPidFile %2/sshd.pid\n"
                               "AuthorizedKeysFile %2/authorized_keys\nStrictModes no\nUsePAM no\n"
                               "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin no\n"
                               "AllowUsers %3\nSubsystem sftp internal-sftp\nForceCommand internal-sftp\n"
                               "LogLevel ERROR\n")
                    .arg(port)
                    .arg(folder_, user)
                    .toUtf8(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      sshd_.start("/usr/sbin/sshd", {"-D", "-e", "-f", folder_ + "/sshd_config"});
      if (!sshd_.waitForStarted()) continue;
      for (int wait = 0; wait < 50 && !listening(port) && sshd_.state() == QProcess::Running; ++wait)
        QThread::msleep(100);
      if (!listening(port)) stop();
    }
    if (!started()) return;

    QFile publicKey(folder_ + "/host_key.pub");
    publicKey.open(QIODevice::ReadOnly);
    const QByteArray hostKey = publicKey.readAll().trimmed();
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    writeFile(folder_ + "/known_hosts", QStringLiteral("[127.0.0.1]:%1 ").arg(port).toUtf8() + hostKey + '\n',
              readable);
    writeFile(folder_ + "/ssh_config",
              QStringLiteral("Host %1\n  HostName 127.0.0.1\n  Port %2\n  User %3\n  IdentityFile %4/client_key\n"
                             "  IdentitiesOnly yes\n  UserKnownHostsFile %4/known_hosts\n"
                             "  StrictHostKeyChecking yes\n  BatchMode yes\n")
                  .arg(alias)
                  .arg(port)
                  .arg(user, folder_)
                  .toUtf8(),
              readable);
    QDir().mkpath(folder_ + "/bin");
    writeFile(folder_ + "/bin/ssh",
              QStringLiteral("#!/bin/sh\nexec /usr/bin/ssh -F %1/ssh_config \"$@\"\n").arg(folder_).toUtf8(),
              readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
  }

  ~SftpHost() { stop(); }
  SftpHost(const SftpHost&) = delete;
  SftpHost& operator=(const SftpHost&) = delete;

  bool started() const { return sshd_.state() == QProcess::Running && port > 0 && listening(port); }

  /// The environment that lets the operator's ssh find the host.
  QString pathVariable() const { return "PATH=" + folder_ + "/bin:" + qEnvironmentVariable("PATH"); }

  /// A repository on the host.
  QString repository(const QString& name) const { return "sftp:" + alias + ':' + home + '/' + name; }

  void stop() {
    if (sshd_.state() == QProcess::NotRunning) return;
    sshd_.terminate();
    if (!sshd_.waitForFinished(10000)) sshd_.kill();
    sshd_.waitForFinished(10000);
  }

  const QString user = QStringLiteral("basekeep-sftp");
  const QString alias = QStringLiteral("basekeep-archive-host");
  QString home;
  int port = 0;

 private:
  QString folder_;
  QProcess sshd_;
};

enum class Where { Local, Sftp };

// basekeep-cli's archive against real restic repositories, as an operator
// of group firebird runs it against the real server.
class Archive : public BasekeepCli {
 protected:
  void SetUp() override {
    BasekeepCli::SetUp();
    repo = fb::operatorFolder(server, "archive") + "/repo";
  }

  /// The environment of a run: the password, a cache of restic's own, and
  /// what else the test gives.
  QStringList environment(const QString& secret = password) const {
    QStringList variables{"XDG_CACHE_HOME=" + data + "/cache"};
    if (!secret.isEmpty()) variables << "BASEKEEP_ARCHIVE_PASSWORD=" + secret;
    return variables + extra;
  }

  CliResult archiveCli(const QStringList& arguments, const QString& secret = password) {
    return cli(arguments, environment(secret));
  }

  /// Makes a set and gives its stamp; sets a second apart.
  QString backup() {
    QThread::sleep(1);
    const CliResult made = cli({"--ini", ini, "backup"});
    EXPECT_EQ(made.code, 0) << made.all();
    const QList<ListedSet> sets = setsByDate(files(bk));
    if (sets.isEmpty()) {
      ADD_FAILURE() << "the backup made no set";
      return {};
    }
    return sets.last().stamp;
  }

  void initRepository(const QString& repository) {
    const CliResult made = archiveCli({"archive", "init", "--repo", repository});
    ASSERT_EQ(made.code, 0) << made.all();
  }

  /// The stamps the repository lists, oldest first.
  QStringList archived(const QString& repository) {
    const CliResult listed = archiveCli({"--json", "archive", "list", "--repo", repository});
    EXPECT_EQ(listed.code, 0) << listed.all();
    QStringList stamps;
    for (const QJsonValue& set : json(listed).object().value("sets").toArray())
      stamps << set.toObject().value("stamp").toString();
    return stamps;
  }

  QStringList setFiles(const QString& stamp) const {
    return {checksumFileName(stamp), "CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK"};
  }

  void removeSet(const QString& folder, const QString& stamp) {
    for (const QString& name : setFiles(stamp)) ASSERT_TRUE(QFile::remove(folder + '/' + name)) << name.toStdString();
  }

  QString repo;
  QStringList extra;
};

class ArchiveRepositories : public Archive, public ::testing::WithParamInterface<Where> {};

// The whole life of an archive, in a local folder and on an SFTP host:
// sets go in once each, are listed with their sizes, come back into the
// backup folder checked and are restored with their rows, show in status
// and the metrics, and forget thins them by restic's policy.
TEST_P(ArchiveRepositories, ArchiveListRestoreStatusAndForget) {
  std::unique_ptr<SftpHost> host;
  QString repository = repo;
  if (GetParam() == Where::Sftp) {
    host = std::make_unique<SftpHost>(server.path() + "/sftp");
    if (!host->started()) GTEST_SKIP() << "needs root and Debian's openssh-server";
    extra << host->pathVariable();
    repository = host->repository("repo");
  }
  initRepository(repository);
  const CliResult again = archiveCli({"archive", "init", "--repo", repository});
  EXPECT_EQ(again.code, 1) << "a repository is never made over another";

  const QString first = backup();
  const CliResult stored = archiveCli({"--ini", ini, "archive", "--repo", repository, "--latest"});
  ASSERT_EQ(stored.code, 0) << stored.all();
  EXPECT_TRUE(stored.out.contains("is archived in")) << stored.all();
  const CliResult twice = archiveCli({"--ini", ini, "--json", "archive", "--repo", repository, "--latest"});
  ASSERT_EQ(twice.code, 0) << twice.all();
  EXPECT_FALSE(json(twice).object().value("stored").toBool()) << twice.all();
  EXPECT_EQ(archived(repository), QStringList{first});

  const CliResult listed = archiveCli({"--json", "archive", "list", "--repo", repository});
  const QJsonObject list = json(listed).object();
  const QJsonObject set = list.value("sets").toArray().at(0).toObject();
  EXPECT_EQ(set.value("date").toString(), StampToRestoreDate(first)) << listed.all();
  qint64 setBytes = 0;
  for (const QString& name : setFiles(first)) setBytes += QFileInfo(bk + '/' + name).size();
  EXPECT_EQ(set.value("bytes").toInteger(), setBytes) << listed.all();
  EXPECT_GT(list.value("repositoryBytes").toInteger(), 0) << listed.all();
  const QString metrics = data + "/basekeep.prom";
  const CliResult text = archiveCli({"archive", "list", "--repo", repository, "--metrics", metrics});
  EXPECT_TRUE(text.out.startsWith(StampToRestoreDate(first))) << text.all();

  // The set goes from the folder, the database changes; the archive brings
  // the set back and restores its rows.
  const CliResult status = archiveCli({"--ini", ini, "--json", "--metrics", metrics, "status"});
  EXPECT_EQ(json(status).object().value("archived").toObject().value("stamp").toString(), first) << status.all();
  QFile prom(metrics);
  ASSERT_TRUE(prom.open(QIODevice::ReadOnly));
  const QByteArray figures = prom.readAll();
  EXPECT_TRUE(figures.contains("\nbasekeep_newest_archived_set_age_seconds ")) << figures.toStdString();
  EXPECT_TRUE(figures.contains("{command=\"archive_list\"}")) << "a command of two words keeps its series";
  removeSet(bk, first);
  fb::sql(db + "/CBASE.FDB", "INSERT INTO T (ID, NAME) SELECT ID + 1000, NAME FROM T;");
  ASSERT_EQ(fb::rows(db + "/CBASE.FDB"), 80);
  // What a killed run left is removed; what another user's run left is not.
  const QString killed = bk + "/.basekeep-fromrepo-killed";
  const QString others = bk + "/.basekeep-fromrepo-others";
  ASSERT_TRUE(QDir().mkpath(killed + "/srv/bk") && QDir().mkpath(others));
  writeFile(killed + "/srv/bk/CBASE_" + first + ".FBK", "half", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!operatorUser.isEmpty()) fb::run("chown", {"-R", operatorUser, killed});
  const CliResult restored =
      archiveCli({"--ini", ini, "restore", "--from-repo", repository, "--date", StampToRestoreDate(first)});
  ASSERT_EQ(restored.code, 0) << restored.all();
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  EXPECT_EQ(fb::rows(db + "/GBASE.FDB"), 41);
  QStringList expected = setFiles(first);
  if (!operatorUser.isEmpty()) expected.prepend(".basekeep-fromrepo-others");
  EXPECT_EQ(files(bk), expected) << "the set is back under its names, and nothing of the run is left there";
  QDir(others).removeRecursively();
  const CliResult quick = cli({"--ini", ini, "verify", "--quick", "--latest"});
  EXPECT_EQ(quick.code, 0) << quick.all();

  // A set that is in the folder is restored from there, never over it.
  const CliResult there = archiveCli({"--ini", ini, "restore", "--from-repo", repository, "--latest"});
  EXPECT_EQ(there.code, 1) << there.all();
  EXPECT_TRUE(there.err.contains("already")) << there.all();

  const QString second = backup();
  ASSERT_EQ(archiveCli({"--ini", ini, "archive", "--repo", repository, "--latest"}).code, 0);
  EXPECT_EQ(archived(repository), QStringList({first, second}));
  const CliResult forgot = archiveCli({"--json", "archive", "forget", "--repo", repository, "--keep-daily", "1"});
  ASSERT_EQ(forgot.code, 0) << forgot.all();
  EXPECT_EQ(json(forgot).object().value("forgotten").toArray().size(), 1) << forgot.all();
  EXPECT_EQ(archived(repository), QStringList{second}) << "one set a day is kept: the newest";
}

INSTANTIATE_TEST_SUITE_P(Repositories, ArchiveRepositories, ::testing::Values(Where::Local, Where::Sftp),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return info.param == Where::Local ? std::string("LocalFolder") : std::string("Sftp");
                         });

// Only a set that matches its checksum file goes into the archive.
TEST_F(Archive, ASetThatDoesNotMatchItsChecksumsIsRefused) {
  initRepository(repo);
  const QString stamp = backup();
  ASSERT_TRUE(fb::flipAByte(bk + "/CBASE_" + stamp + ".FBK"));
  const CliResult rotten = archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"});
  EXPECT_EQ(rotten.code, 1) << rotten.all();
  EXPECT_TRUE(rotten.err.contains("does not match its checksum")) << rotten.all();

  const QString next = backup();
  ASSERT_TRUE(QFile::remove(bk + '/' + checksumFileName(next)));
  const CliResult unchecked = archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"});
  EXPECT_EQ(unchecked.code, 1) << unchecked.all();
  EXPECT_TRUE(unchecked.err.contains("has no checksum file")) << unchecked.all();
  EXPECT_EQ(archived(repo), QStringList());
}

// The password must be the repository's, and comes only from the site.
TEST_F(Archive, AWrongOrMissingPasswordIsAClearFailure) {
  initRepository(repo);
  const QString stamp = backup();
  const QStringList before = files(bk);
  struct Case {
    const char* what;
    QString secret;
    QString expected;
  };
  for (const Case& row :
       {Case{"wrong", "not the password", "wrong password"}, Case{"none", QString(), "No repository password"}}) {
    SCOPED_TRACE(row.what);
    const CliResult archive = archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"}, row.secret);
    EXPECT_EQ(archive.code, 1) << archive.all();
    EXPECT_TRUE(archive.err.contains(row.expected)) << archive.all();
    const CliResult restore = archiveCli({"--ini", ini, "restore", "--from-repo", repo, "--latest"}, row.secret);
    EXPECT_EQ(restore.code, 1) << restore.all();
    EXPECT_TRUE(restore.err.contains(row.expected)) << restore.all();
    EXPECT_FALSE(archive.all().find(password.toStdString()) != std::string::npos);
  }
  EXPECT_EQ(files(bk), before);
  EXPECT_EQ(archived(repo), QStringList());

  // The service manager's copy when the environment holds none.
  // As systemd hands it over: a folder and a file of the service's user alone.
  const QString handed = server.path() + "/credentials";
  QDir().mkpath(handed);
  writeFile(handed + "/archive-password", password.toUtf8() + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile::setPermissions(handed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  if (!operatorUser.isEmpty()) fb::run("chown", {"-R", operatorUser, handed});
  extra << "CREDENTIALS_DIRECTORY=" + handed;
  const CliResult handedOver = archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"}, QString());
  EXPECT_EQ(handedOver.code, 0) << handedOver.all();
  EXPECT_EQ(archived(repo), QStringList{stamp});
}

// A repository that cannot be reached or that is full fails the run with
// restic's reason and stores nothing; a backup folder that fills up while a
// set comes back never shows the set.
TEST_F(Archive, AnUnreachableOrFullRepositoryOrFolderLeavesNoPartialSet) {
  const QString stamp = backup();
  const QStringList before = files(bk);
  for (const QString& nowhere : {QStringLiteral("sftp:basekeep-nowhere.invalid:/repo"), repo + "-missing"}) {
    SCOPED_TRACE(nowhere.toStdString());
    const CliResult archive = archiveCli({"--ini", ini, "archive", "--repo", nowhere, "--latest"});
    EXPECT_EQ(archive.code, 1) << archive.all();
    EXPECT_TRUE(archive.err.contains("cannot be read")) << archive.all();
    const CliResult restore = archiveCli({"--ini", ini, "restore", "--from-repo", nowhere, "--latest"});
    EXPECT_EQ(restore.code, 1) << restore.all();
    EXPECT_EQ(files(bk), before);
  }
  EXPECT_FALSE(QFileInfo::exists(repo + "-missing")) << "no repository is made by archive";

  const fb::SmallDisk small(server, "small", "16m");
  if (!small.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small file system";
  const QString full = small.path + "/repo";
  initRepository(full);
  small.fill();
  const CliResult archive = archiveCli({"--ini", ini, "archive", "--repo", full, "--latest"});
  EXPECT_EQ(archive.code, 1) << archive.all();
  small.drain();
  EXPECT_EQ(archived(full), QStringList());
  const CliResult stored = archiveCli({"--ini", ini, "archive", "--repo", full, "--latest"});
  ASSERT_EQ(stored.code, 0) << stored.all();
  EXPECT_EQ(archived(full), QStringList{stamp});

  // The backup folder on a disk that is full: nothing of the set is named
  // there, and nothing of the run is left.
  initRepository(repo);
  ASSERT_EQ(archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"}).code, 0);
  const fb::SmallDisk folder(server, "smallbk", "16m");
  folder.fill();
  const CliResult back =
      archiveCli({"--ini", ini, "restore", "--backup-path", folder.path, "--from-repo", repo, "--latest"});
  EXPECT_EQ(back.code, 1) << back.all();
  EXPECT_EQ(files(folder.path), QStringList{"filler"});
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  folder.drain();
  const CliResult roomy =
      archiveCli({"--ini", ini, "restore", "--backup-path", folder.path, "--from-repo", repo, "--latest"});
  EXPECT_EQ(roomy.code, 0) << roomy.all();
  EXPECT_EQ(files(folder.path), setFiles(stamp));
}

// The set comes back into a folder of the run's own in the backup folder,
// which others of the group may write. One of them renames that folder while
// restic restores and leaves a link to a folder of theirs under its name:
// restic still writes into the run's folder, the set restored is the
// archive's, and nothing is written into or removed from where the link
// leads.
TEST_F(Archive, ANameSwappedWhileTheSetComesBackLeadsNowhereElse) {
  initRepository(repo);
  const QString stamp = backup();
  ASSERT_EQ(archiveCli({"--ini", ini, "archive", "--repo", repo, "--latest"}).code, 0);
  removeSet(bk, stamp);
  fb::sql(db + "/CBASE.FDB", "INSERT INTO T (ID, NAME) SELECT ID + 1000, NAME FROM T;");

  const QString victim = server.path() + "/victim";
  ASSERT_TRUE(QDir().mkpath(victim));
  writeFile(victim + "/keep", "theirs", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (!operatorUser.isEmpty()) fb::run("chown", {"-R", operatorUser, victim});
  // The neighbour acts the moment restic is asked to restore.
  const QString bin = server.path() + "/swapping-bin";
  ASSERT_TRUE(QDir().mkpath(bin));
  const QFileDevice::Permissions runnable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadOther | QFileDevice::ExeOther;
  writeFile(bin + "/restic",
            QStringLiteral("#!/bin/sh\n"
                           "case \" $* \" in *\" restore \"*)\n"
                           "  for made in '%1'/.basekeep-fromrepo-*; do\n"
                           "    mv \"$made\" '%1/moved' && ln -s '%2' \"$made\"\n"
                           "  done ;;\n"
                           "esac\n"
                           "exec /usr/bin/restic \"$@\"\n")
                .arg(bk, victim)
                .toUtf8(),
            runnable);
  QFile::setPermissions(bin, runnable);
  extra << "PATH=" + bin + ':' + qEnvironmentVariable("PATH");

  const CliResult restored =
      archiveCli({"--ini", ini, "restore", "--from-repo", repo, "--date", StampToRestoreDate(stamp)});
  ASSERT_EQ(restored.code, 0) << restored.all();
  EXPECT_EQ(fb::rows(db + "/CBASE.FDB"), 40);
  EXPECT_EQ(files(victim), QStringList{"keep"}) << "nothing came in through the link";
  QFile kept(victim + "/keep");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "nothing went through it";
  EXPECT_EQ(kept.readAll(), "theirs");
  EXPECT_TRUE(QFileInfo(bk + "/moved").isDir());
  EXPECT_TRUE(QDir(bk + "/moved").isEmpty()) << "the run's folder is emptied where it went";
  EXPECT_TRUE(restored.err.contains("stays in")) << restored.all();
}

// Runs at once: two archive runs of one set store it once; another set and
// a forget beside them wait for restic's lock or share it, and all succeed.
TEST_F(Archive, RunsAtOnceShareTheRepository) {
  initRepository(repo);
  const QString first = backup();
  const QString second = backup();
  std::vector<std::unique_ptr<QProcess>> runs;
  for (const QString& stamp : {first, first, second})
    runs.push_back(
        start({"--ini", ini, "archive", "--repo", repo, "--date", StampToRestoreDate(stamp)}, environment()));
  for (auto& run : runs) {
    const CliResult result = finish(*run);
    EXPECT_EQ(result.code, 0) << result.all();
  }
  EXPECT_EQ(archived(repo), QStringList({first, second}));

  const QString third = backup();
  auto forget = start({"archive", "forget", "--repo", repo, "--keep-daily", "1"}, environment());
  auto archive = start({"--ini", ini, "archive", "--repo", repo, "--latest"}, environment());
  const CliResult forgot = finish(*forget);
  const CliResult stored = finish(*archive);
  EXPECT_EQ(forgot.code, 0) << forgot.all();
  EXPECT_EQ(stored.code, 0) << stored.all();
  EXPECT_TRUE(archived(repo).contains(third));
}

// restic's list of snapshots: only this tool's sets count, oldest first,
// with the size their tag records.
TEST(ArchivedSets, OnlyThisToolsTaggedSnapshotsAreSets) {
  const QByteArray json = R"([
    {"time":"2026-12-13T07:00:00Z","paths":["/bk/CBASE_13122026_070000.FBK"],"hostname":"vm",
     "tags":["basekeep","set:13122026_070000","bytes:1234"],"id":"bbbb"},
    {"time":"2026-12-12T07:00:00Z","paths":["/bk/x"],"hostname":"vm",
     "tags":["basekeep","set:12122026_070000"],"id":"aaaa"},
    {"time":"2026-12-11T07:00:00Z","paths":["/home"],"hostname":"vm","tags":["other"],"id":"cccc"},
    {"time":"2026-12-10T07:00:00Z","paths":["/home"],"hostname":"vm","tags":["basekeep"],"id":"dddd"},
    {"time":"2026-12-09T07:00:00Z","paths":["/home"],"hostname":"vm","id":"eeee"}
  ])";
  const auto sets = parseArchivedSets(json);
  ASSERT_TRUE(sets.has_value());
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ(sets->at(0).stamp, "12122026_070000");
  EXPECT_EQ(sets->at(0).bytes, -1);
  EXPECT_EQ(sets->at(1).snapshot, "bbbb");
  EXPECT_EQ(sets->at(1).bytes, 1234);
  EXPECT_EQ(sets->at(1).paths, QStringList{"/bk/CBASE_13122026_070000.FBK"});
  EXPECT_FALSE(parseArchivedSets("reading repository password from stdin\n[]").has_value());
  EXPECT_FALSE(parseArchivedSets("null").has_value());
}

// What messages show of a repository, and where restic restores a file.
TEST(ArchivedSets, RepositoriesAreShownWithoutTheirPasswordsAndFilesFoundWhereRestored) {
  const struct {
    const char* repository;
    const char* shown;
  } repositories[] = {
      {"/srv/archive", "/srv/archive"},
      {"sftp:backup@host:/srv/archive", "sftp:backup@host:/srv/archive"},
      {"rest:https://user:secret@host:8000/repo", "rest:https://user:***@host:8000/repo"},
      {"s3:https://s3.example:443/bucket", "s3:https://s3.example:443/bucket"},
  };
  for (const auto& row : repositories) EXPECT_EQ(shownRepository(row.repository), row.shown) << row.repository;
  EXPECT_EQ(restoredFolder("/srv/bk/CBASE_1.FBK"), "srv/bk");
  EXPECT_EQ(restoredFolder("C:\\Backups\\CBASE_1.FBK"), "C/Backups");
  EXPECT_TRUE(forgetArguments(7, 0, 12).join(' ').contains("--group-by host --keep-daily 7 --keep-monthly 12 --prune"));
  EXPECT_FALSE(archivableStamp("13122026,070000"));
  EXPECT_TRUE(archivableStamp("13122026_070000"));
}

// The repository password comes from the environment, the service
// manager's copy or the site's file, in that order; a file that may not be
// trusted is refused, never skipped.
TEST(ArchivePassword, SourcesInOrderAndUntrustedFilesRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the site's file must be root's";
  QTemporaryDir dir;
  const QString site = dir.path() + "/archive-password";
  const QString handed = dir.path() + "/handed";
  const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  writeFile(site, "site secret\nsecond line\n", owner);
  writeFile(handed, "handed secret\r\n", owner);

  EXPECT_EQ(archivePassword({"from the environment", handed, site}).password, "from the environment");
  EXPECT_FALSE(archivePassword({"two\nlines", handed, site}).refusal.isEmpty());
  EXPECT_EQ(archivePassword({{}, handed, site}).password, "handed secret");
  EXPECT_EQ(archivePassword({{}, dir.path() + "/none", site}).password, "site secret");
  EXPECT_TRUE(archivePassword({{}, {}, dir.path() + "/none"}).refusal.contains("No repository password"));

  QFile::setPermissions(site, owner | QFileDevice::ReadOther);
  const ArchivePassword readable = archivePassword({{}, {}, site});
  EXPECT_TRUE(readable.password.isEmpty());
  EXPECT_TRUE(readable.refusal.contains("is refused")) << readable.refusal.toStdString();
  writeFile(site, "\n", owner);
  EXPECT_TRUE(archivePassword({{}, {}, site}).refusal.contains("first line is empty"));
}

// Without restic, or without a repository, the run says what is missing.
TEST_F(Archive, MissingResticOrRepositoryIsNamed) {
  backup();
  const CliResult noRestic = cli({"--ini", ini, "archive", "--repo", repo, "--latest"},
                                 {"BASEKEEP_ARCHIVE_PASSWORD=" + password, "PATH=/nonexistent"});
  EXPECT_EQ(noRestic.code, 1) << noRestic.all();
  EXPECT_TRUE(noRestic.err.contains("install the package restic")) << noRestic.all();

  const QStringList usage[] = {{"archive", "--latest"},
                               {"archive", "list"},
                               {"archive", "forget", "--repo", repo},
                               {"archive", "forget", "--repo", repo, "--keep-daily", "0"},
                               {"archive", "--repo", repo},
                               {"archive", "--repo", repo, "--latest", "--password", "x"}};
  for (const QStringList& arguments : usage) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const CliResult result = archiveCli(QStringList{"--ini", ini} + arguments);
    EXPECT_EQ(result.code, 2) << result.all();
  }
}

}  // namespace
