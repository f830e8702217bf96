// Telnet disconnect orders against the scripted terminal server: the cost of
// one order beyond the pauses operators configure; SNMP GET+SET round trips
// against snmpsim beside the same requests made by net-snmp's snmpget and
// snmpset tools. Rounds interleave the sides; medians and spreads printed.
#include "base/subrou.h"
#include "nas/gester.h"
#include "nas/unisnm.h"
#include "records/uniter.h"
#include "records/unises.h"
#include "tests/support/testsupport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clockt = std::chrono::steady_clock;

double seconds(clockt::time_point since) { return std::chrono::duration<double>(clockt::now() - since).count(); }

// A terminal server that logs anyone in and answers every line with its
// prompt; one connection at a time.
class LoginPeer {
 public:
  LoginPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back
    // for port().
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listener at once. A client that connects before the
    // first poll waits in the listen queue.
    thread_ = std::thread([this] {
      while (!stop_) {
        struct pollfd watch = {listener_, POLLIN, 0};
        // The 20 ms limit lets the loop look at stop_ again when no client comes; without it the
        // destructor's join could wait forever.
        if (poll(&watch, 1, 20) <= 0) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) talk(fd);
      }
    });
  }
  // The flag is set before the join, and the listener is closed after it because the thread still
  // polls it. A talk in progress sits in read until its client hangs up, so the client's
  // connection must be closed before the peer is destroyed.
  ~LoginPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  // login:, Password:, then the prompt after each line, until the client hangs up.
  void talk(int fd) {
    // Sends the short prompts at once; otherwise the kernel could hold one back until earlier data
    // is acknowledged, and that delay would count as order time.
    int nodelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    const char *replies[] = {"Password: ", "\r\nrouter> "};
    send(fd, "login: ", 7, MSG_NOSIGNAL);
    int lines = 0;
    char data[1024];
    for (ssize_t n; !stop_ && (n = read(fd, data, sizeof data)) > 0;)
      for (ssize_t i = 0; i < n; i++)
        if (data[i] == '\n') {
          // Replies are counted by newline and not by read, so a line split over two reads gets
          // one reply and two lines in one read get two. The first line (the user name) draws the
          // password prompt, the second and all later ones the router prompt.
          const char *reply = replies[lines++ == 0 ? 0 : 1];
          // A client that has already gone gives an error here instead of a SIGPIPE that would end
          // the benchmark.
          send(fd, reply, strlen(reply), MSG_NOSIGNAL);
        }
    close(fd);
  }
  int listener_ = -1, port_ = 0;
  // Written by the destructor's thread and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// snmpsimd on a loopback port with the recorded data of the tests.
class SimAgent {
 public:
  SimAgent() {
    // When run as root the simulator is switched to another user (see below), who must be able to
    // enter these directories, read the data and write the cache.
    chmod(dir_.path().c_str(), 0755);
    kt::makedirs(dir_ / "data");
    kt::makedirs(dir_ / "cache");
    chmod((dir_ / "data").c_str(), 0755);
    chmod((dir_ / "cache").c_str(), 0777);
    kt::writefile(dir_ / "data/cyclades.snmprec", kt::readfile(kt::srcpath("tests/nas/snmpdata/cyclades.snmprec")));
    chmod((dir_ / "data/cyclades.snmprec").c_str(), 0644);
    // Binding a UDP socket to port zero finds a free port. It is closed again before the simulator
    // starts, which has to bind that port itself.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
    peer_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    close(probe);
    std::vector<std::string> argv = {"/usr/bin/snmpsimd", "--data-dir=" + dir_ / "data",
                                     "--cache-dir=" + dir_ / "cache", "--agent-udpv4-endpoint=" + peer_,
                                     "--logging-method=null"};
    // Only root may change to another user, so an ordinary user's run leaves these options out.
    if (getuid() == 0) argv.insert(argv.end(), {"--process-user=nobody", "--process-group=nogroup"});
    kt::ChildSetup quiet;
    quiet.keepio = true;
    // Returns without waiting for the simulator to answer; snmpbench polls it until it does.
    sim_ = std::make_unique<kt::Child>(argv, quiet);
  }
  ~SimAgent() { sim_->stop(10); }
  const std::string &peer() const { return peer_; }

