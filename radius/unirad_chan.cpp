// RADIUS channels: send queues, identifiers, retransmission and the matching
// of acknowledgements (module unirad).
#include "base/subrou.h"
#include "radius/kesrad.h"
#include "radius/unirad.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Per peer: when its last line was logged and how many were left out since.
struct radfloodlog {
  // Times are msclock() milliseconds, the scale radmayreport compares with the set's logwindow.
  struct seen {
    long logged;
    long suppressed;
  };
  // The key is address and port as they stand in sockaddr_in (network order), so two ports of one
  // host count as two peers.
  std::map<std::pair<uint32_t, uint16_t>, seen> peers;
};

namespace {

// Peers kept before the quiet ones are forgotten: a flood from forged
// source addresses must not grow the table without end.
constexpr size_t FLOODPEERS = 4096;

// These answers keep the identifier of the request they answer, are sent once and wait for
// nothing. newradid, matchanswer and checktosend all rely on this test to tell them from packets
// that await an answer.
bool isresponse(int code) {
  return code == RAD_ACCESS_ACCEPT || code == RAD_ACCESS_REJECT || code == RAD_ACCT_RESPONSE ||
         code == RAD_WEB_RESPONSE;
}
bool isacknowledge(int code) {
  return code == RAD_ACCT_RESPONSE || code == RAD_WEB_RESPONSE || code == RAD_DISCONNECT_ACK ||
         code == RAD_DISCONNECT_NAK;
}
// Both limits stay below the 254 identifiers newradid can give out, so its search finds a free
// one.
int queuelimit(int code) {
  return isresponse(code) || code == RAD_DISCONNECT_REQUEST ? RAD_QUEUEMAX_ANSWERS : RAD_QUEUEMAX;
}
// The length is big-endian in octets 2 and 3: 0x01 0x2C gives 300. It is the packet's own claim,
// so compare it with the octets really held before using it.
size_t lengthfield(const uint8_t *p) { return (size_t(p[2]) << 8) | p[3]; }

// The result lives on this stack frame, so a notify routine must copy whatever it wants to keep.
void tell(radchanset *set, int chan, long tag, int code, int id, int answer) {
  if (set->notify == nullptr) return;
  radresult result{chan, tag, code, id, answer};
  set->notify(set->context, &result);
}

// At least one octet is requested because malloc(0) may return null, which would be taken for
// exhausted memory.
uint8_t *copybytes(const uint8_t *data, size_t length) {
  uint8_t *copy = static_cast<uint8_t *>(malloc(length > 0 ? length : 1));
  if (copy == nullptr) crashnow("Out of memory (%zu bytes)", length);
  memcpy(copy, data, length);
  return copy;
}

// Both sides are in network order, so they compare without conversion. The port counts too: an
// answer from another port of the right host does not match.
bool samepeer(const struct sockaddr_in &a, const struct sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// What happened to the answers of one sendmultirad batch; the caller's own
// notify routine still hears of every packet, with the packet's own tag.
struct batchanswers {
  int *answers;
  long base;              // tag of record 0 while it is queued: no caller's tag is that high
  std::vector<long> tags; // the records' own tags, by batch index
  radnotify chained;
  void *chainedcontext;
};

// Runs as the set's notify routine during a batch. The tag minus base gives the record index, so
// base + 3 fills answers[3]. A packet queued earlier has a caller's tag below 2^62, gives a
// negative index and is passed on unchanged.
void notebatch(void *context, const radresult *result) {
  batchanswers *batch = static_cast<batchanswers *>(context);
  radresult told = *result;
  long index = result->tag - batch->base;
  if (index >= 0 && size_t(index) < batch->tags.size()) {
    batch->answers[index] = result->answer;
    told.tag = batch->tags[size_t(index)];
  }
  if (batch->chained != nullptr) batch->chained(batch->chainedcontext, &told);
}

// Matches one received answer with the queued packets of its channel; true
// when the answer is to be handed to the caller.
bool matchanswer(radchanset *set, radpck *pck) {
  radchan *chan = set->chans[pck->chan];
  int code = pck->data[0], id = pck->data[1];
  bool idseen = false, wrongvector = false, wrongcode = false;
  int requestcode = 0;
  for (size_t i = 0; chan->queue != nullptr && chan->queue[i] != nullptr; i++) {
    radqueued *entry = chan->queue[i];
    if (entry->data[1] != id || isresponse(entry->data[0])) continue;
    idseen = true;
    if (!samepeer(entry->dest, pck->peer)) continue;
    if (!radanswers(entry->data[0], code)) {
      wrongcode = true;
      requestcode = entry->data[0];
      continue;
    }
    pck->check = checkvector(pck, entry->data + 4, entry->key);
    if (pck->check != RAD_VERIFIED) {
      wrongvector = true;
      continue;
    }
    logmsg(11, "Acknowledge for packet (canal='%d', ID='%d') received", pck->chan, id);
    bool handback = false;
    if (code == RAD_ACCESS_ACCEPT || code == RAD_ACCESS_REJECT) {
      pck->data = mergeradresp(pck->data, entry->data, entry->key);
      if (pck->data != nullptr) {
        pck->length = int(lengthfield(pck->data));
        handback = true;
      } else {
        logerr(LEVEL_ALWAYS, "unirad,getradpackets: answer (canal='%d', ID='%d') too long to merge with its request",
               pck->chan, id);
      }
    }
    dropqueued(set, pck->chan, i, code);
    return handback;
  }
  // A datagram whose line the level leaves out takes no share of the peer's
  // one line a second: a forged answer right behind it is still told.
  if (!wrongvector && !wrongcode && !idseen && debug < LEVEL_START) return false;
  char more[RADNOTEMAX];
  if (!radmayreport(set, pck->peer, more)) return false;
  if (wrongvector) {
    logmsg(LEVEL_ALWAYS, "Acknowledge for packet (canal='%d', ID='%d') received", pck->chan, id);
    logerr(LEVEL_ALWAYS, "Acknowledge packet with wrong vector(origin=%lx/%d%s",
           (unsigned long)ntohl(pck->peer.sin_addr.s_addr), ntohs(pck->peer.sin_port), more);
  } else if (wrongcode) {
    logerr(LEVEL_ALWAYS,
           "unirad,getradpackets: answer (canal='%d', ID='%d', code='%d') does not answer a request of code '%d', "
           "ignored%s",
           pck->chan, id, code, requestcode, more);
  } else if (idseen) {
    logmsg(LEVEL_ALWAYS,
           "unirad,getradpackets: answer (canal='%d', ID='%d') from %s/%d, not from the request's peer, ignored%s",
           pck->chan, id, radpeerip(pck), ntohs(pck->peer.sin_port), more);
  } else {
    logmsg(LEVEL_START, "unirad,getradpackets: answer (canal='%d', ID='%d', code='%d') matches no queued packet%s",
           pck->chan, id, code, more);
  }
  return false;
}

bool queuesempty(const radchanset *set) {
  for (int c = 0; c < set->count; c++)
    if (set->chans[c]->count > 0) return false;
  return true;
}

} // namespace

// ---------------------------------------------------------------- sockets and sets

int bindradsock(uint32_t addr, int *port) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    logerr(LEVEL_ALWAYS, "Binding, socket error! error='%s'", strerror(errno));
    return -1;
  }
  bool search = *port == 0;
  int tried = search ? RAD_FIRSTPORT : *port;
  int error = 0;
  for (;;) {
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(addr);
    local.sin_port = htons(uint16_t(tried));
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&local), sizeof local) == 0) {
      *port = tried;
      return sock;
    }
    error = errno;
    if (!search || ++tried > RAD_LASTPORT) break;
  }
  logerr(LEVEL_ALWAYS, "Binding, unable to bind error='%s'", strerror(error));
  close(sock);
  sleep(1);
  return -1;
}

