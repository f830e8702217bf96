// Receiving side of the RADIUS channels (module kesrad).
#include "radius/kesrad.h"
#include "base/subrou.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns the datagrams waiting on the channels' sockets into radpck records. getmultirad polls the
// sockets together, then readchannel empties each one that has data or an error, and the records
// of all channels go into one list in channel order. For each datagram nextsize gives the size to
// allocate, recvfrom takes it off the socket, and malformed decides whether it becomes a record or
// is dropped. Only the header's length field is checked here, not the attributes or the
// authenticator.
size_t lengthfield(const uint8_t *p) { return (size_t(p[2]) << 8) | p[3]; }

// Why a datagram cannot be a RADIUS packet, or null when it can.
const char *malformed(const uint8_t *data, size_t length) {
  if (length < RADHDR) return "shorter than a header";
  if (length > RADMAXPACKET) return "longer than 4096 octets";
  // The field may be smaller than the datagram: 30 octets received with a field of 20 pass, 20
  // received with a field of 30 are "truncated".
  size_t claimed = lengthfield(data);
  if (claimed < RADHDR) return "length field below 20";
  if (claimed > length) return "truncated";
  return nullptr;
}

// Size of the next datagram waiting on the socket: 0 for an empty one, -1
// when none waits.
long nextsize(int sock) {
  int waiting = 0;
  if (ioctl(sock, FIONREAD, &waiting) < 0) return -1;
  if (waiting > 0) return waiting;
  // FIONREAD reports 0 for an empty datagram as for none: peek to tell.
  uint8_t probe;
  // MSG_TRUNC returns the datagram's full size despite the one-octet buffer, and MSG_PEEK leaves
  // it queued for recvfrom.
  ssize_t peeked = recv(sock, &probe, sizeof probe, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  // Other errors count as size 0, so readchannel goes on to recvfrom instead of stopping as if
  // nothing waited.
  if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  return long(peeked);
}

// Reads every waiting datagram of one channel into list.
radpck **readchannel(radchanset *set, int index, radpck **list) {
  radchan *chan = set->chans[index];
  for (;;) {
    long size = nextsize(chan->sock);
    if (size < 0) break;
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    memset(&from, 0, sizeof from);
    uint8_t *data = static_cast<uint8_t *>(calloc(1, size_t(size) + 2));
    if (data == nullptr) crashnow("Out of memory (%ld bytes)", size + 2);
    ssize_t n = recvfrom(chan->sock, data, size_t(size) + 2, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&from),
                         &fromlen);
    if (n < 0) {
      // Saved first, since free and the logging may change errno.
      int error = errno;
      free(data);
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == ECONNREFUSED) {
        logerr(LEVEL_SQL, "kesrad,getmultirad: packet from handle='%d' not yet ready, error='%s'", chan->sock,
               strerror(error));
        // The refusal concerns an earlier send, so datagrams may still be queued behind it.
        continue;
      }
      logerr(LEVEL_ALWAYS, "kesrad,getmultirad: unable to get packet from handle='%d', error='%s'", chan->sock,
             strerror(error));
      if (error == EINTR) continue;
      break; // a lasting error ends this channel's reading for the pass
    }
    // Updated even when the datagram is dropped below.
    chan->lastrecv = apptime();
    const char *why = n == 0 ? "empty" : malformed(data, size_t(n));
    char note[RADNOTEMAX];
    if (why != nullptr && radmayreport(set, from, note)) {
      uint32_t addr = ntohl(from.sin_addr.s_addr);
      logmsg(LEVEL_ALWAYS, "kesrad,getmultirad: dropping a datagram of %zd octets from %u.%u.%u.%u/%d (%s)%s", n,
             addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255, ntohs(from.sin_port), why, note);
    }
    if (why != nullptr) {
      free(data);
      continue;
    }
    radpck *pck = newrec<radpck>();
    pck->chan = index;
    // The octets received, which may exceed the packet's own length field.
    pck->length = int(n);
    pck->peer = from;
    // The record takes over the buffer, so it is not freed here.
    pck->data = data;
    logmsg(11, "Received packet (canal='%d', ID='%d'/CODE='%d') ", index, data[1], data[0]);
    list = arradd(list, pck);
  }
  return list;
}

} // namespace

radpck **getmultirad(radchanset *set, int wait) {
  if (set == nullptr || set->count == 0) return nullptr;
  checktosend(set);
  std::vector<struct pollfd> fds(size_t(set->count));
  for (int c = 0; c < set->count; c++) fds[size_t(c)] = {set->chans[c]->sock, POLLIN, 0};
  int ready = poll(fds.data(), fds.size(), wait == 1 ? 500 : 0);
  if (ready < 0) {
    // A signal ends the wait early and looks like no datagrams to the caller.
    if (errno == EINTR) return nullptr;
    crashnow("Select return error '%s'", strerror(errno));
  }
  radpck **list = nullptr;
  // POLLERR is included so that a read clears the pending error; otherwise poll would keep
  // returning at once.
  for (int c = 0; c < set->count && ready > 0; c++)
    if (fds[size_t(c)].revents & (POLLIN | POLLERR)) list = readchannel(set, c, list);
  return list;
}
