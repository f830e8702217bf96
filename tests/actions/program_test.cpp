// ksaction itself, run as a real child with -f: its announcement, its work
// under load, its stop and its refusals.
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/actions/actfix.h"

namespace {

using kt::ActTest;

// Runs the real program against the fixture's data base and directories. SetUp writes its
// configuration, start launches it, and the tests then follow it through table acttable, the
// recorded script runs and its standard error.
class Program : public ActTest {
 protected:
  void SetUp() override {
    ActTest::SetUp();
    writeconf(db->name());
  }
  void TearDown() override {
    // A test that stopped early may leave the program running. It is killed and its handle dropped
    // before the base class takes down the surroundings it works in.
    if (ksaction != nullptr) ksaction->signal(SIGKILL);
    ksaction.reset();
    ActTest::TearDown();
  }
  void writeconf(const std::string &name) {
    std::string conf = "SQLBASE=" + GetParam() + "\nSQLNAME=" + name + "\n";
    if (pg())
      conf +=
          std::string("SQLHOST=") + getenv("KESTROL_TEST_PGHOST") + "\nSQLPORT=" + getenv("KESTROL_TEST_PGPORT") + "\n";
    kt::writefile(base() + "/conf/kestrol.conf", conf);
  }
  // ksaction -f -b <prefix>, its standard error in a file.
  pid_t start() {
    kt::ChildSetup setup;
    setup.env = {"KSACTION_LOADAVG=" + loadfile};
    setup.errfile = dir / "ksaction.err";
    setup.keepio = true;
    ksaction = std::make_unique<kt::Child>(std::vector<std::string>{KSACTION_BIN, "-f", "-b", dir.path()}, setup);
    return child = ksaction->pid();
  }
  // Waits (bounded) for ksaction to end; its raw status, -1 when it did not.
  int ended(pid_t pid, int seconds = 20) {
    // A child started by this process is waited for through its handle. In the orphan test start
    // ran in a forked process, so ksaction is null here and the pid is reaped directly.
    if (ksaction != nullptr && ksaction->pid() == pid) return ksaction->wait(seconds) ? ksaction->status() : -1;
    return kt::reaped(pid, seconds); // an orphan of ours
  }
  std::string err() { return kt::readfile(dir / "ksaction.err"); }
  // Up to 1000 rounds with 10 ms between them, so about 10 seconds plus the time the tests
  // themselves take.
  bool eventually(const std::function<bool()> &test) {
    for (int i = 0; i < 1000; i++) {
      if (test()) return true;
      usleep(10000);
    }
    return false;
  }
  // Matches the pid in origin, so an announcement by another process does not count.
  bool announced() {
    return eventually([&] {
      return count("acttable", "destin=1 AND action=3 AND origin=" + std::to_string(child) +
                                   " AND msg='OK ksaction up and running'") == 1;
    });
  }
  pid_t child = 0;
  std::unique_ptr<kt::Child> ksaction;
};

// Adding 100 gives every number three digits, so the batches that begin with 101, 112 and 123 sort
// in the order they were posted.
std::string mailline(int i) { return "E-mail acctmng English new_counter user%20" + std::to_string(100 + i) + " it's"; }

// The text starts with "--" because the recorder writes the arguments before that line and the
// mail script is expected to get none.
std::string batch(int from, int to) {
  std::string text = "--\n";
  for (int i = from; i <= to; i++) text += mailline(i) + "\n";
  return text;
}

TEST_P(Program, AnnouncesItselfHoldsWorkBackUnderLoadAndHandsEverythingOverAtStop) {
  db->load("sql/demo.sql");
  for (const char *name : {"kestract.sh", "kestrvoip.sh", "kestrldap.sh"}) recorder(name);
  std::string script = base() + "/conf/shell/getcontract.sh";
  // Besides printing the contract line, this script saves the variable racine it was started with.
  // It is written without a newline, so it can be compared exactly with the path below.
  kt::writefile(script, "#!/bin/sh\nprintf '%s' \"$racine\" > " + rec + "/racine\necho 'Net50 kestrol 1 2 0 D'\n");
  chmod(script.c_str(), 0755);
  setload("7.00");
  ASSERT_GT(start(), 0);
  // Posting waits for the announcement, so the program is known to be up before any work is sent
  // to its pid.
  ASSERT_TRUE(announced()) << err();
  for (int i = 1; i <= 25; i++) post(child, ACT_MAIL, mailline(i));
  post(child, ACT_REQUEST, "6 john%20doe s1");
  post(child, ACT_REQUEST, "9 john%20doe s2");
  post(child, ACT_REQUEST, "4 new%20user 0001");
  std::string aside = "destin=" + std::to_string(-child);
  // Rows taken into the queues carry the negated pid: 25 mails and 3 requests make 28. Waiting for
  // all of them means the stop below finds everything queued and nothing still unread.
  ASSERT_TRUE(eventually([&] { return count("acttable", aside) == 28; })) << err();
  EXPECT_TRUE(records("kestract.sh").empty()) << "nothing runs while the load is high";
  EXPECT_EQ(count("userreg", "userid='new user'"), 0);

  ksaction->signal(SIGTERM);
  int status = ended(child);
  child = 0;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err();
  ASSERT_TRUE(recorded("kestract.sh", 3)) << "the mail scripts may outlive ksaction";
  EXPECT_EQ(records("kestract.sh"), (std::vector<std::string>{batch(1, 11), batch(12, 22), batch(23, 25)}));
  ASSERT_TRUE(recorded("kestrvoip.sh", 1));
  ASSERT_TRUE(recorded("kestrldap.sh", 1));
  EXPECT_EQ(records("kestrvoip.sh"), std::vector<std::string>{"STOP_OPL\njohn doe\ns1\n--\n"});
  EXPECT_EQ(records("kestrldap.sh"), std::vector<std::string>{"STOP\njohn doe\ns2\n--\n"});
  EXPECT_EQ(count("userreg", "userid='new user' AND username='Squatter'"), 1);
  EXPECT_EQ(kt::readfile(rec + "/racine"), dir.path()) << "the site scripts find the installation";
  // The row with destin 1 is the announcement, which stays in the table.
  EXPECT_EQ(count("acttable", "destin<>1"), 0) << "every request handed over";
}

TEST_P(Program, EndsWhenTheParentItStartedWithHasGone) {
  // We become the reaper of orphans, so the orphan's parent is us, not 1.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  kt::Child middle([&] {
    // The parent goes once ksaction has saved it (its announcement is out).
    KSconn *own = KSconnect(0);
    if (own == nullptr || start() <= 0) return 1;
    std::string query = "SELECT * FROM acttable WHERE destin=1 AND origin=" + std::to_string(child);
    for (int i = 0; i < 1000; i++) {
      KSresult *got = KSgettuple(own, query.c_str());
      if (got != nullptr) {
        KSresultclean(own, got);
        // Returning ends this process and so orphans ksaction, which is what the test is about.
        return 0;
      }
      usleep(10000);
    }
    return 1;
  });
  // The 20 seconds leave room for the polling above, which takes about 10 at the most apart from
  // its queries.
  ASSERT_EQ(middle.finish(20), 0);
  ASSERT_TRUE(eventually([&] { return count("acttable", "destin=1 AND action=3") == 1; }));
  // start set child only in the memory of the forked process, so the pid is fetched here from the
  // announcement row.
  child = static_cast<pid_t>(std::stol(cell("SELECT origin FROM acttable WHERE destin=1", "origin")));
  int status = ended(child);
  child = 0;
  // The setting belongs to the whole process; it is taken back so that later tests do not inherit
  // orphans.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_P(Program, WithoutItsDataBaseItSaysSoAndEndsWithZero) {
  // Replaces the configuration from SetUp with a base name that does not exist. The exit status is
  // 0 all the same, so only the message on standard error tells this end from a normal one.
  writeconf("kestrol_nosuchbase");
  ASSERT_GT(start(), 0);
  int status = ended(child);
  child = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(err().find("Ksaction is unable to open its data-base (kestrol_nosuchbase)"), std::string::npos) << err();
  // Counts in the fixture's own data base, where no announcement may have arrived.
  EXPECT_EQ(count("acttable"), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Program, KT_SERVERS, kt::servername);

