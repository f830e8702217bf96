// The KS layer against the real servers, every case on PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

using kt::DbTest;

class Sql : public DbTest {};

using kt::durationlit;
using kt::instantlit;

TEST_P(Sql, FailedConnectionIsLoggedUnlessQuiet) {
  setkesenv("SQLNAME", "kt_no_such_base");
  {
    kt::LogLines log;
    EXPECT_EQ(KSconnect(0), nullptr);
    EXPECT_NE(log.text().find("Connection to database 'kt_no_such_base' failed, "), std::string::npos) << log.text();
  }
  kt::LogLines quiet;
  EXPECT_EQ(KSconnect(1), nullptr);
  EXPECT_EQ(quiet.text(), "");
}

TEST_P(Sql, StatementsQueriesAndCells) {
  ASSERT_EQ(KSaction(conn, "INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Modems',48,2)"), 1);
  ASSERT_EQ(KSaction(conn, "INSERT INTO terminal (termname,monitoring,probecode) VALUES ('nas1',1,NULL)"), 1);
  KSresult *result = KSgettuple(conn, "SELECT * FROM huntgroup ORDER BY huntgrp");
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(KSntuples(result), 2);
  EXPECT_STREQ(KSgetvalue(result, 0, "huntgrp"), "Default");
  EXPECT_STREQ(KSgetvalue(result, 1, "huntgrp"), "Modems");
  EXPECT_STREQ(KSgetvalue(result, 1, "huntlines"), "48");
  EXPECT_EQ(KSgetvalue(result, 2, "huntgrp"), nullptr); // no such row
  {
    kt::LogLines log;
    EXPECT_EQ(KSgetvalue(result, 0, "nosuchcolumn"), nullptr);
    const char *line =
        pg() ? "posgetvaleur, field 'nosuchcolumn' unknown" : "mysqlgetvaleur, field 'nosuchcolumn' unknown";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
  }
  KSresultclean(conn, result);
  // SQL NULL reads as an absent text, an empty text as "".
  KSaction(conn, "UPDATE terminal SET snmpcode='' WHERE termname='nas1'");
  result = KSgettuple(conn, "SELECT * FROM terminal WHERE termname='nas1'");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(KSgetvalue(result, 0, "probecode"), nullptr);
  EXPECT_STREQ(KSgetvalue(result, 0, "snmpcode"), "");
  KSresultclean(conn, result);
  // No row and a failed query both give null.
  EXPECT_EQ(KSgettuple(conn, "SELECT * FROM terminal WHERE termname='none'"), nullptr);
  kt::LogLines log;
  EXPECT_EQ(KSgettuple(conn, "SELECT * FROM nosuchtable"), nullptr);
  EXPECT_EQ(KSaction(conn, "INSERT INTO nosuchtable VALUES (1)"), 0);
  std::string text = log.text();
  if (pg()) {
    EXPECT_NE(text.find("Command 'SELECT * FROM nosuchtable' failed, "), std::string::npos) << text;
    EXPECT_NE(text.find("statut '7' strstatus="), std::string::npos) << text;
    EXPECT_NE(text.find("Data-base access unsuccessful SQL command='SELECT * FROM nosuchtable'"), std::string::npos);
  } else {
    EXPECT_NE(text.find("basmys,action, Unable to carry cmd=<SELECT * FROM nosuchtable>, error=<"), std::string::npos)
        << text;
  }
  // The connection goes on after failures.
  EXPECT_EQ(count("huntgroup"), 2);
  KSpurge(conn, "terminal");
  EXPECT_EQ(count("terminal"), 0);
}

