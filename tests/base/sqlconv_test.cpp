// KS layer operations that need no server: choosing the data base, reading
// column texts and writing literals.
#include <gtest/gtest.h>

#include <cstring>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

struct ConvTest : ::testing::Test {
  void SetUp() override {
    debug = LEVEL_START;
    foreground = 1;
    freekesenv();
    sqltype = SQL_POSTGRESQL;
  }
};

TEST_F(ConvTest, SetbaseFollowsSqlbase) {
  struct {
    const char *value; // null: key absent
    int type;
    bool caution;
  } cases[] = {
      {"MySQL", SQL_MYSQL, false},           {"MYSQL", SQL_MYSQL, false},   {nullptr, SQL_POSTGRES, false},
      {"postgresql", SQL_POSTGRESQL, false}, {"oracle", SQL_ORACLE, false}, {"sybase", SQL_POSTGRESQL, true},
  };
  for (const auto &c : cases) {
    freekesenv();
    sqltype = SQL_POSTGRESQL;
    if (c.value != nullptr) setkesenv("SQLBASE", c.value);
    kt::LogLines log;
    EXPECT_EQ(KSsetbase(), c.type) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(sqltype, c.type);
    bool caution = log.text().find("Caution the 'sybase' variable is not defined in 'conf/kestrol.conf' "
                                   "(using postgresql as default)") != std::string::npos;
    EXPECT_EQ(caution, c.caution) << log.text();
  }
}

