// billrun against both test servers: options, input in pieces, the
// progress line, missing users, a lost connection, and a run that changes
// no row.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

const std::string usage = "usage:  billrun2 [-b basename] [-d debug] [-f ] \n"
                          "  -b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
                          "  -d debug     : Debug mode\n"
                          "  -f\t      : Foreground  mode\n";

// Counts matches that do not overlap, since the search goes on behind the last one: "aa" is found
// once in "aaa". The part must not be empty, or the position would never advance.
size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

// billrun fed line by line through a pipe.
kt::ChildSetup fed() {
  kt::ChildSetup setup;
  setup.feed = true;
  return setup;
}

class Billrun : public kt::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A failed ASSERT leaves only the function it stands in, so the base class's SetUp can fail
    // and still return here; without this check db would be used half set up.
    if (HasFatalFailure()) return;
    db->load("sql/demo.sql");
    writeconf(getkesenv("SQLNAME"));
  }
  // Replaces the whole configuration file that billrun reads through -b, so a test can call it
  // again after SetUp to name another data base.
  void writeconf(const std::string &name) {
    std::string text = "SQLBASE=" + db->server() + "\nSQLNAME=" + name + "\n";
    if (pg()) text += std::string("SQLHOST=") + getkesenv("SQLHOST") + "\nSQLPORT=" + getkesenv("SQLPORT") + "\n";
    kt::writefile(base() + "/conf/kestrol.conf", text);
  }
  // The extra options go last, which is what lets a test end the command line with an option whose
  // value is missing.
  std::vector<std::string> argv(const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {kt::binpath("tools/billrun"), "-b", dir.path(), "-f"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  kt::Run run(const std::string &input) { return kt::runprog(argv(), input); }

  // Rows inserted, updated and deleted in this data base, as the server
  // counts them, once every other session of it has ended.
  long rowschanged() {
    if (!pg())
      return atol(cell("SELECT COALESCE(SUM(ROWS_CHANGED),0) AS n FROM information_schema.TABLE_STATISTICS"
                       " WHERE TABLE_SCHEMA=DATABASE()",
                       "n")
                      .c_str());
    for (int i = 0; i < 100 && count("pg_stat_activity", "datname=current_database() AND pid<>pg_backend_pid()") > 0;
         i++)
      usleep(50 * 1000);
    cell("SELECT pg_stat_clear_snapshot() AS x", "x");
    return atol(
        cell("SELECT COALESCE(SUM(n_tup_ins+n_tup_upd+n_tup_del),0) AS n FROM pg_stat_user_tables", "n").c_str());
  }
  std::string demousers() {
    std::string ids;
    KSresult *result = KSgettuple(conn, "SELECT * FROM userreg ORDER BY userid");
    for (int row = 0; result != nullptr && row < KSntuples(result); row++)
      ids += std::string(KSgetvalue(result, row, "userid")) + "\n";
    if (result != nullptr) KSresultclean(conn, result);
    return ids;
  }
};

TEST_P(Billrun, BadOptionsGiveTheUsage) {
  // The last case is -d at the very end of the command line, where it has no value to take.
  for (const std::vector<std::string> &more :
       {std::vector<std::string>{"-P", "x"}, {"-c", "x"}, {"-z"}, {"-v"}, {"-d"}}) {
    kt::Run r = kt::runprog(argv(more), "alice\n");
    // Only the low eight bits of an exit code reach the parent, so an exit with -1 shows up as
    // 255.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << more[0] << " " << r.status;
    EXPECT_NE(r.err.find("billrun2 Version "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_P(Billrun, DataBaseThatCannotBeOpened) {
  writeconf("kt_no_such_base");
  kt::Run r = run("alice\n");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 255) << r.status;
  EXPECT_NE(r.err.find("Unable to open data-base 'kt_no_such_base'\n"), std::string::npos) << r.err;
}

TEST_P(Billrun, DemoSubscribersLoadAndNothingChanges) {
  std::string ids = demousers();
  ASSERT_FALSE(ids.empty());
  if (!pg()) db->run("SET GLOBAL userstat=1");
  long before = rowschanged();
  // Feeding the list twice looks up each user a second time in the same process, after the first
  // round's records have been dealt with.
  kt::Run r = run(ids + ids);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.err;
  EXPECT_EQ(r.out, ""); // well within 10 s: no progress line
  EXPECT_EQ(rowschanged(), before) << "billrun wrote to the data base";
  // Without this control, counters that stand still for some other reason would make the
  // comparison above pass.
  db->run("UPDATE userreg SET accdeny=0"); // the counters do see a write
  EXPECT_GT(rowschanged(), before);
  // The demo users without a payer are the only ones reported.
  const std::string lead = "Unable to load billing info for user '";
  size_t reported = 0;
  // Stepping one character past each match lets the search find the next message; the same user
  // may turn up twice, once for each round of input.
  for (size_t at = 0; (at = r.err.find(lead, at)) != std::string::npos; at++, reported++) {
    size_t from = at + lead.size();
    std::string id = r.err.substr(from, r.err.find('\'', from) - from);
    sessrec sess{};
    // The record holds a plain pointer into id, so id has to outlive the lookup.
    sess.uname = const_cast<char *>(id.c_str());
    billrec *bill = getbillinfo(conn, &sess);
    EXPECT_EQ(bill, nullptr) << id;
    freeuserbill(bill);
  }
  // With n users read twice there can be at most 2n reports; staying below that proves that at
  // least one user did load.
  EXPECT_LT(reported, 2 * static_cast<size_t>(count("userreg")));
}

TEST_P(Billrun, EmptyInputAndUnknownUsers) {
  kt::Run empty = run("");
  EXPECT_TRUE(WIFEXITED(empty.status) && WEXITSTATUS(empty.status) == 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
  // The quote and the backslash would break an SQL text built without escaping; the message must
  // still show the id as it was typed.
  kt::Run r = run("nobody\no'hara \\ x\n");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_NE(r.err.find("Unable to load billing info for user 'nobody'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unable to load billing info for user 'o'hara \\ x'"), std::string::npos) << r.err;
}

// A chain read only in part (its contracts' table cannot be read) is not
// taken for a loaded one.
TEST_P(Billrun, UserWhoseContractsCannotBeReadIsReported) {
  db->run("ALTER TABLE contract RENAME TO contract_away");
  kt::Run r = run("alice\n");
  db->run("ALTER TABLE contract_away RENAME TO contract");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
  EXPECT_NE(r.err.find("Unable to load billing info for user 'alice'"), std::string::npos) << r.err;
  kt::Run again = run("alice\n");
  EXPECT_EQ(again.err.find("Unable to load billing info"), std::string::npos) << again.err;
}

TEST_P(Billrun, LongLinesAreReadInPieces) {
  // Pieces hold at most 99 characters: the 150 become 99 and 51, the line of 99 fills one piece
  // exactly, and the last newline stands alone as an empty id. That makes the four reports counted
  // below.
  std::string line150(150, 'a'), line99(99, 'b');
  kt::Run r = run(line150 + "\n" + line99 + "\n\n");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_EQ(occurrences(r.err, "Unable to load billing info for user '" + std::string(99, 'a') + "'"), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Unable to load billing info for user '" + std::string(51, 'a') + "'"), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Unable to load billing info for user '" + line99 + "'"), 1u) << r.err;
  // The empty line is a user id; the newline after the 99 characters is not.
  EXPECT_EQ(occurrences(r.err, "Unable to load billing info for user ''"), 1u) << r.err;
  EXPECT_EQ(occurrences(r.err, "Unable to load billing info"), 4u) << r.err;
}

// A progress line once more than ten seconds of billrun's clock have passed
// since the last one (or the start), with the records loaded so far and
// their rate since the start. The test build's clock is a file the test
// steps; the lines expected follow from the steps.
TEST_P(Billrun, ProgressLineOnceMoreThanTenSecondsHavePassed) {
  const time_t t0 = 1700000000;
  const std::string clock = dir / "clock";
  kt::writefile(clock, std::to_string(t0));
  kt::ChildSetup setup = fed();
  setup.env = {"BILLRUN_CLOCK=" + clock};
  std::vector<std::string> args = argv();
  args[0] = BILLRUN_BIN;
  kt::Child feed(args, setup);
  struct {
    int at; // seconds after the start
    int ids;
  } steps[] = {{0, 30}, {10, 1}, {11, 1}, {21, 2}, {25, 5}, {36, 1}};
  std::string want;
  long count = 0;
  time_t lastline = t0;
  for (const auto &s : steps) {
    const time_t now = t0 + s.at;
    kt::writefile(clock, std::to_string(now));
    for (int i = 0; i < s.ids; i++) {
      std::string id = "nobody" + std::to_string(count);
      feed.send(id + "\n");
      count++;
      if (now - lastline > 10) {
        char line[64];
        snprintf(line, sizeof line, "%09ld, speed %03ld record/sec\n", count, count / static_cast<long>(now - t0));
        want += line;
        lastline = now;
      }
      // Loaded (and timed) before the clock moves on.
      ASSERT_TRUE(feed.waitfor("for user '" + id + "'", 30, true)) << feed.err();
    }
  }
  int status = feed.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(feed.out(), want);
  EXPECT_EQ(occurrences(want, "\n"), 3u); // the steps cross the limit three times
}

TEST_P(Billrun, LostConnectionMidRun) {
  if (!pg()) db->run("SET GLOBAL userstat=1");
  std::string ids = demousers();
  long before = rowschanged();
  kt::Child feed(argv(), fed());
  feed.send(ids);
  usleep(500 * 1000);
  // Every other session of this data base is cut off by the server.
  if (pg())
    cell("SELECT pg_terminate_backend(pid) AS x FROM pg_stat_activity WHERE datname=current_database() AND "
         "pid<>pg_backend_pid()",
         "x");
  else {
    KSresult *result = KSgettuple(conn, "SELECT ID FROM information_schema.PROCESSLIST WHERE DB=DATABASE() AND "
                                        "ID<>CONNECTION_ID()");
    for (int row = 0; result != nullptr && row < KSntuples(result); row++)
      KSaction(conn, (std::string("KILL ") + KSgetvalue(result, row, "ID")).c_str());
    if (result != nullptr) KSresultclean(conn, result);
  }
  feed.send(ids);
  int status = feed.finish();
  EXPECT_TRUE(WIFEXITED(status)) << "billrun ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << feed.err();
  EXPECT_EQ(rowschanged(), before);
}

// billrun on servers of the test's own, which go away for good mid-run.
class BillrunServerGone : public Billrun {
 protected:
  void SetUp() override {
    try {
      servers = std::make_unique<kt::PrivateServers>();
    } catch (const std::exception &e) {
      FAIL() << e.what();
    }
    Billrun::SetUp();
  }
  void TearDown() override {
    if (servers != nullptr) servers->restart(); // the data base is dropped on a running server
    Billrun::TearDown();
  }
  // True once billrun's session is open on the data base (bounded wait).
  bool connected() {
    const std::string others = pg() ? "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE datname=current_database() "
                                      "AND pid<>pg_backend_pid()"
                                    : "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE DB=DATABASE() "
                                      "AND ID<>CONNECTION_ID()";
    for (int i = 0; i < 200; i++) {
      if (atoi(cell(others, "n").c_str()) > 0) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  std::unique_ptr<kt::PrivateServers> servers;
};

// The server stays away past the wait: on PostgreSQL billrun ends the run
// with the cause and status 255 (no crash, no core); on MySQL each later
// user id tries the server once and the run goes to its end.
TEST_P(BillrunServerGone, RunEndsWithTheCauseOnPostgresAndGoesOnOnMysql) {
  std::string ids = demousers();
  ASSERT_FALSE(ids.empty());
  kt::ChildSetup setup = fed();
  setup.env = {"BILLRUN_LOSTWAIT=2"};
  std::vector<std::string> args = argv();
  args[0] = BILLRUN_BIN;
  kt::Child feed(args, setup);
  ASSERT_TRUE(connected());
  KSfinish(conn);
  conn = nullptr;
  ASSERT_TRUE(servers->halt());
  feed.send(ids);
  int status = feed.finish();
  const std::string err = feed.err();
  ASSERT_TRUE(WIFEXITED(status)) << "billrun ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << err;
  EXPECT_EQ(occurrences(err, "unisql: the data base did not answer within 2 s"), 1u) << err;
  const std::string cause = "Roviri lost contact with the postgres backend (give up after 10 retry)";
  EXPECT_EQ(occurrences(err, cause), pg() ? 1u : 0u) << err;
  EXPECT_EQ(WEXITSTATUS(status), pg() ? 255 : 0) << err;
  EXPECT_EQ(err.find("Crashed"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Servers, Billrun, KT_SERVERS, kt::servername);
INSTANTIATE_TEST_SUITE_P(Servers, BillrunServerGone, KT_SERVERS, kt::servername);

} // namespace
