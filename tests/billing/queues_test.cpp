// The message queues acttable and messages on both servers.
#include <gtest/gtest.h>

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
    off_time = 0;
    lastpurge = 0;
    DbTest::TearDown();
  }
  // A message written that many seconds ago by the server's clock.
  void oldmessage(const std::string &text, long age = 3 * 3600) {
    char ago[KSLITSIZE];
    ASSERT_EQ(KSaction(conn, (std::string("INSERT INTO acttable (lastupd,origin,destin,action,msg) VALUES (") +
                              KSago(ago, age) + ",7,99,4,'" + text + "')")
                                 .c_str()),
              1);
  }
};

TEST_P(Queues, OneSendersMessagesInTheirOrder) {
  EXPECT_EQ(popact(conn, 1), nullptr);
  for (const char *text : {"first", "second 'quoted' \\ text", "third"}) EXPECT_EQ(postact(conn, 4242, 1, ACT_STATUS, text), 1);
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
  oldmessage("recent", 5400);
  postact(conn, 7, 99, 4, "fresh");
  EXPECT_EQ(purgeacts(conn), 1);
  EXPECT_EQ(count("acttable"), 2);
  EXPECT_EQ(count("acttable", "msg IN ('recent','fresh')"), 2);
  oldmessage("old2");
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 3); // within the hour: no second purge
  off_time += 3601;
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 2);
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
    kt::Capture log;
    postnotice(conn, "lost");
    EXPECT_EQ(count("messages"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Queues, KT_SERVERS, kt::servername);

} // namespace
