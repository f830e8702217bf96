// What the engine sends out: request texts as their readers get them, the
// banishment script, manual disconnects, the disconnect notice; and the web
// sessions and volume quotas whose ends send them.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;
using kt::paris;

// Holds what the request tests share: a process standing in for the agent, a wait for files that
// other processes write, and a filter for mail requests. Web derives from it to reuse these
// helpers.
class Requests : public Ctl {
 protected:
  // A stand-in agent: a process that reads the orders addressed to it from
  // acttable, as the agent does, and writes each as its text, then code,
  // user name and session id (unmasked) on a line of the file; it ends
  // after one order.
  pid_t reader(const std::string &file) {
    // The process opens its own connection and polls about every 20 ms, at most 300 times, so it
    // ends after some six seconds even when no order comes. popact is asked for this process's own
    // pid, so the test must make the returned pid the agent's before the engine writes the order.
    return standin([file] {
      KSconn *own = KSconnect(1);
      for (int i = 0; own != nullptr && i < 300; i++) {
        actmsg *msg = popact(own, getpid());
        if (msg == nullptr) {
          usleep(20000);
          continue;
        }
        int code = 0;
        char user[256] = "", id[256] = "";
        // Splitting at blanks works only because blanks inside a name are masked: "1 alice%20smith
        // s%201" gives three fields, and each word is unmasked afterwards. The widths of 255 leave
        // room for the terminator in the 256-byte buffers.
        sscanf(msg->msg, "%d %255s %255s", &code, user, id);
        char *u = unmaskword(user), *s = unmaskword(id);
        std::ofstream(file, std::ios::app) << msg->msg << "|" << code << "|" << u << "|" << s << "\n";
        free(u), free(s);
        freeact(msg);
        break;
      }
      if (own != nullptr) KSfinish(own);
      return 0;
    });
  }
  std::string waitfile(const std::string &path) {
    for (int i = 0; i < 500 && !kt::exists(path); i++) usleep(10000);
    usleep(20000);
    return kt::exists(path) ? kt::readfile(path) : "<none>";
  }
  // The mail request lines.
  std::vector<std::string> mails() {
    std::vector<std::string> found = acts("ksaction 4 ");
    // The prefix "ksaction 4 " is 11 characters long, so each row keeps only the words the mail
    // script gets.
    for (std::string &row : found) row = row.substr(11);
    return found;
  }
};

// Both sessions carry the id "s 1", so only the user name tells them apart: the order must name
// the expired user, and the other session must stay.
TEST_P(Requests, BlanksInNamesReachTheAgentIntact) {
  subscriber("alice smith", 800, 20260101, 20260301); // expired
  subscriber("alice", 801, 20260101, 20261231);
  const std::string got = dir / "orders";
  endstandin(agentpid);
  agentpid = reader(got);
  const time_t t0 = paris(10, 10, 0, 0);
  login(t0, "alice", "s 1");
  login(t0 + 5, "alice smith", "s 1");
  // The order as written in acttable, then as the agent reads it.
  EXPECT_EQ(waitfile(got), "1 alice%20smith s%201|1|alice smith|s 1\n");
  // rfind with position 0 is a prefix test: the time and the rest of the line after the reason are
  // left open. The blank is masked in the user name but becomes an underscore in the mail address.
  EXPECT_EQ(mails().at(0).rfind("P-mail acctmng English disconnect_notice alice%20smith alice_smith@example.net "
                                "no_valid_contract ",
                                0),
            0u)
      << mails().at(0);
  EXPECT_EQ(ctx->monlst[0]->state, p_dialtime) << "alice stays on line";
}

// The words of a mail line as the mail script reads them: split at the
// blanks, each unmasked.
std::vector<std::string> mailwords(const std::string &line) {
  std::vector<std::string> words;
  // The loop must stop at the last word itself: npos + 1 wraps to 0 and would start the line over.
  // Two blanks in a row give an empty word, so a stray blank shows up as a wrong count. Other
  // white space would split a word for a shell, hence the check on each.
  for (size_t at = 0;; at = line.find(' ', at) + 1) {
    words.push_back(line.substr(at, line.find(' ', at) - at));
    EXPECT_EQ(words.back().find_first_of("\t\n\r\v\f"), std::string::npos) << line;
    if (line.find(' ', at) == std::string::npos) break;
  }
  return words;
}

