// Terminal supervision and the agents' channel, with stand-in agents that
// are real child processes speaking through acttable.
#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/base/sqlfault.h"
#include "tests/engine/enginetest.h"

namespace {

using kt::EngineTest;

class Terminals : public EngineTest {};

// The shutdown's bound in the fixture's 50-ms rounds: 10 s, which the
// stand-ins of a loaded machine need to close and read their replies (30
// rounds, 1.5 s, were not always enough). A stubborn agent holds it whole.
constexpr int SHUTDOWNROUNDS = 200;

TEST_P(Terminals, NumberedByNameWithTheVoipChannelLast) {
  // Inserted out of order on purpose: the numbers must follow the names, not the order of the
  // rows.
  terminal("b", 1, 300, "Default", 0);
  terminal("a", 1, 300, "nosuchgroup");
  terminal("c", 0);
  db->run("INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Second',10,2)");
  terminal("d", 3, 300, "Second");
  load();
  ASSERT_EQ(arrcount(ctx->terms), 5u);
  EXPECT_EQ(term("a")->termnum, 1);
  EXPECT_EQ(term("b")->termnum, 2);
  EXPECT_EQ(term("c")->termnum, 3);
  EXPECT_EQ(term("b")->mxlines, 1); // 0 lines become 1
  EXPECT_EQ(term("a")->huntidx, 1); // unknown group: the first one
  EXPECT_EQ(term("d")->huntidx, 2);
  termrec *voip = term(VOIPTERM);
  ASSERT_NE(voip, nullptr);
  EXPECT_EQ(voip->termnum, 5);
  EXPECT_EQ(voip->monitoring, MON_VOIP);
  EXPECT_EQ(voip->mxlines, 100);
  // The channel comes after the four table rows, so its number 5 is index 4 of the list.
  EXPECT_EQ(ctx->terms[4], voip);
}

TEST_P(Terminals, EmptyTablesOnlyTheVoipChannelOrNoRun) {
  load();
  ASSERT_EQ(arrcount(ctx->terms), 1u);
  EXPECT_EQ(ctx->terms[0]->termnum, 1);
  db->run("DELETE FROM huntgroup");
  EXPECT_EQ(gethunt(conn), nullptr); // the caller stops, saying why
  // The list of the first load is released before loading again; the failed load must then leave
  // ctx->terms null.
  freeterms(ctx);
  EXPECT_FALSE(loadterms(ctx));
  EXPECT_EQ(ctx->terms, nullptr);
}

TEST_P(Terminals, AgentOpensAwakesAndClosesWithItsReplies) {
  terminal("t1", 1);
  load();
  ASSERT_EQ(termup(ctx, VOIPTERM, 0), 1);
  pid_t pid = startagent("t1", 1, 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(startedagent("t1"), pid);
  ASSERT_TRUE(receiveuntil([&] { return online("t1"); }));
  EXPECT_EQ(term("t1")->agentpid, pid);
  // Being on line only shows that receiver took the opening. The agent still has to fetch its
  // reply and write it down, so this needs a wait of its own.
  ASSERT_TRUE(receiveuntil([&] { return !standin("t1", "reply").empty(); }));
  EXPECT_EQ(standin("t1", "reply"), "1 OK, terminal server <t1> on-line\n");
  // One row for the internal channel and one for t1.
  EXPECT_EQ(count("termonline"), 2);
  EXPECT_EQ(cell("SELECT * FROM termonline WHERE termname='t1'", "hunt"), "Default");
  EXPECT_EQ(cell("SELECT * FROM termonline WHERE termname='t1'", "mxlines"), "4");
  // The count stays NULL until updtrmonline first writes it.
  EXPECT_EQ(cell("SELECT * FROM termonline WHERE termname='t1'", "online"), "<null>");
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"termuphook " VOIPTERM, "termuphook t1"}));
  EXPECT_NE(journal().find("Internal " VOIPTERM " ready"), std::string::npos);
  EXPECT_NE(journal().find("Terminal up, t1"), std::string::npos);

  // Zeroed so that only a newly received awake message can make it non-zero again.
  term("t1")->lastawake = 0;
  ASSERT_TRUE(receiveuntil([&] { return term("t1")->lastawake != 0; })) << "awake messages are recorded";

  term("t1")->online = 3;
  // Marks the record for updtrmonline, which writes the count to the termonline row and clears the
  // mark.
  term("t1")->changed = 1;
  updtrmonline(ctx);
  EXPECT_EQ(cell("SELECT * FROM termonline WHERE termname='t1'", "online"), "3");
  EXPECT_EQ(term("t1")->changed, 0);

  monitoring(ctx, MONITOR_STOPALL);
  ASSERT_TRUE(receiveuntil([&] { return !online("t1"); }));
  EXPECT_EQ(term("t1")->agentpid, 0);
  EXPECT_EQ(count("termonline", "termname='t1'"), 0);
  // The closing message arrives before the process has ended, so reaping is tried for up to 500
  // rounds of 20 ms, about 10 s.
  for (int i = 0; i < 500 && startedagent("t1") != 0; i++) {
    reapengine();
    usleep(20000);
  }
  EXPECT_EQ(startedagent("t1"), 0) << "a reaped agent is forgotten";
  // Signal 0 sends nothing and only asks whether the pid exists. An ended child that was not yet
  // reaped would still be found, so a failure here shows it was collected.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_NE(journal().find("Terminal down, t1"), std::string::npos);
  EXPECT_EQ(standin("t1", "reply"), "1 OK, terminal server <t1> on-line\n1 OK, terminal server <t1> off-line\n");
}

