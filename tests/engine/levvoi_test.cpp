// The VOIP call-file import with its archive, the left-over work file, and
// the VOIP step that hands the calls to the update queue by their status.
#include <algorithm>
#include <sys/stat.h>
#include <utime.h>

#include "engine/levvoi.h"
#include "tests/engine/enginetest.h"

namespace {

using kt::EngineTest;

// Each test puts call lines in transin.voip or rows in the voip table, runs voi_feeddb or
// checkvoip, and compares the table, the files, the log and the recorded queue calls. An import
// leads from the call file through the .lck work file to voip rows and a dated archive. The queue
// step takes a row from status 0 up to 3 and then deletes it. Tests move off_time forward where a
// second run has to count as a later one.
const std::string CALL1 = "2024-03-05 10:00:00;u1;c1;101;202;Bob;60;1.50;0.02;1\n";
const std::string CALL2 = "2024-03-05 10:01:00;u2;c2;103;204;;30;0.50;0.01;2\n";

class Voip : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Both times are globals that outlive a test, so a value left by the one before could make
    // this test's first import or check count as too early.
    lastvoipimport = 0;
    lastvoipcheck = 0;
  }
  void TearDown() override { EngineTest::TearDown(); }
  std::string callfile() { return base() + "/voip/transin.voip"; }
  std::string workfile() { return callfile() + ".lck"; }
  // The day comes from apptime() in local time, so it follows off_time; 5 March 2024 gives
  // transin-2024-03-05.
  std::string archive() {
    time_t now = apptime();
    struct tm tm;
    localtime_r(&now, &tm);
    char day[16];
    snprintf(day, sizeof day, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return base() + "/voip/.Old/transin-" + day;
  }
  // Gives "callid=status " for each row in the order loadallvoips returns them. The blank follows
  // the last entry too, so expected strings end in one; an empty table gives "".
  std::string statuses() {
    std::string text;
    voipcall **calls = loadallvoips(conn);
    for (size_t i = 0; calls != nullptr && calls[i] != nullptr; i++)
      text += std::string(calls[i]->callid) + "=" + std::to_string(calls[i]->status) + " ";
    freevoipcalls(calls);
    return text;
  }
};

TEST_P(Voip, CallsInsertedArchivedAndTheFileRemoved) {
  // Seven lines of which two become rows: the comment, the empty line, the line of blanks and the
  // malformed one are passed over, and the second c1 is a duplicate.
  std::string text = "# a comment\n" + CALL1 + "\n   \nnot a call at all\n" + CALL2 + CALL1;
  kt::writefile(callfile(), text);
  kt::LogLines log;
  voi_feeddb(conn);
  std::string said = log.text();
  EXPECT_EQ(count("voip"), 2);
  EXPECT_EQ(count("voip", "callid='c1' AND userid='u1' AND status=0"), 1);
  // The empty sixth field of CALL2 has to arrive as an empty string; a NULL would not match this
  // condition.
  EXPECT_EQ(count("voip", "callid='c2' AND dst_name=''"), 1);
  EXPECT_NE(said.find("call 'c1' of 'u1' is already known, not inserted again"), std::string::npos);
  EXPECT_FALSE(kt::exists(callfile()));
  EXPECT_FALSE(kt::exists(workfile()));
  std::string sep = "#--------------------------------------\n";
  std::string got = kt::readfile(archive());
  // Guards the substr calls below, which throw when their start lies past the end of a short
  // archive. The 10 is the length of the line between the first two separators, of which only the
  // leading '#' is checked.
  ASSERT_GE(got.size(), 2 * sep.size() + 10);
  EXPECT_EQ(got.substr(0, sep.size()), sep);
  EXPECT_EQ(got[sep.size()], '#');
  EXPECT_EQ(got.substr(sep.size() + 10), sep + text + sep) << "every line as read, between separators";

  // A second import the same day appends its block.
  off_time += 20;
  kt::writefile(callfile(), CALL2);
  voi_feeddb(conn);
  // The second block again has three separators, the 10-byte line and the text. CALL2 is archived
  // although c2 is already in the table, because the archive keeps what was read, not what was
  // inserted.
  EXPECT_EQ(kt::readfile(archive()).size(), got.size() + 3 * sep.size() + 10 + CALL2.size());
  EXPECT_EQ(count("voip"), 2) << "c2 only once";
}