// Fields not set here, such as count, chans and notify, must come zeroed from newrec. The caller
// installs notify and context afterwards if it wants results.
radchanset *openradchan(int count, radport *ports) {
  radchanset *set = newrec<radchanset>();
  set->interval = RAD_INTERVAL;
  set->maxtries = RAD_MAXTRIES;
  set->logwindow = RAD_LOGWINDOW;
  set->waitmax = RAD_WAITMAX;
  set->flood = new radfloodlog;
  set->maxfd = -1;
  for (int i = 0; i < count; i++) {
    // The chosen port is written back to the caller's array. Two entries with port 0 and the same
    // address get different ports, for example 1025 and 1026 when both are free, because the first
    // socket already holds its port.
    int sock = bindradsock(ports[i].addr, &ports[i].port);
    // One failure gives up the whole set: the channels opened so far are closed again.
    if (sock < 0) return closeradchan(set);
    radchan *chan = newrec<radchan>();
    chan->sock = sock;
    set->chans = arradd(set->chans, chan);
    set->count++;
    if (sock > set->maxfd) set->maxfd = sock;
  }
  return set;
}

radqueued *freequeued(radqueued *entry) {
  if (entry == nullptr) return nullptr;
  freeptr(entry->key);
  freeptr(entry->data);
  return freeptr(entry);
}

