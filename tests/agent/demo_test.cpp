// Replay of test files on the simulated terminals of the replay kinds: the
// file format, the scan window, the Accounting-Request made from an entry
// and the rewrite to Stop of a manual terminal's disconnect.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "agent/gesdem_demo.h"
#include "base/subrou.h"
#include "agent/modusr.h"
#include "radius/unirad.h"
#include "records/reclist.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"

namespace {

// Fixture that moves the base directory into a temporary folder, so the paths a context derives
// stay inside it. Contexts made by open() are kept in a list and closed in TearDown before
// clearbase(); the members, and with them the folder, are destroyed only after TearDown. A test
// therefore must not close a context itself.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    setbasedir(APPDIR, dir.path().c_str());
    foreground = 1;
    debug = LEVEL_DETAIL;
  }
  void TearDown() override {
    for (democtx *ctx : opened) closedemo(ctx);
    clearbase();
  }
  // The terminal record is freed as soon as opendemo returns, so tests work from the context
  // alone. The name "nasdemo" given here is also the subfolder that folder() builds, and the two
  // must stay equal for a scan to find the files.
  democtx *open(const char *type) {
    termrec *term = mktrm(1, 3, "nasdemo", 0, "key", type, "", "Default", 1, 10, 300);
    democtx *ctx = opendemo(term);
    freetrm(term);
    opened.push_back(ctx);
    return ctx;
  }
  std::string folder(const democtx *ctx) { return std::string(ctx->datadir) + "/nasdemo"; }
  // A test file changed at instant when.
  void write(const democtx *ctx, const std::string &file, const std::string &text, time_t when) {
    kt::makedirs(folder(ctx));
    kt::writefile(folder(ctx) + "/" + file, text);
    // Writing stamps the file with the real clock, so the time is set afterwards. Tests can then
    // place a file before or after a simulated pass without sleeping.
    struct utimbuf times = {when, when};
    utime((folder(ctx) + "/" + file).c_str(), &times);
  }
  // Joins the null-terminated array into one string; a null array gives an empty one. Lines read
  // from a file keep their own line ends, so the result compares directly with file text.
  static std::string lines(const dement *entry) {
    std::string text;
    for (size_t i = 0; entry->lines != nullptr && entry->lines[i] != nullptr; i++) text += entry->lines[i];
    return text;
  }
  kt::TempDir dir;
  std::vector<democtx *> opened;
};

TEST_F(Replay, DataDirectoriesByKind) {
  // The two manual kinds share one data directory, while leased has its own outside demo.
  EXPECT_EQ(std::string(open("manual")->datadir), dir.path() + "/var/lib/kestrol2/demo/tstdata");
  EXPECT_EQ(std::string(open("allmanual")->datadir), dir.path() + "/var/lib/kestrol2/demo/tstdata");
  EXPECT_EQ(std::string(open("leased")->datadir), dir.path() + "/var/lib/kestrol2/leased");
  democtx *ctx = open("manual");
  EXPECT_EQ(ctx->specy, DEMO_MANUAL);
  EXPECT_EQ(ctx->ports.count, 10);
  // The first port handed out is 1, not 0.
  EXPECT_EQ(takeport(&ctx->ports), 1);
}

