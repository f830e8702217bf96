// Telnet disconnect orders against the scripted terminal server: the cost of
// one order beyond the pauses operators configure; SNMP GET+SET round trips
// against snmpsim beside the same requests made by net-snmp's snmpget and
// snmpset tools. Rounds interleave the sides; medians and spreads printed.
#include "base/subrou.h"
#include "nas/gester.h"
#include "nas/unisnm.h"
#include "records/uniter.h"
#include "records/unises.h"
#include "tests/nas/snmpsim.h"
#include "tests/nas/telpeer.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using clockt = std::chrono::steady_clock;

double seconds(clockt::time_point since) { return std::chrono::duration<double>(clockt::now() - since).count(); }

struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Milliseconds of one disconnect sequence (login, command, exit) with the
// pause after the command set to zero.
double telnetoverhead(naslink *link, sessrec *sess, int orders) {
  auto start = clockt::now();
  for (int i = 0; i < orders; i++)
    if (discterm(link, sess) != 1) fprintf(stderr, "disconnect failed\n");
  return seconds(start) * 1000.0 / orders;
}

void telnetbench(int rounds) {
  kt::TelnetPeer peer(kt::standardscript());
  termrec *term = mktrm(MON_ON, 1, "127.0.0.1", peer.port(), "", "Computone", "login: user1 Password: s3cr3t router>",
                        "", 0, 1, 60);
  naslink *link = openterm(term);
  sessrec *sess = newsess();
  sess->port = 17;
  if (link == nullptr) {
    fprintf(stderr, "telnet: no login to the scripted peer\n");
    return;
  }
  const long pause = naswait.discpause_ms, forkpause = naswait.forkpause_ms;
  naswait.discpause_ms = 0;
  std::vector<double> overhead;
  for (int r = 0; r < rounds; r++) overhead.push_back(telnetoverhead(link, sess, 50));
  naswait.discpause_ms = pause;
  Spread s = spread(overhead);
  printf("telnet: one disconnect order (login, command, exit) beyond the pauses: %.2f ms median (%.2f-%.2f)\n",
         s.median, s.low, s.high);
  printf("telnet: orders per minute of one child with its %ld ms pause: %.1f; of the agent with its %ld ms pause "
         "per order: %.1f\n",
         pause, 60000.0 / (pause + s.median), forkpause, 60000.0 / forkpause);
  freesess(sess);
  freeterm(link);
  freetrm(term);
}

double ourpairs(snmp_session *sess, int pairs) {
  oid admin[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 7};
  auto start = clockt::now();
  for (int i = 0; i < pairs; i++) {
    int64_t value = 0;
    if (getinteger(sess, admin, OID_LENGTH(admin), 7, &value) != 0 ||
        setinteger(sess, admin, OID_LENGTH(admin), 7, 1) != 1)
      fprintf(stderr, "snmp: request failed\n");
  }
  return pairs / seconds(start);
}

double toolpairs(const std::string &peer, int pairs) {
  const std::string name = "1.3.6.1.2.1.2.2.1.7.7";
  auto start = clockt::now();
  for (int i = 0; i < pairs; i++) {
    kt::Run get = kt::runprog({"/usr/bin/snmpget", "-v1", "-c", "cyclades", "-Oqv", peer, name});
    kt::Run set = kt::runprog({"/usr/bin/snmpset", "-v1", "-c", "cyclades", "-Oqv", peer, name, "i", "1"});
    if (get.status != 0 || set.status != 0) fprintf(stderr, "snmp tools: request failed\n");
  }
  return pairs / seconds(start);
}

void snmpbench(int rounds) {
  kt::SnmpSim sim;
  if (!sim.ready()) {
    fprintf(stderr, "snmp: snmpsimd did not answer\n");
    return;
  }
  snmp_session *sess = opensnmpsess("cyclades", sim.peer().c_str());
  std::vector<double> ours, tools, ratios;
  for (int r = 0; r < rounds; r++) {
    ours.push_back(ourpairs(sess, 300));
    tools.push_back(toolpairs(sim.peer(), 20));
    ratios.push_back(ours.back() / tools.back());
  }
  closesnmpsess(sess);
  Spread o = spread(ours), t = spread(tools), q = spread(ratios);
  printf("snmp: GET+SET pairs per second against snmpsim: %.0f (%.0f-%.0f); snmpget+snmpset: %.1f (%.1f-%.1f)\n",
         o.median, o.low, o.high, t.median, t.low, t.high);
  printf("snmp: ratio ours/tools %.1f median (%.1f-%.1f) over %d rounds\n", q.median, q.low, q.high, rounds);
}

} // namespace

int main() {
  running = 1;
  telnetbench(5);
  snmpbench(5);
  return 0;
}
