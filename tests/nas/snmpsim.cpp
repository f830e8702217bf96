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

snmp_session *testsession(const std::string &community, const std::string &peer, long timeoutus, int retries) {
  netsnmp_session settings;
  initsnmpsess(&settings, community.c_str(), peer.c_str());
  settings.timeout = timeoutus;
  settings.retries = retries;
  snmp_session *sess = snmp_open(&settings);
  free(settings.community);
  return sess;
}

namespace {

// The agent answers a get of the up time.
bool answers(const std::string &peer) {
  snmp_session *probe = testsession("cyclades", peer, 200000, 0);
  if (probe == nullptr) return false;
  oid uptime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  netsnmp_pdu *response = nullptr;
  bool answered = getoid(probe, uptime, OID_LENGTH(uptime), 0, &response) == 0;
  if (response != nullptr) snmp_free_pdu(response);
  closesnmpsess(probe);
  return answered;
}

} // namespace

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
  ChildSetup logged;
  logged.joined = true;
  PortPeer agent;
  agent.start = [&] {
    port_ = freeport();
    std::vector<std::string> argv = {"/usr/bin/snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
                                     "--agent-udpv4-endpoint=" + peer(), "--logging-method=stderr"};
    if (getuid() == 0) {
      argv.push_back("--process-user=nobody");
      argv.push_back("--process-group=nogroup");
    }
    sim_.reset();
    sim_ = std::make_unique<Child>(argv, logged);
    return sim_.get();
  };
  agent.ready = [&] { return answers(peer()); };
  agent.seconds = 60; // it indexes its data first (a few seconds)
  int saveddebug = debug;
  debug = -1; // the probes' time-outs are expected
  ready_ = startonfreeport(agent);
  debug = saveddebug;
}

SnmpSim::~SnmpSim() {
  if (sim_) sim_->stop(10);
}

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
