// Accounting records written by FreeRADIUS, scanned, merged and reported to
// table detected by the check pass, on both servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "agent/gesdem.h"
#include "tests/agent/agenttest.h"

namespace {

// The server's client entries and the requests use this one value; if the two differed, no request
// would be answered.
const std::string key = "s3cret";

class Accounting : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    name = at::loopaddr(9); // a terminal named by its address: dots in its folder's name
    addterm(name, "Nortel_Shasta", 1, 300, key);
    radiusd = std::make_unique<at::Radiusd>(dir.path(), base(),
                                            "client 127.0.0.1 " + name + " " + key + "\nclient " + at::loopaddr(5) +
                                                " " + name + " " + key + "\n");
    ASSERT_TRUE(radiusd->started());
    ASSERT_NE(open(name), nullptr);
  }
  void TearDown() override {
    radiusd.reset();
    AgentTest::TearDown();
  }
  // One accounting request for a session, answered and written.
  void send(const std::string &status, const std::string &id, const std::string &more = "",
            const std::string &user = "User-Name = \"joe@realm.example\"\n") {
    ASSERT_TRUE(radiusd->acct(key, "Acct-Status-Type = " + status + "\nAcct-Session-Id = \"" + id + "\"\n" + user +
                                       "Framed-IP-Address = 10.1.2.3\nNAS-Port = 7\n" + more))
        << radiusd->log();
  }
  // The first scan of the agent, done on the terminal's empty folder.
  void firstscan() {
    kt::makedirs(termdir());
    pass();
    ASSERT_EQ(tc->firstlist, 0);
  }
  // "uniqid:etat ..." of the rows, left in place.
  std::string listed() {
    std::string text;
    for (const at::Report &r : reports(false))
      text += (text.empty() ? "" : " ") + r.uniqid + ":" + std::to_string(r.etat);
    return text;
  }
  std::unique_ptr<at::Radiusd> radiusd;
};

TEST_P(Accounting, StartInterimStopReachDetected) {
  send("Start", "sess-1");
  ready("sess-1");
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 1u) << journal();
  EXPECT_EQ(got[0].etat, 1);
  EXPECT_EQ(got[0].uniqid, "sess-1");
  EXPECT_EQ(got[0].uname, "joe"); // the realm is dropped
  EXPECT_EQ(got[0].ipnum, "10.1.2.3");
  EXPECT_NE(journal().find("Dial      found id=<sess-1> IP=10.1.2.3        user=<joe>"), std::string::npos)
      << journal();

  pass(); // nothing changed: nothing reported
  EXPECT_TRUE(reports().empty());

  // Gigawords count whole turns of a 32-bit counter. In: 1 * 4294967296 + 5 = 4294967301. Out: 2 *
  // 4294967296 + 4294967295, one less than three turns.
  send("Interim-Update", "sess-1",
       "Acct-Input-Octets = 5\nAcct-Input-Gigawords = 1\nAcct-Output-Octets = 4294967295\n"
       "Acct-Output-Gigawords = 2\n");
  // Needed after every write, since the new record gives the file a fresh time stamp.
  ready("sess-1");
  pass();
  got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].etat, 2);
  EXPECT_EQ(got[0].carin, 4294967301ull);
  EXPECT_EQ(got[0].carout, 3ull * 4294967296ull - 1);
  EXPECT_NE(journal().find("Dial     update id=<sess-1>"), std::string::npos);

  send("Stop", "sess-1", "Acct-Input-Octets = 9\nAcct-Input-Gigawords = 1\n");
  ready("sess-1");
  pass();
  got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].etat, 0);
  EXPECT_EQ(got[0].carin, 4294967305ull);
  EXPECT_NE(journal().find("Dial       lost id=<sess-1>"), std::string::npos);
  EXPECT_EQ(tc->sessions, nullptr); // purged once reported
}

TEST_P(Accounting, BadRecordsAreRefusedOrSkippedAndOthersStillReported) {
  send("Start", "no-user", "", "");
  send("Start", "../x");
  send("Start", ".hidden");
  send("Start", "x.lock");
  send("Start", "with blank");
  send("Start", "nl\\n"); // a line end after the last character
  send("Start", "nl_");   // stays apart from it
  ASSERT_TRUE(radiusd->acct(key, "Acct-Status-Type = Start\nUser-Name = \"ann\"\n"));
  send("Start", "good-1");
  ready("no-user");
  ready("good-1");
  ready("nl_");
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uniqid, "good-1");
  EXPECT_EQ(got[1].uniqid, "nl_");
  EXPECT_EQ(got[1].etat, c_nouveau);
  EXPECT_FALSE(kt::exists(termdir() + "/nl\n"));
  std::string log = radiusd->log();
  for (const char *id : {"<../x>", "<.hidden>", "<x.lock>", "<with blank>", "<>", "<nl\n>"})
    EXPECT_NE(log.find(std::string("Acct-Session-Id ") + id + " not a safe file name"), std::string::npos) << id;
  EXPECT_FALSE(kt::exists(base() + "/radius/x"));
  EXPECT_FALSE(kt::exists(termdir() + "/.hidden"));
  EXPECT_FALSE(kt::exists(termdir() + "/x.lock"));
}

