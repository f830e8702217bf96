// The engine roviri with the real action processor: roviri starts ksaction,
// takes its announcement, sends it the squatter request of a session that the
// engine's stand-in agent reports and forwards a notice to it; at its stop
// ksaction makes the squatter's account and hands the notice to the mail
// script before it ends.
#ifdef ROVIRI_BIN
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/actions/actfix.h"

namespace {

class WithEngine : public kt::ActTest {
 protected:
  void SetUp() override {
    ActTest::SetUp();
    for (const char *sub : {"bin", "data", "sock"}) kt::makedirs(base() + "/" + sub);
    chmod(dir.path().c_str(), 0755);
    writeconf();
    std::string master = base() + "/bin/ksmaster";
    kt::writefile(master, "#!/bin/sh\ntrap 'exit 0' TERM\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.1; done\n");
    chmod(master.c_str(), 0755);
    ASSERT_EQ(symlink(KSACTION_BIN, (base() + "/bin/ksaction").c_str()), 0);
    ASSERT_EQ(symlink(STANDIN_BIN, (base() + "/bin/kesent").c_str()), 0);
    setenv("KT_STANDIN_DIR", rec.c_str(), 1);
    setenv("KT_STANDIN_MODE", "normal", 1);
  }
  void TearDown() override {
    if (engine != nullptr) engine->signal(SIGKILL);
    engine.reset();
    ActTest::TearDown();
  }
  // The engine's lock and journal are its own: a port number of its own
  // (for PostgreSQL the name of a link to the test server's socket).
  void writeconf() {
    std::string conf = "SQLBASE=" + GetParam() + "\nSQLNAME=" + db->name() + "\n";
    int port = 0;
    for (port = 10000 + (getpid() * 11) % 50000;; port++)
      if (!kt::exists(base() + "/run/lock/LCK.roviri2-" + std::to_string(port))) break;
    if (pg()) {
      std::string real = std::string(getenv("KESTROL_TEST_PGHOST")) + "/.s.PGSQL." + getenv("KESTROL_TEST_PGPORT");
      std::string link = base() + "/sock/.s.PGSQL." + std::to_string(port);
      unlink(link.c_str());
      ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
      conf += "SQLHOST=" + base() + "/sock\n";
    }
    conf += "SQLPORT=" + std::to_string(port) + "\n";
    kt::writefile(base() + "/conf/kestrol.conf", conf);
  }
  std::string err() { return kt::readfile(dir / "roviri.err"); }
  bool eventually(const std::function<bool()> &test) {
    for (int i = 0; i < 2000; i++) {
      if (test()) return true;
      usleep(10000);
    }
    return false;
  }
  // The engine started on the demonstration data with a quiet machine (the
  // load file the processor reads is the test's).
  void startengine(bool demo = true) {
    if (demo) db->load("sql/demo.sql");
    recorder("kestract.sh");
    kt::ChildSetup setup;
    setup.env = {"KSACTION_LOADAVG=" + loadfile, "ROVIRI_LOADAVG=" + loadfile};
    setup.errfile = dir / "roviri.err";
    setup.keepio = true;
    engine =
        std::make_unique<kt::Child>(std::vector<std::string>{ROVIRI_BIN, "-f", "-b", dir.path(), "-d", "1"}, setup);
  }
  // The engine's live action processor (its child running bin/ksaction)
  // once its announcement has been taken; 0 when none comes.
  pid_t processor(pid_t other = 0) {
    pid_t found = 0;
    eventually([&] {
      found = 0;
      for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = static_cast<pid_t>(atol(entry.path().filename().c_str()));
        if (pid <= 0 || pid == other) continue;
        std::string stat;
        try {
          stat = kt::readfile(entry.path() / "stat");
        } catch (...) {
          continue;
        }
        size_t close = stat.rfind(')');
        if (stat.find("(ksaction)") == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == engine->pid() && state != 'Z')
          found = pid;
      }
      return found != 0 && count("acttable", "destin=1 AND action=3 AND origin=" + std::to_string(found)) == 0 &&
             count("termonline", "termname='lab-manual'") == 1;
    });
    return found;
  }
  // Every line the mail script got, in the order of its batches' files.
  std::vector<std::string> mailed() {
    std::vector<std::string> lines;
    for (const std::string &text : records("kestract.sh")) {
      std::string body = text.substr(text.find("--\n") + 3);
      for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        lines.push_back(body.substr(at, end - at));
        at = end + 1;
      }
    }
    return lines;
  }
  // True when each line reached the mail script once (waits for them).
  bool mailedonce(const std::vector<std::string> &want) {
    bool all = eventually([&] {
      std::vector<std::string> got = mailed();
      for (const std::string &line : want)
        if (std::count(got.begin(), got.end(), line) == 0) return false;
      return true;
    });
    std::vector<std::string> got = mailed();
    for (const std::string &line : want) EXPECT_EQ(std::count(got.begin(), got.end(), line), 1) << line;
    return all;
  }
  void stopengine(bool signalled = false) {
    if (!signalled) engine->signal(SIGTERM);
    ASSERT_TRUE(engine->wait(120)) << err();
    int status = engine->status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  }
  std::unique_ptr<kt::Child> engine;
};

