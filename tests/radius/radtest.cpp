/*
 * Gives the tests both ends of a RADIUS exchange: a channel with records encoded from attribute
 * lines, and a plain UDP socket that plays the server. A test sends the records through the
 * channel, takes the datagram with receive, signs a reply with answer and returns it with sendto.
 * The records are encoded with the fixture's dictionary, so SetUp has to run before packets.
 */
#include "tests/radius/radtest.h"
#include "base/subrou.h"
#include "radius/unirad.h"
#include "tests/support/testsupport.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rt {

Peer::Peer() {
  sock_ = kt::boundudp(&port_);
  if (sock_ < 0) throw std::runtime_error("bind");
}
Peer::~Peer() { close(sock_); }

bool Peer::receive(bytes &data, struct sockaddr_in &from, int ms) {
  struct pollfd p = {sock_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  // Larger than any UDP datagram, so none is cut short. An empty datagram still returns true, with
  // data empty.
  data.assign(65536, 0);
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(sock_, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr *>(&from), &len);
  if (n < 0) return false;
  data.resize(size_t(n));
  return true;
}

void Peer::sendto(const bytes &data, const struct sockaddr_in &to) {
  ::sendto(sock_, data.data(), data.size(), 0, reinterpret_cast<const struct sockaddr *>(&to), sizeof to);
}

bytes answer(const bytes &request, int code, const std::string &key, const bytes &attrs) {
  bytes out(20 + attrs.size(), 0);
  out[0] = uint8_t(code);
  out[1] = request[1];
  for (size_t i = 0; i < attrs.size(); i++) out[20 + i] = attrs[i];
  out[2] = uint8_t(out.size() >> 8);
  out[3] = uint8_t(out.size());
  // The digest covers the request's authenticator, so this goes in before radmd5key and is
  // overwritten by the digest afterwards. Code, length and attributes must be final by then. The
  // request needs at least 20 octets.
  memcpy(out.data() + 4, request.data() + 4, 16);
  uint8_t digest[16];
  radmd5key(digest, out.data(), out.size(), key.c_str());
  memcpy(out.data() + 4, digest, 16);
  return out;
}

namespace {
kt::ChildSetup intofile(const std::string &outfile, const std::string &infile = "") {
  kt::ChildSetup setup;
  setup.outfile = outfile;
  setup.joined = true;
  setup.infile = infile;
  return setup;
}
} // namespace

Child::Child(const std::vector<std::string> &argv, const std::string &outfile) : kt::Child(argv, intofile(outfile)) {}

int runwait(const std::vector<std::string> &argv, const std::string &infile, const std::string &outfile, int seconds) {
  return kt::Child(argv, intofile(outfile, infile)).finish(seconds);
}

void ChannelTest::SetUp() {
  foreground = 1;
  debug = LEVEL_ALWAYS;
  dict = mkdictionary(dictdir().c_str());
  // Port 0 leaves the choice to openradchan, which writes the port it took back into the record.
  radport port{0, INADDR_LOOPBACK};
  set = openradchan(1, &port);
  ASSERT_NE(set, nullptr);
  EXPECT_GE(port.port, RAD_FIRSTPORT);
}

void ChannelTest::TearDown() {
  closeradchan(set);
  freedictionary(dict);
}

radpck **ChannelTest::packets(int code, int port, const std::vector<std::vector<std::string>> &each) {
  radpck **list = nullptr;
  for (const auto &lines : each) {
    radlines l = nullptr;
    for (const auto &s : lines) l = arraddstr(l, s.c_str());
    uint8_t **raws = arradd(static_cast<uint8_t **>(nullptr), texttorad(dict, l));
    arrfreestrs(l);
    raws[0][0] = uint8_t(code);
    list = mkradlist(list, raws, 0, INADDR_LOOPBACK, port);
  }
  return list;
}

std::string dictdir() { return kt::srcpath("etc/kesrad"); }
std::string responder() { return kt::srcpath("tests/radius/responder.py"); }

} // namespace rt
