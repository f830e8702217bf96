// The message queues acttable and messages on both servers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

class Queues : public kt::DbTest {
 protected:
  void SetUp() override {
    lastpurge = 0; // whatever another test purged, the first call purges
    DbTest::SetUp();
  }
  void TearDown() override {
    lastpurge = 0;
    DbTest::TearDown();
  }
  // A message written that many seconds ago by the server's clock.
  // By default a status reply for an agent, which no action processor takes.
  void oldmessage(const std::string &text, long age = 3 * 3600, int action = ACT_STATUS) {
    char ago[KSLITSIZE];
    ASSERT_EQ(KSaction(conn, (std::string("INSERT INTO acttable (lastupd,origin,destin,action,msg) VALUES (") +
                              KSago(ago, age) + ",7,99," + std::to_string(action) + ",'" + text + "')")
                                 .c_str()),
              1);
  }
};

TEST_P(Queues, OneSendersMessagesInTheirOrder) {
  EXPECT_EQ(popact(conn, 1), nullptr);
  for (const char *text : {"first", "second 'quoted' \\ text", "third"})
    EXPECT_EQ(postact(conn, 4242, 1, ACT_STATUS, text), 1);
  postact(conn, 1, 4242, ACT_REQUEST, "1 alice sess1");
  for (const char *want : {"first", "second 'quoted' \\ text", "third"}) {
    actmsg *msg = popact(conn, 1);
    ASSERT_NE(msg, nullptr) << want;
    EXPECT_STREQ(msg->msg, want);
    EXPECT_EQ(msg->origin, 4242);
    EXPECT_EQ(msg->destin, 1);
    EXPECT_EQ(msg->action, ACT_STATUS);
    EXPECT_GT(msg->msgnum, 0u);
    EXPECT_GT(msg->lastupd, time(nullptr) - 300);
    EXPECT_EQ(freeact(msg), nullptr);
  }
  EXPECT_EQ(popact(conn, 1), nullptr);
  EXPECT_EQ(count("acttable"), 1); // the other destination's row
  actmsg *order = popact(conn, 4242);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->action, ACT_REQUEST);
  freeact(order);
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (3,1,2,NULL)");
  actmsg *bare = popact(conn, 1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->msg, nullptr);
  freeact(bare);
}

// Messages older than two hours go, at most once an hour; a message of an
// hour and a half and one just written stay.
TEST_P(Queues, PurgeAtMostHourly) {
  oldmessage("old1");
  oldmessage("1 bob s1"); // an agent's order
  oldmessage("recent", 5400);
  postact(conn, 7, 99, 4, "fresh");
  kt::LogLines log;
  EXPECT_EQ(purgeacts(conn), 1);
  EXPECT_EQ(count("acttable"), 2);
  EXPECT_EQ(count("acttable", "msg IN ('recent','fresh')"), 2);
  EXPECT_NE(log.text().find("purgeacts: 2 messages of acttable older than two hours dropped"), std::string::npos)
      << log.text();
  oldmessage("old2");
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 3); // within the hour: no second purge
  off_time += 3601;
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 2);
}

// A request for the action processor is never purged, however old, nor
// emptied by the start of a run: the next processor takes it back.
TEST_P(Queues, RequestsForTheProcessorOutliveThePurgeAndTheStartOfARun) {
  struct row {
    int destin, action;
    const char *text;
    bool kept;
  } rows[] = {{99, ACT_MAIL, "P-mail acctmng English squatter_alert al 10:00:00 nas1", true},
              {-99, ACT_MAIL, "set aside by a processor", true},
              {0, ACT_MAIL, "posted while no processor was known", true},
              {99, ACT_REQUEST, "4 walk%20in sA", true},
              {-99, ACT_REQUEST, "9 bob s1", true},
              {99, ACT_REQUEST, "1 bob s1", false}, // an agent's order
              {99, ACT_REQUEST, "2 bob s1", false},
              {99, ACT_STATUS, "1 OK", false},
              {1, ACT_REQUEST, "OK ksaction up and running", false},
              {1, ACT_OPEN, "t1 4242", false}};
  long kept = 0;
  for (const row &r : rows) {
    char ago[KSLITSIZE];
    ASSERT_EQ(KSaction(conn, ("INSERT INTO acttable (lastupd,origin,destin,action,msg) VALUES (" +
                              std::string(KSago(ago, 3 * 3600)) + ",7," + std::to_string(r.destin) + "," +
                              std::to_string(r.action) + ",'" + r.text + "')")
                                 .c_str()),
              1);
    kept += r.kept ? 1 : 0;
  }
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), kept);
  for (const row &r : rows)
    EXPECT_EQ(count("acttable", std::string("msg='") + r.text + "' AND destin=" + std::to_string(r.destin)),
              r.kept ? 1 : 0)
        << r.text;
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (7,99,5,'1 OK')"); // to go at the start
  refuse("acttable", "DELETE", "1=1");
  EXPECT_EQ(clearacts(conn), -1) << "rows the start could not delete are no count of what stays";
  allow("acttable");
  EXPECT_EQ(clearacts(conn), kept);
  EXPECT_EQ(count("acttable"), kept);
}