// Whatever the user name holds, each mail line keeps its count of words and
// the name comes back from its word.
TEST_P(Requests, MailLinesKeepTheirWordsWhateverTheNameHolds) {
  const std::string names[] = {"al x", "tab\tname", "pct%41 a=b-c", "caf\xc3\xa9\nz"};
  time_t t = paris(10, 10, 0, 0);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    db->run("DELETE FROM acttable");
    login(t, name, "q" + std::to_string(t)); // a squatter
    // The filter ends with a blank after the masked name, so a longer name that merely begins the
    // same way is not taken for this one.
    std::vector<std::string> alert = acts("ksaction 4 P-mail acctmng English squatter_alert " + maskedword(name) + " ");
    ASSERT_EQ(alert.size(), 1u);
    std::vector<std::string> words = mailwords(alert[0].substr(11));
    ASSERT_EQ(words.size(), 7u) << alert[0];
    EXPECT_EQ(unmaskedword(words[4]), name);
    EXPECT_EQ(words[6], "nas1");
    t += 100;
  }
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    db->run("DELETE FROM acttable");
    subscriber(name + "2", 810, 20260101, 20260301); // expired
    login(t, name + "2", "d" + std::to_string(t));
    std::vector<std::string> notice =
        acts("ksaction 4 P-mail acctmng English disconnect_notice " + maskedword(name + "2") + " ");
    ASSERT_EQ(notice.size(), 1u);
    std::vector<std::string> words = mailwords(notice[0].substr(11));
    ASSERT_EQ(words.size(), 10u) << notice[0];
    EXPECT_EQ(unmaskedword(words[4]), name + "2");
    EXPECT_EQ(words[6], "no_valid_contract");
    EXPECT_EQ(words[7], "nas1");
    t += 100;
    // Every round registers contract number 810 again, so the user, billing and contract rows of
    // the round before have to go first.
    db->run("DELETE FROM userreg"), db->run("DELETE FROM userbill"), db->run("DELETE FROM contract");
  }
  // The new counter's line, its counter named as hostilely as the user.
  subscriber("carl", 820, 20260101, 20261231);
  monitor *mon = login(t, "carl", "c1");
  ASSERT_NE(mon, nullptr);
  ASSERT_NE(mon->binfo, nullptr);
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    db->run("DELETE FROM acttable");
    // Only the name and the time left are filled in; the name points into the string of the loop,
    // so this record must not be handed to a function that frees it.
    cptrec cpt{};
    cpt.cptname = const_cast<char *>(name.c_str());
    cpt.available = 3600;
    mailnewcounter(ctx, mon, &cpt);
    std::vector<std::string> line = acts("ksaction 4 P-mail acctmng English new_counter carl ");
    ASSERT_EQ(line.size(), 1u);
    std::vector<std::string> words = mailwords(line[0].substr(11));
    ASSERT_EQ(words.size(), 12u) << line[0];
    EXPECT_EQ(words[6], "3600");
    EXPECT_EQ(unmaskedword(words[11]), name);
  }
}

// The percent sign is masked too, otherwise a literal "a%20b" would come back as "a b". Both
// functions return memory the caller frees.
TEST_P(Requests, MaskedWordsComeBackAsWritten) {
  struct {
    const char *text, *masked;
  } cases[] = {{"alice smith", "alice%20smith"},
               {"a%20b", "a%2520b"},
               {"tab\there", "tab%09here"},
               {"o'neil\\x", "o'neil\\x"},
               {"", ""},
               {"100%", "100%25"}};
  for (const auto &c : cases) {
    char *m = maskword(c.text);
    char *u = unmaskword(m);
    EXPECT_STREQ(m, c.masked);
    EXPECT_STREQ(u, c.text);
    free(m), free(u);
  }
  // A percent sign not followed by two hexadecimal digits is no mask and stays as it is.
  char *u = unmaskword("bad%2 end%zz");
  EXPECT_STREQ(u, "bad%2 end%zz");
  free(u);
}

