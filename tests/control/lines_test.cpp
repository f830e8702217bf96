// The hunt-group line check: which sessions give their line back when a
// terminal has more users on line than its hunt group may use.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;

// Checks which dial sessions checklines picks when a terminal is over the limit of its hunt group.
// One test builds monitors by hand, gives them a state, a counter and a charge time, calls
// checklines directly and compares state and reason afterwards. The other sends two logins through
// the state machine and follows the chosen session to its disconnect request and closing row. Both
// set huntlines and slack on the first hunt group of the shared context beforehand.
class Lines : public Ctl {};

// One session on the terminal: its state, its counter's type, the credit
// used in the period and the seconds not yet charged.
struct line {
  cntstate state;
  const char *type; // null: no counter (a web or VOIP session)
  long used, uncharged;
};

// The excess is online - (lines - slack), less the sessions already in p_tobeout or p_getout. With
// 10 lines, slack 2 and 9 on line it is 1, so one session goes; one already leaving brings it to
// 0. In these cases the sessions taken are in p_dialtime on a U or u counter, largest use first.
TEST_P(Lines, LinesAreTakenBackFromTheLargestUncommittedUsers) {
  const cntstate T = p_dialtime, OUT = p_tobeout, GET = p_getout, WEB = p_webbdw;
  struct {
    const char *what;
    int lines, slack;
    uint32_t online;
    std::vector<line> sessions;
    std::vector<int> taken; // indexes that get p_tobeout with reason 12 here
  } cases[] = {
      {"one too many: the largest goes",
       10,
       2,
       9,
       {{T, "U", 100, 5},
        {T, "U", 300, 0},
        {T, "U", 200, 50},
        {T, "U", 10, 0},
        {T, "U", 0, 0},
        {T, "U", 1, 1},
        {T, "U", 2, 2},
        {T, "U", 3, 3},
        {T, "U", 4, 4}},
       {1}},
      {"one already leaving", 10, 2, 9, {{T, "U", 100, 0}, {GET, "U", 0, 0}, {T, "U", 300, 0}}, {}},
      {"two leaving, one too many", 10, 2, 9, {{OUT, "U", 0, 0}, {GET, "U", 0, 0}, {T, "U", 300, 0}}, {}},
      {"three too many, two candidates",
       10,
       2,
       11,
       {{T, "M", 900, 0}, {T, "U", 5, 0}, {WEB, nullptr, 0, 0}, {T, "U", 7, 0}, {p_voiprest, "UV", 99, 0}},
       {1, 3}},
      {"lower-case u", 10, 2, 9, {{T, "u", 1, 0}, {T, "M", 5, 0}}, {0}},
      {"slack beyond the lines", 2, 5, 9, {{T, "U", 1, 0}, {T, "U", 2, 0}}, {}},
      {"credit beyond its preset comes last", 10, 2, 9, {{T, "U", -50, 0}, {T, "U", 0, 0}}, {1}},
      {"not too many", 10, 2, 8, {{T, "U", 1, 0}}, {}},
  };
  const time_t now = 1773000000;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    huntrec *hunt = ctx->hunts[0];
    hunt->huntlines = c.lines;
    hunt->slack = c.slack;
    std::vector<cptrec *> cpts;
    std::vector<monitor *> mons;
    for (size_t i = 0; i < c.sessions.size(); i++) {
      const line &s = c.sessions[i];
      monitor *mon = start("u" + std::to_string(i), "l" + std::to_string(i));
      mon->state = s.state;
      mon->reason = R_DIALOUT;
      mon->cntupto = now - s.uncharged;
      if (s.type != nullptr) {
        // The counter has 1000 - used left of its preset of 1000. A used of -50 thus leaves 1050,
        // and that session ranks below one that has used nothing.
        cptrec *cpt = mkcpt("C", s.type, CPT_SAVED, NODATE, 1000, static_cast<uint64_t>(1000 - s.used), 1.0f, 0, 0, 0,
                            0, 0, 0, 1, "", 0, 0);
        cpts.push_back(cpt);
        mon->curcpt = cpt;
      }
      mons.push_back(mon);
    }
    term->online = c.online;
    checklines(ctx, now);
    for (size_t i = 0; i < mons.size(); i++) {
      bool taken = std::find(c.taken.begin(), c.taken.end(), static_cast<int>(i)) != c.taken.end();
      EXPECT_EQ(mons[i]->state, taken ? p_tobeout : c.sessions[i].state) << "session " << i;
      EXPECT_EQ(mons[i]->reason, taken ? R_UNCOMMITTED : R_DIALOUT) << "session " << i;
    }
    for (monitor *mon : mons) freemonitor(mon);
    for (cptrec *cpt : cpts) freecpt(cpt);
    // The monitors are freed by now, so the list and the session index must be emptied too, or the
    // next case would meet dangling pointers.
    ctx->monlst = freeptr(ctx->monlst);
    ctx->nummon = 0;
    rebuildsessidx(ctx);
  }
}

TEST_P(Lines, TakenLineIsDisconnectedThroughTheStateMachine) {
  counter("Open", "U", 3600);
  product("Uncommitted", "Open");
  install();
  subscriber("lena", 950, 20260101, 20261231, "Uncommitted");
  ctx->hunts[0]->huntlines = 1;
  ctx->hunts[0]->slack = 0;
  db->run("UPDATE userreg SET maxuser=2 WHERE userid='lena'");
  const time_t t0 = kt::paris(10, 10, 0, 0);
  monitor *a = login(t0, "lena", "a");
  monitor *b = login(t0 + 5, "lena", "b");
  // Two on line against one line is one too many, and a came five seconds before b.
  EXPECT_EQ(a->state, p_tobeout) << "the one with the larger use";
  EXPECT_EQ(b->state, p_dialtime);
  pass(t0 + 15);
  EXPECT_EQ(acts().front(), "agent 3 1 lena a");
  EXPECT_EQ(disconnects("lena", "contention"), 1);
  at(t0 + 20);
  stop(a);
  pass(t0 + 20);
  EXPECT_EQ(transacs("username='lena' AND trtype=10").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, Lines, ::testing::Values(std::string("postgres")), kt::servername);

} // namespace
