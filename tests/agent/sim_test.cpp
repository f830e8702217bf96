// Simulated terminal servers end to end: kesent plays the terminal server,
// FreeRADIUS (the shipped configuration) acknowledges its Accounting-Requests
// and writes the accounting files, and the same agent reports them to table
// detected; on both servers.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "agent/gesdem_demo.h"
#include "base/bascnf.h"
#include "tests/agent/agenttest.h"
#include "tests/agent/standin.h"

namespace {

const std::string key = "demo-key";

class Simulated : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    name = at::loopaddr(4); // the simulated terminal is told apart by its address
    radiusd = std::make_unique<at::Radiusd>(dir.path(), base(), "client " + name + " " + name + " " + key + "\n");
    ASSERT_TRUE(radiusd->started());
    writeconf();
    kt::writefile(base() + "/conf/kestrol.conf",
                  kt::readfile(base() + "/conf/kestrol.conf") +
                      "RADHOST=127.0.0.1\nACCTRADPORT=" + std::to_string(radiusd->port()) + "\n");
  }
  void TearDown() override {
    radiusd.reset();
    AgentTest::TearDown();
  }
  std::vector<std::string> argv(const std::vector<std::string> &more) {
    std::vector<std::string> args = {kt::binpath("agent/kesent"), "-b", dir.path(), "-f", "-d", "11"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(name);
    return args;
  }
  // "uniqid:etat" of the detected rows.
  std::set<std::string> rows() {
    std::set<std::string> got;
    for (const at::Report &r : reports(false)) got.insert(r.uniqid + ":" + std::to_string(r.etat));
    return got;
  }
  bool hasrow(const std::string &row) { return rows().count(row) > 0; }
  std::string radfile(const std::string &id) { return base() + "/radius/" + name + "/" + id; }
  std::unique_ptr<at::Radiusd> radiusd;
};

std::string testfile(const std::string &id, const std::string &status) {
  return "header line, not read\n"
         "\tAcct-Status-Type = " +
         status +
         "\n"
         "\tUser-Name = \"joe\"\n"
         "\tAcct-Session-Id = \"" +
         id +
         "\"\n"
         "\tTimestamp = 1766120000\n"
         "\tFramed-IP-Address = 10.9.0.7\n"
         "\tNAS-Port = 7\n"
         "\tAcct-Input-Octets = 100\n";
}

TEST_P(Simulated, ManualTestFilesAreReplayedAndADisconnectRewritesThemToStop) {
  addterm(name, "manual", 1, 300, key);
  std::string folder = base() + "/demo/tstdata/" + name;
  kt::makedirs(folder);
  kt::writefile(folder + "/old", testfile("old-1", "Start"));
  struct utimbuf past = {time(nullptr) - 60, time(nullptr) - 60};
  utime((folder + "/old").c_str(), &past);
  at::StandinEngine engine(conn);
  rt::Child agent(argv({}), dir / "agent.out");
  // The first pass has run once the first awake has come.
  ASSERT_TRUE(engine.until([&] { return !engine.awakes.empty(); }, 15000)) << kt::readfile(dir / "agent.out");
  kt::writefile(folder + "/new", testfile("new-1", "Start"));
  ASSERT_TRUE(engine.until([&] { return hasrow("new-1:1"); }, 15000))
      << kt::readfile(dir / "agent.out") << radiusd->log();
  EXPECT_NE(kt::readfile(radfile("new-1")).find("Acct-Status-Type = Start"), std::string::npos);
  EXPECT_NE(kt::readfile(radfile("new-1")).find("Acct-Input-Octets = 100"), std::string::npos);
  // The row is written before its journal line: the line may come a moment later.
  const std::string found = "Dial      found id=<new-1> IP=10.9.0.7        user=<joe>";
  EXPECT_TRUE(kt::waitfor([&] { return agentjournal().find(found) != std::string::npos; }, 15000)) << agentjournal();
  EXPECT_FALSE(kt::exists(radfile("old-1"))); // present before the start: not replayed
  EXPECT_NE(kt::readfile(dir / "agent.out").find("Acknowledge for packet (canal='0'"), std::string::npos);

  engine.order(agent.pid(), "1 joe new-1");
  ASSERT_TRUE(engine.until([&] { return hasrow("new-1:0"); }, 15000)) << kt::readfile(dir / "agent.out");
  EXPECT_NE(kt::readfile(folder + "/new").find("\tAcct-Status-Type = Stop\n"), std::string::npos);
  EXPECT_NE(kt::readfile(radfile("new-1")).find("Acct-Status-Type = Stop"), std::string::npos);
  EXPECT_NE(agentjournal().find("uniqid=<joe,new-1> condition (Done by Demo)"), std::string::npos);
  EXPECT_FALSE(hasrow("old-1:1"));

  utime((folder + "/old").c_str(), nullptr); // touched: now it is replayed
  ASSERT_TRUE(engine.until([&] { return hasrow("old-1:1"); }, 15000)) << kt::readfile(dir / "agent.out");
  EXPECT_EQ(kt::readfile(dir / "agent.out").find("No acknowledge received"), std::string::npos);
  kill(agent.pid(), SIGKILL);
}

// One run of an automatic terminal: what it reported, by user.
struct Population {
  std::map<std::string, std::string> users; // uname -> "port id-offset" of the Starts
  long firstid = 0;
};

