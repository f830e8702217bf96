/*
 * Exercises the package, web item and VoIP call records, then the call script that voi_activate
 * starts. The record tests build their data in memory, look things up, and free it through the
 * same functions the program uses, catching log lines with LogCapture where wording matters. The
 * script tests share one path: write a stub script under a temporary base directory, call
 * voi_activate, reap the child, and only then read the arguments the stub wrote, because the child
 * runs alongside the test. The last test runs the script from the source tree directly and judges
 * it by its exit status.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records/univoi.h"
#include "records/uniweb.h"
#include "tests/records/helpers.h"
#include "tests/support/testsupport.h"

namespace {

// Items keep the order in which they were added, so items[1] is "webbase" with 87. A kind no item
// has and a null package both give null.
TEST(Packages, ProductOfAKind) {
  pkgitem **items = addpkgitem(nullptr, "dialbase", 'D', 68);
  items = addpkgitem(items, "webbase", 'W', 87);
  package *pack = mkpackage("standard", items);
  EXPECT_STREQ(pkgprod(pack, 'D'), "dialbase");
  EXPECT_STREQ(pkgprod(pack, 'W'), "webbase");
  EXPECT_EQ(pkgprod(pack, 'V'), nullptr);
  EXPECT_EQ(pkgprod(nullptr, 'D'), nullptr);
  EXPECT_EQ(pack->items[1]->kindnum, 87);
  EXPECT_EQ(freepackage(pack), nullptr);
  EXPECT_EQ(freepackage(nullptr), nullptr);
}

// The same text serves as site and product name, so one list can be searched by loccurweb and by
// locbyname. A left of 0 makes a used-up item.
webitem *mkweb(const char *site, float left) {
  webitem *web = newrec<webitem>();
  web->siteweb = setstr(nullptr, site);
  web->prodname = setstr(nullptr, site);
  web->stillavail = left;
  return web;
}

TEST(WebItems, SiteMatchIgnoresCaseAndSkipsUsedUpItems) {
  // The innermost arradd runs first, which fixes the order: "ne" with 50 left, "NEWS.example" with
  // 0, "news.example" with 100.
  webitem **list = arradd(arradd(arradd(static_cast<webitem **>(nullptr), mkweb("ne", 50)), mkweb("NEWS.example", 0)),
                          mkweb("news.example", 100));
  // Index 1 also matches "news" but has nothing left, so the search goes on to index 2. Index 0
  // does not match, as "ne" is shorter than the text asked for.
  EXPECT_EQ(loccurweb(list, "news"), list[2]);
  EXPECT_EQ(loccurweb(list, "NE"), list[0]);
  EXPECT_EQ(loccurweb(list, "sport"), nullptr);
  LogCapture log(0);
  EXPECT_EQ(loccurweb(nullptr, "news"), nullptr);
  EXPECT_NE(log.take().find("uniweb,loccurweb: NO WEB Site! (config definition?)"), std::string::npos);
  // Here the whole name must match: index 1 differs only in case and is passed over, and the
  // partial "news" finds nothing.
  EXPECT_EQ(locbyname(reinterpret_cast<void *const *>(list), "news.example"), list[2]);
  EXPECT_EQ(locbyname(reinterpret_cast<void *const *>(list), "news"), nullptr);
  EXPECT_EQ(webmodflags("BM"), static_cast<uint32_t>(WEB_BILLABLE | WEB_MFLAG));
  EXPECT_EQ(webmodflags("M"), static_cast<uint32_t>(WEB_MFLAG));
  EXPECT_EQ(webmodflags(nullptr), 0u);
  EXPECT_EQ(freewebitems(list), nullptr);
}

TEST(VoipDate, LocalTimeOrZero) {
  EXPECT_EQ(voipdate("2004-05-06 07:08:09"), kt::localat(2004, 5, 6, 7, 8, 9));
  EXPECT_EQ(voipdate("2004-07-06 23:59:59"), kt::localat(2004, 7, 6, 23, 59, 59));
  // Each entry breaks the format or the calendar in one way. 31 February matters because mktime
  // alone would turn it into 2 March 2004 instead of refusing it.
  for (const char *bad :
       {"", "2004-05-06", "06/05/2004 07:08:09", "2004-02-31 07:08:09", "2004-13-01 00:00:00", "2004-05-06 07:08:09x"})
    EXPECT_EQ(voipdate(bad), 0) << bad;
  EXPECT_EQ(voipdate(nullptr), 0);
}

// Acceptance and logging are separate columns because a line can be accepted and still be logged,
// as a short or overlong one is.
struct CallLine {
  const char *line;
  bool accepted;
  const char *logged; // part of the level-0 line, or "" for none
};

TEST(VoipCallLine, GoodAndBadLines) {
  // Start time, user id and call id must be there. After them an empty field ends the reading, so
  // an empty sixth field gives "ends after field 5 of 10" and the call is still accepted. A number
  // that is present but malformed, negative or out of range rejects the whole line.
  const CallLine cases[] = {
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;1", true, ""},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;1\r\n", true, ""},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;1;", true, ""},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;0;0;0;0", true, ""},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;2;x;y", true, "more than 10 fields"},
      {"2004-05-06 07:08:09;u1;c1;101;202;;60;1.50;0.02;1", true, "ends after field 5 of 10"},
      {"2004-05-06 07:08:09;u1;c1", true, "ends after field 3 of 10"},
      {"", false, "bad start time"},
      {"2004-05-06;u1;c1;101;202;Bob;60;1.50;0.02;1", false, "bad start time"},
      {"2004-02-31 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;1", false, "bad start time"},
      {";u1;c1;101;202;Bob;60;1.50;0.02;1", false, "bad start time"},
      {"2004-05-06 07:08:09", false, "no user id or call id"},
      {"2004-05-06 07:08:09;u1;;101", false, "no user id or call id"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;-60;1.50;0.02;1", false, "bad call_duration '-60'"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;6x0;1.50;0.02;1", false, "bad call_duration"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;99999999999;1.50;0.02;1", false, "bad call_duration"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;abc;0.02;1", false, "bad call_cost 'abc'"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;-1.5;0.02;1", false, "bad call_cost"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;nan;0.02;1", false, "bad call_cost"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;1,5;1", false, "bad call_mcost '1,5'"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;inf;1", false, "bad call_mcost"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;3", false, "bad call_type '3'"},
      {"2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;x", false, "bad call_type"},
  };
  for (const CallLine &c : cases) {
    SCOPED_TRACE(c.line);
    // mkvoipcall takes a writable buffer, so each row is copied out of its string literal first.
    std::string line = c.line;
    LogCapture log(0);
    voipcall *call = mkvoipcall(line.data());
    std::string text = log.take();
    EXPECT_EQ(call != nullptr, c.accepted);
    if (c.logged[0] == '\0')
      EXPECT_EQ(text, "");
    else
      EXPECT_TRUE(text.find("univoi:mkvoipcall, ") != std::string::npos && text.find(c.logged) != std::string::npos)
          << text;
    if (call != nullptr) {
      EXPECT_EQ(call->status, 0);
      EXPECT_EQ(call->start, kt::localat(2004, 5, 6, 7, 8, 9));
      // This holds for short lines too: their duration stays 0, so stop equals start.
      EXPECT_EQ(call->stop, call->start + call->call_duration);
      EXPECT_GE(call->call_duration, 0);
    }
    // Rejected rows pass null here, so the loop also depends on freevoipcall accepting null.
    freevoipcall(call);
  }
  EXPECT_EQ(mkvoipcall(nullptr), nullptr);
}

TEST(VoipCallLine, FieldsOfAFullAndAShortLine) {
  char full[] = "2004-05-06 07:08:09;u1;c1;101;202;Bob;60;1.50;0.02;1";
  voipcall *call = mkvoipcall(full);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->stop - call->start, 60);
  EXPECT_STREQ(call->userid, "u1");
  EXPECT_STREQ(call->callid, "c1");
  EXPECT_STREQ(call->src_phone, "101");
  EXPECT_STREQ(call->dst_phone, "202");
  EXPECT_STREQ(call->dst_name, "Bob");
  EXPECT_FLOAT_EQ(call->call_cost, 1.5f);
  EXPECT_FLOAT_EQ(call->call_mcost, 0.02f);
  EXPECT_EQ(call->call_type, 1);
  freevoipcall(call);

  // The empty name stops the reading at "202", so the 60, 1.50, 0.02 and 1 behind it are not used
  // and those fields stay 0.
  char shortline[] = "2004-05-06 07:08:09;u1;c1;101;202;;60;1.50;0.02;1";
  LogCapture log(0);
  call = mkvoipcall(shortline);
  ASSERT_NE(call, nullptr);
  EXPECT_STREQ(call->dst_phone, "202");
  EXPECT_EQ(call->dst_name, nullptr);
  EXPECT_EQ(call->call_duration, 0);
  EXPECT_FLOAT_EQ(call->call_cost, 0);
  EXPECT_FLOAT_EQ(call->call_mcost, 0);
  EXPECT_EQ(call->call_type, 0);
  EXPECT_EQ(call->stop, call->start);
  freevoipcall(call);
}

// The VOIP site script in a private base directory.
class VoipScript : public testing::Test {
 protected:
  void SetUp() override {
    // The base is read back through getcurbase, so the expected paths below are built on the same
    // directory the code under test uses.
    setbasedir(APPDIR, tmp.path().c_str());
    base = getcurbase();
    out = tmp / "args.txt";
  }
  void TearDown() override { setbasedir(APPDIR, nullptr); }
  // A script that writes one argument a line.
  void script(const std::string &folder) {
    kt::makedirs(base + "/" + folder);
    std::string path = base + "/" + folder + "/kestrvoip.sh";
    // The output path is written into the script text, so the stub needs no extra argument.
    // Printing $0 first shows which folder the script was run from.
    kt::writefile(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " + out + "\n");
    chmod(path.c_str(), 0755);
  }
  // Reaps the child of voi_activate: its raw wait status, -1 when none came.
  static int reap(int seconds = 20) {
    // Fifty polls of 20 ms make one second, so the default of 20 allows 1000 polls.
    for (int i = 0; i < seconds * 50; i++) {
      int status = 0;
      // Any child is accepted, as the test holds no process id from voi_activate. A child left
      // over from an earlier step would be taken for the new one.
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid > 0) return status;
      if (pid < 0) return -1;
      usleep(20000);
    }
    return -1;
  }
  kt::TempDir tmp;
  std::string base, out;
};

TEST_F(VoipScript, RunsWithoutShellEachWordAnArgument) {
  script("conf/shell");
  script("shell"); // conf/shell comes first
  const std::string planted = tmp / "planted";
  // Words are split at blanks alone, so "sess;id" and the touch command, which uses ${IFS} in
  // place of a blank, each stay one argument. A shell would have created the planted file and
  // expanded the star.
  const std::string data = "bob sess;id $(touch${IFS}" + planted + ") `id` *";
  voi_activate(VOI_STOP_OPL, data.c_str());
  int status = reap();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kt::readfile(out),
            base + "/conf/shell/kestrvoip.sh\nSTOP_OPL\nbob\nsess;id\n$(touch${IFS}" + planted + ")\n`id`\n*\n");
  EXPECT_FALSE(kt::exists(planted));
}

TEST_F(VoipScript, FallsBackToTheShellFolder) {
  script("shell");
  // Leading, doubled and trailing blanks must not produce empty arguments.
  voi_activate(VOI_START_NOC, "  alice   s1 ");
  EXPECT_EQ(reap(), 0);
  EXPECT_EQ(kt::readfile(out), base + "/shell/kestrvoip.sh\nSTART_NOC\nalice\ns1\n");
}

TEST_F(VoipScript, MissingScriptNoDataAndUnknownAction) {
  {
    foreground = 1; // the child's line, on the standard error it inherits
    kt::Capture log;
    voi_activate(VOI_STOP_NOC, "carol s2"); // no script anywhere
    int status = reap();
    std::string text = log.text();
    ASSERT_TRUE(WIFEXITED(status));
    // The child exits with 0 even though the script could not be run, so the log line is the only
    // sign. It names the fallback path, the last one tried.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("univoi:voi_activate, Unable to run <" + base + "/shell/kestrvoip.sh>"), std::string::npos);
  }
  script("conf/shell");
  // A child still starts, since reap gives 0 and not -1, but the absent output file shows that the
  // script did not run.
  voi_activate(VOI_START_NOC, nullptr);
  EXPECT_EQ(reap(), 0);
  EXPECT_FALSE(kt::exists(out));

  LogCapture log(0);
  voi_activate(5, "dave s3");
  EXPECT_NE(log.take().find("univoi:voi_activate, unknown action='5' (bug?)"), std::string::npos);
  errno = 0;
  // ECHILD proves that no child exists only because the two earlier ones in this test were already
  // reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // nothing was started
  EXPECT_EQ(errno, ECHILD);
}

} // namespace

namespace {

TEST(VoipStandIn, AcceptsTheThreeActionWords) {
  const std::string script = kt::srcpath("scripts/shell/kestrvoip.sh");
  for (const char *word : {"START_NOC", "STOP_OPL", "STOP_NOC"}) {
    kt::Run run = kt::runprog({script, word, "bob", "s1"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << word << run.err;
  }
  // An unknown word and a missing last argument must both end in a normal exit with 1, which
  // WIFEXITED tells apart from death by a signal.
  kt::Run bad = kt::runprog({script, "REBOOT", "bob", "s1"});
  EXPECT_TRUE(WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == 1);
  kt::Run shortargs = kt::runprog({script, "STOP_OPL", "bob"});
  EXPECT_TRUE(WIFEXITED(shortargs.status) && WEXITSTATUS(shortargs.status) == 1);
}

} // namespace
