// The check pass's reports to table detected when the server refuses a
// pass's statement or loses the connection after carrying it out, on both
// servers: every report reaches the table once, none twice.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "billing/gesdbd.h"
#include "tests/agent/agenttest.h"
#include "tests/base/sqlfault.h"

namespace {

class Reports : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    name = "reports1";
    addterm(name, "Nortel_Shasta");
    ASSERT_NE(open(name), nullptr);
    kt::makedirs(termdir());
    pass(); // the first scan, on the empty folder
  }
  void TearDown() override {
    detectedbatch = kept;
    AgentTest::TearDown();
  }
  const size_t kept = detectedbatch;
  // A Start record of session id written as FreeRADIUS writes it.
  void start(const std::string &id) {
    kt::writefile(termdir() + "/" + id, "Mon Jan  4 01:00:00 2027\n\tAcct-Status-Type = Start\n\tUser-Name = \"u-" +
                                            id + "\"\n\tAcct-Session-Id = \"" + id + "\"\n\tNAS-Port = 3\n\n");
    ready(id);
  }
  // How many rows each session id has in detected, left in place.
  std::map<std::string, int> rows() {
    std::map<std::string, int> counts;
    for (const at::Report &r : reports(false)) counts[r.uniqid]++;
    return counts;
  }
};

// Five reports in statements of two rows; the second statement fails. A
// refused one (a row the server rejects) is written again row by row, the
// rejected row alone left out; one lost after the server carried it out is
// found in the table and not sent again. The next pass writes nothing.
TEST_P(Reports, AFailedStatementLosesNoReportAndWritesNoneTwice) {
  struct Case {
    const char *what;
    bool lostafter;
  } cases[] = {{"a row rejected", false}, {"lost after it was carried out", true}};
  for (const Case &c : cases) {
    db->run("DELETE FROM detected");
    const std::string tag = c.lostafter ? "l" : "r";
    std::vector<std::string> ids;
    for (int i = 1; i <= 5; i++) ids.push_back(tag + std::to_string(i));
    const std::string rejected = ids[2]; // in the second statement
    if (!c.lostafter) refuserows("detected", "uniqid IS NULL OR uniqid <> '" + rejected + "'");
    for (const std::string &id : ids) start(id);
    detectedbatch = 2;
    kt::LogLines log;
    {
      kt::StatementFault fault(tc->conn, pg());
      if (c.lostafter) fault.at("INSERT INTO detected", 2, kt::StatementFault::LOSTAFTER);
      pass();
      if (c.lostafter) {
        EXPECT_EQ(fault.fired(), 1) << c.what;
      }
    }
    pass();
    std::map<std::string, int> expected;
    for (const std::string &id : ids)
      if (c.lostafter || id != rejected) expected[id] = 1;
    EXPECT_EQ(rows(), expected) << c.what << "\n" << log.text();
    if (!c.lostafter) {
      EXPECT_NE(log.text().find("1 of 5 session reports refused by the data base"), std::string::npos) << log.text();
      allowrows("detected");
    }
  }
}

// An awake message the server would not queue is sent again at the next
// call, not a third of the silence later: the engine takes an agent silent
// for too long for a lost one.
TEST_P(Reports, AnAwakeMessageNotQueuedIsSentAtTheNextCall) {
  const std::string awake = "destin=1 AND action=5 AND msg LIKE '%awake'";
  tc->missing = 300;
  tc->lastawake = 0;
  refuse("acttable", "INSERT", "NEW.msg LIKE '%awake'");
  keepawake(tc);
  EXPECT_EQ(tc->lastawake, 0);
  allow("acttable");
  kt::StoppedClock clock(apptime());
  keepawake(tc);
  EXPECT_EQ(tc->lastawake, apptime());
  EXPECT_EQ(count("acttable", awake), 1);
  keepawake(tc);
  EXPECT_EQ(count("acttable", awake), 1) << "the next one waits its time";
}

INSTANTIATE_TEST_SUITE_P(Servers, Reports, KT_SERVERS, kt::servername);

} // namespace
