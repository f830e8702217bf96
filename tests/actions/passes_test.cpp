// The passes of the action processor in this process: real data bases, real
// site scripts (recorders) and mail children, a stopped clock and a load
// average file of the test's own.
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "tests/actions/actfix.h"

namespace {

using kt::ActTest;

constexpr time_t T0 = 1700000000;

int self() { return static_cast<int>(getpid()); }

std::string mailline(int i) {
  char text[120];
  snprintf(text, sizeof text, "P-mail acctmng English disconnect_notice user%%20%02d it's no_time_available nas1", i);
  return text;
}

class Passes : public ActTest {
 protected:
  // Takes every message posted to us into the queues, one a call as in an
  // idle second: the clock stands still meanwhile, since a call in which
  // the second turns reads all the rest.
  size_t readall() {
    kt::StoppedClock idle(systemclock());
    size_t n = 0;
    while (n < 100 && readmessages(conn, apptime()) == 1) n++; // bounded: a row read twice shows as too many

    return n;
  }
  int waiting() { return count("acttable", "destin=" + std::to_string(self())); }
  int setaside() { return count("acttable", "destin=" + std::to_string(-self())); }
  bool eventually(const std::function<bool()> &test) {
    for (int i = 0; i < 1000; i++) {
      if (test()) return true;
      usleep(10000);
    }
    return false;
  }
  void postmails(int n) {
    for (int i = 1; i <= n; i++) post(self(), ACT_MAIL, mailline(i));
  }
  // The batch of lines from..to as the recorder of kestract.sh wrote it.
  static std::string batch(int from, int to) {
    std::string text = "--\n";
    for (int i = from; i <= to; i++) text += mailline(i) + "\n";
    return text;
  }
};

// Follows 25 rows through their states: posted, set aside once read, and deleted after a single
// traitemail call has handed them over. 11 + 11 + 3 makes the 25.
TEST_P(Passes, TwentyFiveMailRowsGoToTheScriptAsBatchesOfElevenElevenAndThree) {
  recorder("kestract.sh");
  kt::StoppedClock clock(T0);
  postmails(25);
  ASSERT_EQ(readall(), 25u);
  EXPECT_EQ(waiting(), 0);
  EXPECT_EQ(setaside(), 25) << "queued rows stay in the table";
  traitemail(conn, 0);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), (std::vector<std::string>{batch(1, 11), batch(12, 22), batch(23, 25)}));
  EXPECT_EQ(count("acttable"), 0) << "handed rows leave the table";
  // The clock is still at T0 for the pass, although readall stopped it at another time in between.
  EXPECT_EQ(mailpasstime, T0 + PASSGAP);
}

TEST_P(Passes, AMailLineWithControlCharactersIsLoggedAndReachesTheScriptAsOneLine) {
  recorder("kestract.sh");
  // The newline would split the message into two mail lines. Both it and the tab are expected as
  // blanks, leaving one line for the script.
  post(self(), ACT_MAIL, "P-mail acctmng English new_counter bob\nE-mail\tx");
  ASSERT_EQ(readall(), 1u);
  kt::LogLines log;
  traitemail(conn, 0);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{"--\nP-mail acctmng English new_counter bob E-mail x\n"});
  EXPECT_NE(log.text().find("control characters in mail line <P-mail acctmng English new_counter bob E-mail x>"),
            std::string::npos);
}

