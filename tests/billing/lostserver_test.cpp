// The store's brackets when the connection is lost in the middle, on both
// servers: the agents' reports, the engine's take of them and the VOIP
// status steps lose nothing and handle nothing twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "billing/gesdbd.h"
#include "records/univoi.h"
#include "tests/base/sqlfault.h"
#include "tests/support/dbfixture.h"

namespace {

using kt::SessionKiller;

class LostServer : public kt::DbTest {
 protected:
  static sessrec *report(int termnum, const char *uniqid) {
    sessrec *sess = newsess();
    sess->termnum = termnum;
    sess->uniqid = dupstr(uniqid);
    sess->uname = dupstr("alice");
    return sess;
  }
  static sessrec **pass(int termnum, std::initializer_list<const char *> ids) {
    sessrec **list = nullptr;
    for (const char *id : ids) list = addsessptr(list, report(termnum, id));
    return list;
  }
};

// A pass of three reports, the session killed at the second: none of the
// pass is written and the call says all three failed.
TEST_P(LostServer, ReportsOfAPassAreWrittenTogetherOrCountedAsFailed) {
  sessrec **three = pass(4, {"r1", "r2", "r3"});
  {
    SessionKiller killer(conn, pg());
    killer.at("INSERT INTO detected", 2);
    kt::LogLines log;
    EXPECT_EQ(adddetected(conn, three), 3);
    EXPECT_TRUE(killer.fired());
    EXPECT_NE(log.text().find("gesdbd:adddetected, 3 of 3 session reports not written"), std::string::npos);
  }
  EXPECT_EQ(count("detected"), 0);
  EXPECT_EQ(adddetected(conn, three), 0); // the agent's next pass
  EXPECT_EQ(count("detected"), 3);
  freesesslist(three);
}

// The engine's lock dies with its session after it read a terminal's rows,
// and an agent writes a new report meanwhile: no row is deleted, the take
// gives nothing, and the next take gives every row once.
TEST_P(LostServer, TakeNeverDeletesARowItDidNotRead) {
  sessrec **two = pass(6, {"old1", "old2"});
  ASSERT_EQ(adddetected(conn, two), 0);
  freesesslist(two);
  {
    SessionKiller killer(conn, pg());
    killer.at("SELECT * FROM detected", 1, true, [](KSconn *agent) {
      sessrec **late = pass(6, {"new"});
      EXPECT_EQ(adddetected(agent, late), 0);
      freesesslist(late);
    });
    kt::LogLines log;
    EXPECT_EQ(takedetected(conn, 6), nullptr);
    EXPECT_TRUE(killer.fired());
  }
  EXPECT_EQ(count("detected", "termnum=6"), 3);
  sessrec **got = takedetected(conn, 6);
  ASSERT_NE(got, nullptr);
  std::string ids;
  for (size_t i = 0; got[i] != nullptr; i++) ids += std::string(got[i]->uniqid) + " ";
  EXPECT_EQ(ids, "old1 old2 new ");
  EXPECT_EQ(count("detected"), 0);
  freesesslist(got);
}

// The session dies at the second status step of three calls: the steps are
// sent again whole on the new session, each call advanced once.
TEST_P(LostServer, StatusStepsOfAllCallsSurviveALostConnection) {
  voipcall *calls[4] = {};
  const char *ids[] = {"c0", "c1", "c2"};
  for (int i = 0; i < 3; i++) {
    calls[i] = newrec<voipcall>();
    calls[i]->status = i;
    calls[i]->callid = setstr(nullptr, ids[i]);
    calls[i]->userid = setstr(nullptr, "alice");
    addvoip(conn, calls[i]);
  }
  {
    SessionKiller killer(conn, pg());
    killer.at("UPDATE voip", 2);
    kt::LogLines log;
    EXPECT_EQ(dbd_updatevoip(conn, calls), 1);
    EXPECT_TRUE(killer.fired());
  }
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(cell(std::string("SELECT status FROM voip WHERE callid='") + ids[i] + "'", "status"),
              std::to_string(i + 1))
        << ids[i];
    freevoipcall(calls[i]);
  }
}

