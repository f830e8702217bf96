// The engine daemon as a process: roviri -f on a private base directory and a
// fresh data base, with a ksmaster stand-in that only waits (or one that
// ignores SIGTERM): usage and refusals, the start-up and its lock, the tables
// emptied at each run, the restart by SIGHUP, a stop during a restart, the
// per-minute stats rows and the orderly shutdown.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

// The ksmaster stand-in: records its arguments and pid, then waits for
// SIGTERM (or, ignoring it, for SIGKILL).
std::string masterscript(bool stubborn) {
  return std::string("#!/bin/sh\n") + "here=$(dirname \"$0\")/..\n" + "echo \"$@\" > \"$here/ksmaster.args\"\n" +
         "echo $$ > \"$here/ksmaster.pid\"\n" + (stubborn ? "trap '' TERM\n" : "trap 'exit 0' TERM\n") +
         "while :; do sleep 0.1; done\n";
}

int countof(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Polls until done() holds, at most seconds; false when it never did.
bool eventually(const std::function<bool()> &done, int seconds = 30) {
  for (int i = 0; i < seconds * 20; i++) {
    if (done()) return true;
    usleep(50000);
  }
  return done();
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class Engine : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    debug = 1;
    foreground = 1;
    chmod(dir.path().c_str(), 0755);
    try {
      db = std::make_unique<kt::TestDb>(server());
      db->loadschema();
      db->configure(dir.path()); // this process's own view, for the checks
    } catch (const std::exception &e) {
      FAIL() << e.what();
    }
    base = getcurbase();
    for (const char *sub : {"bin", "conf", "data", "sock"}) kt::makedirs(base + "/" + sub);
    writeconf();
    setmaster(false);
    conn = KSconnect(0);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    if (alive(pid)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
    if (alive(master)) kill(master, SIGKILL);
    if (conn != nullptr) KSfinish(conn);
    db.reset();
    freekesenv();
    clearbase();
  }
  // The server, before the ':' of a parameter that also numbers a case.
  std::string server() const { return GetParam().substr(0, GetParam().find(':')); }

  // The engine's configuration. A PostgreSQL engine gets a port number of
  // its own, the name of a link to the test server's socket, so that its
  // lock and journal are its own whatever else runs on the machine.
  void writeconf() {
    std::string conf = "SQLBASE=" + server() + "\nSQLNAME=" + db->name() + "\n";
    if (server() == "postgres") {
      std::string real = std::string(getenv("KESTROL_TEST_PGHOST")) + "/.s.PGSQL." + getenv("KESTROL_TEST_PGPORT");
      for (port = 10000 + (getpid() * 7) % 50000;; port++)
        if (!kt::exists(std::string(LOCKROOT "/" APPDIR "/LCK.roviri2-") + std::to_string(port))) break;
      std::string link = base + "/sock/.s.PGSQL." + std::to_string(port);
      unlink(link.c_str());
      ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
      conf += "SQLHOST=" + base + "/sock\nSQLPORT=" + std::to_string(port) + "\n";
    } else {
      port = 20000 + (getpid() * 7) % 40000;
      conf += "SQLPORT=" + std::to_string(port) + "\n";
    }
    kt::writefile(base + "/conf/kestrol.conf", conf);
  }
  void setmaster(bool stubborn) {
    std::string path = base + "/bin/ksmaster";
    kt::writefile(path, masterscript(stubborn));
    chmod(path.c_str(), 0755);
  }
  std::string lockfile() const { return std::string(LOCKROOT "/" APPDIR "/LCK.roviri2-") + std::to_string(port); }
  std::string journal() const {
    std::string text;
    for (const auto &entry : std::filesystem::directory_iterator(base + "/data"))
      if (entry.path().extension() == ".jrl") text += kt::readfile(entry.path());
    return text;
  }
  std::string err(int n = 0) const { return kt::readfile(dir / ("roviri" + std::to_string(n) + ".err")); }

  // roviri -f -b <prefix> and the given options, its standard error in a file.
  pid_t start(const std::vector<std::string> &options, int n = 0) {
    std::vector<std::string> argv = {ROVIRI_BIN, "-f", "-b", dir.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string errpath = dir / ("roviri" + std::to_string(n) + ".err");
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      struct rlimit none = {0, 0}; // the fatal stop must not leave a core image
      setrlimit(RLIMIT_CORE, &none);
      if (!kt::tofile(2, errpath)) _exit(127);
      kt::execprog(argv);
    }
    return child;
  }
  // The exit status of a started engine, waiting at most seconds; -1 when
  // it is still running.
  int waitexit(pid_t child, int seconds = 60) {
    int status = -1;
    if (!eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, seconds)) return -1;
    if (child == pid) pid = 0;
    return status;
  }
  int rows(const std::string &table, const std::string &where = "") {
    std::string query = "SELECT COUNT(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where);
    KSresult *result = KSgettuple(conn, query.c_str());
    int n = result != nullptr ? atoi(KSgetvalue(result, 0, "n")) : -1;
    if (result != nullptr) KSresultclean(conn, result);
    return n;
  }
  // Started and through its start step: the shared tables were emptied.
  bool running() { return countof(err(), "Starting Data-Base Vacuum") >= 1 && rows("acttable") == 0; }

  kt::TempDir dir;
  std::unique_ptr<kt::TestDb> db;
  std::string base;
  KSconn *conn = nullptr;
  int port = 0;
  pid_t pid = 0;
};

