// Dial sessions through the state machine on both servers: login and
// logout, contracts that cannot be used with their disconnect requests,
// credit and time frames, counter changes.
#include <gtest/gtest.h>

#include "tests/base/sqlfault.h"
#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

const std::string pad31(31, ' ');

class Session : public Ctl {};

TEST_P(Session, LoginAndLogout) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "alice", "s1");
  EXPECT_EQ(mon->state, p_dialtime);
  EXPECT_EQ(mon->usrkind, USR_USER);
  EXPECT_EQ(mon->numcnt, 100u);
  EXPECT_EQ(count("useronline"), 1);
  EXPECT_EQ(online("prodname"), "Net");
  EXPECT_EQ(online("billedto"), "alice");
  EXPECT_EQ(online("uniqid"), "s1");
  report(mon, 1000, 2000);
  pass(t0 + 40);
  at(t0 + 101);
  stop(mon);
  pass(t0 + 101);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("useronline"), 0);
  EXPECT_EQ(journal(), (std::vector<std::string>{
                           "Login              User:\"alice\", SessionID=\"s1\" NAS:nas1           ",
                           pad31 + "IP:10.0.0.7, Port:7, Port-ID:\"void\"",
                           "Update             User:\"alice\", SessionID=\"s1\" NAS:nas1           ",
                           "Logout             User:\"alice\", SessionID=\"s1\" NAS:nas1           ",
                           pad31 + "IP:10.0.0.7, Port:7, Port-ID:\"void\"",
                       }));
  // One period of 100 s on line (first check at t0 + 1 to the stop): the
  // counter pays the 100 s the row records.
  EXPECT_EQ(transacs(), std::vector<std::string>{"3 Hours 100 3500"});
  EXPECT_EQ(available(100), 3500);
  const std::string row = "SELECT * FROM transaclog WHERE trtype=3";
  EXPECT_EQ(cell(row, "billeduser"), "alice");
  EXPECT_EQ(num(row, "bytesin"), 1000);
  EXPECT_EQ(num(row, "bytesout"), 2000);
  EXPECT_EQ(num(row, "numcnt"), 100);
  EXPECT_EQ(num(row, "mesure"), 0);
  EXPECT_TRUE(acts().empty());
  EXPECT_EQ(sharedbillinfos(), nullptr);
}

// A session whose stop came in the pass of its start (the update queue
// marks it) logs in and out at its first check and is charged what its stop
// reports.
TEST_P(Session, StopBeforeTheFirstCheckIsChargedAtThatCheck) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  at(t0);
  monitor *mon = start("alice", "s1");
  begin(t0);
  const uint64_t in = 1234, out = 7 * 1024 * 1024;
  report(mon, in, out);
  endatcheck(mon, -1);
  pass(t0 + 1);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("useronline"), 0);
  EXPECT_EQ(journal("Login").size(), 1u);
  EXPECT_EQ(journal("Logout").size(), 1u);
  const std::string row = "SELECT * FROM transaclog WHERE trtype=3";
  EXPECT_EQ(num(row, "bytesin"), static_cast<long long>(in));
  EXPECT_EQ(num(row, "bytesout"), static_cast<long long>(out));
  EXPECT_EQ(sharedbillinfos(), nullptr);
}

// The billing information is shared by payer: the sessions of one payer hold
// one record, another payer has its own, and the record its last session
// gives back is forgotten, so that the payer's next session loads afresh.
TEST_P(Session, BillingInformationIsSharedByPayerUntilItsLastRelease) {
  subscriber("alice", 100, 20260101, 20261231);
  subscriber("bob", 101, 20260101, 20261231);
  at(paris(10, 10, 0, 0));
  std::vector<sessrec *> sessions;
  for (const char *user : {"alice", "alice", "bob"}) {
    sessions.push_back(newsess());
    sessions.back()->uname = setstr(sessions.back()->uname, user);
  }
  billinfo *first = acquirecnt(ctx, sessions[0], "Modems");
  billinfo *second = acquirecnt(ctx, sessions[1], "Modems");
  billinfo *other = acquirecnt(ctx, sessions[2], "Modems");
  EXPECT_EQ(first, second);
  EXPECT_NE(other, first);
  EXPECT_EQ(first->usecount, 2);
  EXPECT_EQ(arrcount(sharedbillinfos()), 2u);
  releasecnt(first, sessions[0]);
  releasecnt(second, sessions[1]);
  EXPECT_EQ(arrcount(sharedbillinfos()), 1u);
  billinfo *again = acquirecnt(ctx, sessions[0], "Modems");
  EXPECT_EQ(again->usecount, 1);
  EXPECT_EQ(arrcount(sharedbillinfos()), 2u);
  releasecnt(again, sessions[0]);
  releasecnt(other, sessions[2]);
  EXPECT_EQ(sharedbillinfos(), nullptr);
  for (sessrec *sess : sessions) freesess(sess);
}

