// The web-monitoring pseudo-terminal: the list rules and the merge over
// tables of records, pseudo ports, and the ban script run without a shell.
#include "nas/gesweb.h"
#include "tests/nas/nastest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kt;

namespace {

// Pins down how web sessions are expired, held, merged and numbered, and how the ban script is
// started. Rows of Web become null-terminated session lists through mkweb and mklist; states cuts
// the resulting list down to the state and time pairs that the tables expect. Times count from NOW
// except in the merge test, which has to follow the application clock. Port numbers come from a
// counter that outlives a test, so tests that check them call resetwebport first. The ban tests
// write scripts under a temporary directory and collect the child process before going on.
constexpr time_t NOW = 1700000000;

// A row must give the first four fields; the others default to an HTTP record of kind M_WEB with
// no bytes, so a table names them only where the rule under test depends on them.
struct Web {
  const char *uname, *home;
  int etat;
  time_t age; // seconds before NOW of lastupd (negative: after)
  uint64_t carout = 0;
  int mesure = M_WEB;
  const char *ptype = "HTTP";
};

// The age is subtracted from NOW: 300 gives NOW - 300, and -1 gives NOW + 1, a time still to come.
sessrec *mkweb(const Web &w) {
  sessrec *s = newsess();
  s->mesure = w.mesure;
  s->uname = dupstr(w.uname);
  s->CLI = dupstr(w.home);
  s->ptype = dupstr(w.ptype);
  s->etat = w.etat;
  s->lastupd = NOW - w.age;
  s->carout = w.carout;
  return s;
}

// Keeps the order of the rows, which the duplicate rules depend on. No rows give a null list.
sessrec **mklist(const std::vector<Web> &rows) {
  sessrec **list = nullptr;
  for (const Web &w : rows) list = addsessptr(list, mkweb(w));
  return list;
}

struct State {
  int etat;
  time_t lastupd;
  bool operator==(const State &o) const { return etat == o.etat && lastupd == o.lastupd; }
};
// Google Test prints failed comparisons through this operator. Times are shown relative to NOW; a
// negative difference brings its own minus sign, so only the plus is added.
std::ostream &operator<<(std::ostream &out, const State &s) {
  return out << "{" << s.etat << ", NOW" << (s.lastupd - NOW >= 0 ? "+" : "") << s.lastupd - NOW << "}";
}

// A null list gives an empty vector, so a vanished list fails a comparison instead of crashing.
std::vector<State> states(sessrec *const *list) {
  std::vector<State> out;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) out.push_back({list[i]->etat, list[i]->lastupd});
  return out;
}

// Ended records stay in the list as c_fini, so after has one entry for each row, in the same
// order.
struct ListCase {
  const char *what;
  std::vector<Web> rows;
  std::vector<State> after;
};

} // namespace

// In the second case the user and home at position 2 come again at position 5: the earlier record
// ends with its own time, NOW - 10, and the later one is held until NOW + 5, although its port
// type is FTP and not HTTP. The fourth case shows that silence outranks the end of a hold.
TEST(WebList, RulesEndSilentSessionsAndHoldLaterDuplicates) {
  ListCase cases[] = {
      {"silent 299 s stays, 300 s ends",
       {{"a", "h1", c_ajour, 299}, {"b", "h2", c_ajour, 300}},
       {{c_ajour, NOW - 299}, {c_fini, NOW - 300}}},
      {"duplicates at positions 2 and 5",
       {{"x", "h0", c_ajour, 1},
        {"a", "h1", c_ajour, 10},
        {"b", "h2", c_ajour, 1},
        {"c", "h3", c_ajour, 1},
        {"a", "h1", c_nouveau, 3, 0, M_WEB, "FTP"}},
       {{c_ajour, NOW - 1}, {c_fini, NOW - 10}, {c_ajour, NOW - 1}, {c_ajour, NOW - 1}, {c_held, NOW + 5}}},
      {"held until its time, then new",
       {{"a", "h1", c_held, 0}, {"b", "h2", c_held, -1}},
       {{c_nouveau, NOW}, {c_held, NOW + 1}}},
      {"a held record silent for 300 s ends", {{"a", "h1", c_held, 300}}, {{c_fini, NOW - 300}}},
      {"same user, other home: no duplicate",
       {{"a", "h1", c_ajour, 1}, {"a", "h2", c_ajour, 1}},
       {{c_ajour, NOW - 1}, {c_ajour, NOW - 1}}},
      {"dial sessions are left alone",
       {{"a", "h1", c_ajour, 900, 0, M_DIAL}, {"a", "h1", c_ajour, 900, 0, M_DIAL}},
       {{c_ajour, NOW - 900}, {c_ajour, NOW - 900}}},
  };
  // One context serves all cases. Nothing is queued in it, so only the list rules are at work and
  // no merge adds records.
  webctx *ctx = openweb(nullptr);
  for (const ListCase &c : cases) {
    sessrec **list = mklist(c.rows);
    list = expweblst(ctx, list, NOW);
    EXPECT_EQ(states(list), c.after) << c.what;
    freesesslist(list);
  }
  closeweb(ctx);
}

