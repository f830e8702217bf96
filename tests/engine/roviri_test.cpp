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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

// The ksmaster stand-in: records its arguments and pid, then waits for
// SIGTERM (or, ignoring it, for SIGKILL), or leaves at once. Like the real
// one it ends at SIGINT too; ksmaster.stop names the signal that ended it.
enum class Master { waits, stubborn, leaves };

std::string masterscript(Master how) {
  std::string script = "#!/bin/sh\nhere=$(dirname \"$0\")/..\necho \"$@\" > \"$here/ksmaster.args\"\n"
                       "echo $$ > \"$here/ksmaster.pid\"\n";
  if (how == Master::leaves) return script + "exit 0\n";
  return script +
         (how == Master::stubborn ? "trap '' TERM\n" : "trap 'echo TERM > \"$here/ksmaster.stop\"; exit 0' TERM\n") +
         "trap 'echo INT > \"$here/ksmaster.stop\"; exit 0' INT\nwhile :; do sleep 0.1; done\n";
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

// True when every line is found in text, each after the one before.
bool inorder(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const auto &line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

class Engine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    debug = LEVEL_START;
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
    setmaster(Master::waits);
    db->run("UPDATE info SET nbrchange=5");
    conn = KSconnect(0);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    for (auto &engine : engines) engine->signal(SIGKILL);
    engines.clear();
    pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
    if (alive(master)) kill(master, SIGKILL);
    if (conn != nullptr) KSfinish(conn);
    db.reset();
    clearbase();
  }
  // The server, before the ':' of a parameter that also numbers a case.
  std::string server() const { return GetParam().substr(0, GetParam().find(':')); }

  // The engine's configuration, with a port number no other engine of the
  // machine holds a lock for, so that its lock and journal are its own; on
  // PostgreSQL the number names a link to the test server's socket.
  void writeconf() {
    for (port = 10000 + (getpid() * 7) % 50000; kt::exists(lockfile()); port++) {}
    std::string conf = "SQLBASE=" + server() + "\nSQLNAME=" + db->name() + "\nSQLPORT=" + std::to_string(port) + "\n";
    if (server() == "postgres") {
      std::string real = std::string(getenv("KESTROL_TEST_PGHOST")) + "/.s.PGSQL." + getenv("KESTROL_TEST_PGPORT");
      std::string link = base + "/sock/.s.PGSQL." + std::to_string(port);
      unlink(link.c_str());
      ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
      conf += "SQLHOST=" + base + "/sock\n";
    }
    kt::writefile(base + "/conf/kestrol.conf", conf);
  }
  void setmaster(Master how) {
    std::string path = base + "/bin/ksmaster";
    kt::writefile(path, masterscript(how));
    chmod(path.c_str(), 0755);
  }
  // The stand-in agent and action processor as bin/kesent and bin/ksaction;
  // what they write goes to out, in the given mode.
  void usestandins(const std::string &mode = "normal") {
    for (const char *name : {"kesent", "ksaction"}) {
      std::string path = base + "/bin/" + name;
      unlink(path.c_str());
      ASSERT_EQ(symlink(STANDIN_BIN, path.c_str()), 0);
    }
    setenv("KT_STANDIN_DIR", out.path().c_str(), 1);
    kt::writefile(out / "loadavg", "0.50 0.40 0.30 1/100 1\n"); // a quiet machine
    setenv("ROVIRI_LOADAVG", (out / "loadavg").c_str(), 1);
    setenv("KT_STANDIN_MODE", mode.c_str(), 1);
  }
  std::string standin(const std::string &name, const std::string &kind) const {
    return kt::readfile(out / (name + "." + kind));
  }
  std::string lockfile() const { return base + "/run/lock/LCK.roviri2-" + std::to_string(port); }
  std::string journal() const {
    std::string text;
    for (const auto &entry : std::filesystem::directory_iterator(base + "/data"))
      if (entry.path().extension() == ".jrl") text += kt::readfile(entry.path());
    return text;
  }
  std::string err(int n = 0) const { return kt::readfile(dir / ("roviri" + std::to_string(n) + ".err")); }

  // roviri -f -b <prefix> and the given options, its standard error in a file;
  // with group, as a terminal starts a command: the leader of a process
  // group of its own, which a Ctrl-C signals as a whole.
  pid_t start(const std::vector<std::string> &options, int n = 0, bool group = false) {
    std::vector<std::string> argv = {ROVIRI_BIN, "-f", "-b", dir.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    kt::ChildSetup setup;
    setup.errfile = dir / ("roviri" + std::to_string(n) + ".err");
    setup.keepio = true;
    if (group) setup.prepare = [] { setpgid(0, 0); };
    engines.push_back(std::make_unique<kt::Child>(argv, setup));
    return engines.back()->pid();
  }
  // The exit status of a started engine, waiting at most seconds; -1 when
  // it is still running.
  int waitexit(pid_t child, int seconds = 60) {
    for (auto &engine : engines) {
      if (engine->pid() != child) continue;
      if (!engine->wait(seconds)) return -1;
      if (child == pid) pid = 0;
      return engine->status();
    }
    return -1;
  }
  // SIGTERM to the engine, which must end in order with status 0.
  void stop() {
    kill(pid, SIGTERM);
    int status = waitexit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  }
  int rows(const std::string &table, const std::string &where = "") {
    std::string query = "SELECT COUNT(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where);
    KSresult *result = KSgettuple(conn, query.c_str());
    int n = result != nullptr ? atoi(KSgetvalue(result, 0, "n")) : -1;
    if (result != nullptr) KSresultclean(conn, result);
    return n;
  }
  // Through its start step: the shared tables emptied and the info row
  // written (SetUp leaves nbrchange at 5 for it to reset).
  bool running() { return countof(err(), "Starting Data-Base Vacuum") >= 1 && rows("info", "nbrchange=0") == 1; }

  kt::TempDir dir, out;
  std::unique_ptr<kt::TestDb> db;
  std::string base;
  KSconn *conn = nullptr;
  int port = 0;
  pid_t pid = 0;
  std::vector<std::unique_ptr<kt::Child>> engines; // the ones started here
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
    EXPECT_NE(run.err.find("\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"),
              std::string::npos);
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
  stop();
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
  stop();
  EXPECT_FALSE(kt::exists(lockfile()));
  std::string text = journal();
  EXPECT_NE(text.find("Kestrol Starting"), std::string::npos);
  EXPECT_NE(text.find("Kestrol normal shutdown"), std::string::npos);
  EXPECT_FALSE(kt::exists(base + "/ksmaster.args")); // -r: no supervisor
}

// Without -f the command returns at once with status 0 and the engine runs
// on, detached, under the pid its lock names.
TEST_P(Engine, DetachesWithoutForeground) {
  kt::Run run = kt::runprog({ROVIRI_BIN, "-r", "-b", dir.path()});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  pid_t daemon = 0;
  ASSERT_TRUE(eventually([&] { return (daemon = atoi(kt::readfile(lockfile()).c_str())) > 0; }));
  EXPECT_TRUE(alive(daemon));
  EXPECT_EQ(getsid(daemon), daemon);                                         // a session of its own
  ASSERT_TRUE(eventually([&] { return rows("info", "nbrchange=0") == 1; })); // through its start step
  kill(daemon, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !alive(daemon) && !kt::exists(lockfile()); }));
  EXPECT_NE(journal().find("Kestrol normal shutdown"), std::string::npos);
}