// Tells nobody. A caller that owes the notify routine a result must send it first, as closeradchan
// does.
void freequeue(radchan *chan) {
  for (size_t i = 0; chan->queue != nullptr && chan->queue[i] != nullptr; i++) freequeued(chan->queue[i]);
  chan->queue = freeptr(chan->queue);
  chan->count = 0;
}

// Each packet still queued is reported as RAD_CLOSED before its queue is freed, so set->context
// must still be valid during this call.
radchanset *closeradchan(radchanset *set) {
  if (set == nullptr) return nullptr;
  for (int c = 0; c < set->count; c++) {
    radchan *chan = set->chans[c];
    for (size_t i = 0; chan->queue != nullptr && chan->queue[i] != nullptr; i++)
      tell(set, c, chan->queue[i]->tag, chan->queue[i]->data[0], chan->queue[i]->data[1], RAD_CLOSED);
    freequeue(chan);
    if (chan->sock >= 0) close(chan->sock);
  }
  set->chans = arrfree(set->chans);
  // Made with new because it holds a std::map, so it needs delete and not freeptr.
  delete set->flood;
  return freeptr(set);
}

bool radanswers(int request, int answer) {
  switch (request) {
  case RAD_ACCESS_REQUEST: return answer == RAD_ACCESS_ACCEPT || answer == RAD_ACCESS_REJECT;
  case RAD_ACCT_REQUEST: return answer == RAD_ACCT_RESPONSE;
  case RAD_WEB_REQUEST: return answer == RAD_WEB_RESPONSE;
  case RAD_DISCONNECT_REQUEST: return answer == RAD_DISCONNECT_ACK || answer == RAD_DISCONNECT_NAK;
  default: return false;
  }
}

// With a window of 1000 ms, a datagram at 0 is logged, those at 300 and 700 are only counted, and
// one at 1200 is logged with the note "2 more". Counting does not move the start of the window, so
// a steady stream still gives a line per window.
bool radmayreport(radchanset *set, const struct sockaddr_in &peer, char note[RADNOTEMAX]) {
  note[0] = '\0';
  if (set == nullptr || set->flood == nullptr) return true;
  long now = msclock();
  auto &peers = set->flood->peers;
  // The sweep runs only once the table is full and removes peers whose window has passed. Their
  // count of left-out lines is lost with them.
  if (peers.size() >= FLOODPEERS) {
    for (auto it = peers.begin(); it != peers.end();)
      it = now - it->second.logged >= set->logwindow ? peers.erase(it) : std::next(it);
  }
  // try_emplace leaves an existing entry untouched, so added is true just for a peer not in the
  // table, whose line is logged at once.
  auto [it, added] = peers.try_emplace({peer.sin_addr.s_addr, peer.sin_port}, radfloodlog::seen{now, 0});
  if (added) return true;
  if (now - it->second.logged < set->logwindow) {
    it->second.suppressed++;
    return false;
  }
  if (it->second.suppressed > 0)
    snprintf(note, RADNOTEMAX, " (%ld more from this peer not logged)", it->second.suppressed);
  it->second = {now, 0};
  return true;
}

// notify runs while the entry is still in the queue, because the result is read from its bytes. A
// notify routine must not change this queue, or index would no longer point to the same entry.
void dropqueued(radchanset *set, int chan, size_t index, int answer) {
  radchan *ch = set->chans[chan];
  radqueued *entry = ch->queue[index];
  tell(set, chan, entry->tag, entry->data[0], entry->data[1], answer);
  ch->queue = arrremove(ch->queue, index);
  freequeued(entry);
  ch->count--;
}