TEST_P(Requests, BanishmentRunsTheScriptWithStopAndTheWords) {
  const std::string record = dir / "ban-args";
  // The script writes each argument it gets on a line of its own, in brackets and after the tag of
  // its folder, so the record shows both where the words were cut and which copy of the script
  // ran.
  auto script = [&](const std::string &folder, const std::string &tag) {
    kt::makedirs(base() + "/" + folder);
    std::string path = base() + "/" + folder + "/kestrldap.sh";
    kt::writefile(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"" + tag + "[$a]\"; done >> '" + record + "'\n");
    chmod(path.c_str(), 0755);
  };
  // The old record is removed first, or waitfile would return at once with the previous run's
  // lines. The child is then reaped, with a wait of up to about a second, before the next script
  // is started.
  auto banish = [&](const char *text) {
    unlink(record.c_str());
    dobannishement(text);
    std::string got = waitfile(record);
    for (int i = 0; i < 100 && reapchildren() == 0; i++) usleep(10000);
    return got;
  };
  script("shell", "s");
  EXPECT_EQ(banish("o%27neil%20jr sess%201"), "s[STOP]\ns[o'neil jr]\ns[sess 1]\n");
  // The copy in shell is still there, so the tag "c" in the next result shows that conf/shell is
  // preferred when both exist.
  script("conf/shell", "c");
  EXPECT_EQ(banish("bob s2"), "c[STOP]\nc[bob]\nc[s2]\n");
}

TEST_P(Requests, ManualDropSendsTheTextAndRepeats) {
  subscriber("mona", 802, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "mona", "m1");
  // The call only marks the session; the request and its notice go out in the next pass.
  ASSERT_EQ(dropmonitor(mon, "overdue"), 1);
  pass(t0 + 15);
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(acts().front(), "agent 3 1 mona m1");
  ASSERT_EQ(mails().size(), 1u);
  const std::string notice = mails()[0];
  // The operator's text is the last word of the line, after the start time 10:00:01, which is that
  // of the first check and not of the login at 10:00:00.
  EXPECT_EQ(notice.substr(notice.rfind(' ') + 1), "overdue");
  EXPECT_EQ(notice.rfind("P-mail acctmng English disconnect_notice mona mona@example.net "
                         "manual_disconnect_requested nas1 10:00:01 overdue",
                         0),
            0u)
      << notice;
  EXPECT_EQ(disconnects("mona", "manual"), 1);
  at(t0 + 20);
  stop(mon);
  EXPECT_EQ(dropmonitor(mon, "again"), 0) << "a monitor on its way out is left alone";
  pass(t0 + 20);
  // Time runs on until the stop, not just until the request: t0 + 1 to t0 + 20 is 19 s, and 3600 -
  // 19 leaves 3581.
  EXPECT_EQ(transacs(), std::vector<std::string>{"11 Hours 19 3581"}); // from the first check at t0 + 1
}

// The session never logs in, so it has no payer, no charge and no Logout entry; the requests are
// still repeated until the fourth one forces it out.
TEST_P(Requests, DropBeforeTheFirstCheckChargesNothing) {
  subscriber("nick", 803, 20260101, 20261231);
  const time_t t0 = paris(10, 10, 0, 0);
  at(t0);
  monitor *mon = start("nick", "n1");
  begin(t0);
  ASSERT_EQ(dropmonitor(mon, "x"), 1);
  // The bound of 200 s ends the loop even if the monitor never goes, and the next check then
  // reports it.
  for (time_t t = t0 + 1; t <= t0 + 200 && ctx->nummon > 0; t += 15) pass(t);
  EXPECT_EQ(ctx->nummon, 0u);
  std::vector<std::string> rows = acts();
  EXPECT_EQ(rows, std::vector<std::string>(4, "agent 3 1 nick n1")) << "requests, and no notice without a payer";
  EXPECT_EQ(count("transaclog"), 0);
  EXPECT_TRUE(journal("Logout").empty());
  EXPECT_EQ(journal("Forced Logout").size(), 1u);
}