TEST(WebList, HeldDuplicateBecomesNewOnceTheEndedOneIsPurged) {
  webctx *ctx = openweb(nullptr);
  // The first pass ends the first record and holds the second until NOW + 5, which is exactly the
  // time of the second pass.
  sessrec **list = mklist({{"a", "h1", c_ajour, 10}, {"a", "h1", c_nouveau, 1}});
  list = expweblst(ctx, list, NOW);
  list = rmsessetat(list, c_fini); // reported as lost and purged by the agent
  list = expweblst(ctx, list, NOW + 5);
  EXPECT_EQ(states(list), (std::vector<State>{{c_nouveau, NOW + 5}}));
  freesesslist(list);
  closeweb(ctx);
}

TEST(WebList, PendingRecordsMergeOnlyMoreThan60SecondsAfterTheLastMerge) {
  // The merged record is expected to get port 1, so the counter must start afresh.
  resetwebport();
  webctx *ctx = openweb(nullptr);
  sessrec *dial = mkweb({"d", "h", c_nouveau, 0, 0, M_DIAL});
  EXPECT_EQ(gesweblst(ctx, dial), 0); // not a web record: the caller keeps it
  freesess(dial);
  ASSERT_EQ(gesweblst(ctx, mkweb({"a", "h1", c_nouveau, 0, 100})), 1);
  ASSERT_EQ(gesweblst(ctx, mkweb({"a", "h1", c_nouveau, 0, 50})), 1); // same entry: bytes added
  EXPECT_EQ(arrcount(ctx->pending), 1u);
  EXPECT_EQ(ctx->pending[0]->port, 0u); // queued without a pseudo port
  sessrec **list = nullptr;
  // At NOW the last merge is exactly 60 seconds old, which is not enough; at NOW + 1 it is 61 and
  // the queue is merged.
  ctx->lastmerge = NOW - 60;
  list = expweblst(ctx, list, NOW);
  EXPECT_EQ(list, nullptr);
  list = expweblst(ctx, list, NOW + 1);
  ASSERT_EQ(arrcount(list), 1u);
  EXPECT_EQ(list[0]->carout, 150u);
  EXPECT_EQ(list[0]->port, 1u);
  EXPECT_EQ(list[0]->agentpid, getpid());
  EXPECT_EQ(ctx->pending, nullptr);
  EXPECT_EQ(ctx->lastmerge, NOW + 1);
  // 99 seconds after the merge the wait is long over, so only the empty queue can keep lastmerge
  // unchanged.
  list = expweblst(ctx, list, NOW + 100); // nothing pending: the merge time stays
  EXPECT_EQ(ctx->lastmerge, NOW + 1);
  freesesslist(list);
  closeweb(ctx);
}

// In the first case 10 + 5 bytes give 15 and the entry takes the incoming time. In the third the
// incoming record adds no entry: the later duplicate is held with its own 7 bytes, although its
// port type differs.
TEST(WebList, MergeOfOneRecord) {
  struct Case {
    const char *what;
    std::vector<Web> rows;
    Web incoming;
    std::vector<State> after;
    std::vector<uint64_t> bytes;
  } cases[] = {
      {"bytes update an up-to-date entry",
       {{"a", "h1", c_ajour, 50, 10}},
       {"a", "h1", c_nouveau, 2, 5},
       {{c_update, NOW - 2}},
       {15}},
      {"no bytes end it and the record comes as a new entry",
       {{"a", "h1", c_ajour, 50, 10}},
       {"a", "h1", c_nouveau, 2, 0},
       {{c_fini, NOW - 50}, {c_nouveau, NOW - 2}},
       {10, 0}},
      {"no bytes with a later duplicate: the duplicate is held",
       {{"a", "h1", c_ajour, 50, 10}, {"a", "h1", c_ajour, 40, 7, M_WEB, "FTP"}},
       {"a", "h1", c_nouveau, 2, 0},
       {{c_fini, NOW - 50}, {c_held, 0}},
       {10, 7}},
      {"another port type is another entry",
       {{"a", "h1", c_ajour, 50, 10}},
       {"a", "h1", c_nouveau, 2, 5, M_WEB, "FTP"},
       {{c_ajour, NOW - 50}, {c_nouveau, NOW - 2}},
       {10, 5}},
  };
  for (Case &c : cases) {
    sessrec **list = mklist(c.rows);
    // addwebmon is given no time, so the hold can only be bracketed between clock readings taken
    // before and after the call.
    time_t before = apptime();
    list = addwebmon("test", list, mkweb(c.incoming), 1);
    std::vector<State> got = states(list);
    for (size_t i = 0; i < got.size() && i < c.after.size(); i++)
      if (c.after[i].etat == c_held) {
        // held until the application clock plus 5 s
        EXPECT_GE(got[i].lastupd, before + 5) << c.what;
        EXPECT_LE(got[i].lastupd, apptime() + 5) << c.what;
        // Once checked, the time is set to the 0 that the table has for held entries, so the whole
        // list can be compared.
        got[i].lastupd = 0;
      }
    EXPECT_EQ(got, c.after) << c.what;
    std::vector<uint64_t> bytes;
    for (size_t i = 0; list[i] != nullptr; i++) bytes.push_back(list[i]->carout);
    EXPECT_EQ(bytes, c.bytes) << c.what;
    freesesslist(list);
  }
}