// An unknown channel counts as empty, which lets the waiting loops of sendmultirad end.
int radqueuelen(const radchanset *set, int chan) {
  if (set == nullptr || chan < 0 || chan >= set->count) return 0;
  return set->chans[chan]->count;
}

int newradid(const uint8_t *packet, radchan *chan) {
  if (isresponse(packet[0])) return packet[1];
  // Identifiers 1 to 254, skipping those still waiting in the queue.
  for (;;) {
    // Goes from 1 to 254 and round again: 0 gives 1, 253 gives 254, 254 gives 1. Reusing an
    // identifier that still waits would make its answer ambiguous.
    chan->lastid = chan->lastid % 254 + 1;
    bool used = false;
    for (size_t i = 0; chan->queue != nullptr && chan->queue[i] != nullptr && !used; i++)
      used = chan->queue[i]->data[1] == chan->lastid && !isresponse(chan->queue[i]->data[0]);
    if (!used) return chan->lastid;
  }
}

// ---------------------------------------------------------------- packet records

radpck **mkradlist(radpck **list, uint8_t **raws, int chan, uint32_t addr, int port) {
  // addr and port are in host order. Each length comes from the packet's own header, so a raw
  // packet must hold at least that many octets, as those from texttorad do.
  for (size_t i = 0; raws != nullptr && raws[i] != nullptr; i++) {
    radpck *pck = newrec<radpck>();
    pck->chan = chan;
    pck->length = int(lengthfield(raws[i]));
    pck->peer.sin_family = AF_INET;
    pck->peer.sin_port = htons(uint16_t(port));
    pck->peer.sin_addr.s_addr = htonl(addr);
    pck->data = raws[i];
    list = arradd(list, pck);
  }
  // Frees just the array; the packets now belong to the records.
  free(raws);
  return list;
}

radpck *freeradpck(radpck *pck) {
  if (pck == nullptr) return nullptr;
  freeptr(pck->data);
  return freeptr(pck);
}

radpck **freeradlist(radpck **list) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) freeradpck(list[i]);
  return freeptr(list);
}

// ---------------------------------------------------------------- sending

int sendradpacket(radchanset *set, radpck *pck, const char *key, long delay) {
  if (set == nullptr || set->count == 0) crashnow("unirad,sendradpacket: on an unopen channel");
  int result = 0;
  if (pck->chan < 0 || pck->chan >= set->count) {
    logerr(LEVEL_ALWAYS, "unirad,sendradpacket: Unexpected canal number '%d'", pck->chan);
    tell(set, pck->chan, pck->tag, pck->data != nullptr ? pck->data[0] : 0, 0, RAD_REFUSED);
  } else if (pck->data == nullptr || pck->length < int(RADHDR) || lengthfield(pck->data) < RADHDR ||
             lengthfield(pck->data) > size_t(pck->length) || lengthfield(pck->data) > RADMAXPACKET) {
    logerr(LEVEL_ALWAYS, "unirad,sendradpacket: malformed packet refused (canal='%d', %d octets)", pck->chan,
           pck->length);
    tell(set, pck->chan, pck->tag, pck->data != nullptr ? pck->data[0] : 0, 0, RAD_REFUSED);
  } else {
    radchan *chan = set->chans[pck->chan];
    uint8_t *packet = pck->data;
    int code = packet[0];
    packet[1] = uint8_t(newradid(packet, chan));
    logmsg(8, "Queuing packet (canal='%d', ID='%d'/CODE='%d') prepared", pck->chan, packet[1], code);
    if (chan->count >= queuelimit(code)) {
      tell(set, pck->chan, pck->tag, code, packet[1], RAD_REFUSED);
    } else {
      size_t length = lengthfield(packet);
      if (code != RAD_ACCESS_REQUEST) {
        uint8_t digest[16];
        radmd5key(digest, packet, length, key);
        memcpy(packet + 4, digest, 16);
      }
      radqueued *entry = newrec<radqueued>();
      entry->length = uint32_t(length);
      entry->deadline = delay > 0 ? uint64_t(msclock() + delay) : 0;
      entry->key = dupstr(key != nullptr ? key : "");
      entry->dest = pck->peer;
      entry->dest.sin_family = AF_INET;
      entry->data = copybytes(packet, length);
      entry->tag = pck->tag;
      chan->queue = arradd(chan->queue, entry);
      chan->count++;
      result = 1;
    }
  }
  checktosend(set);
  return result;
}