// Contracts that cannot serve: the first request in the login pass, three
// more 30 to 45 s apart at the 15-second ticks, the fourth forced.
TEST_P(Session, UnusableContractIsDisconnectedFourTimes) {
  struct {
    const char *what;
    kdate stop;
    const char *okpaid;
    long used; // seconds already used of the hour
    int reason;
    int kind;
    const char *column;
  } cases[] = {
      {"expired", 20260309, "Y", 0, R_NOCONTRACT, 4, "nocnts"},
      {"unpaid", 20261231, "N", 0, R_NOTPAID, 6, "notpaid"},
      {"used up", 20261231, "Y", 3600, R_NOTIME, 5, "nocpts"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string user = std::string("u") + std::to_string(++n);
    uint64_t numcnt = 200 + static_cast<uint64_t>(n);
    subscriber(user, numcnt, 20260101, c.stop, "Net", "Date", c.okpaid);
    if (c.used > 0) {
      freecpts(createcptinfo(conn, numcnt, "Net"));
      db->run("UPDATE cptinfo SET available=0,last='2026-03-01' WHERE numcnt=" + std::to_string(numcnt));
    }
    const time_t t0 = paris(10, 10, 0, 0) + n * 3600;
    db->run("DELETE FROM acttable");
    monitor *mon = login(t0, user, "s" + std::to_string(n));
    EXPECT_EQ(mon->state, p_getout);
    EXPECT_EQ(mon->reason, c.reason);
    const std::string rq = "agent 3 1 " + user + " s" + std::to_string(n);
    EXPECT_EQ(acts().size(), 2u); // the request and its notice
    // Quiet checks at the ticks: a request at the first one more than 30 s on.
    std::vector<time_t> requests;
    for (time_t t = t0 + 15; t <= t0 + 180 && ctx->nummon > 0; t += 15) {
      size_t before = acts().size();
      pass(t);
      if (acts().size() > before) requests.push_back(t);
    }
    EXPECT_EQ(requests, (std::vector<time_t>{t0 + 45, t0 + 90, t0 + 135}));
    EXPECT_EQ(ctx->nummon, 0u) << "the fourth request ends the monitor";
    EXPECT_EQ(acts("agent "), std::vector<std::string>(4, rq));
    // Notices for the first three requests only, the first with the reason.
    std::vector<std::string> notices = acts("ksaction 4 ");
    ASSERT_EQ(notices.size(), 3u);
    const std::string stem =
        "ksaction 4 P-mail acctmng English disconnect_notice " + user + " " + user + "@example.net ";
    EXPECT_EQ(notices[0].rfind(stem + reasontext(c.reason) + " nas1 " + strtime(t0 + 1) + " ", 0), 0u) << notices[0];
    EXPECT_EQ(notices[1].rfind(stem + "should_be_disconnected nas1 ", 0), 0u) << notices[1];
    EXPECT_EQ(disconnects(user, c.column), 4);
    std::vector<std::string> forced = journal("Forced Logout");
    ASSERT_EQ(forced.size(), static_cast<size_t>(n));
    EXPECT_EQ(forced.back(),
              "Forced Logout      User:\"" + user + "\", SessionID=\"s" + std::to_string(n) + "\" NAS:nas1           ");
    EXPECT_EQ(count("transaclog", "trtype=" + std::to_string(c.kind) + " AND username=" + q(user)), 1);
    EXPECT_EQ(count("useronline"), 0);
  }
  EXPECT_EQ(journal("Disconnect").size(), 9u);
  EXPECT_EQ(journal("Logout").size(), 3u);
}

// A user whose records could not be read is no squatter: the login waits
// for a pass that reads them, and the session is charged from its first
// instant.
TEST_P(Session, AFailedReadOfTheUserPutsTheLoginOff) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  kt::StatementFault fault(conn, pg());
  fault.at("FROM userreg", 1); // the first check's read of the user
  monitor *mon = login(t0, "alice", "s1");
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(mon->state, p_starting);
  EXPECT_EQ(mon->binfo, nullptr);
  EXPECT_TRUE(journal("Login").empty());
  EXPECT_TRUE(acts().empty()) << "no squatter request";
  EXPECT_EQ(count("useronline"), 0);
  pass(t0 + 2);
  EXPECT_EQ(mon->usrkind, USR_USER);
  EXPECT_EQ(mon->numcnt, 100u);
  EXPECT_EQ(journal("Login").size(), 1u);
  at(t0 + 61);
  stop(mon);
  pass(t0 + 61);
  EXPECT_EQ(transacs(), std::vector<std::string>{"3 Hours 60 3540"});
}

