#include "tests/nas/snmpsim.h"

#include "base/subrou.h"
#include "nas/unisnm.h"

#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt {

namespace {

int boundudp(int *port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

} // namespace

int freeudpport() {
  int port = 0;
  int fd = boundudp(&port);
  if (fd >= 0) close(fd);
  return port;
}

snmp_session *testsession(const std::string &community, const std::string &peer, long timeoutus, int retries) {
  netsnmp_session settings;
  initsnmpsess(&settings, community.c_str(), peer.c_str());
  settings.timeout = timeoutus;
  settings.retries = retries;
  snmp_session *sess = snmp_open(&settings);
  free(settings.community);
  return sess;
}

SnmpSim::SnmpSim() {
  // The agent drops to nobody when started as root: its files must be readable.
  chmod(dir_.path().c_str(), 0755);
  std::string data = dir_ / "data", cache = dir_ / "cache";
  makedirs(data);
  makedirs(cache);
  chmod(data.c_str(), 0755);
  chmod(cache.c_str(), 0777);
  for (const char *model : {"cyclades", "patton", "ikon"}) {
    std::string name = std::string(model) + ".snmprec";
    writefile(data + "/" + name, readfile(srcpath("tests/nas/snmpdata/" + name)));
    chmod((data + "/" + name).c_str(), 0644);
  }
  port_ = freeudpport();
  std::vector<std::string> argv = {"/usr/bin/snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                                   "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(port_),
                                   "--logging-method=stderr"};
  if (getuid() == 0) {
    argv.push_back("--process-user=nobody");
    argv.push_back("--process-group=nogroup");
  }
  ChildSetup logged;
  logged.joined = true;
  sim_ = std::make_unique<Child>(argv, logged);
  // Ready once it answers; it indexes its data first (a few seconds).
  snmp_session *probe = testsession("cyclades", peer(), 200000, 0);
  oid uptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  int saveddebug = debug;
  debug = -1; // the probes' time-outs are expected
  for (int attempt = 0; probe != nullptr && attempt < 200 && !ready_; attempt++) {
    netsnmp_pdu *response = nullptr;
    ready_ = getoid(probe, uptime, OID_LENGTH(uptime), 0, &response) == 0;
    if (response != nullptr) snmp_free_pdu(response);
    if (!sim_->running()) break;
  }
  debug = saveddebug;
  closesnmpsess(probe);
}

SnmpSim::~SnmpSim() { sim_->stop(10); }

std::string SnmpSim::peer() const { return "127.0.0.1:" + std::to_string(port_); }

MutePeer::MutePeer(bool wrongid) : wrongid_(wrongid) {
  fd_ = boundudp(&port_);
  thread_ = std::thread([this] { serve(); });
}

MutePeer::~MutePeer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string MutePeer::peer() const { return "127.0.0.1:" + std::to_string(port_); }

// A v1 request is SEQUENCE { version, community, PDU { request-id, ... } }:
// the answer turns the PDU into a response and changes the request id's
// last byte.
void MutePeer::serve() {
  while (!stop_) {
    struct pollfd watch = {fd_, POLLIN, 0};
    if (poll(&watch, 1, 20) <= 0) continue;
    unsigned char packet[1500];
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    ssize_t n = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n <= 0) continue;
    requests_++;
    if (!wrongid_) continue;
    size_t at = 2;            // inside the outer sequence (short lengths)
    at += 2 + packet[at + 1]; // version
    at += 2 + packet[at + 1]; // community
    if (at + 4 >= static_cast<size_t>(n)) continue;
    packet[at] = 0xa2;                       // GetResponse
    size_t id = at + 2;                      // request-id INTEGER
    packet[id + 1 + packet[id + 1]] ^= 0x5a; // its last byte
    sendto(fd_, packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), fromlen);
  }
}

} // namespace kt