TEST_P(Passes, UnderLoadNothingRunsNorIsLostAndOnceItFallsEverythingIsHandedOver) {
  recorder("kestract.sh");
  recorder("kestrvoip.sh");
  kt::StoppedClock clock(T0);
  // Just above the limit of 6.00 that the message below quotes.
  setload("6.50");
  postmails(3);
  post(self(), ACT_REQUEST, "7 bob s1");
  ASSERT_EQ(readall(), 4u);
  // Puts both pass times 100 seconds into the past, which is where the "for 100 seconds" in the
  // expected messages comes from.
  actpasstime = mailpasstime = T0 - 100;
  {
    kt::LogLines log;
    traitemail(conn, 0);
    traiteaction(conn);
    std::string said = log.text();
    for (const char *where : {"traitemail", "traiteaction"})
      EXPECT_NE(said.find(std::string("ksaction,") + where +
                          ": Unable to process work system overloaded (load 6.50 max 6.00) for 100 seconds"),
                std::string::npos)
          << said;
  }
  // Three mails and one request: the refused passes leave the rows in the table as well as the
  // entries in the queues.
  EXPECT_EQ(setaside(), 4);
  EXPECT_EQ(arrcount(mailqueue), 3u);
  EXPECT_EQ(arrcount(actqueue), 1u);
  setload("1.00");
  // The load is low again, but the action pass is due at T0 + 30 and the mail pass at T0 + 60, so
  // neither runs at T0 + 29.
  clock.set(T0 + 29);
  traitemail(conn, 0);
  traiteaction(conn);
  EXPECT_EQ(setaside(), 4) << "the next action pass comes 30 s after the overloaded one";
  // Past the action time but not the mail time: one row of the four goes and the three mails stay.
  clock.set(T0 + 31);
  traitemail(conn, 0);
  traiteaction(conn);
  EXPECT_EQ(setaside(), 3) << "the action went, the next mail pass comes 60 s after the overloaded one";
  clock.set(T0 + 61);
  traitemail(conn, 0);
  traiteaction(conn);
  // slotsfree covers the mail children only, so the action script needs its own wait before its
  // record is read.
  ASSERT_TRUE(slotsfree());
  ASSERT_TRUE(recorded("kestrvoip.sh", 1));
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{batch(1, 3)});
  EXPECT_EQ(records("kestrvoip.sh"), std::vector<std::string>{"START_NOC\nbob\ns1\n--\n"});
  EXPECT_EQ(count("acttable"), 0);
}

// The same 25 rows as in the batch test, but with the load above the limit: actdrain must not
// apply the check that holds traitemail back.
TEST_P(Passes, AStopHandsOverTheQueuedMailWhateverTheLoad) {
  recorder("kestract.sh");
  setload("7.00");
  postmails(25);
  ASSERT_EQ(readall(), 25u);
  actdrain(conn);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), (std::vector<std::string>{batch(1, 11), batch(12, 22), batch(23, 25)}));
  EXPECT_EQ(count("acttable"), 0);
  EXPECT_EQ(mailqueue, nullptr);
}

// A script that takes its first line and then reads no more: the lines that
// fit its pipe are handed over, the first that does not fit whole (and all
// after it) stay queued and in the table.
TEST_P(Passes, LinesNotWrittenWholeStayQueued) {
  std::string first = dir / "first";
  kt::writefile(base() + "/conf/shell/kestract.sh",
                "#!/bin/sh\nIFS= read -r line\nprintf '%s\\n' \"$line\" > " + first + "\nexec sleep 60\n");
  chmod((base() + "/conf/shell/kestract.sh").c_str(), 0755);
  const std::vector<std::string> lines = {"P-mail first", "P-mail " + std::string(60000, 'x'),
                                          "P-mail " + std::string(60000, 'y'), "P-mail last"};
  for (const std::string &line : lines) post(self(), ACT_MAIL, line);
  ASSERT_EQ(readall(), lines.size());
  // The model: the script holds the first line, its pipe the lines after it
  // as far as they fit whole.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  long room = fcntl(fds[0], F_GETPIPE_SZ);
  close(fds[0]), close(fds[1]);
  ASSERT_GT(room, 0);
  size_t whole = 1;
  for (long used = 0; whole < lines.size(); whole++) {
    used += static_cast<long>(lines[whole].size()) + 1;
    if (used > room) break;
  }
  ASSERT_LT(whole, lines.size()) << "the pipe holds every line: the test shows nothing";
  // One free mail slot: one script gets one batch.
  kt::Child busy([] { return pause(); });
  for (int i = 1; i < MAILSLOTS; i++) mailslots[i] = busy.pid();
  kt::LogLines log;
  traitemail(conn, 0);
  pid_t script = mailslots[0];
  ASSERT_GT(script, 0);
  ASSERT_NE(script, busy.pid());
  ASSERT_TRUE(eventually([&] { return kt::exists(first); }));
  kill(script, SIGKILL);
  busy.signal(SIGKILL);
  ASSERT_TRUE(busy.wait(10));
  for (int i = 1; i < MAILSLOTS; i++) mailslots[i] = 0;
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(kt::readfile(first), lines[0] + "\n");
  EXPECT_NE(log.text().find("took " + std::to_string(whole) + " of " + std::to_string(lines.size()) +
                            " lines, the others stay queued"),
            std::string::npos)
      << log.text().substr(0, 2000);
  EXPECT_EQ(setaside(), static_cast<int>(lines.size() - whole));
  ASSERT_EQ(arrcount(mailqueue), lines.size() - whole);
  EXPECT_EQ(mailqueue[0]->msg, lines[whole]);
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(count("acttable", "msg='" + lines[i] + "'"), i < whole ? 0 : 1) << "line " << i;
}