TEST_P(Accounting, FirstScanDropsStoppedSessionsAndReportsLiveOnes) {
  // Records already there when the agent starts.
  send("Start", "a-live");
  send("Start", "b-stopped");
  // Start and Stop go to the same file, so the first scan finds a session that is already over.
  send("Stop", "b-stopped");
  send("Interim-Update", "c-interim");
  for (const char *f : {"a-live", "b-stopped", "c-interim"}) ready(f);
  pass();
  EXPECT_EQ(taken(), "a-live:1 c-interim:2");
  EXPECT_EQ(journal().find("b-stopped"), std::string::npos);
}

// A session that stopped while nobody read its file (the engine or the
// agent away) and that the engine still has on line is still to be ended:
// the first scan reports its stop, with the instant its record gives and
// its start; a stop the engine does not hold stays unreported.
TEST_P(Accounting, FirstScanReportsTheStopsOfSessionsStillOnLine) {
  db->run("INSERT INTO useronline (termnum,uniqid) VALUES (" + std::to_string(tc->termnum) + ",'b-stopped')," + "(" +
          std::to_string(tc->termnum + 1) + ",'d-stopped')");
  send("Start", "a-live");
  send("Start", "b-stopped");
  send("Stop", "b-stopped", "Acct-Session-Time = 40\n");
  send("Stop", "d-stopped", "Acct-Session-Time = 40\n"); // on line on another terminal
  for (const char *f : {"a-live", "b-stopped", "d-stopped"}) ready(f);
  pass();
  EXPECT_EQ(listed(), "a-live:1 b-stopped:0");
  // FreeRADIUS stamps each record with its own clock (Timestamp).
  std::string record = kt::readfile(termdir() + "/b-stopped");
  size_t at = record.rfind("Timestamp = ");
  ASSERT_NE(at, std::string::npos) << record;
  const long long stamp = atoll(record.c_str() + at + 12);
  const std::string row = "SELECT * FROM detected WHERE uniqid='b-stopped'";
  EXPECT_EQ(cell(row, "evtime"), std::to_string(stamp));
  EXPECT_EQ(cell(row, "sessstart"), std::to_string(stamp - 40));
}

TEST_P(Accounting, BusyFileIsReadAgainUnderANegativeClockOffset) {
  // Application time now runs an hour behind system time, while files keep their stamps in system
  // time.
  off_time = -3600;
  tc->lastscan = 0;
  send("Start", "busy-1");
  std::string path = termdir() + "/busy-1";
  // The lock is held by the mere presence of this file, so closing the descriptor does not release
  // it; the unlink further down does.
  int lock = ::open((path + ".lock").c_str(), O_CREAT | O_EXCL | O_RDWR, 0640);
  ASSERT_GE(lock, 0);
  close(lock);
  ready("busy-1");
  kt::LogLines err;
  // Taken on both sides of the pass, so that the bounds on the new stamp hold even when the second
  // turns during it.
  time_t before = time(nullptr);
  pass();
  time_t after = time(nullptr);
  EXPECT_NE(err.text().find("gesdem:demlock, Unable to lock file <" + path + ".lock>"), std::string::npos);
  EXPECT_TRUE(reports().empty());
  // Stamped one second ahead of the pass in system time: the next window holds it.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before + 1);
  EXPECT_LE(st.st_mtime, after + 1);
  unlink((path + ".lock").c_str());
  // The first pass after that second lists it again (a stamp in application
  // time would lie an hour before the window and the Start would be lost).
  ASSERT_TRUE(rt::waitfor([&] { return time(nullptr) > st.st_mtime; }, 4000));
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uniqid, "busy-1");
}

