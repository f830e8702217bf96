// The data-base supervisor: KSmaster and KSstopmaster with scripts/ksmaster
// running a PostgreSQL server of its own for a base directory, the PostgreSQL
// back end across a restart of that server and when it stays away, and a
// supervisor that ignores SIGTERM; the private test servers' start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

class Master : public ::testing::Test {
 protected:
  void SetUp() override {
    debug = LEVEL_START;
    foreground = 1;
    chmod(dir.path().c_str(), 0755); // the server user must reach the base directory
    base = setbasedir(APPDIR, dir.path().c_str());
    kt::makedirs(base + "/bin");
    kt::makedirs(base + "/conf");
    if (geteuid() == 0 && getenv("KESTROL_DBUSER") == nullptr) setenv("KESTROL_DBUSER", "kestrol-test", 1);
    ksmastertries = 60;
    ksmasterpause = 1;
    ksmasterstopwait = 60;
  }
  void TearDown() override {
    if (pid > 0) KSstopmaster(pid);
    clearbase();
    tcp = dbfast = 0;
  }
  // The real supervisor with a private server on a socket under the base directory.
  void useksmaster(const std::string &server = "postgres", const std::string &name = "kestrol") {
    // Read as the programs read it: comments, blanks inside a key, the last line wins.
    std::string conf = "SQLBASE = " + server + "\n# SQLPORT = 7\nSQLPORT = 1\nSQL PORT = 5432# the test port\n" +
                       "SQLNAME = " + name + "\n";
    if (server == "postgres") conf += "SQLHOST = " + base + "/run\n";
    kt::writefile(base + "/conf/kestrol.conf", conf);
    ASSERT_EQ(symlink(kt::srcpath("scripts/ksmaster").c_str(), (base + "/bin/ksmaster").c_str()), 0);
    freekesenv();
    loadkesenv();
    KSsetbase();
  }
  // The real supervisor started, and a connection to its server.
  void startandconnect(KSconn **conn) {
    useksmaster();
    pid = KSmaster();
    ASSERT_GT(pid, 0);
    *conn = KSconnect(0);
    ASSERT_NE(*conn, nullptr);
  }
  // A stand-in supervisor (a shell script) in front of the shared test server.
  void usestandin(const std::string &script) {
    db = std::make_unique<kt::TestDb>("postgres");
    db->configure(dir.path());
    kt::writefile(base + "/bin/ksmaster", script);
    chmod((base + "/bin/ksmaster").c_str(), 0755);
  }
  int rows(KSconn *conn) {
    KSresult *result = KSgettuple(conn, "SELECT COUNT(*) AS n FROM acttable");
    int n = result != nullptr ? atoi(KSgetvalue(result, 0, "n")) : -1;
    if (result != nullptr) KSresultclean(conn, result);
    return n;
  }

  kt::TempDir dir;
  std::string base;
  std::unique_ptr<kt::TestDb> db;
  pid_t pid = 0;
};

TEST_F(Master, SupervisorCreatesServesAndStopsTheBase) {
  useksmaster();
  kt::Capture log;
  pid = KSmaster();
  std::string text = log.text();
  ASSERT_GT(pid, 0) << text;
  EXPECT_NE(text.find("Starting execv <" + base + "/bin/ksmaster -f -d 1 -b " + dir.path() + " >"), std::string::npos)
      << text;
  EXPECT_NE(text.find("SQL daemon is confirmed up and running"), std::string::npos);
  KSconn *conn = KSconnect(0);
  ASSERT_NE(conn, nullptr);
  KSresult *result = KSgettuple(conn, "SELECT * FROM huntgroup"); // the schema is loaded
  ASSERT_NE(result, nullptr);
  KSresultclean(conn, result);
  KSfinish(conn);
  KSstopmaster(pid);
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(kt::exists(base + "/dbm/postmaster.pid")); // the server ended with it
  pid = 0;
}

// With the zone tables loaded, so that sessions can name a zone. A base
// whose name only matches as a pattern (k_st and kxst) is not taken for the
// configured one.
TEST_F(Master, SupervisorRunsMySqlToo) {
  useksmaster("mysql", "kxst");
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  KSstopmaster(pid);
  unlink((base + "/bin/ksmaster").c_str());
  unlink((base + "/dbm/ksmaster.schema").c_str()); // as if never made
  useksmaster("mysql", "k_st");
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(kt::exists(base + "/dbm/mysql.sock"));
  KSconn *conn = KSconnect(0);
  ASSERT_NE(conn, nullptr);
  EXPECT_GE(KSinccpt(conn, "contract", "numcnt"), 1000); // the schema is loaded
  EXPECT_EQ(KSaction(conn, "SET time_zone='America/Toronto'"), 1);
  KSfinish(conn);
  KSstopmaster(pid);
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_FALSE(kt::exists(base + "/dbm/mariadb.pid"));
  pid = 0;
}