TEST_P(Simulated, TheAutomaticSimulatorReplaysTheSamePopulationForASeed) {
  addterm(name, "automatic", 1, 4, key);
  db->run("UPDATE terminal SET mxlines=20, probecode='users.txt,4242,10.20'");
  std::string seeds;
  for (int i = 0; i < 200; i++) seeds += "user" + std::to_string(i) + "\n";
  kt::makedirs(base() + "/demo");
  kt::writefile(base() + "/demo/users.txt", seeds);
  // 21:00: the whole of the 20 lines should be on line.
  time_t instant = kt::localat(2026, 12, 19, 21, 0, 0);
  auto run = [&](Population *got) {
    db->run("DELETE FROM detected");
    std::string out = dir / "agent.out";
    size_t journalfrom = agentjournal(instant).size();
    at::StandinEngine engine(conn);
    rt::Child agent(argv({"-H", "21:00:00", "-D", "19/12/2026"}), out);
    // Ten users made on line at set-up, ten more started by the first tuning,
    // whose journal line may come a pass after the rows.
    auto tuned = [&] {
      return agentjournal(instant).find("User now on-line 0020/00020", journalfrom) != std::string::npos;
    };
    ASSERT_TRUE(engine.until([&] { return count("detected", "etat=1") >= 10 && tuned(); }, 20000))
        << kt::readfile(out) << radiusd->log();
    std::string journal = agentjournal(instant).substr(journalfrom);
    EXPECT_NE(journal.find("User found on-line 0010/00020, ratio=0.50, needed=1.00"), std::string::npos) << journal;
    EXPECT_NE(journal.find("User now on-line 0020/00020 variation='0010'"), std::string::npos) << journal;
    KSresult *result = KSgettuple(conn, "SELECT uname, port, uniqid, etat FROM detected");
    ASSERT_NE(result, nullptr);
    std::vector<std::vector<std::string>> cells;
    for (int i = 0; i < KSntuples(result); i++)
      cells.push_back({KSgetvalue(result, i, "uname"), KSgetvalue(result, i, "port"), KSgetvalue(result, i, "uniqid"),
                       KSgetvalue(result, i, "etat")});
    KSresultclean(conn, result);
    got->firstid = LONG_MAX;
    for (const auto &c : cells)
      if (c[3] == "1") got->firstid = std::min(got->firstid, atol(c[2].c_str() + 4));
    for (const auto &c : cells) {
      EXPECT_EQ(c[2].substr(0, 4), "001-") << c[2];
      EXPECT_TRUE(kt::exists(radfile(c[2]))) << c[2]; // written by FreeRADIUS under its session id
      // The Starts of the tuning: their draws come in the same order at every run
      // (the Interim-Updates of the set-up's users hang on the second of the first pass).
      if (c[3] == "1") got->users[c[0]] = c[1] + " " + std::to_string(atol(c[2].c_str() + 4) - got->firstid);
    }
    std::string text = kt::readfile(out);
    size_t acks = 0;
    for (size_t at = 0; (at = text.find("Acknowledge for packet (canal='0'", at)) != std::string::npos; at++) acks++;
    EXPECT_GE(acks, 10u); // the ten Starts at least, each acknowledged by FreeRADIUS
    EXPECT_EQ(text.find("No acknowledge received"), std::string::npos);
    kill(agent.pid(), SIGKILL);
    agent.stop();
    std::filesystem::remove_all(base() + "/radius/" + name);
  };
  Population first, second;
  run(&first);
  if (HasFatalFailure()) return;
  run(&second);
  if (HasFatalFailure()) return;
  // The session counter starts from the application time of its first use:
  // the set-up's ten users took the ten numbers after it.
  EXPECT_GE(first.firstid, long(instant) + 11);
  EXPECT_LE(first.firstid, long(instant) + 20);
  EXPECT_EQ(first.users.size(), 10u);
  EXPECT_EQ(first.users, second.users); // same names, ports and session ids
}

TEST_P(Simulated, AServerThatDoesNotAnswerHasThePacketsDroppedAndTheSimulatorGoesOn) {
  addterm(name, "automatic", 1, 4, key);
  db->run("UPDATE terminal SET mxlines=20, probecode='users.txt,1,10.30'");
  std::string seeds;
  for (int i = 0; i < 30; i++) seeds += "user" + std::to_string(i) + "\n";
  kt::makedirs(base() + "/demo");
  kt::writefile(base() + "/demo/users.txt", seeds);
  setkesenv("RADHOST", "127.0.0.1");
  setkesenv("ACCTRADPORT", std::to_string(rt::freeport()).c_str()); // nobody listens there
  kt::StoppedClock clock(kt::localat(2026, 12, 19, 21, 0, 0));      // all 20 lines wanted
  ASSERT_NE(open(name), nullptr);
  tc->chans->interval = 20;
  tc->chans->maxtries = 2;
  foreground = 1;
  debug = LEVEL_START;
  kt::LogLines err;
  pass(); // the first tuning starts ten users
  std::string text = err.text();
  democtx *ctx = static_cast<democtx *>(tc->handle);
  ASSERT_EQ(ctx->nentries, 20u);
  for (uint32_t i = 0; i < ctx->nentries; i++) EXPECT_EQ(ctx->entries[i]->sess->etat, c_ajour);
  EXPECT_NE(text.find("new stat c_ajour"), std::string::npos) << text;
  EXPECT_NE(text.find("No acknowledge received for packet (canal='0'"), std::string::npos) << text;
  kt::LogLines again;
  pass(); // the packets are not sent again
  EXPECT_EQ(again.text().find("No acknowledge received"), std::string::npos);
  setkesenv("RADHOST", "localhost");
  setkesenv("ACCTRADPORT", "1813");
}

INSTANTIATE_TEST_SUITE_P(Servers, Simulated, KT_SERVERS, kt::servername);

} // namespace