// A long run of actions does not hold the mail back: the mail gets its
// turns between the actions.
TEST_P(Passes, MailIsHandedOverBetweenTheActionsOfAPass) {
  recorder("kestract.sh");
  recorder("kestrldap.sh");
  kt::StoppedClock clock(T0);
  for (int i = 1; i <= 3; i++) post(self(), ACT_REQUEST, "9 user" + std::to_string(i) + " s" + std::to_string(i));
  postmails(3);
  ASSERT_EQ(readall(), 6u);
  mailpasstime = T0 - PASSGAP; // the mail pass is due, the action pass too
  actpasstime = T0 - PASSGAP;
  traiteaction(conn);
  EXPECT_EQ(actqueue, nullptr);
  EXPECT_EQ(mailqueue, nullptr) << "the mail went during the action pass";
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{batch(1, 3)});
  EXPECT_EQ(count("acttable"), 0);
}

// No recorder is installed, so neither conf/shell nor shell holds kestract.sh. The failed start
// must cost nothing: both the rows and the queue entries remain.
TEST_P(Passes, WithoutAMailScriptTheRowsStayQueuedAndInTheTable) {
  postmails(2);
  ASSERT_EQ(readall(), 2u);
  kt::LogLines log;
  actdrain(conn);
  EXPECT_NE(log.text().find("Alarm! Unable to pipeexec '" + base() + "/shell/kestract.sh'"), std::string::npos);
  EXPECT_EQ(setaside(), 2);
  EXPECT_EQ(arrcount(mailqueue), 2u);
}

TEST_P(Passes, AllSlotsBusyHoldMailBackAndAReapedChildFreesItsSlotAtOnce) {
  recorder("kestract.sh");
  kt::StoppedClock clock(T0);
  kt::Child sleeper([] { return pause(); });
  // One sleeping child stands in every slot, so its single death has to clear them all and not
  // just the first match.
  for (pid_t &slot : mailslots) slot = sleeper.pid();
  postmails(1);
  ASSERT_EQ(readall(), 1u);
  traitemail(conn, 0);
  // With no slot free the next try is set two seconds ahead, and the row stays set aside.
  EXPECT_EQ(mailpasstime, T0 + 2);
  EXPECT_EQ(setaside(), 1);
  sleeper.signal(SIGKILL);
  // The signal takes effect at its own pace, so reaping is repeated, for at most about five
  // seconds.
  for (int i = 0; i < 500 && mailslots[0] != 0; i++) {
    reapactions();
    usleep(10000);
  }
  EXPECT_EQ(freemailslot(), 0) << "the dead child's slots are free";
  for (pid_t slot : mailslots) EXPECT_EQ(slot, 0);
  // Well past the retry time of T0 + 2, so this pass is due.
  clock.set(T0 + 33);
  traitemail(conn, 0);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{batch(1, 1)});
}