// The data base is made under the configured name exactly, whatever its case
// or a leading digit, so that the programs find it.
TEST_F(Master, DataBaseKeepsTheConfiguredName) {
  for (const auto &[server, name] : {std::pair{"postgres", "KesTrol"}, std::pair{"mysql", "2026"}}) {
    SCOPED_TRACE(server);
    useksmaster(server, name);
    pid = KSmaster();
    ASSERT_GT(pid, 0) << kt::readfile(base + "/dbm/dbm.log");
    KSconn *conn = KSconnect(0);
    ASSERT_NE(conn, nullptr);
    KSresult *result = KSgettuple(conn, "SELECT * FROM huntgroup"); // the schema is loaded
    EXPECT_NE(result, nullptr);
    if (result != nullptr) KSresultclean(conn, result);
    KSfinish(conn);
    KSstopmaster(pid);
    pid = 0;
    unlink((base + "/bin/ksmaster").c_str());
    std::filesystem::remove_all(base + "/dbm");
  }
}

// The data directory belongs to the server user: links that user leaves there
// must not lead the supervisor, run as root, to write or give away root's files.
TEST_F(Master, RootFollowsNoLinkOfTheServerUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the supervisor runs the server as another user only as root";
  const std::string victim = dir / "victim";
  kt::makedirs(victim);
  chmod(victim.c_str(), 0755);
  kt::writefile(victim + "/file", "root's\n");
  chmod((victim + "/file").c_str(), 0644);
  auto untouched = [](const std::string &path, mode_t mode) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == mode;
  };
  auto restart = [this] {
    KSstopmaster(pid);
    pid = KSmaster();
    ASSERT_GT(pid, 0);
  };

  useksmaster();
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  // A new first start whose private socket folder is a link to root's folder.
  unlink((base + "/dbm/ksmaster.schema").c_str());
  std::filesystem::remove_all(base + "/dbm/boot");
  ASSERT_EQ(symlink(victim.c_str(), (base + "/dbm/boot").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_TRUE(untouched(victim, 0755)) << "root's folder was given to the server user";
  // A marker that leads to a file the server user may not make.
  unlink((base + "/dbm/boot").c_str());
  unlink((base + "/dbm/ksmaster.schema").c_str());
  ASSERT_EQ(symlink((victim + "/made").c_str(), (base + "/dbm/ksmaster.schema").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_FALSE(kt::exists(victim + "/made")) << "root made a file through the server user's link";
  // The server's log, a link to a file of root's: opened as the server user,
  // it is refused (the server then does not come up).
  KSstopmaster(pid);
  unlink((base + "/dbm/dbm.log").c_str());
  ASSERT_EQ(symlink((victim + "/file").c_str(), (base + "/dbm/dbm.log").c_str()), 0);
  ksmastertries = 5;
  pid = KSmaster();
  ksmastertries = 60;
  EXPECT_EQ(kt::readfile(victim + "/file"), "root's\n") << "root wrote the server's log through the server user's link";
  if (pid > 0) KSstopmaster(pid);
  pid = 0;

  unlink((base + "/bin/ksmaster").c_str());
  std::filesystem::remove_all(base + "/dbm");
  useksmaster("mysql");
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  // The start file of the server, a link to a file of root's.
  unlink((base + "/dbm/ksmaster-init.sql").c_str());
  ASSERT_EQ(symlink((victim + "/file").c_str(), (base + "/dbm/ksmaster-init.sql").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(kt::readfile(victim + "/file"), "root's\n");
  EXPECT_TRUE(untouched(victim + "/file", 0644)) << "root's file was given to the server user";
}

// A supervisor that was killed leaves its server running: the next one takes
// that server over and stops it on SIGTERM.
TEST_F(Master, LeftoverServerIsAdoptedAndStopped) {
  for (const char *server : {"postgres", "mysql"}) {
    SCOPED_TRACE(server);
    useksmaster(server);
    pid = KSmaster();
    ASSERT_GT(pid, 0);
    const std::string pidfile = base + (std::string(server) == "mysql" ? "/dbm/mariadb.pid" : "/dbm/postmaster.pid");
    const pid_t serverpid = atoi(kt::readfile(pidfile).c_str());
    ASSERT_GT(serverpid, 0);
    kill(pid, SIGKILL);
    waitchild(pid, "test");
    pid = KSmaster();
    ASSERT_GT(pid, 0);
    KSstopmaster(pid);
    pid = 0;
    EXPECT_NE(kill(serverpid, 0), 0) << "the adopted server still runs";
    if (kill(serverpid, 0) == 0) kill(serverpid, SIGKILL);
    unlink((base + "/bin/ksmaster").c_str());
    std::filesystem::remove_all(base + "/dbm"); // the next server starts afresh
  }
}

// After a crash of the machine the pid file may name an unrelated process: the
// supervisor starts its server anyway and never signals that process.
TEST_F(Master, StalePidFileOfAnotherProcessIsIgnored) {
  useksmaster();
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  KSstopmaster(pid);
  pid = 0;
  kt::Child other({"/bin/sleep", "60"});
  kt::writefile(base + "/dbm/postmaster.pid", std::to_string(other.pid()) + "\n" + base + "/dbm\n");
  pid = KSmaster();
  EXPECT_GT(pid, 0);
  KSconn *conn = KSconnect(0);
  EXPECT_NE(conn, nullptr);
  if (conn != nullptr) KSfinish(conn);
  if (pid > 0) KSstopmaster(pid);
  pid = 0;
  EXPECT_TRUE(other.running()) << "the unrelated process was signalled";
}

// A first start that dies while it loads the schema (here the schema kills the
// supervisor) leaves a server on the private socket and a half-made base: the
// next start stops that server and makes the base again.
TEST_F(Master, FirstStartInterruptedWhileLoadingIsMadeAgain) {
  useksmaster();
  std::string halfschema = dir / "half.sql";
  kt::writefile(halfschema, "CREATE TABLE half (x integer);\n\\! kill -9 $(cut -d' ' -f4 /proc/$PPID/stat)\n");
  setenv("KESTROL_SCHEMA", halfschema.c_str(), 1);
  ksmastertries = 5;
  EXPECT_EQ(KSmaster(), -1);
  unsetenv("KESTROL_SCHEMA");
  ksmastertries = 60;
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  KSconn *conn = KSconnect(0);
  ASSERT_NE(conn, nullptr);
  KSresult *result = KSgettuple(conn, "SELECT * FROM huntgroup"); // the whole schema
  EXPECT_NE(result, nullptr);
  if (result != nullptr) KSresultclean(conn, result);
  KSfinish(conn);
}

TEST_F(Master, NoStatementIsLostAcrossAServerRestart) {
  KSconn *conn = nullptr;
  ASSERT_NO_FATAL_FAILURE(startandconnect(&conn));
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'before')"), 1);
  KSstopmaster(pid);
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  kt::Capture log;
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'after')"), 1);
  std::string text = log.text();
  EXPECT_NE(text.find("baspos,action: reseting postgres connection"), std::string::npos) << text;
  EXPECT_EQ(rows(conn), 2);
  KSfinish(conn);
}

// The wait for the server is shortened here from the minute it covers. The
// layer stops nobody: the statement fails as lost, and the connection gives
// the text a program that waits less than for ever stops with, until the
// server answers again.
TEST_F(Master, ServerGoneForGoodFailsTheStatementWithTheCauseToStopWith) {
  KSconn *conn = nullptr;
  ASSERT_NO_FATAL_FAILURE(startandconnect(&conn));
  KSstopmaster(pid);
  pid = 0;
  const char *cause = "Roviri lost contact with the postgres backend (give up after 10 retry)";
  kt::Capture log;
  kslostwait = 2; // pauses of 0.2, 0.4, 0.8 and 0.6 s
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'lost')"), 0);
  EXPECT_EQ(KSoutcome(conn), KS_LOST);
  ASSERT_NE(KSgaveup(conn), nullptr);
  EXPECT_STREQ(KSgaveup(conn), cause);
  EXPECT_EQ(KSgettuple(conn, "SELECT * FROM acttable"), nullptr); // one more try, no wait
  EXPECT_STREQ(KSgaveup(conn), cause);
  kslostwait = 60;
  std::string text = log.text();
  size_t resets = 0;
  for (size_t at = 0; (at = text.find("reseting postgres connection", at)) != std::string::npos; at++) resets++;
  EXPECT_EQ(resets, 5u) << text; // four in the wait, one for the next statement
  EXPECT_EQ(text.find("Crashed"), std::string::npos) << text;
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'back')"), 1);
  EXPECT_EQ(KSgaveup(conn), nullptr);
  EXPECT_EQ(rows(conn), 1);
  KSfinish(conn);
}

TEST_F(Master, SupervisorIgnoringSigtermIsKilled) {
  usestandin("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\ntrap '' TERM\nwhile :; do sleep 1; done\n");
  ksmasterstopwait = 2;
  debug = LEVEL_ALWAYS;
  pid = KSmaster();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kt::readfile(base + "/bin/args"), "-f -b " + dir.path() + "\n"); // no -d at level 0
  KSstopmaster(pid);
  tcp = 1;
  dbfast = 1;
  debug = LEVEL_DETAIL;
  ksmasterstopwait = 2;
  pid = KSmaster();
  debug = LEVEL_START;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kt::readfile(base + "/bin/args"), "-f -i -F -d 2 -b " + dir.path() + "\n");
  kt::Capture log;
  KSstopmaster(pid);
  EXPECT_NE(log.text().find("unisql:stopdaemon, daemon '" + std::to_string(pid) + "' not confirmed killed"),
            std::string::npos)
      << log.text();
  EXPECT_NE(kill(pid, 0), 0);
  pid = 0;
}

