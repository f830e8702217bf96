// The disconnect sequence of every telnet kind against the scripted peer:
// the exact bytes after the login, the pause before the exit command, the
// exit command; values refused before anything is sent; the Cisco 7xxx
// dialogue.
#include "nas/gesdrv.h"
#include "nas/gester.h"
#include "tests/nas/nastest.h"
#include "tests/nas/telpeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace kt;

namespace {

// What one run left behind. The result starts at -1, which is neither the 1 of a disconnect nor
// the 0 of a refusal, so a terminal that failed to open cannot pass for either.
struct Outcome {
  int result = -1;
  PeerConn conn;
  std::string log;
  // The bytes the peer got after the password line.
  std::string afterlogin() const {
    // Cuts just behind the password line: "user1\ns3cr3t\nexit\n" gives "exit\n". A missing login
    // yields a marker text, so it cannot be mistaken for a peer that got nothing after the login.
    std::string raw = conn.raw();
    std::string mark = std::string(PASSWORD) + "\n";
    size_t at = raw.find(mark);
    return at == std::string::npos ? "<no login>" : raw.substr(at + mark.size());
  }
};

// What the peer had received when the pause after the command began.
TelnetPeer *watched = nullptr;
// Filled by watchpause and compared by CommandTable. It holds whole lines, the login's two
// included.
std::vector<std::string> atpause;
size_t commandlines = 0; // lines the command takes, when known

// Stands in for naswait.pause and recognises the pause before the exit command by its length
// alone, so discpause_ms must differ from the other waits that pass through here. It takes its
// snapshot first and then really pauses.
void watchpause(long ms) {
  // Two login lines come before the command, so a command of one line is complete at three. The
  // disconnect runs on the second of two connections, index 1. The wait is bounded by 5000, so a
  // command that never arrives shows up as a wrong snapshot and not as a hang.
  if (ms == naswait.discpause_ms && watched != nullptr) {
    // the command is on its way: wait until it has come whole
    watched->waitfor([](auto &c) { return c.size() == 2 && c[1].lines.size() >= 2 + commandlines; }, 5000);
    atpause.clear();
    // A copy, so that the loop reads one fixed state while the peer may still be receiving.
    const std::vector<PeerConn> conns = watched->conns();
    for (auto &line : conns.at(1).lines) atpause.push_back(line.second);
  }
  naspause(ms);
}

// Runs one whole disconnect against a fresh peer: opens the terminal, kills the session, closes
// the link and returns what the peer and the log recorded. The peer is new for each call, so
// connection counts and lines do not carry over between cases.
Outcome disconnect(const char *kind, const SessFields &fields, PeerScript script = standardscript()) {
  TelnetPeer peer(std::move(script));
  watched = &peer;
  atpause.clear();
  TermPtr term = mkterm(kind, peer.port(), DIALOGUE);
  naslink *link = openterm(term.get());
  Outcome run;
  if (link == nullptr) return run;
  SessPtr sess = mksess(fields);
  {
    // The capture spans discterm alone, so messages from opening and freeing the terminal do not
    // enter run.log.
    LogCapture log(8);
    run.result = discterm(link, sess.get());
    run.log = log.take();
  }
  freeterm(link);
  // The peer records on its own side, so the bytes are read only after it has seen the connection
  // end; otherwise the exit command could still be missing.
  peer.waitfor([](auto &c) { return c.size() == 2 && c[1].ended; });
  watched = nullptr;
  run.conn = peer.conns().at(1);
  return run;
}

// One row of the table. Each line in sent must end in a newline, because the test counts and
// splits by newlines.
struct Command {
  const char *kind;
  SessFields fields;
  std::string sent; // command bytes, the exit command excluded
  std::string exitcmd;
};

// Found by googletest when it prints a parameter; PrintToString shows newlines as escapes, which
// keeps a row on one line.
void PrintTo(const Command &c, std::ostream *out) { *out << c.kind << " " << testing::PrintToString(c.sent); }

// Builds an id from the current time followed by 4242. At time 1700000000 it is "17000000004242",
// and the driver is expected to send "kill -TERM 4242". It depends on the clock, so it is made
// when the test runs and not in the table.
std::string portslaveid() { return std::to_string(static_cast<long long>(apptime())) + "4242"; }

// Short pauses, restored at the end.
template <class Row> class Disconnects : public testing::TestWithParam<Row> {
 protected:
  // The waits are global, so they are reset before being changed. 150 and 20 differ on purpose:
  // watchpause tells the pauses apart by their value. With commandlines at 0, a refusal only waits
  // for the two login lines.
  void SetUp() override {
    running = 1;
    resetnaswaits();
    naswait.discpause_ms = 150;
    naswait.confirm_ms = 20;
    naswait.pause = watchpause;
    commandlines = 0;
  }
  void TearDown() override { resetnaswaits(); }
};
using CommandTable = Disconnects<Command>;

} // namespace