// A processor killed with its work set aside and more addressed to it: the
// engine starts a new one, which takes all of it, and the engine's later
// requests go to the new one.
TEST_P(WithEngine, AKilledProcessorIsReplacedAndItsRequestsReachTheNewOne) {
  contractscript("Net50 kestrol 1 2 0 D\n");
  startengine();
  pid_t first = processor();
  ASSERT_GT(first, 0) << err();
  setload("7.00"); // the processor reads and sets aside, but hands nothing over
  std::vector<std::string> lines;
  for (int i = 1; i <= 5; i++) {
    lines.push_back("P-mail acctmng English new_counter set%20aside" + std::to_string(i));
    post(first, ACT_MAIL, lines.back());
  }
  post(first, ACT_REQUEST, "4 squat%20one sq1");
  ASSERT_TRUE(eventually([&] { return count("acttable", "destin=" + std::to_string(-first)) == 6; })) << err();
  kill(first, SIGSTOP);
  for (int i = 1; i <= 3; i++) {
    lines.push_back("P-mail acctmng English new_counter unread" + std::to_string(i));
    post(first, ACT_MAIL, lines.back());
  }
  kill(first, SIGKILL);
  setload("0.50");
  pid_t second = processor(first);
  ASSERT_GT(second, 0) << err();
  EXPECT_NE(second, first);
  // The engine's own requests now go to the new one.
  db->run("INSERT INTO messages (nummsg,info) VALUES (9001,'P-mail acctmng English disconnect_notice after%20kill "
          "a@example.net no_time_available nas1 10:00:00 x')");
  lines.push_back(
      "P-mail acctmng English disconnect_notice after%20kill a@example.net no_time_available nas1 10:00:00 x");
  EXPECT_TRUE(eventually([&] { return count("messages") == 0; }));
  EXPECT_NE(err().find("ksaction pid '" + std::to_string(first) + "' ended, starting a new one"), std::string::npos);
  // The new one hands everything over by its stop at the latest.
  stopengine();
  EXPECT_TRUE(mailedonce(lines)) << err();
  EXPECT_EQ(count("userreg", "userid='squat one' AND username='Squatter'"), 1) << err();
  EXPECT_EQ(count("acttable"), 0) << err();
  std::string said = err();
  EXPECT_EQ(said.find("not started by roviri"), std::string::npos) << said;
  EXPECT_NE(said.find("stopping ksaction pid '" + std::to_string(second) + "'"), std::string::npos) << said;
}

// What a processor of an earlier run left, set aside or not yet read, waits
// through the start of the next run for its processor; the agents' stale
// orders do not.
TEST_P(WithEngine, RequestsLeftByAnEarlierRunReachTheNextProcessor) {
  pid_t dead = kt::Child([] { return 0; }).pid();
  db->load("sql/demo.sql");
  std::vector<std::string> lines;
  for (int destin : {static_cast<int>(dead), -static_cast<int>(dead)}) {
    lines.push_back("P-mail acctmng English new_counter left" + std::to_string(destin));
    postact(conn, 7, destin, ACT_MAIL, lines.back().c_str());
  }
  postact(conn, 7, -static_cast<int>(dead), ACT_REQUEST, "4 left%20over sq9");
  postact(conn, 7, static_cast<int>(dead), ACT_REQUEST, "1 bob s1");
  contractscript("Net50 kestrol 1 2 0 D\n");
  startengine(false); // the demonstration data is in already
  ASSERT_GT(processor(), 0) << err();
  EXPECT_EQ(count("acttable", "msg='1 bob s1'"), 0) << "an order for an agent of the earlier run";
  stopengine();
  EXPECT_TRUE(mailedonce(lines)) << err();
  EXPECT_EQ(count("userreg", "userid='left over' AND username='Squatter'"), 1) << err();
  EXPECT_EQ(count("acttable"), 0) << err();
}