// Action requests, one pass: scripts get the unmasked words, each one
// argument; the bad ones are logged and dropped; every row leaves the table.
TEST_P(Passes, ActionRequestsReachTheirScriptsWithTheExactWords) {
  recorder("kestrvoip.sh");
  recorder("kestrldap.sh");
  struct {
    // logged is null for a request that must reach its script, else the message expected for the
    // dropped one.
    const char *text, *logged;
  } cases[] = {
      {"6 john%20doe s%201", nullptr},
      {"7 alice s2", nullptr},
      {"8 bob s3", nullptr},
      {"9 john%20doe s4", nullptr},
      {"12 x", "ksaction:doaction, unknown action to do '12' (bug?)"},
      {"", "ksaction:execaction, wrong message <> contents (bug?!)"},
      {"abc 6 x y", "ksaction:execaction, wrong message <abc 6 x y> contents (bug?!)"},
  };
  for (const auto &c : cases) post(self(), ACT_REQUEST, c.text);
  // post takes a string and cannot give a NULL message, so this row is inserted directly.
  db->run("INSERT INTO acttable (origin,destin,action,msg) VALUES (1," + std::to_string(self()) + ",3,NULL)");
  post(self(), 5, "awake");
  kt::LogLines log;
  // Seven cases, the NULL row and the row with action 5.
  ASSERT_EQ(readall(), 9u);
  traiteaction(conn);
  std::string said = log.text();
  for (const auto &c : cases)
    if (c.logged != nullptr) {
      EXPECT_NE(said.find(c.logged), std::string::npos) << c.logged << "\n" << said;
    }
  EXPECT_NE(said.find("ksaction:execaction, message empty (bug?!)"), std::string::npos);
  EXPECT_NE(said.find("Ksaction:cycle, unexpected msg.info='5'"), std::string::npos);
  EXPECT_EQ(count("acttable"), 0);
  ASSERT_TRUE(recorded("kestrvoip.sh", 3));
  ASSERT_TRUE(recorded("kestrldap.sh", 1));
  // In order of content, not of posting: request 7 gives START_NOC, 8 gives STOP_NOC and 6 gives
  // STOP_OPL. The masked "%20" arrives as a blank inside one argument, "john doe" on a single
  // line.
  EXPECT_EQ(records("kestrvoip.sh"), (std::vector<std::string>{"START_NOC\nalice\ns2\n--\n", "STOP_NOC\nbob\ns3\n--\n",
                                                               "STOP_OPL\njohn doe\ns 1\n--\n"}));
  EXPECT_EQ(records("kestrldap.sh"), std::vector<std::string>{"STOP\njohn doe\ns4\n--\n"});
}

