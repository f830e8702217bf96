// The engine roviri with the real action processor: roviri starts ksaction,
// takes its announcement, sends it the squatter request of a session that the
// engine's stand-in agent reports and forwards a notice to it; at its stop
// ksaction makes the squatter's account and hands the notice to the mail
// script before it ends.
#ifdef ROVIRI_BIN
#include <csignal>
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
  std::unique_ptr<kt::Child> engine;
};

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
  db->run("INSERT INTO detected (termnum,port,etat,mesure,uniqid,uname) VALUES (" + termnum +
          ",5,1,0,'sA','walk in')");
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
  std::string line = "P-mail acctmng English disconnect_notice ann%20lee ann@example.net no_time_available nas1 10:00:00\n";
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