TEST_P(Accounting, QuietSessionsAreReCheckedAfterMissing) {
  tc->missing = 0;
  send("Start", "keep-1");
  send("Start", "gone-1");
  send("Start", "busy-1");
  ready("keep-1");
  ready("gone-1");
  ready("busy-1");
  pass();
  EXPECT_EQ(reports().size(), 3u);
  unlink((termdir() + "/gone-1").c_str());
  // The server writing a file just then: it is there, its session is up.
  std::string lock = termdir() + "/busy-1.lock";
  kt::writefile(lock, "");
  for (sessrec **s = tc->sessions; *s != nullptr; s++) (*s)->lastupd -= 2;
  pass(); // the re-check marks them
  unlink(lock.c_str());
  EXPECT_TRUE(reports().empty());
  pass();
  EXPECT_EQ(taken(), "busy-1:2 gone-1:0 keep-1:2");
}

TEST_P(Accounting, FolderMovedAwayEndsSessionsOnceAndBackCoversTheGap) {
  send("Start", "m-1");
  ready("m-1");
  pass();
  EXPECT_EQ(reports().size(), 1u);
  struct utimbuf old = {time(nullptr) - 10, time(nullptr) - 10};
  utime((termdir() + "/m-1").c_str(), &old); // long before the gap
  std::string moved = termdir() + ".away";
  ASSERT_EQ(rename(termdir().c_str(), moved.c_str()), 0);
  time_t scanned = --tc->lastscan; // a pass of a later second
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].etat, 0);
  pass(); // marked once only
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(tc->lastscan, scanned);
  ASSERT_EQ(rename(moved.c_str(), termdir().c_str()), 0);
  send("Start", "m-2");
  ready("m-2");
  pass();
  got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uniqid, "m-2");
  // A session ended by the agent itself goes on when its file does: its
  // new request is reported as it is, without a start of nothing counted.
  send("Interim-Update", "m-1", "Acct-Output-Octets = 300\n");
  ready("m-1");
  pass();
  got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].etat, c_update);
  EXPECT_EQ(got[0].carout, 300u);
}

TEST_P(Accounting, AFailedReportIsSentAgainAtTheNextPass) {
  send("Start", "r-1");
  ready("r-1");
  // With the table out of the way the insert fails, while the session itself has been read.
  db->run("ALTER TABLE detected RENAME TO detected_away");
  {
    kt::LogLines err;
    pass();
    EXPECT_NE(err.text().find("session reports not written, sent again at the next pass"), std::string::npos);
  }
  db->run("ALTER TABLE detected_away RENAME TO detected");
  EXPECT_TRUE(reports().empty());
  // The journal line is written only once the report is in the table, so a failed one leaves no
  // trace there.
  EXPECT_EQ(journal().find("id=<r-1>"), std::string::npos);
  // Nothing is sent or stamped again before this pass: the agent must still know what it failed to
  // report.
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].etat, 1);
  EXPECT_NE(journal().find("found id=<r-1>"), std::string::npos);
}

// Names as the server received them, whatever it escaped in its file: each
// escaped character sent through radclient comes back as that byte.
TEST_P(Accounting, NamesAreReadBackAsTheServerReceivedThem) {
  struct Case {
    std::string sent;  // in radclient's own quoting
    std::string bytes; // what the terminal server sent
    bool stored;       // valid UTF-8: the data base takes it
  } cases[] = {
      {"q\\\"uote", "q\"uote", true},       {"back\\\\slash", "back\\slash", true},
      {"t\\tn\\nr\\r", "t\tn\nr\r", true},  {"ctl\\001\\033\\177", "ctl\001\033\177", true},
      {"caf\xc3\xa9", "caf\xc3\xa9", true}, {"bad\\377", "bad\377", false},
      {"plain\\\\n", "plain\\n", true},
  };
  int n = 0;
  for (const Case &c : cases) send("Start", "esc-" + std::to_string(n++), "", "User-Name = \"" + c.sent + "\"\n");
  n = 0;
  std::vector<std::string> stored;
  for (const Case &c : cases) {
    std::string id = "esc-" + std::to_string(n++);
    sessrec *sess = radtodem(radiusdir(), name.c_str(), id.c_str(), tc->termnum, apptime());
    ASSERT_NE(sess, nullptr) << id;
    EXPECT_EQ(std::string(sess->uname != nullptr ? sess->uname : ""), c.bytes)
        << id << " " << kt::readfile(termdir() + "/" + id);
    freesess(sess);
    if (c.stored) {
      ready(id);
      stored.push_back(c.bytes);
    } else {
      unlink((termdir() + "/" + id).c_str());
    }
  }
  pass();
  std::vector<std::string> names;
  for (const at::Report &r : reports()) names.push_back(r.uname);
  EXPECT_EQ(names, stored);
}