void checktosend(radchanset *set) {
  if (set == nullptr) return;
  uint64_t now = uint64_t(msclock());
  for (int c = 0; c < set->count; c++) {
    radchan *chan = set->chans[c];
    for (size_t i = 0; chan->queue != nullptr && chan->queue[i] != nullptr;) {
      radqueued *entry = chan->queue[i];
      int code = entry->data[0], id = entry->data[1];
      if (entry->deadline >= now) {
        i++;
        continue;
      }
      if (entry->tries >= set->maxtries) {
        logmsg(LEVEL_ALWAYS, "No acknowledge received for packet (canal='%d', ID='%d', code='%d')", c, id, code);
        dropqueued(set, c, i, RAD_NOANSWER);
        continue;
      }
      unsigned long addr = ntohl(entry->dest.sin_addr.s_addr);
      long port = ntohs(entry->dest.sin_port);
      logmsg(11, "Sending Packet (Canal='%d', ID='%d', type='%d') (trying='%d' to UDP='%lx/%ld')", c, id, code,
             int(entry->tries + 1), addr, port);
      ssize_t sent = sendto(chan->sock, entry->data, entry->length, MSG_DONTWAIT,
                            reinterpret_cast<struct sockaddr *>(&entry->dest), sizeof entry->dest);
      if (sent < 0) {
        int error = errno;
        bool retry = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
        logerr(LEVEL_ALWAYS, "unirad,checktosend: Unable to send queued packet to UDP='%lx/%ld' (%s), Errno='%s'", addr,
               port, retry ? "retrying" : "lost", strerror(error));
        if (retry) {
          i++;
        } else {
          dropqueued(set, c, i, RAD_SENDFAIL);
        }
        continue;
      }
      logmsg(11, "unirad,checktosend: queued packet sent");
      if (size_t(sent) == entry->length) {
        if (isresponse(code)) {
          dropqueued(set, c, i, code);
          continue;
        }
        entry->tries++;
        entry->deadline = now + uint64_t(set->interval);
      }
      i++;
    }
  }
}

// ---------------------------------------------------------------- receiving

radpck **getradpackets(radchanset *set, int wait) {
  radpck **received = getmultirad(set, wait);
  if (received == nullptr) return nullptr;
  // Starts as an empty list, not null, so the caller can tell "packets came but all were
  // acknowledgements" from "nothing was read". rad_waitingack depends on this to keep receiving.
  radpck **out = static_cast<radpck **>(calloc(1, sizeof(radpck *)));
  if (out == nullptr) crashnow("Out of memory");
  for (size_t i = 0; received[i] != nullptr; i++) {
    radpck *pck = received[i];
    int code = pck->data[0];
    bool handback;
    if (isacknowledge(code) || code == RAD_ACCESS_ACCEPT || code == RAD_ACCESS_REJECT) {
      handback = matchanswer(set, pck); // only a verified, merged 2 or 3 goes back
    } else {
      pck->check = RAD_NONE; // not an answer: nothing to verify it against
      handback = true;
    }
    if (handback)
      out = arradd(out, pck);
    else
      freeradpck(pck);
  }
  // Only the array goes; each record has been moved to out or freed.
  free(received);
  return out;
}

void rad_waitingack(radchanset *set) {
  long deadline = msclock() + (set != nullptr ? set->waitmax : 0);
  radpck **list;
  while ((list = getradpackets(set, 1)) != nullptr) {
    for (size_t i = 0; list[i] != nullptr; i++)
      logerr(LEVEL_ALWAYS, "unirad:rad_waitingack, received an unexpected radius packet (num='%d'", int(i + 1));
    freeradlist(list);
    // Datagrams that keep coming must not keep the caller here: it looks at
    // its queue again at least every waitmax.
    if (queuesempty(set) || msclock() >= deadline) break;
  }
}