TEST_P(Requests, NoticesFollowTheMailSwitchAndTheirLength) {
  subscriber("olaf", 804, 20260101, 20260301); // expired
  db->run("UPDATE userreg SET email='olaf at home' WHERE userid='olaf'");
  ctx->mailoff = 1;
  const time_t t0 = paris(10, 10, 0, 0);
  login(t0, "olaf", "o1");
  EXPECT_EQ(acts(), std::vector<std::string>{"agent 3 1 olaf o1"});
  ctx->mailoff = 0;
  monitor *mon = ctx->monlst[0];
  // Clearing the time of the last request makes the next one due at once; 14 s after the first it
  // would otherwise be too early. Being a repeat, its notice says should_be_disconnected instead
  // of the reason.
  mon->lastact = 0;
  pass(t0 + 15);
  ASSERT_EQ(mails().size(), 1u);
  EXPECT_NE(mails()[0].find(" olaf_at_home@" + std::string(getdomain()) + " should_be_disconnected "),
            std::string::npos)
      << mails()[0];
  // A notice of 200 characters or more is dropped; the request still goes.
  mon->reason = R_MANUAL;
  // 150 characters of text together with the fixed words, the name and the address bring the line
  // over the limit.
  mon->manual = dupstr(std::string(150, 'x').c_str());
  mon->lastact = 0;
  pass(t0 + 30);
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_EQ(acts().back(), "agent 3 1 olaf o1");
}

// Web sessions are charged by output volume against the items of the contract, so these tests need
// a product of type W and item rows in web.
class Web : public Requests {
 protected:
  void catalogue() override { db->run("INSERT INTO products (prodname,prodtype) VALUES ('Surf','W')"); }
  // A web item of the contract: its volume in megabytes on a site.
  void item(const std::string &name, uint64_t numcnt, const std::string &payer, int megabytes) {
    // stillavail starts at 0 although nothing is used yet; the tests below show a new item serving
    // its full maxout.
    db->run("INSERT INTO web (prodname,numcnt,billedto,siteweb,maxout,stillavail,periode,webmod) VALUES (" + q(name) +
            "," + std::to_string(numcnt) + "," + q(payer) + ",'www.site1'," + std::to_string(megabytes) + ",0,'M','')");
  }
  monitor *surf(time_t t, const std::string &uname) {
    at(t);
    monitor *mon = start(uname, uname + "-w", M_WEB);
    // The site is set before the first check and is the one item() writes, so that the session and
    // its items belong together.
    mon->sess->ipnum = setstr(mon->sess->ipnum, "www.site1");
    begin(t);
    pass(t + 1);
    return mon;
  }
  double outof(const std::string &item) {
    // Transaction types 0, 27 and 28 are left out, so that the value comes from the engine's
    // charge row for the item.
    return num("SELECT * FROM transaclog WHERE trtype NOT IN (0,27,28) AND itemname=" + q(item), "bytesout");
  }
};

// Of 5 MB sent, Web3 takes its 3 and is used up; baseout moves up to 3 MB, so the remaining 2 MB
// are charged to Web10 at the stop, leaving it 8 of its 10.
TEST_P(Web, OutputBeyondTheItemMovesToTheNextItem) {
  subscriber("walt", 900, 20260101, 20261231, "Surf");
  item("Web3", 900, "walt", 3);
  item("Web10", 900, "walt", 10);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = surf(t0, "walt");
  ASSERT_NE(mon->curweb, nullptr);
  EXPECT_STREQ(mon->curweb->prodname, "Web3");
  EXPECT_EQ(mon->state, p_webbdw);
  at(t0 + 10);
  report(mon, 0, 5 * MEGABYTE);
  pass(t0 + 10);
  EXPECT_STREQ(mon->curweb->prodname, "Web10");
  EXPECT_EQ(mon->baseout, 3 * MEGABYTE);
  EXPECT_EQ(mon->state, p_webbdw);
  at(t0 + 20);
  stop(mon);
  pass(t0 + 20);
  EXPECT_EQ(outof("Web3"), 3.0 * MEGABYTE);
  EXPECT_EQ(outof("Web10"), 2.0 * MEGABYTE);
  EXPECT_EQ(num("SELECT * FROM web WHERE prodname='Web10'", "stillavail"), 8.0 * MEGABYTE);
  EXPECT_EQ(num("SELECT * FROM web WHERE prodname='Web3'", "stillavail"), 0);
}