// A processor takes the requests of processors that no longer run (set
// aside or not yet read), never those of a live one nor the agents' orders.
TEST_P(Queues, RequestsOfAnEndedProcessorAreTakenBack) {
  kt::Child live([] { return pause(); });
  pid_t dead = kt::Child([] { return 0; }).pid(); // reaped when it goes
  int me = 4242, other = static_cast<int>(live.pid());
  struct row {
    int destin, action;
    const char *text;
    bool taken;
  } rows[] = {{static_cast<int>(dead), ACT_MAIL, "mail of the dead one", true},
              {-static_cast<int>(dead), ACT_MAIL, "mail it set aside", true},
              {-static_cast<int>(dead), ACT_REQUEST, "4 sq sA", true},
              {0, ACT_MAIL, "mail for nobody yet", true},
              {static_cast<int>(dead), ACT_REQUEST, "1 bob s1", false},
              {other, ACT_MAIL, "mail of the live one", false},
              {-other, ACT_MAIL, "set aside by the live one", false},
              {1, ACT_REQUEST, "OK ksaction up and running", false}};
  long taken = 0;
  for (const row &r : rows) {
    postact(conn, 7, r.destin, r.action, r.text);
    taken += r.taken ? 1 : 0;
  }
  kt::LogLines log;
  EXPECT_EQ(adoptacts(conn, me), taken);
  for (const row &r : rows)
    EXPECT_EQ(
        count("acttable", std::string("msg='") + r.text + "' AND destin=" + std::to_string(r.taken ? me : r.destin)), 1)
        << r.text;
  EXPECT_NE(log.text().find("requests of the ended action processor '" + std::to_string(dead) + "' taken by '4242'"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(adoptacts(conn, me), 0) << "taken once";
  EXPECT_EQ(countacts(conn, other), 2);
}

// Messages written within one instant of the server's clock come in the
// order of their numbers, whatever order the server keeps them in.
TEST_P(Queues, SameInstantMessagesComeByNumber) {
  db->run(pg() ? "DROP INDEX acttable_destin" : "DROP INDEX acttable_destin ON acttable"); // no order by the index
  for (int msgnum : {30, 10, 20})
    ASSERT_EQ(KSaction(conn, ("INSERT INTO acttable (lastupd,msgnum,origin,destin,action,msg) VALUES (" +
                              kt::instantlit(1767268800) + "," + std::to_string(msgnum) + ",7,5,4,'m" +
                              std::to_string(msgnum) + "')")
                                 .c_str()),
              1);
  for (const char *want : {"m10", "m20", "m30"}) {
    actmsg *msg = popact(conn, 5);
    ASSERT_NE(msg, nullptr) << want;
    EXPECT_STREQ(msg->msg, want);
    freeact(msg);
  }
}

TEST_P(Queues, NoticesByNumber) {
  EXPECT_EQ(popnotice(conn), nullptr);
  postnotice(conn, "zz E-mail acctmng English new_current o'hara");
  postnotice(conn, "aa P-mail kesmng French trm_missing nas1 5 5");
  char *first = popnotice(conn);
  char *second = popnotice(conn);
  EXPECT_STREQ(first, "zz E-mail acctmng English new_current o'hara");
  EXPECT_STREQ(second, "aa P-mail kesmng French trm_missing nas1 5 5");
  free(first);
  free(second);
  EXPECT_EQ(popnotice(conn), nullptr);
  if (pg()) { // without a number nothing is queued
    db->run("DROP SEQUENCE messages_nummsg_seq CASCADE");
    kt::LogLines log;
    postnotice(conn, "lost");
    EXPECT_EQ(count("messages"), 0);
  }
}

// A row the server refuses is not reported as queued: the order or notice
// that was not written says so to its caller, the one written beside it
// still counts.
TEST_P(Queues, RefusedRowsAreReportedToTheCaller) {
  refuserows("acttable", "msg <> 'refused'");
  refuserows("messages", "info <> 'refused'");
  struct Case {
    const char *table;
    std::function<int(const char *)> post;
  } cases[] = {
      {"acttable", [&](const char *text) { return postact(conn, 4242, 1, ACT_REQUEST, text); }},
      {"messages", [&](const char *text) { return postnotice(conn, text); }},
  };
  for (const Case &c : cases) {
    kt::LogLines log; // the refused statement's line
    EXPECT_EQ(c.post("refused"), 0) << c.table;
    EXPECT_EQ(c.post("written"), 1) << c.table;
    EXPECT_EQ(count(c.table), 1) << c.table;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Queues, KT_SERVERS, kt::servername);

} // namespace