TEST_P(Sql, InstantsDurationsAndDatesRoundTrip) {
  const time_t instants[] = {0, 1083827289, time(nullptr), 1700000000 + 86399};
  for (time_t instant : instants) {
    KSpurge(conn, "voip");
    std::string statement = "INSERT INTO voip (status,start,stop,callid,call_duration) VALUES (0," +
                            instantlit(instant) + ",NULL,'c1'," + durationlit(3725) + ")";
    ASSERT_EQ(KSaction(conn, statement.c_str()), 1);
    KSresult *result = KSgettuple(conn, "SELECT * FROM voip WHERE callid='c1'");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(KStimestamp(KSgetvalue(result, 0, "start")), instant) << KSgetvalue(result, 0, "start");
    EXPECT_EQ(KSgetvalue(result, 0, "stop"), nullptr);
    EXPECT_EQ(KStime(KSgetvalue(result, 0, "call_duration")), 3725);
    KSresultclean(conn, result);
  }
  // Durations of a day and more (past what a MySQL TIME holds), negative ones,
  // and the server's own clock.
  for (long seconds : {0L, 59L, 86400L + 3661L, 30L * 86400L, 200L * 86400L, -90L}) {
    KSpurge(conn, "transaclog");
    std::string statement = "INSERT INTO transaclog (trtype,duration,creditleft,start) VALUES (0," +
                            durationlit(seconds) + "," + durationlit(seconds) + ",NOW())";
    ASSERT_EQ(KSaction(conn, statement.c_str()), 1);
    KSresult *result = KSgettuple(conn, "SELECT * FROM transaclog");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(KStime(KSgetvalue(result, 0, "duration")), seconds) << KSgetvalue(result, 0, "duration");
    EXPECT_LE(labs(KStimestamp(KSgetvalue(result, 0, "start")) - time(nullptr)), 5);
    KSresultclean(conn, result);
  }
  // Dates written as YYYYMMDD come back as YYYY-MM-DD; times of day as H:M:S.
  KSaction(conn, "INSERT INTO contract (numcnt,datestart,datestop) VALUES (5,'20040506','20041231')");
  EXPECT_EQ(KSdate(cell("SELECT datestart FROM contract WHERE numcnt=5", "datestart").c_str()), 20040506);
  KSaction(conn, "INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('x','07:08:09','23:59:00',1)");
  EXPECT_EQ(KStime(cell("SELECT * FROM timeframes", "timestart").c_str()), 7 * 3600 + 8 * 60 + 9);
}

TEST_P(Sql, CountersDrawSuccessiveNumbers) {
  int first = KSinccpt(conn, "contract", "numcnt");
  EXPECT_GE(first, 1000);
  EXPECT_EQ(KSinccpt(conn, "contract", "numcnt"), first + 1);
  int notice = KSinccpt(conn, "messages", "nummsg");
  EXPECT_GT(notice, 0);
  EXPECT_EQ(KSinccpt(conn, "messages", "nummsg"), notice + 1);
  // The drawing leaves no row behind.
  EXPECT_EQ(count("contract"), 0);
  EXPECT_EQ(count("messages"), 0);
  kt::LogLines log;
  EXPECT_EQ(KSinccpt(conn, "huntgroup", "huntlines"), 0); // no counter behind that column
}

TEST_P(Sql, HostileTextsAreStoredByteForByte) {
  const char *texts[] = {"o'hara",
                         "back\\slash",
                         "x'); DELETE FROM detected; --",
                         "\\'; DROP TABLE acttable; --",
                         "quote''twice",
                         "percent %s %d",
                         "\xc3\xa9t\xc3\xa9"};
  KSaction(conn, "INSERT INTO detected (termnum,uname) VALUES (1,'keep')");
  for (const char *text : texts) {
    KSpurge(conn, "acttable");
    std::string statement =
        "INSERT INTO acttable (origin,destin,action,msg) VALUES (7,1,4," + KSquote(conn, text) + ")";
    ASSERT_EQ(KSaction(conn, statement.c_str()), 1) << text;
    EXPECT_EQ(cell("SELECT * FROM acttable WHERE destin=1", "msg"), text);
    std::string where = "msg='" + KSesc(conn, text) + "'";
    EXPECT_EQ(count("acttable", where), 1) << text;
  }
  EXPECT_EQ(count("detected"), 1);
  EXPECT_EQ(KSquote(conn, nullptr), "''");
  char *copy = KSescape(conn, "it's");
  EXPECT_EQ(count("acttable", std::string("msg<>'") + copy + "'"), 1);
  free(copy);
}

TEST_P(Sql, AgeTestUsesTheServersClock) {
  char ago[KSLITSIZE];
  std::string old = pg() ? "NOW()-INTERVAL '3 hour'" : "NOW()-INTERVAL 3 HOUR";
  KSaction(conn, ("INSERT INTO acttable (lastupd,origin,destin,action,msg) VALUES (" + old + ",1,1,0,'old')").c_str());
  KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,1,0,'new')");
  KSaction(conn, (std::string("DELETE FROM acttable WHERE lastupd<") + KSago(ago, 7200)).c_str());
  EXPECT_EQ(count("acttable"), 1);
  EXPECT_EQ(cell("SELECT msg FROM acttable", "msg"), "new");
}

