// The automatic traffic generator: set-up from the probecode and the seed
// file, the generated users and their lines, the hourly tuning with its
// journal lines, traffic, ends and purges, and the refusals.
#include <gtest/gtest.h>

#include <set>

#include "agent/gesdem_demo.h"
#include "base/subrou.h"
#include "records/reclist.h"
#include "tests/support/testsupport.h"

namespace {

// Works without a data base: terminals are made in memory, and seed files, journal and clock
// belong to the test. With the clock stopped and sesscounter at zero, session ids and time stamps
// can be predicted to the digit.
class Automatic : public ::testing::Test {
 protected:
  void SetUp() override {
    setbasedir(APPDIR, dir.path().c_str());
    kt::makedirs(base() + "/demo");
    kt::makedirs(base() + "/data");
    foreground = 1;
    debug = LEVEL_DETAIL;
    // The counter is global and goes into each session id, so it has to restart for every test.
    sesscounter = 0;
    appname = "kesent";
    snprintf(appid, sizeof appid, "auto-%d", int(getpid()));
    jrlopen(getcurbase(), "Kesent Starting");
  }
  void TearDown() override {
    // The contexts go before the journal and the base directory are closed.
    for (democtx *ctx : opened) closedemo(ctx);
    jrlclose("Kesent normal shutdown");
    clearbase();
  }
  std::string base() { return dir.path() + "/var/lib/kestrol2"; }
  // Writes the names user0 to user<n-1>, all different, so n is also the number of users that can
  // be on line at once.
  void seeds(const std::string &file, int n) {
    std::string text;
    for (int i = 0; i < n; i++) text += "user" + std::to_string(i) + "\n";
    kt::writefile(base() + "/demo/" + file, text);
  }
  democtx *open(const std::string &probecode, int mxlines, int missing = 300) {
    // Terminal number 7 is what shows up as 007 in the session ids and what a disconnect order
    // must carry.
    termrec *term = mktrm(1, 7, "autonas", 0, "key", "automatic", probecode.c_str(), "Default", 1, mxlines, missing);
    democtx *ctx = opendemo(term);
    // The record can go as soon as the context is made. The context itself belongs to TearDown, so
    // a test must not close it.
    freetrm(term);
    opened.push_back(ctx);
    return ctx;
  }
  std::string journal() {
    return kt::readfile(base() + "/data/kesent-" + appid + "-" + std::to_string(localdate(apptime())) + ".jrl");
  }
  static std::string lines(const dement *entry) {
    std::string text;
    // Each line ends in a bar, so one comparison covers the text, number and order of the lines.
    for (size_t i = 0; entry->lines[i] != nullptr; i++) text += entry->lines[i] + std::string("|");
    return text;
  }
  kt::TempDir dir;
  // Half past midnight puts the tests in hour 0, for which the tuning wants 0.70 of the lines in
  // use.
  kt::StoppedClock clock{kt::localat(2026, 12, 19, 0, 30, 0)};
  std::vector<democtx *> opened;
};

TEST_F(Automatic, TheLinesOfAGeneratedUser) {
  seeds("s", 1000);
  democtx *ctx = open("s,7,10.20", 600);
  ASSERT_EQ(ctx->nentries, 300u); // half the lines, already on line
  dement *first = ctx->entries[0];
  EXPECT_EQ(first->sess->etat, c_ajour);
  EXPECT_GE(first->sess->duree, 2000);
  EXPECT_LE(first->sess->duree, 6699);
  // Ids are the start time plus the session's count. The first session gets time + 1, and entry
  // 257, the 258th, time + 258.
  long id = long(kt::localat(2026, 12, 19, 0, 30, 0)) + 1;
  // Name and password are drawn from the seed file by chance, so they are read back instead of
  // being spelled out.
  std::string uname = first->sess->uname, passwd = first->sess->passwd;
  EXPECT_EQ(lines(first), "Acct-Status-Type = Start|Acct-Input-Octets = 0|Acct-Output-Octets  = 0|User-Name = \"" +
                              uname + "\"|Password = \"" + passwd +
                              "\"|NAS-Port = 1|NAS-Port-Type = Async|Acct-Session-Id = \"007-" + std::to_string(id) +
                              "\"|Framed-IP-Address = 10.20.0.1|Framed-Protocol = PPP|Calling-Station-Id = "
                              "\"5550170001-10.20.0.1\"|Acct-Input-Gigawords = 0|Acct-Output-Gigawords  = 0|");
  dement *port258 = ctx->entries[257];
  EXPECT_EQ(port258->sess->port, 258u);
  EXPECT_STREQ(port258->sess->ipnum, "10.20.1.2"); // plain decimal: no reader takes 010 for octal
  EXPECT_STREQ(port258->sess->CLI, "5550170258-10.20.1.2");
  EXPECT_STREQ(port258->sess->uniqid, ("007-" + std::to_string(id + 257)).c_str());
  std::set<std::string> names;
  for (uint32_t i = 0; i < ctx->nentries; i++) names.insert(ctx->entries[i]->sess->uname);
  EXPECT_EQ(names.size(), 300u); // no name twice
}

TEST_F(Automatic, ASeedReplaysThePopulation) {
  seeds("s", 50);
  auto population = [&](const std::string &code) {
    sesscounter = 0;
    democtx *ctx = open(code, 40);
    tuneautolist(ctx, apptime()); // hour 0: 0.70 wanted, users started
    std::string text;
    for (uint32_t i = 0; i < ctx->nentries; i++)
      text += lines(ctx->entries[i]) + std::to_string(ctx->entries[i]->sess->duree) + "\n";
    return text;
  };
  std::string first = population("s,99,10.1");
  EXPECT_EQ(population("s,99,10.1"), first);
  EXPECT_NE(population("s,98,10.1"), first);
}

TEST_F(Automatic, RefusedSetUps) {
  seeds("s", 10);
  kt::writefile(base() + "/demo/empty", "# only a comment\n");
  // Four levels above the demo folder is the test's root, so this file can really be reached. The
  // refusal below must therefore come from the name and not from a missing file.
  kt::writefile(dir.path() + "/outside", "eve\n");
  struct Case {
    std::string probecode, message;
  } cases[] = {
      {"s", "probecode of terminal 'autonas' is not 'seed file,seed,IP prefix'"},
      {"s,5", "probecode of terminal 'autonas' is not 'seed file,seed,IP prefix'"},
      {"../../../../outside,5,10.1", "seed file '../../../../outside' of terminal 'autonas' refused"},
      {"sub/s,5,10.1", "seed file 'sub/s' of terminal 'autonas' refused"},
      {"a..b,5,10.1", "seed file 'a..b' of terminal 'autonas' refused"},
      {std::string(304, 'n') + ",5,10.1", "seed file name or IP prefix of terminal 'autonas' too long"},
      {"s,5," + std::string(44, '1'), "seed file name or IP prefix of terminal 'autonas' too long"},
      {"absent,5,10.1", "gesdem:loadseedlist, unable to load <" + base() + "/demo/absent>"},
      {"empty,5,10.1", "gesdem:loadseedlist, file <" + base() + "/demo/empty> is emptyp"},
  };
  for (const Case &c : cases) {
    // A fresh capture for each case, so that a message cannot be taken for that of the case
    // before.
    kt::LogLines err;
    democtx *ctx = open(c.probecode, 10);
    EXPECT_NE(err.text().find(c.message), std::string::npos) << c.probecode;
    EXPECT_EQ(ctx->nentries, 0u) << c.probecode;
    EXPECT_EQ(tuneautolist(ctx, apptime()), 1); // the tuning still runs and journals
    EXPECT_EQ(ctx->nentries, 0u);
  }
  EXPECT_NE(journal().find("User found on-line 0000/00010, ratio=0.00, needed=0.70"), std::string::npos);
}

TEST_F(Automatic, LinesAboveTheCapAndSeedsAllInUse) {
  seeds("many", 25000);
  kt::LogLines err;
  democtx *ctx = open("many,3,10.2", 20001);
  EXPECT_NE(err.text().find("gesdem:setautomatique, maxusr is 20000 (conf!)"), std::string::npos);
  EXPECT_EQ(ctx->maxusr, 20000);
  EXPECT_EQ(ctx->nentries, 10000u);
  while (addautouser(ctx, apptime())) {}
  EXPECT_EQ(ctx->nentries, 20000u);
  uint32_t highest = 0;
  for (uint32_t i = 0; i < ctx->nentries; i++) highest = std::max(highest, ctx->entries[i]->sess->port);
  EXPECT_EQ(highest, 20000u);

  democtx *huge = open("many,3,10.2", 2000000000); // no room is made for lines it never hands out
  EXPECT_EQ(huge->maxusr, 20000);
  EXPECT_EQ(huge->ports.size, 20000);

  seeds("three", 3);
  democtx *few = open("three,3,10.2", 10);
  EXPECT_EQ(few->nentries, 3u); // the set-up wanted 5
  EXPECT_EQ(addautouser(few, apptime()), 0);
  kt::writefile(base() + "/demo/twins", "ann\nann\nbob\n");
  democtx *twins = open("twins,3,10.2", 10);
  EXPECT_EQ(twins->nentries, 2u); // one name, one user
}

TEST_F(Automatic, TheHourlyTuning) {
  seeds("s", 3000);
  // 1000 lines, 100 users, hour 0: the gap in single precision is 599.
  democtx *ctx = open("s,1,10.3", 1000);
  // The set-up made 500 users. The last 400 are marked ended, with a duree of 60 that lets the
  // purge below remove them at once.
  for (uint32_t i = 100; i < ctx->nentries; i++) {
    ctx->entries[i]->sess->etat = c_termine;
    ctx->entries[i]->sess->duree = 60;
  }
  purgeautolist(ctx);
  ASSERT_EQ(ctx->nentries, 100u);
  EXPECT_EQ(ctx->ports.count, 900);
  // Entries 100 to 499 held ports 101 to 500 and were purged in that order. The port is given back
  // on the next line so that the count is 900 again.
  EXPECT_EQ(takeport(&ctx->ports), 500); // the last port given back is the next one handed out
  giveport(&ctx->ports, 500);
  time_t now = apptime();
  // 0.70 wanted less 0.10 found, times 1000, comes out just under 600 and is cut to 599, so 699
  // users are on line afterwards.
  EXPECT_EQ(tuneautolist(ctx, now), 1);
  EXPECT_NE(journal().find("User found on-line 0100/01000, ratio=0.10, needed=0.70"), std::string::npos);
  EXPECT_NE(journal().find("User now on-line 0699/01000 variation='0599'"), std::string::npos) << journal();
  // New users are added at the end of the list, so the first of them follows the 100 kept.
  EXPECT_EQ(ctx->entries[100]->sess->etat, c_nouveau);
  EXPECT_EQ(tuneautolist(ctx, now + 30), 0); // at most every 31 s
  // A gap of 4 or less: the first line only.
  size_t before = journal().size();
  // Now 699 of 1000 are on line with 700 wanted, a gap too small to act on.
  EXPECT_EQ(tuneautolist(ctx, now + 31), 1);
  std::string last = journal().substr(before);
  EXPECT_NE(last.find("User found on-line 0699/01000"), std::string::npos);
  EXPECT_EQ(last.find("User now on-line"), std::string::npos);

  // 05:00, 900 of 1000 on line, 0.20 wanted: 700 picks, each stops a user in state 3 only.
  clock.set(kt::localat(2026, 12, 19, 5, 0, 0));
  seeds("t", 2000);
  democtx *late = open("t,2,10.3", 1000);
  while (late->nentries < 900) addautouser(late, apptime());
  // Puts all 900 in the one state that a pick can stop.
  for (uint32_t i = 0; i < late->nentries; i++) late->entries[i]->sess->etat = c_ajour;
  before = journal().size();
  tuneautolist(late, apptime());
  int stopped = 0;
  for (uint32_t i = 0; i < late->nentries; i++) stopped += late->entries[i]->sess->etat == c_fini;
  EXPECT_GT(stopped, 0);
  // The same user can be picked twice, and the second pick finds it stopped already, so fewer than
  // 700 stop.
  EXPECT_LT(stopped, 700);
  char expected[80];
  // The sign counts in the width of four: 45 stopped users would give '-045'.
  snprintf(expected, sizeof expected, "User now on-line 0900/01000 variation='%04d'", -stopped);
  EXPECT_NE(journal().substr(before).find(expected), std::string::npos) << journal().substr(before);
}

TEST_F(Automatic, TrafficEndsDisconnectsAndPurges) {
  seeds("s", 20);
  // Half of one line would be no user at all, yet the set-up still makes one.
  democtx *ctx = open("s,5,10.4", 1, 60); // one line: one user at set-up
  ASSERT_EQ(ctx->nentries, 1u);
  dement *user = ctx->entries[0];
  EXPECT_EQ(user->sess->port, 1u);
  time_t now = apptime();
  // missing is 60 here, so its half is 30 and 31 seconds of silence are just enough.
  user->sess->lastupd = now - 31; // quiet for more than missing / 2
  growautocount(ctx, now);
  EXPECT_EQ(user->sess->etat, c_update);
  EXPECT_GT(user->sess->carin, 0u);
  // octetin holds the low 32 bits of the 64-bit count carin, as the octet attributes do.
  EXPECT_EQ(user->sess->octetin, uint32_t(user->sess->carin));
  user->sess->etat = c_ajour;
  growautocount(ctx, now); // just updated: nothing
  EXPECT_EQ(user->sess->etat, c_ajour);

  sessrec *order = newsess();
  // Terminal and port fit the user but the name does not, and that alone must keep the session
  // from being dropped.
  order->termnum = 7;
  order->port = 1;
  order->uname = dupstr("someone else");
  kt::LogLines err;
  dropautomatique(ctx, order);
  EXPECT_NE(err.text().find("gesdem,dropautomatique: Unable to locate user 'someone else'"), std::string::npos);
  EXPECT_EQ(user->sess->etat, c_ajour);
  free(order->uname);
  order->uname = dupstr(user->sess->uname);
  EXPECT_EQ(actdemo(ctx, order, 1), 1);
  EXPECT_EQ(user->sess->etat, c_fini);
  // duree starts again from zero at the end of a session; from here it tells how long the entry
  // has been kept.
  EXPECT_EQ(user->sess->duree, 0);
  freesess(order);

  user->sess->etat = c_termine; // its Stop was sent
  // An ended user keeps its entry, and with it port and name, for sixty rounds. The steps are 31
  // seconds apart because the tuning does nothing sooner.
  for (int step = 1; step <= 60; step++) {
    purgeautolist(ctx);
    ASSERT_EQ(ctx->nentries, 1u) << step;
    ASSERT_EQ(tuneautolist(ctx, now + 31 * step), 1);
  }
  purgeautolist(ctx); // 60 steps after its end
  EXPECT_EQ(ctx->nentries, 0u);
  EXPECT_EQ(ctx->ports.count, 1);
  // With one line in all, this can only succeed if the purge really gave the port back.
  EXPECT_EQ(addautouser(ctx, now), 1); // its port and its name are free again
  EXPECT_EQ(ctx->entries[0]->sess->port, 1u);
}

TEST_F(Automatic, SeedFileLines) {
  std::string longest(126, 'a'), longer(200, 'b');
  // The doubled backslash puts \# into the file, a hash sign that belongs to the name, while the
  // later bare one starts a comment.
  kt::writefile(base() + "/demo/lines", "# users\n" + longest + "\n" + longer + "\nann\\#1 # comment\n\n");
  int count = 0;
  kt::LogLines err;
  char **seeds = loadseedlist("lines", &count);
  // The four are the two long lines, ann#1 and the empty line. The line holding only a comment
  // yields no seed, unlike the empty one.
  ASSERT_EQ(count, 4) << err.text(); // a longest line is one seed; the rest of a longer one is none
  EXPECT_EQ(std::string(seeds[0]), longest);
  // Of the 200 letters 126 are kept and the other 74 dropped with a message.
  EXPECT_EQ(std::string(seeds[1]), std::string(126, 'b'));
  // The blank before the comment stays part of the seed.
  EXPECT_STREQ(seeds[2], "ann#1 ");
  EXPECT_STREQ(seeds[3], ""); // an empty line is an empty seed
  EXPECT_NE(err.text().find("seed longer than 126 characters"), std::string::npos);
  // The caller owns the list and its strings.
  arrfreestrs(seeds);
}

} // namespace