TEST_P(Voip, AFileOlderThanTheLastImportIsLeftAlone) {
  kt::writefile(callfile(), CALL1);
  // Sets access and modification time an hour back, well before the import time set below.
  struct utimbuf old = {time(nullptr) - 3600, time(nullptr) - 3600};
  ASSERT_EQ(utime(callfile().c_str(), &old), 0);
  lastvoipimport = apptime();
  voi_feeddb(conn);
  EXPECT_TRUE(kt::exists(callfile()));
  EXPECT_EQ(count("voip"), 0);
}

TEST_P(Voip, ALeftOverWorkFileIsFinishedWithoutDoublingItsCalls) {
  // An engine stopped mid-import: c1 went in, the work file stayed.
  kt::writefile(callfile(), CALL1);
  voi_feeddb(conn);
  ASSERT_EQ(count("voip"), 1);
  // Holds c1, already in the table, and c2, which is not; only c2 may add a row.
  kt::writefile(workfile(), CALL1 + CALL2);
  std::string fresh = "2024-03-05 11:00:00;u3;c3;1;2;N;10;0;0;0\n";
  // The new file waits beside the work file, so a single run has to finish the old one and import
  // this one too.
  kt::writefile(callfile(), fresh);
  off_time += 20;
  voi_feeddb(conn);
  EXPECT_EQ(statuses(), "c1=0 c2=0 c3=0 ");
  EXPECT_FALSE(kt::exists(workfile()));
  EXPECT_FALSE(kt::exists(callfile()));
}

// A call the server refuses stays in the work file: the next import writes
// it once the server takes it, with the calls of the new file; refused
// again, the work file is set aside whole and the new file still goes in.
TEST_P(Voip, ARefusedCallIsWrittenAtTheNextImport) {
  const std::string fresh = "2024-03-05 11:00:00;u3;c3;1;2;N;10;0;0;0\n";
  for (bool serverback : {true, false}) {
    SCOPED_TRACE(serverback ? "taken at the next import" : "refused again");
    db->run("DELETE FROM voip");
    // The condition names the rows the server still accepts, so c2 alone is refused.
    refuserows("voip", "callid <> 'c2'");
    kt::writefile(callfile(), CALL1 + CALL2);
    off_time += 20;
    voi_feeddb(conn);
    EXPECT_EQ(statuses(), "c1=0 ");
    // The work file keeps c1 as well, although it went in; the next import meets it again and must
    // not double it.
    EXPECT_EQ(kt::readfile(workfile()), CALL1 + CALL2);
    if (serverback) allowrows("voip");
    kt::writefile(callfile(), fresh);
    off_time += 20;
    kt::LogLines log;
    voi_feeddb(conn);
    EXPECT_EQ(statuses(), serverback ? "c1=0 c2=0 c3=0 " : "c1=0 c3=0 ");
    EXPECT_FALSE(kt::exists(workfile()));
    EXPECT_FALSE(kt::exists(callfile()));
    EXPECT_EQ(log.text().find("work file set aside") != std::string::npos, !serverback);
  }
  // The second round ends with the refusal still in force.
  allowrows("voip");
}

TEST_P(Voip, AMissingArchiveFolderIsMade) {
  ASSERT_FALSE(kt::exists(base() + "/voip/.Old"));
  kt::writefile(callfile(), CALL1);
  voi_feeddb(conn);
  EXPECT_EQ(kt::readfile(archive()).find(CALL1) != std::string::npos, true);
  EXPECT_EQ(count("voip"), 1);
}

