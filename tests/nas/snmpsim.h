// SNMP peers for the tests: a real snmpsim agent on a loopback port serving
// the recorded data of tests/nas/snmpdata (one community per model), and a
// mute peer that never answers or answers for another request.
#pragma once

#include "tests/support/testsupport.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

struct snmp_session;

namespace kt {

class SnmpSim {
 public:
  SnmpSim();  // starts the agent and waits until it answers
  ~SnmpSim(); // stops it
  SnmpSim(const SnmpSim &) = delete;
  SnmpSim &operator=(const SnmpSim &) = delete;
  std::string peer() const; // "127.0.0.1:<port>"
  bool ready() const { return ready_; }
  std::string log() const { return sim_->out(); }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Child> sim_;
  bool ready_ = false;
};

// A UDP peer on loopback that reads requests and either stays silent or
// answers each with a response for another request id.
class MutePeer {
 public:
  explicit MutePeer(bool wrongid);
  ~MutePeer();
  MutePeer(const MutePeer &) = delete;
  MutePeer &operator=(const MutePeer &) = delete;
  std::string peer() const;
  int requests() const { return requests_; }

 private:
  void serve();
  bool wrongid_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A session to the peer with a short time-out (tests only: the drivers keep
// the library's defaults); null when it cannot be opened.
snmp_session *testsession(const std::string &community, const std::string &peer, long timeoutus = 1000000,
                          int retries = 2);

} // namespace kt