TEST(WebList, PseudoPortsSkipTakenNumbersAndWrap) {
  resetwebport();
  sessrec **list = mklist({{"a", "h1", c_ajour, 0}});
  // With port 1 taken in the list, the first number handed out is 2.
  list[0]->port = 1;
  EXPECT_EQ(newwebport(list), 2);
  freesesslist(list);
  int last = 0;
  // These 999998 calls continue after 2 and so end at 1000000, the highest number; the next call
  // wraps to 1.
  for (int i = 2; i < 1000000; i++) last = newwebport(nullptr);
  EXPECT_EQ(last, 1000000);
  EXPECT_EQ(newwebport(nullptr), 1);
  EXPECT_EQ(findweb(nullptr, "a", "h", "p"), -1);
  EXPECT_EQ(findnextweb(nullptr, 0), -1);
}

namespace {

struct BanScript {
  const char *what;
  const char *where; // under the base directory, or null for none
  const char *body;
  int result;
  const char *logged;
};

// The path needs a slash, since what precedes the last one is created as the directory. The mode
// is set by chmod, so the umask has no part in it.
void putscript(const std::string &path, const char *body, mode_t mode) {
  makedirs(path.substr(0, path.rfind('/')));
  writefile(path, body);
  chmod(path.c_str(), mode);
}

} // namespace

// The result tells whether the script could be started, not how it ended: the one that exits with
// 3 still gives 1.
TEST(WebBan, RunsTheScriptWithFourWordsAndReportsOnesThatCannotStart) {
  // Writes each argument in brackets on its own line to a file args beside the script, so split or
  // joined words would show.
  const char *recorder = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
  BanScript cases[] = {
      {"present", "shell/keswebban.sh", recorder, 1, "gesweb,webbanni: executing command"},
      {"failing", "shell/keswebban.sh", "#!/bin/sh\nexit 3\n", 1, "gesweb,webbanni: executing command"},
      {"missing", nullptr, nullptr, 0, "gesweb,webbanni: unable to run"},
      {"not executable", "shell/keswebban.sh", "", 0, "(Permission denied)"},
  };
  for (const BanScript &c : cases) {
    TempDir base;
    // An empty body marks the case that must not be executable.
    if (c.where != nullptr) putscript(base / c.where, c.body, c.body[0] != '\0' ? 0755 : 0644);
    SessPtr sess = mksess({.home = "/home/my \"web\" 'site'; $(x)"});
    LogCapture log(1);
    EXPECT_EQ(webbanni("web-1", base.path().c_str(), nullptr, sess.get(), 1), c.result) << c.what;
    int status = -1;
    // Even a script that cannot start leaves a child to collect. Left alone, it would be picked up
    // by the wait of the next case.
    ASSERT_GT(waitpid(-1, &status, 0), 0) << c.what;
    std::string text = log.take();
    EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << ": " << text;
  }
}

TEST(WebBan, ConfShellScriptIsPreferredAndValuesArriveUnchanged) {
  const char *recorder = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n";
  TempDir base;
  putscript(base / "shell/keswebban.sh", recorder, 0755);
  putscript(base / "conf/shell/keswebban.sh", recorder, 0755);
  const char *home = "/home/my \"web\" 'site'; $(x)";
  SessPtr sess = mksess({.home = home});
  struct Mode {
    int mode;
    const char *word;
  } modes[] = {{1, "banned"}, {2, "recalled"}};
  for (const Mode &m : modes) {
    LogCapture log(1);
    ASSERT_EQ(webbanni("web 1", base.path().c_str(), nullptr, sess.get(), m.mode), 1);
    int status = -1;
    // The script writes args while it runs, so the file may be read only after the child has
    // ended.
    ASSERT_GT(waitpid(-1, &status, 0), 0);
    // The space, the quotes and the $(x) arrive literally, each value as one argument.
    EXPECT_EQ(readfile(base / "conf/shell/args"), "[web 1]\n[" + base.path() + "]\n[" + m.word + "]\n[" + home + "]\n");
    EXPECT_FALSE(exists(base / "shell/args"));
    EXPECT_NE(log.take().find("gesweb,webbanni: executing command '" + base.path() +
                              "/conf/shell/keswebban.sh \"web 1\" \"" + base.path() + "\" \"" + m.word + "\" \"" +
                              home + "\"'"),
              std::string::npos);
  }
}