// ---------------------------------------------------------------- usage

TEST(EngineUsage, UsageAndRefusals) {
  const std::vector<std::vector<std::string>> cases = {{"-h"}, {"-x"}, {"word"}, {"-f", "-d"}, {"-r", "-d", "z"}};
  for (const auto &options : cases) {
    std::vector<std::string> argv = {ROVIRI_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    kt::Run run = kt::runprog(argv);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 255) << options[0];
    EXPECT_EQ(countof(run.err, "\n"), 17) << run.err;
    EXPECT_EQ(run.err.rfind("roviri2 Version ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage:  roviri2 [-b basename] [-d debug] [-f ] [-h ] [-i ] [-k ] [-l ] [-m ] [-r ] "
                           "[-s ] [-v ] [-F ] [-H HH:MM:SS ] [-D DD/MM/YYYY ] [-S ] \n"),
              std::string::npos);
    EXPECT_NE(run.err.find("\t\t-S           : Speedy starting mode (debug only)\n"), std::string::npos);
  }
}

// ---------------------------------------------------------------- start-up

// The supervisor's arguments follow the options: -i and -F counted, -d with
// the level, the base prefix.
struct MasterCase {
  std::vector<std::string> options;
  std::string args; // after "-f", before "-b <prefix>"
};

class MasterArgs : public Engine {};

TEST_P(MasterArgs, SupervisorStartedWithTheOptions) {
  const std::vector<MasterCase> cases = {
      {{}, ""}, {{"-i", "-F", "-d", "3"}, "-i -F -d 3 "}, {{"-F", "-F", "-i", "-i", "-d", "1"}, "-i -d 1 "}};
  const MasterCase &c = cases[std::stoi(GetParam().substr(GetParam().find(':') + 1))];
  pid = start(c.options);
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  EXPECT_EQ(kt::readfile(base + "/ksmaster.args"), "-f " + c.args + "-b " + dir.path() + "\n");
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  EXPECT_TRUE(alive(master));
  kill(pid, SIGTERM);
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_FALSE(alive(master));
  if (!c.args.empty()) { // a level of 1 or more shows the stop
    EXPECT_NE(err().find("Stopping SQL daemon (pid='" + std::to_string(master) + "')"), std::string::npos);
  }
}