// A session whose start and stop one scan reads reaches detected as both,
// the stop with its bytes.
TEST_P(Accounting, StartAndStopOfOneScanAreBothReported) {
  firstscan();
  send("Start", "q-1");
  send("Stop", "q-1", "Acct-Output-Octets = 7340032\nAcct-Input-Octets = 99\n");
  ready("q-1");
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 2u) << journal();
  for (const at::Report &r : got) {
    EXPECT_EQ(r.uniqid, "q-1");
    EXPECT_EQ(r.carout, r.etat == c_fini ? 7340032u : 0u);
    EXPECT_EQ(r.carin, r.etat == c_fini ? 99u : 0u);
  }
  EXPECT_NE(got[0].etat, got[1].etat);
  std::string text = journal();
  ASSERT_NE(text.find("found id=<q-1>"), std::string::npos) << text;
  EXPECT_LT(text.find("found id=<q-1>"), text.find("lost id=<q-1>"));
  EXPECT_EQ(tc->sessions, nullptr);
}

// Retries after an outage of the server landed the stop before the start:
// the session is started (nothing counted) and ended, and what its file gets
// later starts nothing.
TEST_P(Accounting, AStopWrittenBeforeItsStartEndsTheSession) {
  firstscan();
  send("Stop", "late-1", "Acct-Output-Octets = 5000\n");
  send("Start", "late-1");
  ready("late-1");
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 2u) << journal();
  for (const at::Report &r : got) EXPECT_EQ(r.carout, r.etat == c_fini ? 5000u : 0u);
  EXPECT_NE(got[0].etat, got[1].etat);
  EXPECT_EQ(tc->sessions, nullptr);
  send("Interim-Update", "late-1", "Acct-Output-Octets = 6000\n");
  ready("late-1");
  pass();
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(tc->sessions, nullptr);
}

// While detected cannot be written, every request read waits, and all of
// them reach it in order once it can.
TEST_P(Accounting, RequestsReadDuringAReportOutageAreAllReportedInOrder) {
  firstscan();
  send("Start", "o-1");
  ready("o-1");
  db->run("ALTER TABLE detected RENAME TO detected_away");
  {
    kt::LogLines err;
    pass();
    send("Interim-Update", "o-1", "Acct-Output-Octets = 10\n");
    ready("o-1");
    pass();
    send("Stop", "o-1", "Acct-Output-Octets = 20\n");
    ready("o-1");
    pass();
    EXPECT_NE(err.text().find("session reports not written, sent again at the next pass"), std::string::npos);
  }
  db->run("ALTER TABLE detected_away RENAME TO detected");
  pass();
  std::vector<at::Report> got = reports();
  std::vector<std::pair<int, unsigned long long>> seen;
  for (const at::Report &r : got) seen.emplace_back(r.etat, r.carout);
  std::sort(seen.begin(), seen.end()); // one pass: the rows share their time
  EXPECT_EQ(seen, (std::vector<std::pair<int, unsigned long long>>{{c_fini, 20}, {c_nouveau, 0}, {c_update, 10}}));
  std::string text = journal();
  size_t found = text.find("found id=<o-1>"), update = text.find("update id=<o-1>"), lost = text.find("lost id=<o-1>");
  ASSERT_NE(lost, std::string::npos) << text;
  EXPECT_LT(found, update);
  EXPECT_LT(update, lost);
  EXPECT_EQ(tc->sessions, nullptr);
}

TEST_P(Accounting, RecordsSentThroughTheProjectsRadiusLayer) {
  uint32_t loop = 0;
  ASSERT_TRUE(readipv4(at::loopaddr(5).c_str(), &loop));
  radport local = {0, loop};
  radchanset *set = openradchan(1, &local);
  ASSERT_NE(set, nullptr);
  const char *lines[] = {"Acct-Status-Type = Start", "User-Name = \"ann\"",   "Acct-Session-Id = \"layer-1\"",
                         "Acct-Input-Gigawords = 2", "Acct-Input-Octets = 1", nullptr};
  uint8_t *raw = texttorad(tc->dict, const_cast<char *const *>(lines));
  ASSERT_NE(raw, nullptr);
  raw[0] = RAD_ACCT_REQUEST;
  radpck **list = mkradlist(nullptr, arradd(static_cast<uint8_t **>(nullptr), raw), 0, 0x7f000001, radiusd->port());
  int answers[1] = {0};
  sendmultirad(set, list, key.c_str(), answers);
  closeradchan(set);
  EXPECT_EQ(answers[0], RAD_ACCT_RESPONSE) << radiusd->log();
  EXPECT_EQ(radiusd->log().find("refused"), std::string::npos);
  ready("layer-1");
  pass();
  std::vector<at::Report> got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uname, "ann");
  EXPECT_EQ(got[0].carin, 2 * 4294967296ull + 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, Accounting, KT_SERVERS, kt::servername);

} // namespace
