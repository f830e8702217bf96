// The SNMP layer and the three SNMP models against a real snmpsim agent on
// loopback (recorded data, writable variables), and against peers that stay
// silent or answer for another request.
#include "nas/gester.h"
#include "nas/unisnm.h"
#include "tests/nas/nastest.h"
#include "tests/nas/snmpsim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace kt;

namespace {

SnmpSim *sim = nullptr;

// One agent serves the whole suite and keeps what is written to it. A test that changes a variable
// others read must put it back, as the interface test does by ending with the interface up.
class Snmp : public testing::Test {
 protected:
  static void SetUpTestSuite() { sim = new SnmpSim(); }
  static void TearDownTestSuite() {
    delete sim;
    sim = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim->ready()) << "snmpsimd did not answer: " << sim->log();
    // The uptime checks remember what they last saw; without the reset, a value from an earlier
    // test could look like a restart.
    resetuptimes();
  }
  void TearDown() override {
    // Most tests open fewer than three sessions, so closesnmpsess is also handed null pointers
    // here.
    for (snmp_session *s : {cyclades, patton, ikon}) closesnmpsess(s);
  }
  snmp_session *open(const char *community) {
    snmp_session *s = opensnmpsess(community, sim->peer().c_str());
    EXPECT_NE(s, nullptr);
    return s;
  }
  // Takes the name by value because getinteger writes the index into its last element. Passing
  // that same element as the index leaves the name as it was, and the caller's constant stays
  // untouched.
  int64_t readint(snmp_session *s, std::vector<oid> name) {
    int64_t value = -1;
    EXPECT_EQ(getinteger(s, name.data(), name.size(), static_cast<long>(name.back()), &value), 0);
    return value;
  }
  // Writes sysUpTime.0 as time ticks, which lets a test stage a restart. The response belongs to
  // the caller and has to be freed.
  void setticks(snmp_session *s, long ticks) {
    oid uptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    netsnmp_pdu *response = nullptr;
    ASSERT_EQ(setoid(s, uptime, OID_LENGTH(uptime), 't', std::to_string(ticks).c_str(), &response), 0);
    snmp_free_pdu(response);
  }
  snmp_session *cyclades = nullptr, *patton = nullptr, *ikon = nullptr;
};

// The children of this process (every thread's).
size_t childcount() {
  // Linux lists children under the thread that created them, so the lists of all threads are added
  // up.
  size_t count = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream pids(readfile(task.path().string() + "/children"));
    for (long pid; pids >> pid;) count++;
  }
  return count;
}

// The administrative status of interface 4 in the standard interface table: 1 is up, 2 is down.
const std::vector<oid> ADMIN4 = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 4};

} // namespace

TEST_F(Snmp, ReadsTypedValuesAndKeepsTheLastIndexInTheTemplate) {
  ikon = open("ikon");
  // The final 99 is a placeholder: the index passed to the call, here 0, takes its place.
  oid addr[] = {1, 3, 6, 1, 4, 1, 3769, 1, 1, 2, 99};
  char *text = nullptr;
  ASSERT_EQ(getipaddr(ikon, addr, OID_LENGTH(addr), 0, &text), 0);
  EXPECT_STREQ(text, "10.1.2.3");
  free(text);
  cyclades = open("cyclades");
  oid descr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 0};
  ASSERT_EQ(getstring(cyclades, descr, OID_LENGTH(descr), 7, &text), 0);
  EXPECT_STREQ(text, "ppp1");
  EXPECT_EQ(descr[10], 7u);
  free(text);
  int64_t notanumber = -1;
  // The call succeeds with 0 and stores 0 over the -1, so its return value alone does not reveal a
  // variable of the wrong type.
  EXPECT_EQ(getinteger(cyclades, descr, OID_LENGTH(descr), 4, &notanumber), 0);
  EXPECT_EQ(notanumber, 0); // a string is not read as an integer
  int64_t in = 0, out = 0;
  EXPECT_EQ(getifoctets(cyclades, 4, &in, &out), 2000);
  EXPECT_EQ(in, 1000);
  EXPECT_EQ(out, 2000);
  // One element shorter than the templates above, since the walk finds the indexes itself and
  // reports them per row.
  oid table[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
  snmpmulti **walk = walkoid(cyclades, table, OID_LENGTH(table));
  ASSERT_EQ(arrcount(walk), 2u);
  EXPECT_EQ(walk[0]->index, 4u);
  EXPECT_STREQ(walk[1]->text, "ppp1");
  cleanmultilst(walk);
}