// A stop with much queued: everything addressed to the processor is read
// and handed over, and the engine waits for it while it makes progress.
TEST_P(WithEngine, TheStopHandsOverEverythingAndIsWaitedForWhileItProgresses) {
  // A slow contract script: the squatters alone outlast the engine's wait.
  std::string path = base() + "/conf/shell/getcontract.sh";
  kt::writefile(path, "#!/bin/sh\nsleep 0.1\necho 'Net50 kestrol 1 2 0 D'\n");
  chmod(path.c_str(), 0755);
  startengine();
  pid_t pid = processor();
  ASSERT_GT(pid, 0) << err();
  setload("7.00");    // nothing handed over before the stop
  kill(pid, SIGSTOP); // nor read: all of it is still addressed to it at the stop
  constexpr int kSquatters = 60, kMails = 400;
  std::vector<std::string> lines;
  KSaction(conn, "BEGIN");
  for (int i = 0; i < kSquatters; i++) post(pid, ACT_REQUEST, "4 sq" + std::to_string(i) + " id" + std::to_string(i));
  for (int i = 0; i < kMails; i++) {
    lines.push_back("P-mail acctmng English squatter_alert sq" + std::to_string(i) + " 10:00:00 nas1");
    post(pid, ACT_MAIL, lines.back());
  }
  KSaction(conn, "COMMIT");
  engine->signal(SIGTERM);
  EXPECT_TRUE(eventually([&] { return err().find("stopping ksaction pid") != std::string::npos; })) << err();
  kill(pid, SIGCONT);
  stopengine(true);
  EXPECT_EQ(count("userreg", "userid LIKE 'sq%' AND username='Squatter'"), kSquatters) << err();
  EXPECT_TRUE(mailedonce(lines));
  EXPECT_EQ(count("acttable"), 0);
  std::string said = err();
  EXPECT_NE(said.find("still handing over"), std::string::npos) << said;
  EXPECT_EQ(said.find("not confirmed killed"), std::string::npos) << said;
}

TEST_P(WithEngine, StartsTheProcessorTakesItsAnnouncementAndStopsItOnceItsWorkIsHandedOver) {
  db->load("sql/demo.sql");
  recorder("kestract.sh");
  contractscript("Net50 kestrol 1 2 0 D\n");
  kt::ChildSetup setup;
  setup.env = {"KSACTION_LOADAVG=" + loadfile, "ROVIRI_LOADAVG=" + loadfile}; // a quiet machine, whatever else runs
  setup.errfile = dir / "roviri.err";
  setup.keepio = true;
  engine = std::make_unique<kt::Child>(std::vector<std::string>{ROVIRI_BIN, "-f", "-b", dir.path(), "-d", "1"}, setup);
  // The demonstration's manual terminal, its agent the engine's stand-in.
  ASSERT_TRUE(eventually([&] { return count("termonline", "termname='lab-manual'") == 1; })) << err();
  std::string termnum = cell("SELECT termnum FROM termonline WHERE termname='lab-manual'", "termnum");
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (" + termnum + ",5,1,0,'sA','walk in')");
  db->run("INSERT INTO messages (nummsg,info) VALUES (9001,'P-mail acctmng English disconnect_notice ann%20lee "
          "ann@example.net no_time_available nas1 10:00:00')");
  // Everything for the processor taken (set aside under its negative pid,
  // or handed over already), the squatter's request among it.
  ASSERT_TRUE(eventually([&] {
    return count("messages") == 0 && count("acttable", "destin>1") == 0 &&
           (count("acttable", "action=3 AND destin<0 AND msg LIKE '4 walk%20in %'") == 1 ||
            count("userreg", "userid='walk in'") == 1);
  })) << err();
  EXPECT_EQ(count("acttable", "action=3 AND destin=1"), 0) << "the announcement was read";
  engine->signal(SIGTERM);
  ASSERT_TRUE(engine->wait(20)) << err();
  int status = engine->status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  std::string line =
      "P-mail acctmng English disconnect_notice ann%20lee ann@example.net no_time_available nas1 10:00:00\n";
  ASSERT_TRUE(eventually([&] {
    std::string all;
    for (const std::string &text : records("kestract.sh")) all += text;
    return all.find(line) != std::string::npos;
  })) << "the mail script may outlive ksaction";
  EXPECT_EQ(count("acttable", "action=4"), 0);
  EXPECT_EQ(count("acttable", "action=3 AND destin<0"), 0);
  EXPECT_EQ(count("userreg", "userid='walk in' AND username='Squatter'"), 1) << err();
  std::string said = err();
  EXPECT_NE(said.find("stopping ksaction pid"), std::string::npos) << said;
  EXPECT_NE(said.find("now down"), std::string::npos) << said;
  EXPECT_EQ(said.find("not confirmed killed"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Servers, WithEngine, KT_SERVERS, kt::servername);

} // namespace
#endif