TEST_P(Sql, MessagesOfOneSenderKeepTheirOrder) {
  KSsynchro(conn, 0); // one transaction: PostgreSQL gives every row the same NOW()
  for (int i = 0; i < 5; i++)
    KSaction(conn,
             ("INSERT INTO acttable (origin,destin,action,msg) VALUES (9,1,4,'m" + std::to_string(i) + "')").c_str());
  KSsynchro(conn, 1);
  for (int i = 0; i < 5; i++) {
    KSresult *result = KSgettuple(conn, "SELECT * FROM acttable WHERE destin=1 ORDER BY lastupd,msgnum LIMIT 1");
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(KSgetvalue(result, 0, "msg"), ("m" + std::to_string(i)).c_str());
    std::string del = std::string("DELETE FROM acttable WHERE msgnum=") + KSgetvalue(result, 0, "msgnum");
    KSresultclean(conn, result);
    KSaction(conn, del.c_str());
  }
}

TEST_P(Sql, BadStatementInsideBracketLosesOnlyItself) {
  EXPECT_EQ(KSsynchro(conn, 0), 0);
  KSlock(conn, 1, "detected");
  KSaction(conn, "INSERT INTO detected (termnum,uname) VALUES (3,'first')");
  kt::LogLines log;
  EXPECT_EQ(KSaction(conn, "INSERT INTO detected (termnum,nosuchcolumn) VALUES (3,'bad')"), 0);
  EXPECT_EQ(KSgettuple(conn, "SELECT * FROM nosuchtable"), nullptr);
  log.text();
  KSaction(conn, "INSERT INTO detected (termnum,uname) VALUES (3,'second')");
  KSresult *result = KSgettuple(conn, "SELECT * FROM detected WHERE termnum=3");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(KSntuples(result), 2);
  KSresultclean(conn, result);
  KSlock(conn, 0, "detected");
  EXPECT_EQ(KSsynchro(conn, 1), 2); // two statements of the bracket failed
  EXPECT_EQ(count("detected", "termnum=3"), 2);
  // The next bracket starts clean; BEGIN and COMMIT sent as plain statements
  // form a bracket too.
  KSaction(conn, "BEGIN");
  KSaction(conn, "UPDATE detected SET etat=9 WHERE uname='nobody' AND nosuch=1");
  KSaction(conn, "UPDATE detected SET etat=2 WHERE uname='first'");
  EXPECT_EQ(KSaction(conn, "COMMIT"), 1);
  EXPECT_EQ(count("detected", "etat=2"), 1);
  EXPECT_EQ(KSsynchro(conn, 0), 0);
  EXPECT_EQ(KSsynchro(conn, 1), 0);
}

// A second connection holds the lock on detected: a bracket of another
// process waits for it and its rows appear only after it.
TEST_P(Sql, TableLockOfAnotherConnectionHoldsTheBracket) {
  KSconn *holder = KSconnect(0);
  ASSERT_NE(holder, nullptr);
  KSsynchro(holder, 0);
  KSlock(holder, 1, "detected");
  kt::Child child([] {
    KSconn *writer = KSconnect(1);
    if (writer == nullptr) return 2;
    KSsynchro(writer, 0);
    KSlock(writer, 1, "detected");
    KSaction(writer, "INSERT INTO detected (termnum,uname) VALUES (4,'waiting')");
    KSlock(writer, 0, "detected");
    int failed = KSsynchro(writer, 1);
    return failed == 0 ? 0 : 3;
  });
  // Wait (bounded) until the server shows the writer waiting for the lock.
  std::string waiting = pg() ? "SELECT COUNT(*) AS n FROM pg_locks WHERE NOT granted"
                             : "SELECT COUNT(*) AS n FROM information_schema.processlist WHERE state LIKE '%lock%'";
  bool blocked = false;
  for (int i = 0; i < 500 && !blocked; i++) {
    blocked = atoi(cell(waiting, "n").c_str()) > 0;
    if (!blocked) usleep(20000);
  }
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(child.running()); // still held
  if (pg()) {
    EXPECT_EQ(count("detected"), 0);
  }
  KSlock(holder, 0, "detected");
  KSsynchro(holder, 1);
  int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child.err();
  EXPECT_EQ(count("detected", "uname='waiting'"), 1);
  KSfinish(holder);
}

