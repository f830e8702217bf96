// The message queues acttable and messages on both servers.
#include <gtest/gtest.h>

#include <string>

#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

class Queues : public kt::DbTest {
protected:
  void TearDown() override {
    off_time = 0;
    DbTest::TearDown();
  }
  void oldmessage(const std::string &text) {
    db->run(std::string("INSERT INTO acttable (lastupd,origin,destin,action,msg) VALUES (") +
            (pg() ? "now() - interval '3 hours'" : "NOW() - INTERVAL 3 HOUR") + ",7,99,4,'" + text + "')");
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

TEST_P(Queues, PurgeAtMostHourly) {
  off_time += 2 * 3601; // whatever purged before in this process, one is due
  oldmessage("old1");
  postact(conn, 7, 99, 4, "fresh");
  EXPECT_EQ(purgeacts(conn), 1);
  EXPECT_EQ(count("acttable"), 1);
  EXPECT_EQ(cell("SELECT * FROM acttable", "msg"), "fresh");
  oldmessage("old2");
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 2); // within the hour: no second purge
  off_time += 3601;
  purgeacts(conn);
  EXPECT_EQ(count("acttable"), 1);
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