TEST_P(Voip, CallsReachTheQueueByStatusAndAdvance) {
  load();
  ASSERT_EQ(termup(ctx, VOIPTERM, 0), 1);
  // termup has itself recorded a termuphook call, which would spoil the comparison below.
  kt::queuecalls.clear();
  int voipnum = findtrmname(ctx->terms, VOIPTERM)->termnum;
  const char *rows[][3] = {{"c0", "0", "Bob"}, {"c1", "1", ""}, {"c2", "2", "Al"}, {"c3", "3", "X"}};
  for (auto &row : rows)
    db->run(std::string("INSERT INTO voip (status,start,stop,userid,callid,src_phone,dst_phone,dst_name,call_duration,"
                        "call_cost,call_mcost,call_type) VALUES (") +
            row[1] + "," + kt::instantlit(1700000000) + "," + kt::instantlit(1700000060) + ",'u','" + row[0] +
            "','1','555','" + row[2] + "'," + kt::durationlit(60) + ",1,0.1,1)");
  EXPECT_EQ(checkvoip(ctx), 1);
  std::string n = " 3 " + std::to_string(voipnum) + " u ";
  // Higher statuses are handed over first: 2 goes out as etat 0, 1 as etat 2 and 0 as etat 1,
  // while 3 is not queued. The slash and name follow the number only if dst_name is not empty,
  // hence "c1 555".
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"gesdata 0" + n + "c2 555/Al", "gesdata 2" + n + "c1 555",
                                                      "gesdata 1" + n + "c0 555/Bob"}));
  EXPECT_EQ(statuses(), "c1=2 c0=1 c2=3 ");
  EXPECT_EQ(count("voip", "callid='c3'"), 0) << "deleted after status 3";
  kt::queuecalls.clear();
  EXPECT_EQ(checkvoip(ctx), 0) << "not again within 15 s";
  EXPECT_TRUE(kt::queuecalls.empty());
  off_time += 16;
  EXPECT_EQ(checkvoip(ctx), 1);
  // c1 now has status 2 and c0 status 1, so each goes out with its next etat; c2 reached 3 in the
  // pass before and is deleted without a queue call.
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"gesdata 0" + n + "c1 555", "gesdata 2" + n + "c0 555/Bob"}));
  EXPECT_EQ(statuses(), "c0=2 c1=3 ");
}

// A status step the server refuses: the call keeps its status, is not
// handed to the queue again at the next pass, and is stepped then.
TEST_P(Voip, ARefusedStepIsTakenAgainWithoutHandingTheCallTwice) {
  load();
  ASSERT_EQ(termup(ctx, VOIPTERM, 0), 1);
  kt::queuecalls.clear();
  int voipnum = findtrmname(ctx->terms, VOIPTERM)->termnum;
  for (const char *row : {"'c0',0", "'c1',1"})
    db->run(std::string("INSERT INTO voip (callid,status,start,stop,userid,dst_phone,call_duration) VALUES (") + row +
            "," + kt::instantlit(1700000000) + "," + kt::instantlit(1700000060) + ",'u','555'," + kt::durationlit(60) +
            ")");
  // Accepts each row except c1 with status 2 or more, so c1's step from 1 to 2 fails while c0's
  // from 0 to 1 succeeds.
  refuserows("voip", "callid <> 'c1' OR status < 2");
  EXPECT_EQ(checkvoip(ctx), 1);
  std::string n = " 3 " + std::to_string(voipnum) + " u ";
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"gesdata 2" + n + "c1 555", "gesdata 1" + n + "c0 555"}));
  // c0 has moved up to 1 and c1 has stayed there, although both were queued.
  EXPECT_EQ(count("voip", "status=1"), 2);
  allowrows("voip");
  kt::queuecalls.clear();
  off_time += 16;
  EXPECT_EQ(checkvoip(ctx), 1);
  // Only c0 is queued; c1 went out with etat 2 in the pass before and now just gets its missing
  // step.
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"gesdata 2" + n + "c0 555"}));
  EXPECT_EQ(count("voip", "status=2"), 2);
  kt::queuecalls.clear();
  off_time += 16;
  EXPECT_EQ(checkvoip(ctx), 1);
  // Both calls have status 2 here, and the test does not depend on which of them goes first.
  std::sort(kt::queuecalls.begin(), kt::queuecalls.end());
  EXPECT_EQ(kt::queuecalls, (std::vector<std::string>{"gesdata 0" + n + "c0 555", "gesdata 0" + n + "c1 555"}));
}

TEST_P(Voip, WithoutTheVoipChannelTheCallsStillAdvance) {
  load();
  // load() lists the channel but no termup puts it on line, which is the state this test needs.
  db->run("INSERT INTO voip (status,start,stop,userid,callid,call_duration) VALUES (0," + kt::instantlit(1700000000) +
          "," + kt::instantlit(1700000060) + ",'u','c0'," + kt::durationlit(60) + ")");
  kt::LogLines log;
  EXPECT_EQ(checkvoip(ctx), 1);
  EXPECT_NE(log.text().find("modcnt:voiptousr, terminal <Channel_voip> not available"), std::string::npos);
  EXPECT_TRUE(kt::queuecalls.empty());
  EXPECT_EQ(statuses(), "c0=1 ");
}

INSTANTIATE_TEST_SUITE_P(Servers, Voip, KT_SERVERS, kt::servername);

} // namespace