TEST_P(CommandTable, SendsTheCommandPausesAndExits) {
  const Command &c = GetParam();
  SessFields fields = c.fields;
  std::string id;
  // The fields hold bare pointers, so id is declared outside the condition to keep the text alive
  // until disconnect has returned.
  if (std::string(c.kind) == "Portslave") fields.uniqid = (id = portslaveid()).c_str();
  commandlines = static_cast<size_t>(std::count(c.sent.begin(), c.sent.end(), '\n'));
  Outcome run = disconnect(c.kind, fields);
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_EQ(run.afterlogin(), c.sent + c.exitcmd);
  // The pause falls after the whole command and before the exit command.
  std::vector<std::string> expected = {LOGINNAME, PASSWORD};
  for (size_t at = 0, nl; (nl = c.sent.find('\n', at)) != std::string::npos; at = nl + 1)
    expected.push_back(c.sent.substr(at, nl - at));
  // Equality works in both directions: a missing line means that the pause came too early, and an
  // extra one that the exit command went out before it.
  EXPECT_EQ(atpause, expected);
  // A kind without an exit command ends with a log message instead, and nothing may follow its
  // command.
  if (c.exitcmd.empty()) {
    EXPECT_NE(run.log.find("gester:termexit terminal '127.0.0.1' don't know how to exit telnet session (Bug?)"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CommandTable,
    testing::Values(Command{"Computone", {.port = 17}, "kill port 17\n", "exit\n"},
                    Command{"Ascend_max_4048_7.X", {.uniqid = "0001A2B3"}, "kill 0001A2B3\n", "quit\n"},
                    Command{"Ascend_Max_TNT_9.0.X", {.uniqid = "1A"}, "userstat -k 26\n", "quit\n"},
                    Command{"Ascend_Max_TNT_10.0.X", {.uniqid = "ABC:12@x"}, "userstat -k ABC:12@x\n", "quit\n"},
                    Command{"Ericson_AXC_630",
                            {.uname = "bob.smith"},
                            "set dial user call state bob.smith disconnect\n",
                            "logout\n"},
                    Command{"Cisco_3620_IOS12.0", {.port = 7, .ptype = "Async"}, "clear interface Async7\n", "exit\n"},
                    Command{"Total_Control", {.port = 5, .ptype = "ISDN"}, "reset i5\n", "exit\n"},
                    Command{"Total_Control (Netserve)", {.port = 5, .ptype = "Async"}, "reset s5\n", "exit\n"},
                    Command{"Total_Control (ARC)", {.port = 513}, "reset modems slot:3/mod:1\n", "exit\n"},
                    Command{"Livingston_PM3", {.port = 9}, "reset s9\n", "exit\n"},
                    Command{"Portslave", {}, "kill -TERM 4242\n", "exit\n"},
                    Command{"Fine_point_BMS_200",
                            {.port = 3},
                            "kill -TERM `ps axwwww | grep pppd | grep \"unit 3$\" | awk '{print $1}'`\n",
                            "exit\n"},
                    Command{"Intel_Shiva_1500", {.port = 12}, "clear call-interface 12\n", "exit\n"},
                    Command{"Shiva_LanRover_5.7", {.port = 12345}, "clear line 23\ny\n", "exit\n"},
                    Command{"Cyclades_TS2000_V_1.0",
                            {.ipnum = "10.0.0.5"},
                            "kill -TERM `ps ax | grep pppd | grep -w -F \"10.0.0.5\" | awk '{print $1}'`\n",
                            ""},
                    Command{"Video_Streamer", {.uniqid = "stream-7_a"}, "touch stream-7_a\n", "exit\n"}));

namespace {

// A session value that must not reach the terminal, with the part of the log message that proves
// why it was turned down.
struct Refusal {
  const char *kind;
  SessFields fields;
  const char *logged;
};

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.kind << " (" << r.logged << ")"; }

using Refusals = Disconnects<Refusal>;

} // namespace

TEST_P(Refusals, NothingButTheExitCommandIsSent) {
  const Refusal &r = GetParam();
  Outcome run = disconnect(r.kind, r.fields);
  EXPECT_EQ(run.result, 0);
  const nasdriver *row = findnasdriver(nasspecy(r.kind));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(run.afterlogin(), row->exitcmd != nullptr ? row->exitcmd : "");
  EXPECT_NE(run.log.find(r.logged), std::string::npos) << run.log;
}

// Each row breaks one rule: line breaks, shell characters, a leading dash, empty or null values,
// an octet of 256 or one with a leading zero. The first also shows that a newline is logged as the
// octal escape \012, so a refused value cannot split the log line.
INSTANTIATE_TEST_SUITE_P(
    Values, Refusals,
    testing::Values(Refusal{"Ascend_max", {.uniqid = "1\nreboot"}, "refused session id '1\\012reboot'"},
                    Refusal{"Ascend_max", {.uniqid = "1;reboot"}, "refused session id"},
                    Refusal{"Ascend_max", {.uniqid = "$(reboot)"}, "refused session id"},
                    Refusal{"Ascend_max", {.uniqid = "`reboot`"}, "refused session id"},
                    Refusal{"Ascend_max", {.uniqid = "-all"}, "refused session id"},
                    Refusal{"Ascend_max", {.uniqid = ""}, "refused session id"},
                    Refusal{"Ascend_Max_TNT_8.0.X", {.uniqid = "a b"}, "refused session id"},
                    Refusal{"Ascend_Max_TNT_9.0.X", {.uniqid = "zz1"}, "is not hexadecimal"},
                    Refusal{"Ericson", {.uname = "bob\rdisconnect"}, "refused user name"},
                    Refusal{"Ericson", {.uname = "o'neil"}, "refused user name"},
                    Refusal{"Cisco", {.ptype = "Async\n"}, "refused port type"},
                    Refusal{"Cisco", {.ptype = nullptr}, "refused port type"},
                    Refusal{"Portslave", {.uniqid = "123"}, "no process id"},
                    Refusal{"Portslave", {.uniqid = "17345678904x2"}, "no process id"},
                    Refusal{"Video_Streamer", {.uniqid = "../etc"}, "refused session id"},
                    Refusal{"Video_Streamer", {.uniqid = "a\"b"}, "refused session id"},
                    Refusal{"Cyclades_TS2000_V_1.0", {.ipnum = "10.0.0.05"}, "is not a dotted address"},
                    Refusal{"Cyclades_TS2000_V_1.0", {.ipnum = "10.0.0.256"}, "is not a dotted address"},
                    Refusal{"Cyclades_TS2000_V_1.0", {.ipnum = "10.0.0.5;reboot"}, "is not a dotted address"},
                    Refusal{"Cyclades_TS2000_V_1.0", {.ipnum = nullptr}, "is not a dotted address"},
                    Refusal{"Cisco_7140_IOS12.3", {.uname = "a|b"}, "refused user name"}));

namespace {

PeerScript cisco(const std::string &showanswer) {
  PeerScript s = standardscript();
  // The key ends before the user name, so the same entry answers whichever user a case asks for.
  s.answers = {{"show user | include ", showanswer}};
  return s;
}

// Carries no address, so used alone it is an answer in which no session can match.
const char *const HEADER = "\r\n    Line       User       Host(s)              Idle       Location\r\n";

struct CiscoCase {
  const char *what;
  SessFields fields;
  std::string answer;
  int result;
  std::vector<std::string> lines; // after the login
  const char *logged;
};

// Skips the user name and the password, the first two lines. With fewer lines the result is empty.
std::vector<std::string> linesafterlogin(const PeerConn &conn) {
  std::vector<std::string> out;
  for (size_t i = 2; i < conn.lines.size(); i++) out.push_back(conn.lines[i].second);
  return out;
}

} // namespace

// Four answers to the same query. Only the one that holds the session's address may lead to a
// clear command, and in every case the dialogue must still end with "exit".
TEST(Cisco7xxx, ClearsOnlyTheInterfaceOfTheSessionsExactAddress) {
  running = 1;
  resetnaswaits();
  naswait.discpause_ms = 20;
  naswait.send = 1;
  // The wait for the prompt ends when it comes; only the silent peer's case
  // waits it out, and a loaded machine may be slow to answer the others.
  naswait.synchro = 5;
  const std::string line5 = "  Vi2.1        user1      PPPoVPDN     00:00:03 10.0.0.5\r\n";
  const std::string line51 = "  Vi3.7        user1      PPPoVPDN     00:00:03 10.0.0.51\r\n";
  // The first case puts the longer address first, so the driver has to pass over a wrong entry and
  // go on. The last one expects "a.b_c" to be sent as "a\.b\_c", because the router reads the
  // filter as a pattern in which a bare dot matches any character.
  CiscoCase cases[] = {
      {"matching line",
       {},
       HEADER + line51 + line5,
       1,
       {"terminal length 0", "show user | include user1", "clear interface   Vi2.1", "exit"},
       "gester:killcisco7xxx,, Entry <  Vi3.7        user1      PPPoVPDN     00:00:03 10.0.0.51> not the right one"},
      {"only a longer address",
       {},
       HEADER + line51,
       0,
       {"terminal length 0", "show user | include user1", "exit"},
       "not the right one"},
      {"no answer",
       {},
       PEERSILENT,
       0,
       {"terminal length 0", "show user | include user1", "exit"},
       "gester:killcisco7xxx, no answer from cisco"},
      {"user name as a fixed string",
       {.uname = "a.b_c"},
       HEADER,
       0,
       {"terminal length 0", "show user | include a\\.b\\_c", "exit"},
       "user <a.b_c> disconnect requested"},
  };
  for (const CiscoCase &c : cases) {
    Outcome run = disconnect("Cisco_7204_IOS12.4", c.fields, cisco(c.answer));
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_EQ(linesafterlogin(run.conn), c.lines) << c.what;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << c.what << ": " << run.log;
  }
  // This test has no fixture to restore the global waits, so it does so itself.
  resetnaswaits();
}