radpck **sendmultirad(radchanset *set, radpck **list, const char *key, int *answers) {
  if (list == nullptr) return nullptr;
  size_t count = arrcount(list);
  if (count == 0) return freeptr(list);
  static long serial = 0;
  batchanswers batch{answers,
                     (1L << 62) + (++serial % (1L << 28) << 32),
                     {},
                     set != nullptr ? set->notify : nullptr,
                     set != nullptr ? set->context : nullptr};
  if (answers != nullptr && set != nullptr) {
    for (size_t i = 0; i < count; i++) {
      answers[i] = RAD_NOANSWER;
      batch.tags.push_back(list[i]->tag);
    }
    set->notify = notebatch;
    set->context = &batch;
  }
  int first = list[0]->chan;
  int queued = radqueuelen(set, first);
  for (size_t i = 0; i < count; i++) {
    radpck *pck = list[i];
    if (queued > RAD_BULKSTOP) {
      do {
        rad_waitingack(set);
        queued = radqueuelen(set, pck->chan);
      } while (queued > RAD_BULKGO);
    }
    long tag = pck->tag;
    if (answers != nullptr) pck->tag = batch.base + long(i);
    if (sendradpacket(set, pck, key, 0)) {
      queued++;
    } else {
      logerr(LEVEL_ALWAYS, "unirad:sendmultirad, Unable to send packet num '%d'", int(i));
      usleep(5000);
    }
    pck->tag = tag;
  }
  while (radqueuelen(set, first) > 0) rad_waitingack(set);
  if (answers != nullptr) {
    set->notify = batch.chained;
    set->context = batch.chainedcontext;
  }
  return freeradlist(list);
}

// ---------------------------------------------------------------- helpers

void rad_dbgpck(int level, const raddict *dict, const radpck *pck) {
  // Tested first so that the packet is not decoded when nothing would be logged.
  if (debug < level || pck == nullptr) return;
  radlines lines = radtotext(dict, pck);
  if (lines == nullptr) return;
  logmsg(level, "unirad:rad_dbgpck, sent radius packet contents");
  for (size_t i = 0; lines[i] != nullptr; i++) logmsg(level, "Rad[%d]=<%s>", int(i), lines[i]);
  arrfreestrs(lines);
}

const char *radpeerip(const radpck *pck) {
  // Shared by all calls: the next call overwrites the text, so copy it to keep it, and do not use
  // two results in one log line.
  static char text[20];
  uint32_t addr = ntohl(pck->peer.sin_addr.s_addr);
  snprintf(text, sizeof text, "%d.%d.%d.%d", int(addr >> 24), int((addr >> 16) & 255), int((addr >> 8) & 255),
           int(addr & 255));
  return text;
}

// index 0 to 2 picks one of the names below. The result is a copy the caller must free, taken from
// the first line that matches.
char *getradvalue(char *const *lines, int index) {
  static const char *const names[] = {"Calling-Station-Id", "Acct-Authentic", "Acct-Delay-Time"};
  if (index < 0 || index >= 3 || lines == nullptr) return nullptr;
  for (size_t i = 0; lines[i] != nullptr; i++) {
    char name[256], value[4096];
    // Longer lines are skipped rather than cut, so a value that is returned is complete.
    if (strlen(lines[i]) >= sizeof value) continue;
    // %255s skips the leading tab that attrtostr writes. A line with an empty value converts only
    // the name, gives 1 and is passed over.
    if (sscanf(lines[i], "%255s = %4095[^\n\r]", name, value) == 2 && strcmp(name, names[index]) == 0)
      return dupstr(value);
  }
  return nullptr;
}

time_t datelastpacket(const radchanset *set, int chan) {
  if (set == nullptr || chan < 0 || chan >= set->count) {
    logerr(LEVEL_ALWAYS, "unirad:datelastpacket, Unexpected canal number (bug?)");
    return 0;
  }
  return set->chans[chan]->lastrecv;
}

int getoutqueue(const radchanset *set, int chan) {
  if (set == nullptr || chan < 0 || chan >= set->count) {
    logerr(LEVEL_ALWAYS, "unirad:getoutqueue, Unexpected canal number (bug?)");
    return 0;
  }
  return set->chans[chan]->count;
}