TEST_F(Snmp, ErrorsAreReportedWithTheirTexts) {
  cyclades = open("cyclades");
  oid missing[] = {1, 3, 6, 1, 2, 1, 99, 1, 0};
  LogCapture log(0);
  netsnmp_pdu *response = nullptr;
  // A positive result is the agent's own error status, 2 for noSuchName. The -1 results below are
  // failures before a request could be built, and they leave no response.
  EXPECT_EQ(getoid(cyclades, missing, OID_LENGTH(missing), 0, &response), 2);
  snmp_free_pdu(response);
  EXPECT_EQ(setoid(cyclades, ADMIN4.data(), ADMIN4.size(), 'Z', "1", &response), -1); // no such type letter
  EXPECT_EQ(response, nullptr);
  EXPECT_EQ(setoid(cyclades, ADMIN4.data(), ADMIN4.size(), 'i', "two", &response), -1);
  snmpelem wrong = {SNMP_IPADDR, 0, nullptr};
  // setelement reports the other way round from setoid: 0 is failure here and 1 success.
  EXPECT_EQ(setelement(cyclades, std::vector<oid>(ADMIN4).data(), ADMIN4.size(), 4, &wrong), 0);
  std::string text = log.take();
  EXPECT_NE(text.find("unisnm,getoid: stat error <(noSuchName) There is no such variable name in this MIB.>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("unisnm:setoid: unable to add var (BUG?!)"), std::string::npos);
  EXPECT_STREQ(snmperrtext(17), "notWritable");
  EXPECT_STREQ(snmperrtext(19), "(unknown error status 19)");
}

// The re-enable child's pause lasts until the test lets it go.
int releasefd = -1;
// Runs in the forked child and blocks until the test writes a byte. If the read fails it leaves
// with 3, which the test's check for exit status 0 would catch; _exit skips the exit handlers
// inherited from the test process.
void heldpause(long) {
  char go;
  if (read(releasefd, &go, 1) != 1) _exit(3);
}

TEST_F(Snmp, CycladesSetsTheInterfaceDownThenUpAgainFromItsChild) {
  cyclades = open("cyclades");
  SessPtr user = mksess({.ipnum = "10.0.0.5"});
  EXPECT_EQ(getusrindex(cyclades, "10.0.0.51"), 7);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  releasefd = release[0];
  // Must be set before the kill, because the child inherits it at the fork. Restoring it
  // afterwards changes only the parent's copy.
  naswait.pause = heldpause;
  EXPECT_EQ(killcyclades(cyclades, user.get()), 1);
  naswait.pause = naspause;
  close(release[0]);
  // The child is still held at the pipe, so the down state can be read without racing against the
  // re-enable.
  EXPECT_EQ(readint(cyclades, ADMIN4), 2); // down
  ASSERT_EQ(write(release[1], "g", 1), 1);
  close(release[1]);
  int status = -1;
  // Waits for whichever child ends first. snmpsimd is a child as well, but it keeps running, so
  // this collects the re-enable child.
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readint(cyclades, ADMIN4), 1);                            // up again, set by the child's own session
  EXPECT_EQ(readint(cyclades, {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 7}), 1); // 10.0.0.51's interface untouched
  // The parent's session still works after the child's exit.
  EXPECT_EQ(checkcyclades(cyclades), 1);
}

TEST_F(Snmp, CycladesAddressWithoutRouteOrUnreadableGetsNoSet) {
  cyclades = open("cyclades");
  // The first address is well formed but has no route; the others cannot be parsed. Both kinds
  // must end in the same log line and a result of 0.
  for (const char *address : {"10.0.0.9", "10.0.0.256", "10.0.0", "10.0.0.5x", "a.b.c.d"}) {
    SessPtr user = mksess({.ipnum = address});
    LogCapture log(3);
    EXPECT_EQ(killcyclades(cyclades, user.get()), 0) << address;
    EXPECT_NE(log.take().find("gescyc,kill cyclades, unable to get index for ip='" + std::string(address) + "'"),
              std::string::npos);
  }
  LogCapture log(2);
  EXPECT_EQ(getusrindex(cyclades, "10.0.0.256"), 0);
  EXPECT_EQ(getusrindex(cyclades, nullptr), 0);
  EXPECT_NE(log.take().find("gescyc,getusrindex: unable to convert IP='10.0.0.256'"), std::string::npos);
  EXPECT_EQ(childcount(), 1u); // snmpsimd alone: no re-enable child was started
  EXPECT_EQ(readint(cyclades, ADMIN4), 1);
}

// A restart is an uptime lower than the last one seen. 500 passes, 400 is reported with 0, and 410
// passes again because 400 has become the value to compare with.
TEST_F(Snmp, UptimeChecksSeeARestartOnce) {
  cyclades = open("cyclades");
  patton = open("patton");
  struct Model {
    snmp_session *sess;
    int (*check)(snmp_session *);
  } models[] = {{cyclades, checkcyclades}, {patton, checkpatton}};
  for (const Model &m : models) {
    setticks(m.sess, 500);
    EXPECT_EQ(m.check(m.sess), 1);
    setticks(m.sess, 400);
    EXPECT_EQ(m.check(m.sess), 0);
    setticks(m.sess, 410);
    EXPECT_EQ(m.check(m.sess), 1);
  }
}

TEST_F(Snmp, IkonAndPattonSetTheirVariables) {
  ikon = open("ikon");
  patton = open("patton");
  EXPECT_EQ(checkikon(ikon), 1);
  SessPtr line = mksess({.port = 17});
  EXPECT_EQ(killikon(ikon, line.get()), 1);
  EXPECT_EQ(readint(ikon, {1, 3, 6, 1, 4, 1, 3769, 1, 20, 2, 4, 1, 11, 17}), 1);
  const std::vector<oid> CALL26 = {1, 3, 6, 1, 4, 1, 1768, 5, 100, 1, 3, 26};
  struct Case {
    const char *uniqid;
    // Only the tail of the id counts, read as hexadecimal: "ABCDE0001A", "0001A" and "1A" all lead
    // to call 26, the last element of CALL26. A tail that is not hexadecimal gives 0.
    int result;
  } cases[] = {{"ABCDE0001A", 1}, {"0001A", 1}, {"1A", 1}, {"xyzzy", 0}, {"12345G", 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(killask(patton, c.uniqid), c.result) << c.uniqid;
    if (c.result == 1) {
      EXPECT_EQ(readint(patton, CALL26), 10) << c.uniqid;
      snmpelem back = {SNMP_INT, 1, nullptr};
      // Puts another value back, so that the next case finds 10 only if its own kill wrote it.
      EXPECT_EQ(setelement(patton, std::vector<oid>(CALL26).data(), CALL26.size(), 26, &back), 1);
    }
  }
  EXPECT_EQ(killask(patton, nullptr), 0);
  SessPtr other = mksess({.port = 18}); // a line the Ikon does not have
  EXPECT_EQ(killikon(ikon, other.get()), 0);
}

TEST(SnmpSilent, PeersThatNeverAnswerRightTimeOut) {
  // The first round's peer stays silent, the second answers with a wrong request id. Both must
  // look like a timeout, so a reply to another request is never taken for the answer.
  for (bool wrongid : {false, true}) {
    MutePeer peer(wrongid);
    snmp_session *sess = testsession("cyclades", peer.peer(), 200000, 0);
    ASSERT_NE(sess, nullptr);
    resetuptimes();
    LogCapture log(0);
    EXPECT_EQ(checkcyclades(sess), 0);
    EXPECT_EQ(checkikon(sess), 0);
    // The default address is valid, so the failure comes from the unanswered query and not from
    // parsing.
    SessPtr user = mksess({});
    EXPECT_EQ(killcyclades(sess, user.get()), 0);
    std::string text = log.take();
    EXPECT_NE(text.find("unisnm,getoid: unable to synch error=<Timeout>"), std::string::npos) << text;
    // Each of the three calls above has to send at least one request of its own.
    EXPECT_GE(peer.requests(), 3);
    closesnmpsess(sess);
  }
}