TEST(KsactionUsage, AnyOtherOptionOrAnArgumentGivesTheUsageAndStatus255) {
  std::string usage = std::string("ksaction2 Version ") + getversion() +
                      "\nusage:  ksaction2 [-b basename] [-d debug] [-f] [-H HH:MM:SS ] [-D DD/MM/YYYY ] \n"
                      "\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
                      "\t\t-d debug     : debug level\n"
                      "\t\t-f           : debug messages in foreground\n"
                      "\t\t-H HH:MM:SS  : offset application time\n"
                      "\t\t-D DD/MM/YYYY: offset application date\n";
  // The cases are an unknown option, an argument after a valid option, an option lacking its
  // value, and another unknown option.
  for (std::vector<std::string> args : {std::vector<std::string>{"-v"}, {"-f", "extra"}, {"-d"}, {"-r"}}) {
    // args is a copy for each round, so the program's path can go in front; args[1] is then the
    // option that names the case in a failure.
    args.insert(args.begin(), KSACTION_BIN);
    kt::Run run = kt::runprog(args);
    // An exit status keeps only its low eight bits, so 255 is also how a status of -1 arrives.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 255) << args[1];
    // Compared whole, so any further line on standard error fails the test too.
    EXPECT_EQ(run.err, usage) << args[1];
  }
}

} // namespace