// The on-line sessions are kept: a run that ended without its final counts
// left them, to be continued (and gone after an orderly end).
TEST_P(Engine, TablesEmptiedAtEachRun) {
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (7,1,5,'old')");
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (1,1,1,0,'s','u')");
  db->run("INSERT INTO termonline (termnum,termname,mxlines) VALUES (1,'old',1)");
  db->run("INSERT INTO useronline (termnum,port,uname) VALUES (1,1,'u')");
  db->run("UPDATE info SET nbrrestart=3");
  pid = start({"-r"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  EXPECT_EQ(rows("info", "nbrrestart=0"), 1);
  EXPECT_EQ(rows("acttable"), 0);
  EXPECT_EQ(rows("detected"), 0);
  EXPECT_EQ(rows("useronline"), 1) << "a session of the last run, continued when its terminal is back";
  EXPECT_EQ(rows("termonline", "termname='old'"), 0);

  // A restart runs the start step again.
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (7,999,5,'between')");
  kill(pid, SIGHUP);
  EXPECT_TRUE(eventually([&] { return countof(err(), "Starting Data-Base Vacuum") == 2; })) << err();
  EXPECT_TRUE(eventually([&] { return rows("acttable") == 0; }));
  EXPECT_EQ(countof(err(), "Data-Base is now ready for shutdown"), 1);
  EXPECT_EQ(rows("useronline"), 0) << "its terminal never came back: nothing is left after the run";
  EXPECT_TRUE(alive(pid));
  if (server() == "postgres") { // only the first run's maintenance reindexes
    EXPECT_EQ(countof(err(), "Removing data-base Indexes"), 1) << err();
  }
  stop();
  EXPECT_EQ(countof(err(), "Data-Base is now ready for shutdown"), 2);
  EXPECT_EQ(countof(journal(), "Kestrol Starting"), 1); // a restart keeps the process
}

// A stop that comes while a restart shuts the run down ends the engine
// (here with -S, the speedy start without the reindex).
TEST_P(Engine, StopDuringARestartStops) {
  pid = start({"-r", "-S"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  kill(pid, SIGHUP);
  ASSERT_TRUE(
      eventually([&] { return err().find("Kestrol is shutting down all kesent (wait)") != std::string::npos; }));
  kill(pid, SIGTERM);
  int status = waitexit(pid, 30);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_EQ(countof(err(), "Starting Data-Base Vacuum"), 1) << err();
  EXPECT_EQ(countof(err(), "Removing data-base Indexes"), 0) << err(); // -S: no reindex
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
  stop();
}

// A supervisor that ignores SIGTERM is killed after its bound; the engine
// still ends in order with status 0.
TEST_P(Engine, OrderlyShutdownPastAStubbornSupervisor) {
  setmaster(Master::stubborn);
  pid = start({"-d", "1"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  stop();
  EXPECT_FALSE(alive(master));
  EXPECT_TRUE(inorder(err(), {"Kestrol is shutting down all kesent (wait)", "Data-Base is now ready for shutdown",
                              "Stopping SQL daemon", "not confirmed killed"}))
      << err();
  EXPECT_NE(journal().find("Kestrol normal shutdown"), std::string::npos);
  EXPECT_FALSE(kt::exists(lockfile()));
}

// A supervisor that ended during the run was reaped and is forgotten: the
// shutdown signals no pid for it.
TEST_P(Engine, EndedSupervisorIsNotSignalled) {
  setmaster(Master::leaves);
  pid = start({"-d", "1"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  stop();
  EXPECT_EQ(err().find("Stopping SQL daemon"), std::string::npos) << err();
}

// A data base without a hunt group cannot make a run: refused with status
// 255 and the reason (on standard error and in the journal), the action
// processor and the supervisor stopped, the lock released; no crash.
TEST_P(Engine, NoHuntGroupRefusedWithItsCause) {
  const std::string why = "Configuration problem, You need at least ONE hunt group defined";
  usestandins();
  db->run("DELETE FROM huntgroup");
  pid = start({});
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status << "\n" << err();
  EXPECT_NE(err().find(why), std::string::npos) << err();
  EXPECT_NE(journal().find("Kestrol refused to start: " + why), std::string::npos) << journal();
  EXPECT_EQ(journal().find("Kestrol crashed!"), std::string::npos) << journal();
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  EXPECT_FALSE(master > 0 && alive(master));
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

  // With one that never brings the data base up: refused with status 255,
  // the reason in the journal, and the supervisor does not outlive the
  // engine.
  pid = start({}, 1);
  status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << err(1);
  EXPECT_NE(journal().find("Kestrol refused to start: SQL daemon missing"), std::string::npos) << err(1);
  EXPECT_EQ(journal().find("Kestrol crashed!"), std::string::npos) << journal();
  pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
  EXPECT_FALSE(alive(master));
  EXPECT_FALSE(kt::exists(lockfile()));
}

// A setting that cannot work is refused at the start, detached or not (it is
// checked before the engine leaves the terminal): the reason, naming the
// setting and the file, on standard error and in the journal; status 255; no
// supervisor left running and no lock left behind. A supervisor that brings
// no data base up is seen after the detach: with -f its reason shows too.
TEST_P(Engine, BadSettingRefusedAtStart) {
  const std::string file = base + "/conf/kestrol.conf";
  const std::string good = kt::readfile(file);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string said; // on standard error and in the journal
  };
  const std::vector<Case> cases = {
      {"unknown back end", [&] { kt::writefile(file, good + "SQLBASE=oracle\n"); },
       "SQLBASE='oracle' in '" + file + "' names no data-base back end"},
      {"port not a number", [&] { kt::writefile(file, good + "SQLPORT=16x0\n"); },
       "SQLPORT='16x0' in '" + file + "' is not a port number"},
      {"port that would name a journal elsewhere", [&] { kt::writefile(file, good + "SQLPORT=../1610\n"); },
       "SQLPORT='../1610' in '" + file + "' is not a port number"},
      {"a line that is not NAME=value", [&] { kt::writefile(file, good + "SQLPORT: 1610\n"); },
       "A line of '" + file + "' is not NAME=value (it starts 'SQLPORT')"},
      {"no supervisor", [&] { unlink((base + "/bin/ksmaster").c_str()); },
       "SQL daemon missing: " + base + "/bin/ksmaster"},
      {"a supervisor that ends at once, no data base",
       [&] {
         setmaster(Master::leaves);
         kt::writefile(file, good + "SQLNAME=nosuchbase\n");
       },
       "SQL daemon missing: " + base + "/bin/ksmaster"},
  };
  for (bool detached : {false, true}) {
    for (const Case &c : cases) {
      if (detached && c.said.rfind("SQL daemon missing", 0) == 0) continue;
      kt::writefile(file, good);
      setmaster(Master::waits);
      unlink((base + "/ksmaster.pid").c_str());
      for (const auto &entry : std::filesystem::directory_iterator(base + "/data")) unlink(entry.path().c_str());
      c.arrange();
      std::vector<std::string> argv = {ROVIRI_BIN, "-b", dir.path()};
      if (!detached) argv.push_back("-f");
      kt::Run run = kt::runprog(argv);
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 255) << c.name << " " << run.status;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ":\n" << run.err;
      if (c.said.find("../") == std::string::npos) {
        EXPECT_NE(journal().find("Kestrol refused to start: " + c.said), std::string::npos) << c.name << ":\n"
                                                                                            << journal();
      }
      pid_t master = atoi(kt::readfile(base + "/ksmaster.pid").c_str());
      EXPECT_FALSE(master > 0 && alive(master)) << c.name;
      EXPECT_FALSE(kt::exists(lockfile())) << c.name;
    }
  }
  // -b that is not the prefix of a base directory: no journal folder there.
  kt::Run run = kt::runprog({ROVIRI_BIN, "-b", base});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 255) << run.status;
  EXPECT_NE(run.err.find("No journal folder '" + base + "/var/lib/kestrol2/data'"), std::string::npos) << run.err;
}

// A whole run with its children: ksmaster, then ksaction, then the agent of
// the monitored terminal, which opens its channel; the stop ends them in the
// reverse order and leaves no terminal on line.
TEST_P(Engine, StartToStopWithAgentAndActionProcessor) {
  usestandins();
  db->run("INSERT INTO terminal (termname,monitoring,termtype,hunt,mxlines,missing) VALUES "
          "('nas1',1,'manual','Default',4,300),('nas0',0,'manual','Default',4,300)");
  pid = start({"-d", "1"});
  ASSERT_TRUE(eventually([&] { return rows("termonline", "termname='nas1'") == 1; }, 40)) << err();
  EXPECT_EQ(rows("termonline", "termname='Channel_voip'"), 1);
  EXPECT_EQ(rows("termonline"), 2);
  EXPECT_NE(standin("ksaction", "args").find("-b\n" + dir.path() + "\n"), std::string::npos)
      << standin("ksaction", "args");
  auto replied = [&](const char *text) {
    return eventually([&] { return standin("nas1", "reply").find(text) != std::string::npos; }, 10);
  };
  EXPECT_TRUE(replied("1 OK, terminal server <nas1> on-line"));

  // The agent's reports become controlled sessions; the notices go on to
  // the action processor.
  for (int i = 0; i < 20; i++)
    db->run("INSERT INTO messages (info) VALUES ('P-mail acctmng English n" + std::to_string(i) + "')");
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (2,5,1,0,'sA','walk-in')");
  EXPECT_TRUE(eventually([&] { return rows("useronline", "uname='walk-in'") == 1; })) << err();
  EXPECT_TRUE(eventually([&] {
    return rows("messages") == 0 && rows("acttable", "action=4 AND msg LIKE 'P-mail acctmng English n%'") == 20;
  }));
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (2,5,0,0,'sA','walk-in')");
  EXPECT_TRUE(eventually([&] { return rows("useronline") == 0; })) << err();
  stop();
  EXPECT_EQ(rows("termonline"), 0);
  EXPECT_NE(err().find("sendstatus msg=<1 OK, terminal server <nas1> off-line>"), std::string::npos) << err();
  EXPECT_TRUE(inorder(err(), {"stopping kesent 'nas1'", "Data-Base is now ready for shutdown", "stopping ksaction pid",
                              "Stopping SQL daemon"}))
      << err();
  EXPECT_EQ(err().find("not confirmed killed"), std::string::npos) << err();
  std::string lines = journal();
  for (const char *line :
       {"Internal Channel_voip ready", "Terminal up, nas1", "Terminal down, nas1", "Internal Channel_voip down"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  EXPECT_EQ(lines.find("nas0"), std::string::npos);
}

// Ctrl-C at the terminal of roviri -f: SIGINT to its whole process group.
// It reaches the engine alone; the engine ends the session on line (its
// Logout and its last transaclog row) and stops each child with SIGTERM, in
// order, and exits 0 with nothing of its left running.
TEST_P(Engine, CtrlCStopsEveryChildInOrder) {
  usestandins();
  db->run("INSERT INTO terminal (termname,monitoring,termtype,hunt,mxlines,missing) VALUES "
          "('nas1',1,'manual','Default',4,300)");
  pid = start({"-d", "1"}, 0, true);
  ASSERT_TRUE(eventually([&] { return rows("termonline", "termname='nas1'") == 1; }, 40)) << err();
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) "
          "SELECT termnum,5,1,0,'sC','walk-in' FROM termonline WHERE termname='nas1'");
  ASSERT_TRUE(eventually([&] { return rows("useronline", "uname='walk-in'") == 1; })) << err();
  int before = rows("transaclog", "username='walk-in'");

  ASSERT_EQ(kill(-pid, SIGINT), 0);
  int status = waitexit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err();
  EXPECT_EQ(kt::readfile(base + "/ksmaster.stop"), "TERM\n");
  for (const char *child : {"nas1", "ksaction"}) {
    std::string line = standin(child, "stop");
    EXPECT_EQ(line.substr(line.find(' ') + 1), std::to_string(SIGTERM) + "\n") << child;
    EXPECT_FALSE(alive(atoi(line.c_str()))) << child;
  }
  EXPECT_FALSE(alive(atoi(kt::readfile(base + "/ksmaster.pid").c_str())));
  EXPECT_EQ(rows("useronline"), 0);
  EXPECT_EQ(rows("transaclog", "username='walk-in'"), before + 1);
  std::string lines = journal();
  EXPECT_NE(lines.find("Logout"), std::string::npos) << lines;
  EXPECT_NE(lines.find("walk-in"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Kestrol normal shutdown"), std::string::npos) << lines;
  EXPECT_FALSE(kt::exists(lockfile()));
}

// restart = 'y' in table info restarts the run as SIGHUP does: a new start
// step and a new action processor, and the flag is set back.
TEST_P(Engine, RestartByTheInfoRow) {
  usestandins();
  pid = start({"-d", "1"});
  ASSERT_TRUE(eventually([&] { return running(); })) << err();
  db->run("UPDATE info SET restart='y'");
  ASSERT_TRUE(eventually([&] { return countof(err(), "Starting Data-Base Vacuum") == 2; }, 40)) << err();
  EXPECT_EQ(rows("info", "restart='N'"), 1);
  EXPECT_NE(journal().find("Kestrol Restarted"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return countof(standin("ksaction", "args"), "nice=") == 2; }));
  EXPECT_EQ(countof(err(), "stopping ksaction pid"), 1);
  stop();
  EXPECT_EQ(countof(err(), "stopping ksaction pid"), 2);
}

// An action processor that ignores SIGTERM is killed after its bound.
TEST_P(Engine, StubbornActionProcessorIsKilled) {
  usestandins("stubborn");
  pid = start({});
  ASSERT_TRUE(eventually([&] { return running() && standin("ksaction", "args") != ""; })) << err();
  stop();
  EXPECT_NE(err().find("uniact:stopksaction, daemon"), std::string::npos) << err();
}

// The counting rules of -k and -s on the agent's command line: -k once
// gives "-s" "-k", -s is a flag that adds one more "-s".
class AgentArgs : public Engine {};

TEST_P(AgentArgs, KillOptionsCounted) {
  const std::vector<MasterCase> cases = {
      {{}, ""}, {{"-k"}, "-s\n-k\n"}, {{"-k", "-k"}, ""}, {{"-k", "-s"}, "-s\n-k\n-s\n"}, {{"-s", "-s"}, "-s\n"}};
  const MasterCase &c = cases[std::stoi(GetParam().substr(GetParam().find(':') + 1))];
  usestandins();
  db->run("INSERT INTO terminal (termname,monitoring,termtype,hunt,mxlines,missing) VALUES "
          "('nas1',1,'manual','Default',4,300)");
  std::vector<std::string> options = {"-r"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  pid = start(options);
  ASSERT_TRUE(eventually([&] { return standin("nas1", "args") != ""; }, 40)) << err();
  EXPECT_EQ(standin("nas1", "args"), base + "/bin/kesent\n" + c.args + "-b\n" + dir.path() + "\n-t3\nnas1\nnice=19\n");
  stop();
}

INSTANTIATE_TEST_SUITE_P(Servers, Engine, KT_SERVERS, kt::servername);
INSTANTIATE_TEST_SUITE_P(Cases, MasterArgs,
                         ::testing::Values(std::string("postgres:0"), std::string("postgres:1"),
                                           std::string("postgres:2")),
                         [](const auto &param) { return "case" + param.param.substr(param.param.find(':') + 1); });
INSTANTIATE_TEST_SUITE_P(Cases, AgentArgs,
                         ::testing::Values(std::string("postgres:0"), std::string("postgres:1"),
                                           std::string("postgres:2"), std::string("postgres:3"),
                                           std::string("postgres:4")),
                         [](const auto &param) { return "case" + param.param.substr(param.param.find(':') + 1); });

} // namespace