// The 4 MB reported exceed the only item's 3 and there is no next item, so the session gets a
// disconnect request, counted under webnoleft.
TEST_P(Web, SessionEndsWhenNoItemHasVolume) {
  subscriber("wade", 901, 20260101, 20261231, "Surf");
  item("Web3", 901, "wade", 3);
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = surf(t0, "wade");
  at(t0 + 10);
  report(mon, 0, 4 * MEGABYTE);
  pass(t0 + 10);
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->reason, R_WEBEXCEEDED);
  EXPECT_EQ(acts().front(), "agent 3 1 wade wade-w");
  EXPECT_EQ(disconnects("wade", "webnoleft"), 1);
}

TEST_P(Web, ReportsKeepTheDenialOfTheLoad) {
  subscriber("wim", 903, 20260101, 20261231, "Surf");
  db->run("UPDATE userreg SET accdeny=1,maxuser=3 WHERE userid='wim'");
  monitor *mon = surf(kt::paris(10, 10, 0, 0), "wim"); // no item: a banned user rests
  EXPECT_EQ(mon->state, p_webbdw);
  // The report is a copy with the denial and the session limit cleared, as if it did not know
  // them. refreshsess must take over the byte count only, and the copy remains the caller's to
  // free.
  sessrec *report = dupsess(mon->sess);
  report->accdeny = 0;
  report->maxuser = 0;
  report->carout = 77;
  refreshsess(mon, report);
  freesess(report);
  EXPECT_EQ(mon->sess->accdeny, 1);
  EXPECT_EQ(mon->sess->maxuser, 3);
  EXPECT_EQ(mon->sess->carout, 77u);
  // Marks the session as having news, so that the pass at 10:00:05, between two 15-second ticks,
  // checks it again.
  mon->updated = 1;
  pass(kt::paris(10, 10, 0, 5));
  EXPECT_EQ(mon->state, p_webbdw) << "still banned, not ended for want of volume";
  EXPECT_TRUE(acts().empty());
}

// The same ban as in the test above, but with volume to use: the session is sent off to connect
// again, and the order carries code 2 where a plain disconnect carries 1.
TEST_P(Web, BannedUserWithVolumeIsLetInAgain) {
  subscriber("wes", 902, 20260101, 20261231, "Surf");
  db->run("UPDATE userreg SET accdeny=1 WHERE userid='wes'");
  item("Web3", 902, "wes", 3);
  monitor *mon = surf(paris(10, 10, 0, 0), "wes");
  EXPECT_EQ(mon->reason, R_WEBRECONNECT);
  EXPECT_EQ(acts().front(), "agent 3 2 wes wes-w");
}

// The report brings 3 MB, but only the 1 MB left in the quota is charged to the counter, which
// then stands at 0. With no other counter to change to, the session is disconnected for want of
// time in the same pass.
TEST_P(Requests, VolumeQuotaCapsTheChargeAndEndsTheCounter) {
  quotacatalogue();
  subscriber("quinn", 805, 20260101, 20261231, "Quota");
  const time_t t0 = paris(10, 10, 0, 0);
  monitor *mon = login(t0, "quinn", "v1");
  at(t0 + 10);
  report(mon, 3 * MEGABYTE, 0);
  pass(t0 + 10);
  EXPECT_EQ(mon->state, p_getout);
  EXPECT_EQ(mon->reason, R_NOTIME) << "the counter that reached its quota is not chosen again";
  EXPECT_EQ(num("SELECT * FROM transaclog WHERE trtype=2", "bytesin"), 1.0 * MEGABYTE);
  EXPECT_EQ(num("SELECT * FROM cptinfo WHERE numcnt=805", "availcarin"), 0);
  EXPECT_GE(count("invoiced"), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, Requests, KT_SERVERS, kt::servername);
// Inheriting from Requests does not bring Web into its instantiation: Web is a suite of its own,
// and without this line its tests would not run on any server.
INSTANTIATE_TEST_SUITE_P(Servers, Web, KT_SERVERS, kt::servername);

} // namespace