// A session whose agent could not report while the data base was away is
// not lost for that time; silent after it, it is.
TEST_P(Session, ASessionIsNotLostForTheTimeTheDataBaseWasAway) {
  at(kt::paris(10, 10, 0, 0));
  monitor *mon = start("cora", "c1");
  const time_t t0 = mon->lastrep;
  off_time += 50; // the server answers again 50 s later
  {
    kt::SessionKiller killer(conn, pg());
    killer.at("SELECT 1 AS back", 1);
    ks::Rows back(conn, "SELECT 1 AS back");
    EXPECT_TRUE(killer.fired());
  }
  ASSERT_GE(KSbackat(), t0 + 50);
  const long silent = term->missing + 15; // what the check gives an agent
  EXPECT_EQ(chklost(mon, t0 + silent + 30), 0);
  EXPECT_EQ(chklost(mon, KSbackat() + silent + 1), 1);
}

// The useronline row is what the next run continues a session from: an
// ended session whose row the server will not delete stays (charged once,
// no logout yet) until the row is gone; a row the server would not take at
// the login is written, with the charge, at the next refresh.
TEST_P(Session, TheRowOfTheNextRunIsWrittenAndDeletedWhateverTheServerRefusedBefore) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  refuse("useronline", "INSERT", "NEW.uniqid = 's1'");
  monitor *mon = login(t0, "alice", "s1");
  EXPECT_EQ(count("useronline"), 0);
  allow("useronline");
  at(t0 + 40);
  report(mon, 1000, 2000);
  pass(t0 + 40);
  EXPECT_EQ(count("useronline", "uniqid='s1' AND billedto='alice' AND prodname='Net'"), 1);
  EXPECT_EQ(num("SELECT * FROM useronline", "cntupto"), static_cast<long long>(mon->cntupto));
  refuse("useronline", "DELETE", "OLD.uniqid = 's1'");
  at(t0 + 101);
  stop(mon);
  pass(t0 + 101);
  pass(t0 + 102);
  EXPECT_EQ(ctx->nummon, 1u) << "the session stays while its row does";
  EXPECT_EQ(count("useronline"), 1);
  EXPECT_TRUE(journal("Logout").empty());
  allow("useronline");
  pass(t0 + 103);
  EXPECT_EQ(ctx->nummon, 0u);
  EXPECT_EQ(count("useronline"), 0);
  EXPECT_EQ(journal("Logout").size(), 1u);
  // Charged once, from its first check up to its stop.
  EXPECT_EQ(transacs(), std::vector<std::string>{"3 Hours 100 3500"});
  EXPECT_EQ(available(100), 3500);
}

// The charge of a refresh the server refused is written by the next call,
// though nothing was charged since (midnight counts the day).
TEST_P(Session, ARefusedChargeOfTheRowIsWrittenAtTheNextCall) {
  subscriber("alice", 100, 20260101, 20261231);
  const time_t t0 = paris(10, 23, 59, 0), midnight = paris(11, 0, 0, 0);
  monitor *mon = login(t0, "alice", "s1");
  const long long first = num("SELECT * FROM useronline", "cntupto");
  refuse("useronline", "UPDATE", "1=1");
  at(midnight);
  report(mon, 1000, 2000);
  pass(midnight);
  ASSERT_EQ(mon->cntupto, midnight) << "the day was counted";
  EXPECT_EQ(num("SELECT * FROM useronline", "cntupto"), first);
  allow("useronline");
  pass(midnight + 15); // a check without news
  EXPECT_EQ(mon->cntupto, midnight) << "nothing charged since";
  EXPECT_EQ(num("SELECT * FROM useronline", "cntupto"), static_cast<long long>(midnight));
  EXPECT_EQ(num("SELECT * FROM useronline", "basein"), 1000);
}

INSTANTIATE_TEST_SUITE_P(Servers, Session, KT_SERVERS, kt::servername);

} // namespace