// Messages that must not count: each is refused, the terminal keeps its
// state, nobody is killed and no reply goes out.
TEST_P(Terminals, MessagesFromTheWrongSenderAreRefused) {
  terminal("t1", 1);
  terminal("t2", 2);
  terminal("t3", 1);
  load();
  ASSERT_EQ(termup(ctx, VOIPTERM, 0), 1);
  pid_t agent = startagent("t1", 1, 0);
  ASSERT_TRUE(receiveuntil([&] { return online("t1"); }));
  // The test process itself plays the wrong sender: a live process, but no agent of any terminal.
  int me = getpid();
  std::string mine = std::to_string(me);
  struct Case {
    int action;
    int origin;
    std::string text;
  };
  // An opening or closing reads "1 pid number name ...", an awake message starts with 5. The
  // numbers follow the names: t1 to t3 are 1 to 3 and the channel is 4.
  const Case cases[] = {
      {ACT_OPEN, me, "1 " + mine + " 3 t3 opening channel"},                  // not an agent roviri started
      {ACT_OPEN, me, "1 " + mine + " 2 t2 opening channel"},                  // not a kesent process
      {ACT_OPEN, me, "1 " + mine + " 1 t1 opening channel"},                  // would take t1 over
      {ACT_OPEN, me, "1 " + std::to_string(agent) + " 3 t3 opening channel"}, // a pid not its sender's
      {ACT_OPEN, me, "1 " + mine + " 4 " VOIPTERM " opening channel"},        // the internal channel
      {ACT_OPEN, 0, "1 0 4 " VOIPTERM " opening channel"},
      {ACT_CLOSE, me, "1 " + mine + " 1 t1 closing channel"}, // not t1's agent
      {ACT_CLOSE, 0, "1 0 4 " VOIPTERM " closing channel"},
      {ACT_STATUS, me, "5 " + std::to_string(agent) + " 1 t1 awake"}, // another's pid
      // t1's own agent as sender, naming another pid: the opening would give
      // t1 to that pid, the closing would take t1 down.
      {ACT_OPEN, agent, "1 " + mine + " 1 t1 opening channel"},
      {ACT_CLOSE, agent, "1 " + mine + " 1 t1 closing channel"},
      {ACT_OPEN, me, "garbage"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    postact(conn, c.origin, 1, c.action, c.text.c_str());
    // A refused message is still consumed, so receiver reports 1 and the next case starts with an
    // empty table.
    EXPECT_EQ(receiver(ctx, apptime()), 1);
    EXPECT_TRUE(online("t1"));
    EXPECT_TRUE(online(VOIPTERM));
    EXPECT_FALSE(online("t2"));
    EXPECT_FALSE(online("t3"));
    EXPECT_EQ(term("t1")->agentpid, agent);
    EXPECT_EQ(kill(agent, 0), 0) << "the agent lives";
    // Replies are addressed by pid in destin, so one to this process would show up here.
    EXPECT_EQ(count("acttable", "destin=" + mine), 0) << "no reply";
  }
  EXPECT_EQ(count("termonline"), 2);
}

TEST_P(Terminals, AnAgentStartedByHandAndASecondOneTakingPrecedence) {
  terminal("t2", 2);
  load();
  pid_t first = byhand("t2");
  ASSERT_TRUE(receiveuntil([&] { return online("t2"); }));
  EXPECT_EQ(term("t2")->agentpid, first);
  pid_t second = byhand("t2");
  // The terminal is already on line through the first agent, so the wait has to look at the pid as
  // well.
  ASSERT_TRUE(receiveuntil([&] { return online("t2") && term("t2")->agentpid == second; }));
  // The signal in the status tells a killed agent from one that ended by itself.
  int status = reaped(first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the old agent is killed";
  EXPECT_EQ(count("termonline", "termname='t2'"), 1);
}

TEST_P(Terminals, UnknownOrUnmonitoredTerminalsGetTheBadReply) {
  terminal("off", 0);
  load();
  int me = getpid();
  // "off" is in the table with monitoring 0 and "nowhere" is not there at all; both must get the
  // same answer.
  for (std::string name : {"off", "nowhere"}) {
    postact(conn, me, 1, ACT_OPEN, ("1 " + std::to_string(me) + " 1 " + name + " opening channel").c_str());
    receiver(ctx, apptime());
    // The test posted under its own pid, so it can fetch the reply as an agent would.
    actmsg *reply = popact(conn, me);
    ASSERT_NE(reply, nullptr) << name;
    EXPECT_EQ(std::string(reply->msg), "0 BAD, '" + name + "' Not in the monitorable list (CONF!)");
    EXPECT_EQ(reply->action, ACT_STATUS);
    freeact(reply);
  }
  EXPECT_EQ(ctx->onterms, nullptr);
}

TEST_P(Terminals, ManualDropsAndOtherActions) {
  load();
  postact(conn, 77, 1, ACT_DROP, "noreason 3 abc123");
  // Lacks the session id, so it must not reach dropusr; only the complete request before it does.
  postact(conn, 77, 1, ACT_DROP, "noreason 3");
  postact(conn, 77, 1, ACT_MAIL, "a mail for roviri");
  postact(conn, 77, 1, 9, "nonsense");
  // The line feed would let the rest pass for a log line of its own; it is logged as \012 instead.
  postact(conn, 77, 1, ACT_DROP, "forged\nKestrol normal shutdown");
  kt::LogLines log;
  // One call takes all five messages, the unusable ones included; the 0 from the second call below
  // confirms that nothing was left.
  EXPECT_EQ(receiver(ctx, apptime()), 1);
  EXPECT_NE(log.text().find("unexpected drop messages <forged\\012Kestrol normal shutdown>"), std::string::npos)
      << "a row's text is logged escaped";
  EXPECT_EQ(kt::queuecalls, std::vector<std::string>{"dropusr noreason 3 abc123"});
  EXPECT_EQ(count("acttable"), 0);
  EXPECT_EQ(receiver(ctx, apptime()), 0);
}

TEST_P(Terminals, OnlyOurActionProcessorIsTaken) {
  load();
  pid_t gone = kt::deadpid();
  ksactionpid = 4242424; // what startksaction recorded
  ctx->kspid = ksactionpid;
  struct Case {
    int start;
    pid_t origin;
    int kspid; // afterwards
  };
  // The cases share ctx->kspid and run in order. The one that is accepted comes last, because it
  // replaces the 4242424 the others expect to find.
  const Case cases[] = {
      {1, getpid(), 4242424}, // a live process that roviri did not start
      {1, gone, 4242424},     // no such process
      {0, gone, 4242424},
      {0, getpid(), getpid()}, // with -r: a process of our own user
  };
  for (const Case &c : cases) {
    startflag = c.start;
    // With start flag 0 no action processor of our own is on record, so the sender is judged by
    // its process alone.
    if (c.start == 0) ksactionpid = 0;
    postact(conn, c.origin, 1, ACT_REQUEST, "OK ksaction up and running");
    receiver(ctx, apptime());
    EXPECT_EQ(ctx->kspid, c.kspid) << "start flag " << c.start << ", origin " << c.origin;
  }
}

TEST_P(Terminals, ALostTerminalIsMailedKilledAndStartedAgain) {
  terminal("t1", 1, 60);
  load();
  setenv("KT_STANDIN_MODE", "silent", 1);
  pid_t agent = startagent("t1", 1, 0);
  ASSERT_TRUE(receiveuntil([&] { return online("t1"); }));
  ctx->kspid = 5151;
  time_t t0 = apptime();
  trmstillalive(ctx, t0); // the first pass: lastawake := now
  EXPECT_EQ(term("t1")->lastawake, t0);
  // 70 s since the pass before is more than the terminal's 60, so the gap is put down to roviri
  // and the silence is counted anew from here.
  trmstillalive(ctx, t0 + 70); // roviri itself stalled: not lost
  EXPECT_TRUE(online("t1"));
  EXPECT_EQ(term("t1")->lastawake, t0 + 70);
  trmstillalive(ctx, t0 + 100);
  EXPECT_TRUE(online("t1"));
  // 131 - 70 = 61 s of silence, just over the 60 allowed; at t0 + 100 it was only 30.
  trmstillalive(ctx, t0 + 131);
  EXPECT_FALSE(online("t1"));
  // The mail below ends in "1 1": 61 s of silence make one whole minute, and the limit of 60 s is
  // one minute.
  EXPECT_EQ(count("termonline", "termname='t1'"), 0);
  EXPECT_EQ(cell("SELECT * FROM acttable WHERE destin=5151 AND action=4", "msg"),
            "P-mail kesmng English trm_missing t1 1 1")
      << "the minutes since the last awake message and missing in minutes";
  // A terminal name that would split the line stays one word of it.
  for (const char *name : {"lab one", "tab\tname", "50%-x"}) {
    db->run("DELETE FROM acttable WHERE destin=5151");
    mailtrmmissing(ctx, name, 3, 2);
    std::string line = cell("SELECT * FROM acttable WHERE destin=5151 AND action=4", "msg");
    EXPECT_EQ(line, "P-mail kesmng English trm_missing " + maskedword(name) + " 3 2");
    EXPECT_EQ(line.find_first_of("\t\n"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 6) << "seven words: " << line;
    // The fixed words "P-mail kesmng English trm_missing " take 34 characters and the tail " 3 2"
    // takes 4; what lies between is the masked name, which must convert back to the original.
    EXPECT_EQ(unmaskedword(line.substr(34, line.size() - 34 - 4)), name);
  }
  // Clears the table so that the count of 1 below stands for the mail sent before mailoff was set.
  db->run("DELETE FROM acttable WHERE destin=5151");
  mailtrmmissing(ctx, "t1", 1, 1);
  ctx->mailoff = 1;
  mailtrmmissing(ctx, "t1", 2, 1);
  EXPECT_EQ(count("acttable", "destin=5151"), 1) << "no mail with -m";
  int status = reaped(agent);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(startedagent("t1"), 0);

  setenv("KT_STANDIN_MODE", "normal", 1);
  // Otherwise the start below could be held back, as the agent was started only moments ago.
  term("t1")->laststart = 0; // the minute between two starts has passed
  monitoring(ctx, MONITOR_START);
  pid_t next = startedagent("t1");
  ASSERT_GT(next, 0);
  EXPECT_NE(next, agent);
  ASSERT_TRUE(receiveuntil([&] { return online("t1"); }));
}

TEST_P(Terminals, TheRestartRequestIsReadEveryMoreThanTenSeconds) {
  load();
  running = 1;
  sighup = 0;
  time_t t0 = apptime();
  // The first pass fixes the time from which the ten seconds are counted.
  watchterms(ctx, t0);
  db->run("UPDATE info SET restart='y'");
  // Exactly 10 s is not enough; the request is read at 11.
  watchterms(ctx, t0 + 10);
  EXPECT_EQ(running, 1) << "not yet read";
  watchterms(ctx, t0 + 11);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(sighup, 1);
  // The request is taken back once read, so that it does not cause another restart.
  EXPECT_EQ(cell("SELECT * FROM info", "restart"), "N");
  // Both flags are globals of the process and would otherwise carry over into later tests.
  running = 1;
  sighup = 0;
}

TEST_P(Terminals, TermonlineRowsKeepQuotedNames) {
  // The quote would end an SQL string early, and MariaDB by default takes a backslash as an
  // escape, so the name comes through only if it is escaped for the server in use.
  const std::string name = "it's \\ here";
  terminal(name, 1, 300, "Default", 7);
  load();
  ASSERT_EQ(termup(ctx, name.c_str(), 0), 1);
  EXPECT_EQ(count("termonline", "termname=" + q(name) + " AND mxlines=7 AND hunt='Default'"), 1);
  ASSERT_EQ(termdown(ctx, name.c_str()), 1);
  EXPECT_EQ(count("termonline"), 0);
  EXPECT_EQ(termdown(ctx, name.c_str()), 0) << "no longer on line";
}

TEST_P(Terminals, ReloadMergesTheTablesIntoTheLiveList) {
  terminal("keep", 1);
  terminal("gone", 1);
  load();
  // Kept to check that the reload updates this very record; other lists and running agents may
  // depend on it staying in place.
  termrec *keep = term("keep");
  db->run("DELETE FROM terminal WHERE termname='gone'");
  // The live record has to take over both columns: monitoring 3 becomes MON_SIMUL, and mxlines
  // becomes 9.
  db->run("UPDATE terminal SET monitoring=3, mxlines=9 WHERE termname='keep'");
  terminal("new", 2);
  huntrec **hunts = reloadterms(ctx);
  EXPECT_EQ(hunts, ctx->hunts);
  EXPECT_EQ(term("keep"), keep) << "the live record stays";
  EXPECT_EQ(keep->monitoring, MON_SIMUL);
  EXPECT_EQ(keep->mxlines, 9);
  ASSERT_NE(term("new"), nullptr);
  EXPECT_EQ(term("new")->monitoring, MON_AGENTONLY);
  EXPECT_NE(term("gone"), nullptr) << "kept, its agent told to stop";
}

// An agent started by hand is watched as one roviri started: silent for
// missing seconds, its terminal is lost (there is no child to kill).
TEST_P(Terminals, AnAgentStartedByHandThatFallsSilentLosesItsTerminal) {
  terminal("t2", 2, 60);
  load();
  // Put on line directly, with no process behind it; only the recorded times decide what follows.
  ASSERT_EQ(termup(ctx, "t2", 0), 1);
  time_t t0 = apptime();
  trmstillalive(ctx, t0);
  // The passes lie at most 50 s apart, under the limit of 60, so none of them is taken for a stall
  // of roviri itself.
  trmstillalive(ctx, t0 + 50);
  EXPECT_TRUE(online("t2"));
  term("t2")->lastawake = t0 + 50; // its awake message
  trmstillalive(ctx, t0 + 100);
  EXPECT_TRUE(online("t2")) << "awake 50 s ago";
  // 111 - 50 = 61 s since the awake message, just over the limit.
  trmstillalive(ctx, t0 + 111);
  EXPECT_FALSE(online("t2"));
  EXPECT_NE(journal().find("Terminal down, t2"), std::string::npos);
}

// The sessions the last run left in useronline become monitors when their
// terminal comes on line: those of that terminal (by number and name) only.
TEST_P(Terminals, ATerminalComingOnLineContinuesTheSessionsOfTheLastRun) {
  terminal("t1", 1);
  terminal("t2", 1);
  load();
  // s1 matches t1 by number and name, s2 has t1's number but another name, and s3 belongs to t2.
  db->run("INSERT INTO useronline (termnum,port,uname,termname,uniqid,carin,carout,cntupto,basein,baseout) VALUES "
          "(1,3,'ann','t1','s1',500,900,1766102400,200,300),(1,4,'bob','elsewhere','s2',0,0,1766102400,0,0),"
          "(2,5,'cy','t2','s3',0,0,1766102400,0,0)");
  // Has to come before the terminals go up, since termup picks their sessions out of
  // ctx->leftover.
  takeleftover(ctx);
  ASSERT_EQ(termup(ctx, "t1", 0), 1);
  ASSERT_EQ(ctx->nummon, 1u);
  monitor *mon = ctx->monlst[0];
  EXPECT_EQ(std::string(mon->sess->uniqid), "s1");
  EXPECT_EQ(mon->resumed, 1);
  // The saved cntupto, basein and baseout are taken over, so counting goes on from the last run
  // instead of starting afresh.
  EXPECT_EQ(mon->saved.upto, 1766102400);
  EXPECT_EQ(mon->basein, 200u);
  EXPECT_EQ(mon->baseout, 300u);
  EXPECT_EQ(term("t1")->online, 1u);
  ASSERT_EQ(termup(ctx, "t2", 0), 1);
  EXPECT_EQ(ctx->nummon, 2u);
  ASSERT_NE(ctx->leftover, nullptr);
  EXPECT_EQ(std::string(ctx->leftover[0]->sess->uniqid), "s2") << "not of t1 by its name: kept";
  EXPECT_EQ(ctx->leftover[1], nullptr);
  EXPECT_EQ(count("useronline"), 3) << "nothing dropped";
  // The monitors are released here and the list emptied, so ctx keeps no pointer to freed records.
  for (uint32_t i = 0; i < ctx->nummon; i++) freemonitor(ctx->monlst[i]);
  ctx->nummon = 0;
  ctx->monlst = freeptr(ctx->monlst);
}

TEST_P(Terminals, MissingZeroIsNeverLost) {
  terminal("t1", 1, 0);
  load();
  ASSERT_EQ(termup(ctx, "t1", 0), 1); // on line without an agent
  time_t t0 = apptime();
  // The last step is more than a day of silence; with missing at 0 no length of it counts.
  for (long later : {0L, 1L, 100L, 100000L}) trmstillalive(ctx, t0 + later);
  EXPECT_TRUE(online("t1"));
}

TEST_P(Terminals, ShutdownWaitsForClosingsThenKillsTheRest) {
  terminal("good", 1);
  terminal("stubborn", 1);
  terminal("mute", 1);
  load();
  pid_t good = startagent("good", 1, 0);
  // Set after "good" was started, so that agent keeps its normal behaviour.
  setenv("KT_STANDIN_MODE", "stubborn", 1);
  pid_t stubborn = startagent("stubborn", 1, 0);
  setenv("KT_STANDIN_MODE", "never", 1);
  pid_t mute = startagent("mute", 1, 0); // started, never on line
  // "mute" never comes on line, so its args file is the only sign that it is running.
  ASSERT_TRUE(receiveuntil([&] { return online("good") && online("stubborn") && !standin("mute", "args").empty(); }));
  kt::LogLines log;
  monitoring(ctx, MONITOR_STOPALL);
  waittermsdown(ctx, SHUTDOWNROUNDS);
  std::string said = log.text();
  EXPECT_EQ(ctx->onterms, nullptr);
  EXPECT_EQ(count("termonline"), 0);
  EXPECT_NE(standin("good", "reply").find("1 OK, terminal server <good> off-line"), std::string::npos);
  EXPECT_EQ(said.find("Overkilling kesent 'good'"), std::string::npos) << "it closed by itself";
  // First and last occurrence coincide, so the line was not logged twice, though both the stop
  // request and the wait deal with this agent.
  EXPECT_EQ(said.find("stopping kesent 'good'"), said.rfind("stopping kesent 'good'")) << "one SIGTERM";
  int status = reaped(stubborn);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  status = reaped(mute);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "an agent that never opened does not outlive the run";
  (void)good;
}

TEST_P(Terminals, ShutdownLetsAClosedAgentReadItsReply) {
  terminal("slow", 1);
  terminal("mute", 1);
  load();
  // 400 ms are eight of the 50-ms rounds, so the terminal is off line well before its process has
  // ended.
  setenv("KT_STANDIN_REPLYWAIT", "400", 1); // several rounds of the wait
  startagent("slow", 1, 0);
  setenv("KT_STANDIN_MODE", "never", 1);
  pid_t mute = startagent("mute", 1, 0);
  unsetenv("KT_STANDIN_REPLYWAIT");
  ASSERT_TRUE(receiveuntil([&] { return online("slow") && !standin("mute", "args").empty(); }));
  kt::Capture log;
  monitoring(ctx, MONITOR_STOPALL);
  waittermsdown(ctx, SHUTDOWNROUNDS);
  std::string said = log.text();
  EXPECT_EQ(said.find("Overkilling kesent 'slow'"), std::string::npos) << "its closing was accepted";
  EXPECT_NE(standin("slow", "reply").find("1 OK, terminal server <slow> off-line"), std::string::npos);
  // The wait must also reap an agent whose terminal is already down, not just watch ctx->onterms.
  EXPECT_EQ(startedagent("slow"), 0) << "it ended and was reaped within the wait";
  int status = reaped(mute);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "an agent that never opened is still killed";
}

// The time the data base was away does not count against an agent: its
// messages waited for the server as roviri did. Silent after that, the
// terminal is lost as before.
TEST_P(Terminals, ATerminalIsNotLostForTheTimeTheDataBaseWasAway) {
  terminal("t1", 1, 60);
  load();
  setenv("KT_STANDIN_MODE", "silent", 1);
  startagent("t1", 1, 0);
  ASSERT_TRUE(receiveuntil([&] { return online("t1"); }));
  const time_t t0 = apptime();
  trmstillalive(ctx, t0);
  trmstillalive(ctx, t0 + 30);
  off_time += 50; // the server answers again 50 s later
  {
    // Ends the session when the next statement runs, so that roviri reconnects and KSbackat() gets
    // a new time.
    kt::SessionKiller killer(conn, pg());
    killer.at("SELECT 1 AS back", 1);
    ks::Rows back(conn, "SELECT 1 AS back");
    EXPECT_TRUE(killer.fired());
    EXPECT_TRUE(back.read());
  }
  // The clock was moved 50 s before the reconnection, so its time cannot be earlier than that.
  ASSERT_GE(KSbackat(), t0 + 50);
  // The pass before was at t0 + 30, and a gap of 50 s is no stall; only the time of the
  // reconnection keeps the terminal on line.
  trmstillalive(ctx, t0 + 80); // 80 s since its last message, 30 since the server is back
  EXPECT_TRUE(online("t1"));
  // Counted from the reconnection, 61 s of silence exceed the limit of 60 again.
  trmstillalive(ctx, KSbackat() + 61);
  EXPECT_FALSE(online("t1"));
}

INSTANTIATE_TEST_SUITE_P(Servers, Terminals, KT_SERVERS, kt::servername);

} // namespace