// A name without a back end: the connection is refused with a line, and the
// program decides what follows (it is not ended from here).
TEST_F(ConvTest, OracleRefusesTheConnection) {
  setkesenv("SQLBASE", "oracle");
  KSsetbase();
  kt::TempDir dir;
  std::string errfile = dir / "err";
  int status = kt::inchild([&] {
    if (freopen(errfile.c_str(), "w", stderr) == nullptr) return 98;
    int refused = KSconnect(1) == nullptr ? 42 : 1;
    fflush(stderr);
    return refused;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(kt::readfile(errfile).rfind("SQL data base unidentified\n", 0), 0u) << kt::readfile(errfile);
}

// The settings a program checks before it starts anything: each bad one is
// named with the file; the good ones pass.
TEST_F(ConvTest, SettingFaultNamesTheSettingAndTheFile) {
  struct {
    const char *base, *port;
    const char *fault; // the setting named, or null: none
  } cases[] = {
      {"postgres", "1610", nullptr},
      {"MySQL", "3306", nullptr},
      {"oracle", "1610", "SQLBASE='oracle'"},
      {"sybase", "1610", "SQLBASE='sybase'"},
      {"postgres", "abc", "SQLPORT='abc'"},
      {"postgres", "0", "SQLPORT='0'"},
      {"postgres", "65536", "SQLPORT='65536'"},
      {"postgres", "1610x", "SQLPORT='1610x'"},
      {"mysql", "", "SQLPORT=''"},
      {"postgres", "-5", "SQLPORT='-5'"},
      {"mysql", "3306 ", nullptr},
      {"mysql", "33 06", "SQLPORT='33 06'"},
  };
  for (const auto &c : cases) {
    freekesenv();
    setkesenv("SQLBASE", c.base);
    setkesenv("SQLPORT", c.port);
    std::string fault = KSsettingfault();
    if (c.fault == nullptr) {
      EXPECT_EQ(fault, "") << c.base << " " << c.port;
      continue;
    }
    EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    EXPECT_NE(fault.find(std::string(getcurbase()) + "/conf/kestrol.conf"), std::string::npos) << fault;
  }
}

TEST_F(ConvTest, Dates) {
  EXPECT_EQ(KSdate("2004-05-06"), 20040506);
  EXPECT_EQ(KSdate("2004-05-06 07:08:09+02"), 20040506);
  EXPECT_EQ(KSdate(""), 0);
  EXPECT_EQ(KSdate(nullptr), 0);
  kt::LogLines log;
  EXPECT_EQ(KSdate("2004/05/06"), 0);
  EXPECT_NE(log.text().find("unisql:postdate, Unable to convert date like '2004/05/06'"), std::string::npos);
}

TEST_F(ConvTest, TimesOfDayAndDurations) {
  struct {
    const char *text;
    long seconds;
  } cases[] = {
      {"07:08:09", 7 * 3600 + 8 * 60 + 9},
      {"00:00:00", 0},
      {"838:59:59", 838L * 3600 + 59 * 60 + 59},
      {"1 day 01:00:01", 86400 + 3601},
      {"3 days 00:00:10", 3 * 86400 + 10},
      {"-00:01:30", -90},
      {nullptr, 0},
      {"90", 90},
      {"17280000", 17280000},
      {"-5", -5},
  };
  for (const auto &c : cases) EXPECT_EQ(KStime(c.text), c.seconds) << (c.text ? c.text : "(null)");
  kt::LogLines log;
  EXPECT_EQ(KStime("07:08"), 0);
  EXPECT_NE(log.text().find("unisql:sqlheure, Unable to convert hours like '07:08'"), std::string::npos);
}

// The zone of the process while it lives (the one before comes back).
class Zone {
 public:
  explicit Zone(const char *name) {
    const char *now = getenv("TZ");
    had_ = now != nullptr;
    if (had_) saved_ = now;
    setenv("TZ", name, 1);
    tzset();
  }
  ~Zone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// PostgreSQL writes each instant with the zone offset of the session: the
// instant it names, whatever the program's zone; a text without one is local
// time. MariaDB sessions work in UTC. The program's zone is not UTC here, so
// that local time and UTC are told apart.
TEST_F(ConvTest, TimestampsReadAsTheInstantsTheyName) {
  Zone zone("Asia/Kolkata");
  const time_t instant = 1083827289; // 2004-05-06 07:08:09 UTC
  ASSERT_NE(kt::localat(2004, 5, 6, 7, 8, 9), instant);
  struct Case {
    int type;
    const char *text;
    time_t expected;
  } cases[] = {
      {SQL_POSTGRES, "2004-05-06 09:08:09+02", instant},
      {SQL_POSTGRES, "2004-05-06 09:08:09.123456+02", instant},
      {SQL_POSTGRES, "2004-05-06 03:08:09-04", instant},
      {SQL_POSTGRES, "2004-05-06 12:38:09+05:30", instant},
      {SQL_POSTGRES, "2004-05-06 07:08:09+00", instant},
      {SQL_POSTGRES, "2004-05-06 07:08:09", kt::localat(2004, 5, 6, 7, 8, 9)},
      {SQL_MYSQL, "2004-05-06 07:08:09", instant},
      {SQL_MYSQL, "2004-05-06 07:08:09.250000", instant},
  };
  for (const Case &c : cases) {
    sqltype = c.type;
    EXPECT_EQ(KStimestamp(c.text), c.expected) << c.type << " " << c.text;
  }
  EXPECT_EQ(KStimestamp(nullptr), 0);
  for (int type : {SQL_POSTGRES, SQL_MYSQL}) {
    sqltype = type;
    kt::LogLines log;
    EXPECT_EQ(KStimestamp("yesterday"), 0);
    const char *line = type == SQL_MYSQL ? "basmys,mys_tounixtime: Unable to convert <yesterday> to time_t"
                                         : "baspos,pos_tounixtime: Unable to convert <yesterday> to time_t";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
  }
}

TEST_F(ConvTest, LiteralsOfEachServer) {
  char buffer[KSLITSIZE];
  sqltype = SQL_POSTGRES;
  EXPECT_STREQ(KSfromunixtime(buffer, 0), "'1970-01-01 00:00:00-00'");
  EXPECT_STREQ(KSfromunixtime(buffer, 1083827289), "'2004-05-06 07:08:09-00'");
  EXPECT_STREQ(KSinterval(buffer, 90), "INTERVAL '90 sec'");
  EXPECT_STREQ(KSago(buffer, 7200), "(NOW()-INTERVAL '7200 sec')");
  sqltype = SQL_MYSQL;
  EXPECT_STREQ(KSfromunixtime(buffer, 0), "FROM_UNIXTIME(0)");
  EXPECT_STREQ(KSinterval(buffer, 90), "'90'");
  EXPECT_STREQ(KSago(buffer, 7200), "(NOW()-INTERVAL 7200 SECOND)");
  sqltype = SQL_ORACLE;
  kt::LogLines log;
  EXPECT_STREQ(KSfromunixtime(buffer, 0), "");
  EXPECT_STREQ(KSinterval(buffer, 90), "");
  EXPECT_NE(log.text().find("unisql,KSfromunixtime, Try to use an unknown data-base type"), std::string::npos);
}

TEST_F(ConvTest, OperationsWithoutConnectionLogAndGiveNeutralResults) {
  kt::LogLines log;
  EXPECT_EQ(KSaction(nullptr, "DELETE FROM detected"), 0);
  EXPECT_EQ(KSgettuple(nullptr, "SELECT 1"), nullptr);
  EXPECT_EQ(KSinccpt(nullptr, "contract", "numcnt"), 0);
  KSfinish(nullptr);
  std::string text = log.text();
  EXPECT_NE(text.find("unisql,KSaction, Try to send command to an unopened data-base (bug/config?)"),
            std::string::npos);
  EXPECT_NE(text.find("unisql,KSfinish, Try to close an unopened data-base"), std::string::npos);
}

namespace {

// In a PID namespace of its own (so that a kill of -1 reaches nothing
// outside), with a process beside it in its process group: 0 when nothing
// ended that process. Its end is seen on a pipe that only it holds open,
// whoever reaps it (a wait for "pid 0" would).
int stopmasterreachesnobody(pid_t pid) {
  if (unshare(CLONE_NEWPID) != 0) return 2;
  pid_t init = fork();
  if (init != 0) {
    int status = 0;
    return init > 0 && waitpid(init, &status, 0) == init && WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }
  pid_t caller = fork(); // the namespace's first process stays out of it
  if (caller != 0) {
    int status = 0;
    _exit(caller > 0 && waitpid(caller, &status, 0) == caller && WIFEXITED(status) ? WEXITSTATUS(status) : 3);
  }
  setpgid(0, 0);
  signal(SIGTERM, SIG_IGN);
  int alive[2];
  if (pipe(alive) != 0) _exit(4);
  pid_t beside = fork();
  if (beside == 0) {
    close(alive[0]);
    signal(SIGTERM, SIG_DFL);
    if (write(alive[1], "r", 1) != 1) _exit(4); // a SIGTERM from now on ends it
    pause();
    _exit(0);
  }
  close(alive[1]);
  char ready = 0;
  if (read(alive[0], &ready, 1) != 1) _exit(4);
  ksmasterstopwait = 1; // a stop that went out anyway ends soon
  KSstopmaster(pid);
  struct pollfd ended = {alive[0], POLLIN, 0};
  bool reached = poll(&ended, 1, 200) > 0; // end of file: it has ended
  kill(beside, SIGKILL);
  _exit(reached ? 5 : 0);
}

} // namespace

// 0 and -1 name no ksmaster: kill() would take them for the caller's own
// process group and for every process it may signal.
TEST_F(ConvTest, StopmasterWithoutProcessSendsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
  for (pid_t pid : {0, -1}) {
    int status = kt::inchild([pid] { return stopmasterreachesnobody(pid); });
    ASSERT_TRUE(WIFEXITED(status)) << pid;
    EXPECT_EQ(WEXITSTATUS(status), 0) << pid;
  }
}

} // namespace
