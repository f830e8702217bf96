// What a session's start, update and stop send to the server, on both
// servers: every statement the connection sends is logged, and each is named
// by its verb and table.
#include <gtest/gtest.h>

#include <cctype>

#include "tests/base/sqlfault.h"
#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;
using names = std::vector<std::string>;

// "SELECT contract", "INSERT useronline", ...: the verb and the first table
// the statement names.
std::string verbtable(const std::string &sql) {
  std::string verb = sql.substr(0, sql.find(' '));
  size_t at = std::string::npos;
  for (const char *word : {" FROM ", " INTO ", "UPDATE "}) {
    size_t found = sql.find(word);
    if (found != std::string::npos && found < at) at = found + strlen(word);
  }
  if (at == std::string::npos) return verb;
  size_t end = at;
  while (end < sql.size() && (isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) end++;
  return verb + " " + sql.substr(at, end - at);
}

class Statements : public Ctl {
 protected:
  // What the pass at t sent.
  names passat(time_t t) {
    kt::StatementLog log(conn);
    pass(t);
    names sent;
    for (const std::string &sql : log.sent()) sent.push_back(verbtable(sql));
    return sent;
  }
};

// A start reads the user with its bill record, the contracts, the counters
// and the web items once each, the package from the catalogue, and writes
// its on-line row once, with its product; a start of a payer whose record
// is in memory reads the user alone. An update writes the row, a stop its
// counter, its period and the row's end.
TEST_P(Statements, EachEventSendsWhatItNeedsOnce) {
  subscriber("alice", 100, 20260101, 20261231);
  db->run("UPDATE userreg SET maxuser=2 WHERE userid='alice'");
  const time_t t0 = paris(10, 10, 0, 0);
  at(t0);
  sessrec *earlier = newsess(); // an earlier load made and refilled the counters
  earlier->uname = setstr(earlier->uname, "alice");
  freebillinfo(loadlinebill(conn, earlier, "Modems"));
  freesess(earlier);
  monitor *first = start("alice", "s1");
  begin(t0);
  const names userread{"SELECT userreg"}, row{"INSERT useronline"};
  names fresh = userread;
  for (const char *table : {"contract", "cptinfo", "web"}) fresh.push_back(std::string("SELECT ") + table);
  fresh.insert(fresh.end(), row.begin(), row.end());
  EXPECT_EQ(passat(t0 + 1), fresh);
  EXPECT_EQ(online("prodname"), "Net");

  at(t0 + 2);
  monitor *second = start("alice", "s2");
  names loaded = userread;
  loaded.insert(loaded.end(), row.begin(), row.end());
  EXPECT_EQ(passat(t0 + 2), loaded);
  ASSERT_EQ(second->binfo, first->binfo);
  EXPECT_EQ(first->binfo->usecount, 2);
  EXPECT_EQ(second->state, p_dialtime);

  at(t0 + 7);
  report(first, 1000, 2000);
  EXPECT_EQ(passat(t0 + 7), names{"UPDATE useronline"});
  EXPECT_EQ(cell("SELECT * FROM useronline WHERE uniqid='s1'", "carin"), "1000");

  at(t0 + 9);
  stop(first);
  EXPECT_EQ(passat(t0 + 9), (names{"UPDATE cptinfo", "INSERT transaclog", "DELETE useronline"}));
  EXPECT_EQ(count("useronline"), 1);
}

// A start takes a payer's record in memory as it is; the day change reloads
// it for every session of the payer, with what the tables say then.
TEST_P(Statements, RecordInMemoryIsReloadedAtTheDayChange) {
  subscriber("nina", 600, 20260101, 20261231);
  db->run("UPDATE userreg SET maxuser=3 WHERE userid='nina'");
  monitor *a = login(paris(10, 23, 59, 30), "nina", "n1");
  contract("nina", 601, 20260101, 20261231, "Net", "Date", 'C');
  db->run("UPDATE userbill SET curinvseq=601 WHERE userid='nina'");
  monitor *b = login(paris(10, 23, 59, 40), "nina", "n2");
  EXPECT_EQ(b->binfo, a->binfo);
  EXPECT_EQ(b->numcnt, 600u);
  pass(paris(11, 0, 0, 0));
  for (monitor *mon : {a, b}) {
    EXPECT_EQ(mon->state, p_dialtime);
    EXPECT_EQ(mon->numcnt, 601u);
    EXPECT_EQ(mon->binfo, a->binfo);
  }
  EXPECT_EQ(a->binfo->usecount, 2);
}

INSTANTIATE_TEST_SUITE_P(Servers, Statements, KT_SERVERS, kt::servername);

} // namespace
