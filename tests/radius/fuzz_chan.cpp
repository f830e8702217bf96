// libFuzzer target: answers made of arbitrary octets, signed with the shared
// key over the request they answer (or not, as the input says), sent from a
// loopback peer to a channel that waits for them, so that every input reaches
// the matching of answers with the queued requests, their check and merge.
#include "base/subrou.h"
#include "radius/unirad.h"
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *key = "fuzzing-key";
raddict *dict = nullptr;
radchanset *set = nullptr;
int peer = -1;
struct sockaddr_in peeraddr, chanaddr;

bool readable(int sock) {
  struct pollfd p = {sock, POLLIN, 0};
  return poll(&p, 1, 200) > 0;
}

// The request the answer is for, as the peer received it.
bool request(int code, uint8_t *out, size_t *length) {
  radlines lines = arraddstr(nullptr, "User-Name = \"joe\"");
  uint8_t *packet = texttorad(dict, lines);
  arrfreestrs(lines);
  packet[0] = uint8_t(code);
  uint8_t **raws = arradd(static_cast<uint8_t **>(nullptr), packet);
  radpck **list = mkradlist(nullptr, raws, 0, INADDR_LOOPBACK, ntohs(peeraddr.sin_port));
  sendradpacket(set, list[0], key, 0);
  freeradlist(list);
  if (!readable(peer)) return false;
  ssize_t n = recv(peer, out, 4096, 0);
  if (n < 20) return false;
  *length = size_t(n);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  debug = -1; // silence: hostile answers are logged one by one
  const char *src = getenv("KESTROL_SOURCE_DIR");
  dict = mkdictionary((std::string(src != nullptr ? src : ".") + "/etc/kesrad").c_str());
  radport local{0, INADDR_LOOPBACK};
  set = openradchan(1, &local);
  if (set == nullptr) abort();
  set->interval = 3600000; // no resends: each input answers its own request
  memset(&chanaddr, 0, sizeof chanaddr);
  chanaddr.sin_family = AF_INET;
  chanaddr.sin_port = htons(uint16_t(local.port));
  chanaddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  memset(&peeraddr, 0, sizeof peeraddr);
  peeraddr.sin_family = AF_INET;
  peeraddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof peeraddr;
  if (peer < 0 || bind(peer, reinterpret_cast<struct sockaddr *>(&peeraddr), sizeof peeraddr) != 0 ||
      getsockname(peer, reinterpret_cast<struct sockaddr *>(&peeraddr), &len) != 0)
    abort();
  atexit([] {
    closeradchan(set);
    freedictionary(dict);
    close(peer);
  });
  return 0;
}

// Input: octet 0 picks the request's code and whether the answer is signed
// and keeps the request's identifier; the rest is the answer from its code on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 4096 + 1) return 0;
  static const int codes[] = {RAD_ACCESS_REQUEST, RAD_ACCT_REQUEST, RAD_WEB_REQUEST, RAD_DISCONNECT_REQUEST};
  uint8_t req[4096];
  size_t reqlen = 0;
  if (!request(codes[data[0] & 3], req, &reqlen)) return 0;
  size_t anslen = size - 1;
  uint8_t answer[4096 + 20] = {0};
  memcpy(answer, data + 1, anslen);
  if (anslen >= 20) {
    if (!(data[0] & 4)) answer[1] = req[1];
    if (!(data[0] & 8)) { // the length field as the datagram holds it
      answer[2] = uint8_t(anslen >> 8);
      answer[3] = uint8_t(anslen);
    }
    if (!(data[0] & 16)) { // the response authenticator over the request's
      memcpy(answer + 4, req + 4, 16);
      size_t covered = (size_t(answer[2]) << 8 | answer[3]);
      uint8_t digest[16];
      radmd5key(digest, answer, covered <= anslen ? covered : anslen, key);
      memcpy(answer + 4, digest, 16);
    }
  }
  sendto(peer, answer, anslen, 0, reinterpret_cast<struct sockaddr *>(&chanaddr), sizeof chanaddr);
  if (readable(set->chans[0]->sock)) {
    radpck **got = getradpackets(set, 0);
    for (size_t i = 0; got != nullptr && got[i] != nullptr; i++) {
      radlines lines = radtotext(dict, got[i]);
      arrfreestrs(lines);
    }
    freeradlist(got);
  }
  freequeue(set->chans[0]); // the next input starts from an empty queue
  return 0;
}