// A new row lost after the server wrote it: the table says it is there, so
// the writer reports it written and it is there once.
TEST_P(LostServer, ANewRowLostAfterItWasWrittenIsThereOnce) {
  db->run("INSERT INTO userreg (userid,billedto) VALUES ('alice','alice')");
  db->run("INSERT INTO userbill (userid) VALUES ('alice')");
  voipcall *call = newrec<voipcall>();
  call->callid = setstr(nullptr, "c'9");
  call->userid = setstr(nullptr, "alice");
  call->call_duration = 60;
  webitem *web = newrec<webitem>();
  web->prodname = setstr(nullptr, "WebA");
  web->billedto = setstr(nullptr, "alice");
  web->siteweb = setstr(nullptr, "www.example.net");
  web->numcnt = 4;
  web->last = 20260301;
  billrec *bill = nullptr;
  struct {
    const char *statement, *table;
    std::function<int()> write;
  } cases[] = {
      {"INSERT INTO voip", "voip", [&] { return addvoip(conn, call); }},
      {"INSERT INTO logvoip", "logvoip", [&] { return dbd_logtrans(conn, bill, 4, "Voice", "c'9", 60, 0.5f); }},
      {"INSERT INTO web", "web", [&] { return addweb(conn, web); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.statement);
    if (bill == nullptr) bill = loaduserbill(conn, "alice");
    kt::StatementFault fault(conn, pg());
    fault.at(c.statement, 1, kt::StatementFault::LOSTAFTER);
    kt::LogLines log;
    EXPECT_EQ(c.write(), 1) << log.text();
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(count(c.table), 1);
  }
  freeuserbill(bill);
  freewebitem(web);
  freevoipcall(call);
}

// Each write of the on-line tables loses its connection once the server
// has carried it out: the writer says it went through, and the table holds
// the row once (an INSERT is not sent again when its row is there; an
// UPDATE or a DELETE by key may be).
TEST_P(LostServer, OnLineWritesLostAfterTheServerCarriedThemOutAreThereOnce) {
  sessrec *sess = report(3, "s1");
  sessrec *const one[] = {sess, nullptr};
  ASSERT_EQ(adddetected(conn, one), 0);
  termrec *term = mktrm(MON_ON, 3, "nas1", 23, "", "Demo", "", "Modems", 1, 30, 60);
  term->online = 5;
  db->run("INSERT INTO termonline (termnum,termname,online) VALUES (3,'nas1',0)");
  struct {
    const char *statement;
    std::function<int()> write;
    const char *table, *where;
    int rows;
  } cases[] = {
      {"INSERT INTO useronline", [&] { return addonline(conn, sess, "nas1", "alice", "Net"); }, "useronline",
       "uniqid='s1' AND billedto='alice'", 1},
      {"UPDATE useronline",
       [&] {
         sess->carin = 77;
         return updonline(conn, sess, "Net");
       },
       "useronline", "carin=77", 1},
      {"UPDATE termonline", [&] { return settermonline(conn, term); }, "termonline", "online=5", 1},
      {"DELETE FROM useronline", [&] { return delonline(conn, sess); }, "useronline", "1=1", 0},
      {"DELETE FROM detected", [&] { return deldetected(conn, 3); }, "detected", "1=1", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.statement);
    kt::StatementFault fault(conn, pg());
    fault.at(c.statement, 1, kt::StatementFault::LOSTAFTER);
    EXPECT_EQ(c.write(), 1);
    EXPECT_EQ(fault.fired(), 1);
    EXPECT_EQ(count(c.table, c.where), c.rows);
  }
  EXPECT_EQ(count("useronline"), 0);
  freetrm(term);
  freesess(sess);
}

// A queued message or notice lost after the server wrote it is there once;
// one lost before it is written again.
TEST_P(LostServer, QueuedMessagesLostOnTheirWayAreThereOnce) {
  struct {
    const char *statement, *table;
    std::function<int()> write;
  } cases[] = {
      {"INSERT INTO acttable", "acttable", [&] { return postact(conn, 77, 5, 3, "1 alice it's-s1"); }},
      {"INSERT INTO messages (nummsg,info)", "messages", [&] { return postnotice(conn, "P-mail new_invoice alice"); }},
  };
  for (const auto &c : cases)
    for (kt::StatementFault::Kind how : {kt::StatementFault::LOSTAFTER, kt::StatementFault::LOSTBEFORE}) {
      SCOPED_TRACE(std::string(c.statement) + (how == kt::StatementFault::LOSTAFTER ? " after" : " before"));
      db->run(std::string("DELETE FROM ") + c.table);
      kt::StatementFault fault(conn, pg());
      fault.at(c.statement, 1, how);
      EXPECT_EQ(c.write(), 1);
      EXPECT_EQ(fault.fired(), 1);
      EXPECT_EQ(count(c.table), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, LostServer, KT_SERVERS, kt::servername);

} // namespace
