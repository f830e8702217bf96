// Helpers of the RADIUS and gateway tests: free ports, a raw UDP peer on
// loopback, background peer processes and answers built by hand.
#pragma once

#include "radius/unirad.h"
#include "tests/support/testsupport.h"
#include <cstdint>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace rt {

typedef std::vector<uint8_t> bytes;

using kt::freeport;

// A raw UDP socket on 127.0.0.1 standing in for a RADIUS server.
class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;
  int port() const { return port_; }
  // One datagram within ms milliseconds; false on timeout.
  bool receive(bytes &data, struct sockaddr_in &from, int ms);
  void sendto(const bytes &data, const struct sockaddr_in &to);

 private:
  int sock_ = -1;
  int port_ = 0;
};

// The answer to a request: code, the request's identifier, the given
// attributes and the response authenticator over the request's.
bytes answer(const bytes &request, int code, const std::string &key, const bytes &attrs = {});

// A background program with both outputs in outfile and /dev/null for its
// input, stopped (TERM, then KILL) when it goes out of scope.
class Child : public kt::Child {
 public:
  Child(const std::vector<std::string> &argv, const std::string &outfile);
};

// Runs a program with its standard input from infile and both outputs to
// outfile; waits at most seconds (then kills it). Returns the raw wait status.
int runwait(const std::vector<std::string> &argv, const std::string &infile, const std::string &outfile, int seconds);

using kt::waitfor;

// The shipped dictionary's directory (for mkdictionary with an empty prefix).
std::string dictdir();
// Path of the pyrad responder script.
std::string responder();

// A fixture with the shipped dictionary and one channel on loopback.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Records of the code for 127.0.0.1:port, one per set of attribute lines.
  radpck **packets(int code, int port, const std::vector<std::vector<std::string>> &each);

  raddict *dict = nullptr;
  radchanset *set = nullptr;
};

} // namespace rt