TEST_P(Engine, LockRefusesASecondEngine) {
  pid = start({"-r"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  EXPECT_EQ(atoi(kt::readfile(lockfile()).c_str()), pid);
  pid_t second = start({"-r"}, 1);
  int status = waitexit(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << err(1);
  EXPECT_NE(err(1).find("Unable to lock, process terminated"), std::string::npos) << err(1);
  EXPECT_TRUE(alive(pid));
  kill(pid, SIGTERM);
  status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_FALSE(kt::exists(lockfile()));
  std::string text = journal();
  EXPECT_NE(text.find("Kestrol Starting"), std::string::npos);
  EXPECT_NE(text.find("Kestrol normal shutdown"), std::string::npos);
  EXPECT_FALSE(kt::exists(base + "/ksmaster.args")); // -r: no supervisor
}

// Without -f the command returns at once with status 0 and the engine runs
// on, detached, under the pid its lock names.
TEST_P(Engine, DetachesWithoutForeground) {
  db->run("UPDATE info SET nbrchange=5"); // the start step sets it back to 0
  kt::Run run = kt::runprog({ROVIRI_BIN, "-r", "-b", dir.path()});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  pid_t daemon = 0;
  ASSERT_TRUE(eventually([&] { return (daemon = atoi(kt::readfile(lockfile()).c_str())) > 0; }));
  EXPECT_TRUE(alive(daemon));
  EXPECT_EQ(getsid(daemon), daemon); // a session of its own
  ASSERT_TRUE(eventually([&] { return rows("info", "nbrchange=0") == 1; }));
  kill(daemon, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(daemon) && !kt::exists(lockfile()); }));
  EXPECT_NE(journal().find("Kestrol normal shutdown"), std::string::npos);
}

TEST_P(Engine, TablesEmptiedAtEachRun) {
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (7,1,5,'old')");
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (1,1,1,0,'s','u')");
  db->run("INSERT INTO termonline (termnum,termname,mxlines) VALUES (1,'old',1)");
  db->run("INSERT INTO useronline (termnum,port,uname) VALUES (1,1,'u')");
  db->run("UPDATE info SET nbrchange=5,nbrrestart=3");
  pid = start({"-r"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  ASSERT_TRUE(eventually([&] { return rows("info", "nbrchange=0 AND nbrrestart=0") == 1; }));
  EXPECT_EQ(rows("detected"), 0);
  EXPECT_EQ(rows("useronline"), 0);
  EXPECT_EQ(rows("termonline", "termname='old'"), 0);

  // A restart runs the start step again.
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (7,999,5,'between')");
  kill(pid, SIGHUP);
  EXPECT_TRUE(eventually([&] { return countof(err(), "Starting Data-Base Vacuum") == 2; })) << err();
  EXPECT_TRUE(eventually([&] { return rows("acttable") == 0; }));
  EXPECT_EQ(countof(err(), "Data-Base is now ready for shutdown"), 1);
  EXPECT_TRUE(alive(pid));
  kill(pid, SIGTERM);
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_EQ(countof(err(), "Data-Base is now ready for shutdown"), 2);
  EXPECT_EQ(countof(journal(), "Kestrol Starting"), 1); // a restart keeps the process
}

// A stop that comes while a restart shuts the run down ends the engine.
TEST_P(Engine, StopDuringARestartStops) {
  pid = start({"-r"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  kill(pid, SIGHUP);
  ASSERT_TRUE(eventually([&] { return err().find("Kestrol is shutting down all kesent (wait)") != std::string::npos; }));
  kill(pid, SIGTERM);
  int status = waitexit(pid, 30);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_EQ(countof(err(), "Starting Data-Base Vacuum"), 1) << err();
}

// -H a few seconds before a minute: the first pass writes the sample of its
// minute, the minute after writes the next.
TEST_P(Engine, StatsRowEachMinute) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char at[16];
  snprintf(at, sizeof at, "%02d:%02d:57", tm.tm_hour, tm.tm_min);
  pid = start({"-r", "-d", "1", "-H", at});
  ASSERT_TRUE(eventually([&] { return rows("stats") >= 2; })) << err();
  EXPECT_EQ(countof(err(), "processed Usrs=0000 Cplt=000 Updt=000 New=000"), 2) << err();
  kill(pid, SIGTERM);
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
}

// A supervisor that ignores SIGTERM is killed after its bound; the engine
// still ends in order with status 0.
TEST_P(Engine, OrderlyShutdownPastAStubbornSupervisor) {
  setmaster(true);
  pid = start({"-d", "1"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  kill(pid, SIGTERM);
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_FALSE(alive(master));
  std::string text = err();
  size_t agents = text.find("Kestrol is shutting down all kesent (wait)");
  size_t ready = text.find("Data-Base is now ready for shutdown");
  size_t stopping = text.find("Stopping SQL daemon");
  size_t killed = text.find("not confirmed killed");
  EXPECT_TRUE(agents < ready && ready < stopping && stopping < killed && killed != std::string::npos) << text;
  EXPECT_NE(journal().find("Kestrol normal shutdown"), std::string::npos);
  EXPECT_FALSE(kt::exists(lockfile()));
}

TEST_P(Engine, DataBaseMissing) {
  // Without a supervisor: the two lines and status 255, the lock released.
  kt::writefile(base + "/conf/kestrol.conf", kt::readfile(base + "/conf/kestrol.conf") + "SQLNAME=nosuchbase\n");
  pid = start({"-r"});
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << err();
  EXPECT_NE(err().find("Roviri is unable to open its data-base (nosuchbase)"), std::string::npos) << err();
  EXPECT_NE(err().find("Fatal error"), std::string::npos);
  EXPECT_FALSE(kt::exists(lockfile()));

  // With one that never brings the data base up: the fatal stop, and the
  // supervisor does not outlive the engine.
  pid = start({}, 1);
  status = waitexit(pid);
  // The fatal stop ends it by its memory-fault signal (a sanitizer build
  // turns that into a failed exit).
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 255))
      << err(1);
  EXPECT_NE(journal().find("SQL daemon missing"), std::string::npos) << err(1);
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  EXPECT_TRUE(eventually([&] { return !alive(master); }, 10));
}

INSTANTIATE_TEST_SUITE_P(Servers, Engine, KT_SERVERS, kt::servername);
INSTANTIATE_TEST_SUITE_P(Cases, MasterArgs,
                         ::testing::Values(std::string("postgres:0"), std::string("postgres:1"),
                                           std::string("postgres:2")),
                         [](const auto &param) { return "case" + param.param.substr(param.param.find(':') + 1); });

} // namespace