TEST_F(Master, SupervisorThatCannotStartGivesMinusOne) {
  db = std::make_unique<kt::TestDb>("postgres");
  db->configure(dir.path());
  setkesenv("SQLNAME", "kt_never_there");
  ksmastertries = 2;
  {
    kt::Capture log;
    EXPECT_EQ(KSmaster(), -1); // bin/ksmaster is missing: nothing started, no wait
    std::string text = log.text();
    EXPECT_NE(text.find("unisql,KSmaster, No data-base supervisor '" + std::string(getcurbase()) + "/bin/ksmaster'"),
              std::string::npos)
        << text;
  }
  // One that ends before the data base answers is not waited for any more
  // (many tries, yet one answer); one that never answers is stopped.
  kt::makedirs(std::string(getcurbase()) + "/bin");
  std::string path = std::string(getcurbase()) + "/bin/ksmaster";
  kt::writefile(path, "#!/bin/sh\nexit 3\n");
  chmod(path.c_str(), 0755);
  ksmastertries = 1000;
  const int pause = ksmasterpause;
  ksmasterpause = 0;
  {
    kt::Capture log;
    EXPECT_EQ(KSmaster(), -1);
    std::string text = log.text();
    EXPECT_NE(text.find("SQL daemon ended (status 3) before the data base answered"), std::string::npos) << text;
  }
  kt::writefile(path, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
  ksmastertries = 2;
  kt::Capture log;
  EXPECT_EQ(KSmaster(), -1);
  std::string text = log.text();
  EXPECT_NE(text.find("SQL daemon is NOT confirmed up and running"), std::string::npos) << text;
  pid_t stopped = atoi(kt::readfile(path + ".pid").c_str());
  EXPECT_TRUE(stopped > 0 && kill(stopped, 0) != 0);
  ksmasterpause = pause;
}

// A start of the private test servers that fails half-way stops the server
// already running and leaves no folder behind.
TEST(TestServers, FailedStartLeavesNothingRunning) {
  kt::TempDir fake;
  chmod(fake.path().c_str(), 0755); // run as the servers' user when started as root
  kt::writefile(fake / "mariadb-install-db", "#!/bin/sh\necho \"fake install $*\"\nexit 1\n");
  chmod((fake / "mariadb-install-db").c_str(), 0755);
  kt::Run run =
      kt::runprog({kt::srcpath("scripts/testdb"), "start"}, "", {"PATH=" + fake.path() + ":" + getenv("PATH")});
  EXPECT_FALSE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
  const std::string flag = "--datadir=";
  size_t at = run.err.find("fake install");
  ASSERT_NE(at, std::string::npos) << run.err;
  at = run.err.find(flag, at);
  ASSERT_NE(at, std::string::npos) << run.err;
  at += flag.size();
  const std::string testdir = run.err.substr(at, run.err.find("/my/data", at) - at);
  EXPECT_EQ(testdir.rfind("/tmp/kestrol-testdb.", 0), 0u) << testdir;
  EXPECT_FALSE(kt::exists(testdir)) << "left behind by the failed start";
  if (kt::exists(testdir)) kt::runprog({kt::srcpath("scripts/testdb"), "stop", testdir});
}

} // namespace