TEST_F(Replay, TheTestFileFormat) {
  democtx *ctx = open("manual");
  std::string tail(700, 'x');
  struct Case {
    const char *what;
    std::string text;
    std::string lines; // the entry's lines, "<none>" when no entry
    int etat;
  } cases[] = {
      {"header, blanks, dropped lines, empty line ends",
       "Sat Dec 19 05:41:53 2026\n  \tAcct-Status-Type = Start\n\ttimestamp = 1\n\tRequest-Authenticator = Verified\n"
       "\tAcct-Session-Id = \"s1\"\n\tVendor-Thing = kept\n\n\tAcct-Status-Type = Stop\n",
       "Acct-Status-Type = Start\nAcct-Session-Id = \"s1\"\nVendor-Thing = kept\n", c_nouveau},
      {"a missing header loses the first attribute", "\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"s1\"\n",
       "Acct-Session-Id = \"s1\"\n", c_fini},
      {"the rest of an over-long line is no line of its own",
       "h\n\tAcct-Session-Id = \"s1\"\n\tCalling-Station-Id = \"" + tail +
           "\tAcct-Status-Type = Start\"\n"
           "\tAcct-Status-Type = Interim-Update\n",
       "<long>", c_update},
      {"Alive", "h\n\tAcct-Status-Type = Alive\n\tAcct-Session-Id = s1\r\n",
       "Acct-Status-Type = Alive\nAcct-Session-Id = s1\r\n", c_update},
      {"without a session id nothing is replayed", "h\n\tAcct-Status-Type = Start\n\tUser-Name = joe\n", "<none>", 0},
      {"an empty file", "", "<none>", 0},
  };
  for (const Case &c : cases) {
    write(ctx, "f", c.text, time(nullptr));
    dement *entry = readtstfile(ctx->datadir, "nasdemo", "f", 3);
    if (c.lines == "<none>") {
      EXPECT_EQ(entry, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.what;
    if (c.lines == "<long>") {
      ASSERT_EQ(arrcount(entry->lines), 3u) << lines(entry);
      EXPECT_EQ(strlen(entry->lines[1]), TSTLINEMAX - 1) << c.what; // the blank before it is removed
      EXPECT_STREQ(entry->lines[2], "Acct-Status-Type = Interim-Update\n");
    } else {
      EXPECT_EQ(lines(entry), c.lines) << c.what;
    }
    EXPECT_EQ(entry->sess->etat, c.etat) << c.what;
    EXPECT_STREQ(entry->sess->uniqid, "s1");
    EXPECT_EQ(entry->sess->termnum, 3);
    EXPECT_EQ(std::string(entry->path), folder(ctx) + "/f");
    freedement(entry);
  }
  EXPECT_EQ(readtstfile(ctx->datadir, "nasdemo", "absent", 3), nullptr);
}

TEST_F(Replay, OnlyFilesChangedSinceTheFirstPassAreReplayed) {
  democtx *ctx = open("manual");
  time_t t0 = time(nullptr);
  write(ctx, "before", "h\n\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"old\"\n", t0 - 10);
  scantstdata(ctx, t0); // the first pass only sets the clock
  EXPECT_EQ(ctx->nentries, 0u);
  write(ctx, "a", "h\n\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"same\"\n\tUser-Name = a\n", t0 + 1);
  write(ctx, "b", "h\n\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"same\"\n\tUser-Name = b\n", t0 + 1);
  scantstdata(ctx, t0 + 2);
  ASSERT_EQ(ctx->nentries, 1u); // two files of one session: the later in name order replaces
  EXPECT_STREQ(ctx->entries[0]->sess->uname, "b");
  write(ctx, "before", "h\n\tAcct-Status-Type = Bogus\n\tAcct-Session-Id = \"old\"\n", t0 + 2); // touched
  scantstdata(ctx, t0 + 3);
  ASSERT_EQ(ctx->nentries, 2u);
  EXPECT_EQ(ctx->entries[1]->sess->etat, c_fini); // replayed as a Stop
  ctx->entries[1]->sess->etat = c_termine;        // its Stop was sent
  scantstdata(ctx, t0 + 4);
  EXPECT_EQ(ctx->nentries, 1u); // then removed
  ctx->entries[0]->sess->etat = c_termine;
  scantstdata(ctx, t0 + 5);
  EXPECT_EQ(ctx->entries, nullptr);
}

TEST_F(Replay, TheAccountingRequestOfAnEntry) {
  kt::makedirs(dir / "etc/kesrad");
  for (const char *f : {"dictionary", "dictionary.kestrol"})
    kt::writefile(dir / ("etc/kesrad/" + std::string(f)), kt::readfile(rt::dictdir() + "/" + f));
  raddict *dict = mkdictionary("/etc/kesrad"); // under the base prefix
  struct Case {
    int etat;
    const char *status;
  } cases[] = {{c_nouveau, "Start"}, {c_fini, "Stop"}, {c_update, "Interim-Update"}};
  kt::Capture err;
  for (const Case &c : cases) {
    char **lines = nullptr;
    for (const char *l : {"Acct-Status-Type = Alive\n", "User-Name = \"joe\"\n", "Acct-Input-Octets = 1\n",
                          "Acct-Session-Id = \"s1\"\n", "Password = \"secret\"\n", "User-Password = \"hidden\"\n",
                          "Nobody-Knows-Me = 1\n", "NAS-Port = 7\n"})
      lines = arraddstr(lines, l);
    sessrec *sess = linestorec(lines, 1);
    sess->etat = c.etat;
    sess->octetin = 4000000000u;
    sess->octetout = 77; // no line for it: not added
    dement *entry = newdement(sess, nullptr, lines);
    uint8_t **raws = mkacctpkt(nullptr, dict, entry);
    ASSERT_EQ(arrcount(raws), 1u);
    EXPECT_EQ(raws[0][0], RAD_ACCT_REQUEST);
    EXPECT_STREQ(entry->lines[0], (std::string("Acct-Status-Type = ") + c.status).c_str());
    EXPECT_STREQ(entry->lines[2], "Acct-Input-Octets = 4000000000");
    radpck **list = mkradlist(nullptr, raws, 0, 0, 0);
    radlines text = radtotext(dict, list[0]);
    std::string dump;
    for (size_t i = 0; text != nullptr && text[i] != nullptr; i++) dump += text[i] + std::string("\n");
    EXPECT_NE(dump.find(std::string("Acct-Status-Type = ") + c.status), std::string::npos) << dump;
    EXPECT_NE(dump.find("Acct-Input-Octets = 4000000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find("User-Name = \"joe\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Output-Octets"), std::string::npos) << dump;
    // Passwords stay out of accounting, whether the dictionary knows them or not;
    // so does what it does not know. The lines after them still go.
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Password"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Nobody"), std::string::npos) << dump;
    EXPECT_NE(dump.find("NAS-Port = 7"), std::string::npos) << dump;
    EXPECT_STREQ(entry->lines[4], "Password = \"secret\"\n"); // the entry keeps its lines
    arrfreestrs(text);
    freeradlist(list);
    freedement(entry);
  }
  // Each left-out name is told once, not at every packet.
  std::string log = err.text();
  auto times = [&log](const std::string &what) {
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(times("'Nobody-Knows-Me' is missing alltogether from the radius dictionary"), 1) << log;
  EXPECT_EQ(times("'User-Password' is kept out of the accounting packets (a password)"), 1) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
  freedictionary(dict);
}

TEST_F(Replay, AManualDisconnectRewritesTheFileToStop) {
  democtx *ctx = open("manual");
  time_t t0 = time(nullptr);
  scantstdata(ctx, t0);
  write(ctx, "s1", "header\n\tAcct-Status-Type = Start\n\tAcct-Session-Id = \"s1\"\n\tUser-Name = joe\n", t0 + 1);
  scantstdata(ctx, t0 + 2);
  ASSERT_EQ(ctx->nentries, 1u);
  // An order needs only the session id and the user name; the rest stays as newsess() leaves it.
  sessrec *order = newsess();
  order->uniqid = dupstr("s1");
  order->uname = dupstr("joe");
  EXPECT_EQ(actdemo(ctx, order, 1), 1);
  // Only the status line changes; the header, the other lines and their order are kept.
  EXPECT_EQ(kt::readfile(folder(ctx) + "/s1"),
            "header\n\tAcct-Status-Type = Stop\n\tAcct-Session-Id = \"s1\"\n\tUser-Name = joe\n");
  EXPECT_FALSE(kt::exists(folder(ctx) + "/s1.new"));
  // The rewrite was stamped by the real clock, which is still near t0, while the simulated passes
  // have reached t0 + 2. Without a new stamp the pass at t0 + 3 could miss the change.
  write(ctx, "s1", kt::readfile(folder(ctx) + "/s1"), t0 + 2);
  scantstdata(ctx, t0 + 3);
  EXPECT_EQ(ctx->entries[0]->sess->etat, c_fini);

  // A session the terminal has no file for: its line, nothing opened.
  free(order->uniqid);
  order->uniqid = dupstr("none");
  kt::LogLines err;
  // An unknown session still returns 1: the action was recognised, and only the log tells that
  // nothing was found. An unknown action returns 0.
  EXPECT_EQ(actdemo(ctx, order, 1), 1);
  EXPECT_NE(err.text().find("dropmandem unable to find user <joe> with seesionid <none>"), std::string::npos);
  EXPECT_FALSE(kt::exists(folder(ctx) + "/(null).new"));
  EXPECT_FALSE(kt::exists("(null).new"));

  // allmanual and leased leave the file to the operator; other actions are refused.
  democtx *all = open("allmanual");
  all->entries = nullptr;
  EXPECT_EQ(actdemo(all, order, 1), 1);
  kt::LogLines refused;
  EXPECT_EQ(actdemo(ctx, order, 2), 0);
  EXPECT_NE(refused.text().find("gesdem:actdemo, unknown action '2' (BUG?)"), std::string::npos);
  freesess(order);
}

TEST_F(Replay, RepliesAndRecordFilesOfferedWithoutACaller) {
  democtx *ctx = open("manual");
  char **lines = arraddstr(nullptr, "Acct-Session-Id = s1\n");
  lines = arraddstr(lines, "User-Name = joe\n");
  lines = arraddstr(lines, "NAS-Port = 4\n");
  appenddement(ctx, newdement(linestorec(lines, 3), nullptr, lines));
  // Borrowed from the entry, which the context now owns; it stays valid through the loop because
  // no scan runs to remove the entry.
  sessrec *user = ctx->entries[0]->sess;
  // Each reply is handed over to ackdemo and not touched again here.
  auto reply = [](const char *uname, uint32_t port) {
    sessrec *r = newsess();
    r->termnum = 3;
    r->port = port;
    r->uname = dupstr(uname);
    return r;
  };
  // The rows run in order on one session whose state is not reset, so each expected state includes
  // the effect of the rows before it. "ann" on port 4 meets joe's entry and ends it; on port 9
  // nothing matches and c_fini simply remains. An empty message matches any log, so the first row
  // checks the state only.
  struct Case {
    const char *uname;
    uint32_t port;
    int code, etat;
    const char *message;
  } cases[] = {
      {"joe", 4, 2, c_nouveau, ""},
      {"joe", 4, 3, c_termine, "gesdem,ackdemo: user 'joe' password rejected"},
      {"joe", 4, 5, c_termine, "gesdem,ackdemo: Unexpected packet code '5'"},
      {"ann", 4, 2, c_fini, "gesdem,ackdemo: removing user 'joe' from the list"},
      {"ann", 9, 2, c_fini, "gesdem,ackdemo: Unable to find user 'ann' in the list"},
  };
  for (const Case &c : cases) {
    kt::LogLines err;
    ackdemo(ctx, reply(c.uname, c.port), c.code);
    EXPECT_EQ(user->etat, c.etat) << c.message;
    EXPECT_NE(err.text().find(c.message), std::string::npos) << c.message;
  }
  char **out = arraddstr(nullptr, "\tAcct-Status-Type = Start\n");
  EXPECT_EQ(putradfile(dir.path().c_str(), "records", "f1", out), 1);
  // A blank line is added after the record, the same mark that ends an entry in the test file
  // format.
  EXPECT_EQ(kt::readfile(dir / "records/f1"), "\tAcct-Status-Type = Start\n\n");
  EXPECT_FALSE(kt::exists(dir / "records/f1.lock"));
  struct stat st;
  ASSERT_EQ(stat((dir / "records").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u); // nobody else may plant records there
  arrfreestrs(out);
}

} // namespace
