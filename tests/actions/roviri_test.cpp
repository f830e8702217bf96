// The engine roviri with the real action processor: roviri starts ksaction,
// takes its announcement, forwards a notice to it, and at its stop ksaction
// hands the notice to the mail script before it ends.
#ifdef ROVIRI_BIN
#include <csignal>
#include <sys/resource.h>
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
    kt::writefile(master, "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.1; done\n");
    chmod(master.c_str(), 0755);
    ASSERT_EQ(symlink(KSACTION_BIN, (base() + "/bin/ksaction").c_str()), 0);
  }
  void TearDown() override {
    if (engine > 0) {
      kill(engine, SIGKILL);
      waitpid(engine, nullptr, 0);
    }
    ActTest::TearDown();
  }
  // The engine's lock and journal are its own: a port number of its own
  // (for PostgreSQL the name of a link to the test server's socket).
  void writeconf() {
    std::string conf = "SQLBASE=" + GetParam() + "\nSQLNAME=" + db->name() + "\n";
    int port = 0;
    for (port = 10000 + (getpid() * 11) % 50000;; port++)
      if (!kt::exists(std::string(LOCKROOT "/" APPDIR "/LCK.roviri2-") + std::to_string(port))) break;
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
  pid_t engine = 0;
};

TEST_P(WithEngine, StartsTheProcessorTakesItsAnnouncementAndStopsItOnceTheMailIsHandedOver) {
  recorder("kestract.sh");
  fflush(nullptr);
  engine = fork();
  if (engine == 0) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    setenv("KSACTION_LOADAVG", loadfile.c_str(), 1);
    if (!kt::tofile(2, dir / "roviri.err")) _exit(127);
    kt::execprog({ROVIRI_BIN, "-f", "-b", dir.path(), "-d", "1"});
  }
  ASSERT_TRUE(eventually([&] { return count("info", "nbrchange=0") == 1; })) << err();
  db->run("INSERT INTO messages (nummsg,info) VALUES (1,'P-mail acctmng English disconnect_notice ann%20lee "
          "ann@example.net no_time_available nas1 10:00:00')");
  // Taken by the processor: set aside under its negative pid.
  ASSERT_TRUE(eventually([&] { return count("acttable", "action=4 AND destin<0") == 1; })) << err();
  EXPECT_EQ(count("acttable", "action=3 AND destin=1"), 0) << "the announcement was read";
  kill(engine, SIGTERM);
  int status = -1;
  ASSERT_TRUE(eventually([&] { return waitpid(engine, &status, WNOHANG) == engine; })) << err();
  engine = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  ASSERT_TRUE(recorded("kestract.sh", 1)) << "the mail script may outlive ksaction";
  EXPECT_EQ(records("kestract.sh"),
            std::vector<std::string>{"--\nP-mail acctmng English disconnect_notice ann%20lee ann@example.net "
                                     "no_time_available nas1 10:00:00\n"});
  EXPECT_EQ(count("acttable", "action=4"), 0);
  std::string said = err();
  EXPECT_NE(said.find("stopping ksaction pid"), std::string::npos) << said;
  EXPECT_NE(said.find("now down"), std::string::npos) << said;
  EXPECT_EQ(said.find("not confirmed killed"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Servers, WithEngine, KT_SERVERS, kt::servername);

} // namespace
#endif