TEST_P(Sql, LockWordsOfEachServer) {
  // PostgreSQL: the unlock sends nothing (the lock ends with the commit).
  debug = LEVEL_SQL;
  kt::LogLines log;
  KSsynchro(conn, 0);
  KSlock(conn, 1, "userreg");
  KSlock(conn, 0, "userreg");
  KSsynchro(conn, 1);
  debug = LEVEL_START;
  std::string text = log.text();
  if (pg()) {
    EXPECT_NE(text.find("'BEGIN WORK' DONE"), std::string::npos) << text;
    EXPECT_NE(text.find("'LOCK TABLE userreg IN SHARE ROW EXCLUSIVE MODE' DONE"), std::string::npos) << text;
    EXPECT_EQ(text.find("UNLOCK"), std::string::npos) << text;
    EXPECT_NE(text.find("'COMMIT WORK' DONE"), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find("MySQL action 'BEGIN'"), std::string::npos) << text;
    EXPECT_NE(text.find("MySQL action 'LOCK TABLE userreg WRITE'"), std::string::npos) << text;
    EXPECT_NE(text.find("MySQL action 'UNLOCK TABLE '"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unable to carry"), std::string::npos) << text;
  }
}

TEST_P(Sql, VacuumRemovesStaleLockAndRemakesIndexes) {
  std::string vlock = base() + "/dbm/base/" + db->name() + "/pg_vlock";
  kt::makedirs(base() + "/dbm/base/" + db->name());
  kt::writefile(vlock, "");
  kt::LogLines log;
  KSvacuum(conn, 1);
  std::string text = log.text();
  if (!pg()) {
    EXPECT_TRUE(kt::exists(vlock)); // MySQL: nothing to do
    EXPECT_EQ(text, "");
    return;
  }
  EXPECT_FALSE(kt::exists(vlock));
  EXPECT_NE(text.find("Found a pending VACUUM lock '" + vlock + "', removing it"), std::string::npos) << text;
  EXPECT_NE(text.find("Removing data-base Indexes"), std::string::npos);
  EXPECT_NE(text.find("Cleaning data-base (VACUUM)"), std::string::npos);
  EXPECT_NE(text.find("Remaking data-base Indexes: Done"), std::string::npos);
  EXPECT_EQ(text.find("failed"), std::string::npos) << text;
  for (const char *index : {"useronlinendx", "transaclogndx", "contractndx", "cptinfndx", "invoicedndx", "disconndx"})
    EXPECT_EQ(count("pg_indexes", std::string("indexname='") + index + "'"), 1) << index;
  kt::LogLines plain;
  KSvacuum(conn, 0);
  text = plain.text();
  EXPECT_EQ(text.find("Indexes"), std::string::npos) << text;
}

// Instants written and read back are the same under any zone the C library
// takes (a POSIX rule, a name, half-hour offsets), on both sides of a
// daylight-saving change and inside the hour that repeats when it ends; the
// server's NOW() reads back as the present.
TEST_P(Sql, InstantsRoundTripUnderAnyTimeZone) {
  const time_t instants[] = {
      1751371200, // 2025-07-01 12:00:00 UTC, summer time in the north
      1736942400, // 2025-01-15 12:00:00 UTC, winter
      1761438600, // 2025-10-26 00:30:00 UTC, 02:30 summer time in Paris
      1761442200, // 2025-10-26 01:30:00 UTC, 02:30 again, winter time
      1762057800, // 2025-11-02 05:30:00 UTC, 01:30 again in Toronto
  };
  std::string saved = getenv("TZ") != nullptr ? getenv("TZ") : "";
  for (const char *zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "America/Toronto", "Europe/Paris", "Asia/Kolkata",
                           "EST5EDT,M3.2.0,M11.1.0", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    KSconn *local = KSconnect(0);
    ASSERT_NE(local, nullptr);
    for (time_t instant : instants) {
      KSaction(local, "DELETE FROM transaclog");
      std::string statement = "INSERT INTO transaclog (trtype,start,stop) VALUES (0," + instantlit(instant) + ",NOW())";
      ASSERT_EQ(KSaction(local, statement.c_str()), 1);
      KSresult *result = KSgettuple(local, "SELECT * FROM transaclog");
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(KStimestamp(KSgetvalue(result, 0, "start")), instant) << zone << " " << KSgetvalue(result, 0, "start");
      EXPECT_LE(labs(KStimestamp(KSgetvalue(result, 0, "stop")) - time(nullptr)), 5) << zone;
      KSresultclean(local, result);
    }
    KSfinish(local);
  }
  if (saved.empty())
    unsetenv("TZ");
  else
    setenv("TZ", saved.c_str(), 1);
  tzset();
}

// The server ends this connection (as it does at a restart): the next
// statement is sent again on a new connection and not lost.
TEST_P(Sql, StatementAfterTheServerDroppedTheConnectionIsNotLost) {
  std::string id = cell(pg() ? "SELECT pg_backend_pid() AS id" : "SELECT CONNECTION_ID() AS id", "id");
  KSconn *other = KSconnect(0);
  ASSERT_NE(other, nullptr);
  std::string kill = pg() ? "SELECT pg_terminate_backend(" + id + ") AS done" : "KILL " + id;
  if (pg()) {
    KSresult *result = KSgettuple(other, kill.c_str());
    ASSERT_NE(result, nullptr);
    KSresultclean(other, result);
  } else {
    ASSERT_EQ(KSaction(other, kill.c_str()), 1);
  }
  usleep(200000); // the server needs a moment to end the session
  kt::LogLines log;
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'kept')"), 1);
  std::string text = log.text();
  if (pg()) { // MariaDB's client reconnects by itself, without a word
    EXPECT_NE(text.find("baspos,action: reseting postgres connection"), std::string::npos) << text;
  }
  EXPECT_EQ(count("acttable", "msg='kept'"), 1);
  KSfinish(other);
}

TEST_P(Sql, ChildClosingItsCopyLeavesTheParentsConnection) {
  int status = kt::inchild([&] {
    KSfinish(conn);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  kt::LogLines log;
  EXPECT_EQ(KSaction(conn, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'still')"), 1);
  EXPECT_EQ(log.text(), ""); // no reset, no reconnection
  EXPECT_EQ(count("acttable"), 1);
}

// Private servers of a test's own with a fresh data base on them, and a
// connection of the layer to it (the test closes it).
struct OwnServers {
  std::unique_ptr<kt::PrivateServers> servers;
  std::unique_ptr<kt::TestDb> db;
  kt::TempDir prefix;
  KSconn *conn = nullptr;
  explicit OwnServers(const std::string &server) { // throws when the servers do not start
    servers = std::make_unique<kt::PrivateServers>();
    db = std::make_unique<kt::TestDb>(server);
    db->loadschema();
    db->configure(prefix.path());
    conn = KSconnect(0);
  }
};
// Null (the test failed) when the servers do not start or the layer cannot connect.
std::unique_ptr<OwnServers> ownservers(const std::string &server) {
  std::unique_ptr<OwnServers> own;
  try {
    own = std::make_unique<OwnServers>(server);
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
    return nullptr;
  }
  if (own->conn != nullptr) return own;
  ADD_FAILURE() << "no connection to the test's own servers";
  return nullptr;
}

// Private servers of this test, stopped and started again between two
// statements of one connection: the second statement is not lost. Restarted
// inside a bracket, they fail the bracket whole; kept away for longer than a
// moment, a statement waits for them.
TEST_P(Sql, NoStatementLostAcrossAServerRestart) {
  std::unique_ptr<OwnServers> own = ownservers(GetParam());
  ASSERT_NE(own, nullptr);
  kt::PrivateServers *servers = own->servers.get();
  KSconn *mine = own->conn;
  auto row = [](const std::string &msg) {
    return "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'" + msg + "')";
  };
  EXPECT_EQ(KSaction(mine, row("before").c_str()), 1);
  EXPECT_TRUE(servers->restart());
  {
    kt::LogLines log;
    EXPECT_EQ(KSaction(mine, row("after").c_str()), 1);
    std::string text = log.text();
    const char *reset =
        pg() ? "baspos,action: reseting postgres connection" : "basmys,action: reconnecting to the MySQL server";
    EXPECT_NE(text.find(reset), std::string::npos) << text;
  }
  kt::LogLines log;
  KSsynchro(mine, 0);
  KSaction(mine, row("b1").c_str());
  KSaction(mine, row("b2").c_str());
  ASSERT_TRUE(servers->restart());
  KSaction(mine, row("b3").c_str());
  EXPECT_EQ(KSsynchro(mine, 1), 3);
  // Away for three seconds: the statement (in a child, as a program that
  // gave up would stop) waits and goes through.
  ASSERT_TRUE(servers->halt());
  const char *servdir = getenv("KESTROL_TESTDB_DIR");
  ASSERT_NE(servdir, nullptr);
  kt::ChildSetup later;
  later.prepare = [] { sleep(3); };
  kt::Child starter({kt::srcpath("scripts/testdb"), "restart", servdir}, later);
  int waited = kt::inchild([&] { return KSaction(mine, row("late").c_str()) == 1 ? 0 : 1; });
  int status = starter.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << starter.err();
  EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << waited << "\n" << log.text();
  KSresult *result = KSgettuple(mine, "SELECT msg FROM acttable ORDER BY msg");
  ASSERT_NE(result, nullptr) << log.text();
  ASSERT_EQ(KSntuples(result), 3);
  EXPECT_STREQ(KSgetvalue(result, 0, "msg"), "after");
  EXPECT_STREQ(KSgetvalue(result, 1, "msg"), "before");
  EXPECT_STREQ(KSgetvalue(result, 2, "msg"), "late");
  KSresultclean(mine, result);
  KSfinish(mine);
}

// Told to wait for ever, a statement outlasts any wait a program would give
// up after: the server away longer than kslostwait says otherwise, the
// statement goes through once it is back (neither PostgreSQL's stop nor
// MySQL's failure), and the layer says from when the server answers again.
TEST_P(Sql, WaitingForEverOutlastsAnyOutage) {
  std::unique_ptr<OwnServers> own = ownservers(GetParam());
  ASSERT_NE(own, nullptr);
  kt::PrivateServers *servers = own->servers.get();
  KSconn *mine = own->conn;
  ASSERT_TRUE(servers->halt());
  const char *servdir = getenv("KESTROL_TESTDB_DIR");
  ASSERT_NE(servdir, nullptr);
  const time_t before = apptime();
  kt::ChildSetup later;
  later.prepare = [] { sleep(3); };
  kt::Child starter({kt::srcpath("scripts/testdb"), "restart", servdir}, later);
  int waited = kt::inchild([&] {
    kslostwait = KSWAITEVER;
    if (KSaction(mine, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'waited')") != 1) return 1;
    return KSbackat() >= before ? 0 : 2;
  });
  int status = starter.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << starter.err();
  EXPECT_TRUE(WIFEXITED(waited) && WEXITSTATUS(waited) == 0) << waited;
  KSfinish(mine);
  KSconn *check = KSconnect(0);
  ASSERT_NE(check, nullptr);
  {
    ks::Rows rows(check, "SELECT msg FROM acttable");
    EXPECT_EQ(rows.count(), 1);
  }
  KSfinish(check);
}

// MySQL keeps running without its server: each statement is logged once and
// fails, a query gives null. (On PostgreSQL the connection also gives the
// text to stop with: see ksmaster_test.)
TEST(SqlMysqlDown, EveryStatementIsLoggedAndTheProgramGoesOn) {
  debug = LEVEL_START;
  foreground = 1;
  std::unique_ptr<OwnServers> own = ownservers("mysql");
  ASSERT_NE(own, nullptr);
  kt::PrivateServers *servers = own->servers.get();
  KSconn *mine = own->conn;
  ASSERT_TRUE(servers->halt());
  kslostwait = 1; // the first statement waits that long for the server, the others try it once
  kt::LogLines log;
  EXPECT_EQ(KSaction(mine, "INSERT INTO acttable (origin,destin,action,msg) VALUES (1,2,3,'lost')"), 0);
  EXPECT_EQ(KSgettuple(mine, "SELECT * FROM acttable"), nullptr);
  EXPECT_EQ(KSinccpt(mine, "messages", "nummsg"), 0);
  std::string text = log.text();
  EXPECT_NE(text.find("basmys,action, Unable to carry cmd=<INSERT INTO acttable"), std::string::npos) << text;
  EXPECT_NE(text.find("basmys,action, Unable to carry cmd=<SELECT * FROM acttable>"), std::string::npos) << text;
  KSfinish(mine);
  kslostwait = 60;
  ASSERT_TRUE(servers->restart()); // the data base is dropped on a running server
}

INSTANTIATE_TEST_SUITE_P(Servers, Sql, KT_SERVERS, kt::servername);

} // namespace