TEST_P(Passes, ASquatterGetsItsAccountFromTheContractScriptsLine) {
  db->load("sql/demo.sql");
  struct {
    const char *line; // null: no script
    bool made;
    const char *logged;
  } cases[] = {
      {"Net50 kestrol 1 2 0 D\n", true, nullptr},
      {"Net50 kestrol 1 2 0 D", true, nullptr},
      {"Net50 kestrol x 2 0 D\n", false, "getcontract.sh return 'Net50 kestrol x 2 0 D' (wrong format)"},
      {"Net50 kestrol 1 2 0\n", false, "(wrong format)"},
      {"", false, nullptr},
      {nullptr, false, "Unable to run <"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "no script");
    db->run("DELETE FROM userreg WHERE userid='john doe'");
    db->run("DELETE FROM userbill WHERE userid='john doe'");
    db->run("DELETE FROM contract WHERE billedto='john doe'");
    unlink((base() + "/conf/shell/getcontract.sh").c_str());
    if (c.line != nullptr) contractscript(c.line);
    kt::Capture log; // the script runner's child writes the failed start
    mksquatter(conn, "john%20doe 0042");
    std::string said = log.text();
    EXPECT_EQ(count("userreg", "userid='john doe' AND username='Squatter' AND billedto='john doe'"), c.made ? 1 : 0);
    EXPECT_EQ(count("userbill", "userid='john doe' AND repprod='Net50' AND revend='kestrol' AND repper='1' AND "
                                "repgrace='2' AND repact='D'"),
              c.made ? 1 : 0);
    EXPECT_EQ(count("contract", "billedto='john doe' AND product='Net50'"), c.made ? 1 : 0);
    EXPECT_EQ(said.find("No squatter account created for 'john doe'") != std::string::npos, !c.made) << said;
    if (c.logged != nullptr) {
      EXPECT_NE(said.find(c.logged), std::string::npos) << said;
    }
  }
  std::string longline = "Net50 kestrol 1 2 0 D " + std::string(200, 'x') + "\n";
  contractscript(longline);
  kt::LogLines log;
  mksquatter(conn, "newcomer 0043");
  EXPECT_NE(log.text().find("No squatter account created for 'newcomer'"), std::string::npos);
  EXPECT_EQ(count("userreg", "userid='newcomer'"), 0);
}

// A row handed over that the table refuses to give up is retired instead:
// the next processor, which takes back what an ended one left, neither
// mails nor runs it again; the rows handed over without a refusal leave the
// table.
TEST_P(Passes, AHandedOverRowTheTableKeepsIsNotHandedAgainByTheNextProcessor) {
  recorder("kestract.sh");
  recorder("kestrldap.sh");
  refuse("acttable", "DELETE", "OLD.msg LIKE '%keep%'");
  const std::string mail = mailline(1) + " keep";
  // Posted while no processor was known: the first one takes them.
  postact(conn, 4242, 0, ACT_MAIL, mail.c_str());
  postact(conn, 4242, 0, ACT_MAIL, mailline(2).c_str());
  postact(conn, 4242, 0, ACT_REQUEST, "9 keep s1");
  int first = kt::inchild([&] {
    adoptacts(conn, self());
    if (readall() != 3) return 1;
    traiteaction(conn);
    return slotsfree() && recorded("kestrldap.sh", 1) ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0) << first;
  EXPECT_EQ(count("acttable"), 2) << "the two rows the table keeps";
  adoptacts(conn, self());
  EXPECT_EQ(readall(), 0u) << "nothing is taken back";
  actdrain(conn);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{"--\n" + mail + "\n" + mailline(2) + "\n"});
  EXPECT_EQ(records("kestrldap.sh"), std::vector<std::string>{"STOP\nkeep\ns1\n--\n"});
}

INSTANTIATE_TEST_SUITE_P(Servers, Passes, KT_SERVERS, kt::servername);

// Servers of the test's own, restarted while mail waits in the queue.
class ServerRestart : public Passes {
 protected:
  kt::PrivateServers servers; // before the fixture's data base: it leads there
};

TEST_P(ServerRestart, MailQueuedAcrossARestartIsHandedOverAndLeavesTheTableOnce) {
  recorder("kestract.sh");
  postmails(3);
  ASSERT_EQ(readall(), 3u);
  // conn was opened before the restart, so the pass that follows has to cope with a connection
  // whose server has gone away.
  ASSERT_TRUE(servers.restart());
  traitemail(conn, 0);
  ASSERT_TRUE(slotsfree());
  EXPECT_EQ(records("kestract.sh"), std::vector<std::string>{batch(1, 3)});
  EXPECT_EQ(count("acttable"), 0);
  // The rows were set aside before the restart, and a second read must not bring them back.
  EXPECT_EQ(readall(), 0u) << "nothing read twice";
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestart, KT_SERVERS, kt::servername);

} // namespace