 private:
  // Declared before sim_ and so destroyed after it: the directory outlives the process that reads
  // it.
  kt::TempDir dir_;
  std::string peer_;
  std::unique_ptr<kt::Child> sim_;
};

struct Spread {
  double median, low, high;
};
// Sorts its own copy, so the caller's order is kept. The input must not be empty.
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
  // The mean of one round, failed orders included: 50 orders in 0.1 s give 2 ms.
  return seconds(start) * 1000.0 / orders;
}

void telnetbench(int rounds) {
  LoginPeer peer;
  // The login script waits for the very prompts that LoginPeer sends, so the two must be changed
  // together.
  termrec *term = mktrm(MON_ON, 1, "127.0.0.1", peer.port(), "", "Computone", "login: user1 Password: s3cr3t router>",
                        "", 0, 1, 60);
  naslink *link = openterm(term);
  sessrec *sess = newsess();
  sess->port = 17;
  if (link == nullptr) {
    fprintf(stderr, "telnet: no login to the scripted peer\n");
    return;
  }
  // naswait is shared by the whole process: the command pause is zeroed for the timed rounds only
  // and put back after them. The fork pause is just read, for the report.
  const long pause = naswait.discpause_ms, forkpause = naswait.forkpause_ms;
  naswait.discpause_ms = 0;
  std::vector<double> overhead;
  for (int r = 0; r < rounds; r++) overhead.push_back(telnetoverhead(link, sess, 50));
  naswait.discpause_ms = pause;
  Spread s = spread(overhead);
  printf("telnet: one disconnect order (login, command, exit) beyond the pauses: %.2f ms median (%.2f-%.2f)\n",
         s.median, s.low, s.high);
  // These rates are calculated, not measured: with a pause of 1000 ms and a median of 2 ms, 60000
  // / 1002 gives 59.9 orders a minute.
  printf("telnet: orders per minute of one child with its %ld ms pause: %.1f; of the agent with its %ld ms pause "
         "per order: %.1f\n",
         pause, 60000.0 / (pause + s.median), forkpause, 60000.0 / forkpause);
  freesess(sess);
  // The link goes before the peer leaves scope, because the peer's destructor waits for its client
  // to hang up.
  freeterm(link);
  freetrm(term);
}

double ourpairs(snmp_session *sess, int pairs) {
  oid admin[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 7};
  auto start = clockt::now();
  for (int i = 0; i < pairs; i++) {
    int64_t value = 0;
    // Success is 0 for the get but 1 for the set, and the set is sent only if the get succeeded. A
    // failed pair is reported and still counted in the rate.
    if (getinteger(sess, admin, OID_LENGTH(admin), 7, &value) != 0 ||
        setinteger(sess, admin, OID_LENGTH(admin), 7, 1) != 1)
      fprintf(stderr, "snmp: request failed\n");
  }
  return pairs / seconds(start);
}

// Each request starts a program of its own, so process start and session set-up are part of this
// side's time.
double toolpairs(const std::string &peer, int pairs) {
  // Must name the same object as admin in ourpairs, or the two rates no longer compare.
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
  SimAgent sim;
  snmp_session *sess = opensnmpsess("cyclades", sim.peer().c_str());
  // Ready once it answers (it indexes its data first).
  oid admin[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 7};
  int64_t value = 0;
  // The first polls may go unanswered, so debug is lowered while they run and restored before
  // anything is measured.
  int quiet = debug;
  debug = -1;
  bool ready = false;
  // Gives up after 30 attempts. A null session skips the loop, leaves ready false and ends in the
  // same message.
  for (int attempt = 0; sess != nullptr && attempt < 30 && !ready; attempt++)
    ready = getinteger(sess, admin, OID_LENGTH(admin), 7, &value) == 0;
  debug = quiet;
  if (!ready) {
    fprintf(stderr, "snmp: snmpsimd did not answer\n");
    closesnmpsess(sess);
    return;
  }
  std::vector<double> ours, tools, ratios;
  for (int r = 0; r < rounds; r++) {
    // The sides run different numbers of pairs, which is fair because both return pairs per
    // second; the slower tools get fewer to keep a round short.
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
