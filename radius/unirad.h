// RADIUS client layer: the codec between attribute text lines (radlines) and
// packets, the MD5 authenticators, the UDP channel set with its send queues,
// identifiers, retransmission and acknowledgement matching, and the clients
// file. There is no timer: queued packets are sent (and sent again) only
// inside the calls of this layer, so a caller that keeps packets queued runs a
// receive pass at short intervals.
#pragma once

#include "radius/basdic.h"
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>

// ---------------------------------------------------------------- packet codes

enum radcode : int {
  RAD_ACCESS_REQUEST = 1,
  RAD_ACCESS_ACCEPT = 2,
  RAD_ACCESS_REJECT = 3,
  RAD_ACCT_REQUEST = 4,
  RAD_ACCT_RESPONSE = 5,
  RAD_WEB_REQUEST = 21,
  RAD_WEB_RESPONSE = 22,
  RAD_DISCONNECT_REQUEST = 40,
  RAD_DISCONNECT_ACK = 41,
  RAD_DISCONNECT_NAK = 42,
};

constexpr size_t RADHDR = 20;         // code, identifier, length, authenticator
constexpr size_t RADMAXPACKET = 4096; // RFC 2865 maximum, size of texttorad's buffer
constexpr size_t RADMAXVALUE = 253;   // value octets of one attribute
constexpr int RAD_VSA = 26;           // Vendor-Specific

// Check states of a received packet.
enum radcheck : int { RAD_VERIFIED = 0, RAD_NONE = 1, RAD_UNVERIFIED = 2 };

// A packet as attribute text lines "name = value" (a pointer list of owned
// texts, freed with arrfreestrs).
typedef char **radlines;

// ---------------------------------------------------------------- channel records

// One packet handed between the caller and the layer.
struct radpck {
  int chan;                // channel of the set that sends or received it
  int length;              // octets held
  int check;               // radcheck
  struct sockaddr_in peer; // destination of an outgoing packet, source of a received one
  uint8_t *data;           // packet bytes (owned)
  long tag;                // caller's mark, handed back in its radresult (below 2^62:
                           // sendmultirad marks its records above while they wait)
};

// One packet waiting in a channel's send queue.
struct radqueued {
  uint32_t length;         // octets to send
  uint32_t tries;          // sends made
  uint64_t deadline;       // msclock() from which the next send is due; 0 = at once
  char *key;               // shared key (own copy)
  struct sockaddr_in dest; // where it goes, and where its answer must come from
  uint8_t *data;           // packet bytes (own copy)
  long tag;                // the radpck's tag
};

struct radchan {
  int sock;
  int count;         // packets in the queue
  int lastid;        // last identifier assigned, 0 when opened
  time_t lastrecv;   // application clock of the last datagram received
  radqueued **queue; // oldest first
};

// How a queued packet left its queue, told to the set's notify routine.
enum radanswer : int {
  RAD_CLOSED = -3,   // still queued when the set was closed
  RAD_SENDFAIL = -2, // the send failed for good
  RAD_REFUSED = -1,  // never queued (full queue, bad channel)
  RAD_NOANSWER = 0,  // sent the last time without a verified answer
  // > 0: the code of the verified answer (5, 22, 41, 42, 2, 3), or the
  // packet's own code for a response sent once.
};

struct radresult {
  int chan;
  long tag;   // the radpck's tag
  int code;   // code of the queued packet
  int id;     // its identifier
  int answer; // radanswer or the answer's code
};
typedef void (*radnotify)(void *context, const radresult *result);

struct radfloodlog; // lines about hostile or misaddressed datagrams, per peer

struct radchanset {
  int maxfd;
  int count;
  radchan **chans;
  radnotify notify;   // null: nobody is told
  void *context;      // handed to notify
  long interval;      // ms between two sends of a packet (RAD_INTERVAL)
  uint32_t maxtries;  // sends of one packet (RAD_MAXTRIES)
  long logwindow;     // ms in which one peer gets one line on bad datagrams (RAD_LOGWINDOW)
  long waitmax;       // ms one rad_waitingack lasts at most (RAD_WAITMAX)
  radfloodlog *flood; // owned
};

// Local end of one channel for openradchan.
struct radport {
  int port;      // in/out: 0 = search upward from RAD_FIRSTPORT
  uint32_t addr; // host order, 0 = any
};

constexpr int RAD_FIRSTPORT = 1025;
constexpr int RAD_LASTPORT = 63999;
constexpr long RAD_INTERVAL = 5000;
constexpr uint32_t RAD_MAXTRIES = 16;
constexpr int RAD_QUEUEMAX_ANSWERS = 240; // codes 2, 3, 5, 22 and 40
constexpr int RAD_QUEUEMAX = 220;         // every other code
constexpr int RAD_BULKSTOP = 210;
constexpr int RAD_BULKGO = 170;
constexpr long RAD_LOGWINDOW = 1000;
constexpr long RAD_WAITMAX = 1000;

// The answer codes that acknowledge a request of the code: 1 -> 2 or 3,
// 4 -> 5, 21 -> 22, 40 -> 41 or 42; no other pair.
bool radanswers(int request, int answer);
// Whether a line about a bad datagram from the peer may be logged now (one
// per peer and logwindow); note receives the text to end that line with: ""
// or the count of the lines left out before it.
constexpr size_t RADNOTEMAX = 64;
bool radmayreport(radchanset *set, const struct sockaddr_in &peer, char note[RADNOTEMAX]);

// ---------------------------------------------------------------- codec

// A new RADMAXPACKET-octet packet from the lines: code, identifier and
// authenticator zero, length set. Lines naming no attribute, or whose value
// cannot be encoded or does not fit, are logged and left out.
uint8_t *texttorad(const raddict *dict, char *const *lines);
// The dump of a packet as lines, or null for a code outside {1, 2, 3, 4, 21, 33, 40}.
radlines radtotext(const raddict *dict, const radpck *pck);
// Writes one attribute at buf (room octets available); its length, or -1
// (logged) when the value cannot be encoded or does not fit.
int strtoattr(uint8_t *buf, size_t room, const radattr *attr, const char *text);
// "\tname = value" of one attribute (attr[1] gives its length).
char *attrtostr(const uint8_t *attr, const radattr *def, radhint *const *hints, uint32_t vendor);
// The text of a Vendor-Specific attribute's first sub-attribute, or null.
char *vsatostr(const uint8_t *attr, const raddict *dict);
// The address of a dotted IPv4 text: four decimal numbers up to 255, blanks
// may follow; false (addr untouched) for any other text.
bool readipv4(const char *text, uint32_t *addr);
// Writes the address in network order (0.0.0.0 for a text readipv4 refuses).
uint32_t strtoip(uint8_t *out, const char *text);
uint32_t strtoint(uint8_t *out, const char *text, radvalue *const *values);
void setipattr(uint8_t *buf, uint32_t addr);
char *bintohex(char *out, size_t count, const uint8_t *octets);
char *bintohex0x(char *out, size_t count, const uint8_t *octets);
// Converts count octets; 0 when a pair is not two hexadecimal digits.
int hextobin(uint8_t *out, const char *hex, size_t count);

// RFC 1321 MD5.
void md5sum(uint8_t out[16], const void *data, size_t length);
// MD5 of the data followed by the shared key.
void radmd5key(uint8_t out[16], const uint8_t *data, size_t length, const char *key);
// Checks an answer against the authenticator of the request it answers, and
// its Message-Authenticator when it carries one.
int checkvector(const radpck *pck, const uint8_t reqauth[16], const char *key);
// Header of the answer, the request's attributes, then the answer's; the
// answer's bytes are freed. Null (answer freed) when the result would not fit.
uint8_t *mergeradresp(uint8_t *resp, const uint8_t *req, const char *key);

// Server side (called by no program).
void randvector(uint8_t vector[16]);
void md5secvec(uint8_t out[16], const char *key, const uint8_t vector[16]);
void radcrypt(uint8_t *value, size_t length, const char *key, const uint8_t vector[16]);
void radcryptstr(char *text, const char *key, const uint8_t vector[16]);
radpck *makeradresp(const radpck *req, int accept, const uint8_t *attrs);

// ---------------------------------------------------------------- channels

radchanset *openradchan(int count, radport *ports);
radchanset *closeradchan(radchanset *set);
int bindradsock(uint32_t addr, int *port);

// Appends one record per raw packet (each now owned by its record) and frees
// the raw array.
radpck **mkradlist(radpck **list, uint8_t **raws, int chan, uint32_t addr, int port);
// 1 when queued, 0 when not (the notify routine then hears RAD_REFUSED).
int sendradpacket(radchanset *set, radpck *pck, const char *key, long delay);
void checktosend(radchanset *set);
// Received records that are not acknowledgements (possibly an empty list),
// or null when nothing was read. wait: 1 waits up to 0.5 s.
radpck **getradpackets(radchanset *set, int wait);
// Sends the list and returns once the channel's queue is empty; frees the
// records. With answers, answers[i] receives the radanswer of record i.
radpck **sendmultirad(radchanset *set, radpck **list, const char *key, int *answers = nullptr);
// Receives until a 0.5-s wait brings nothing, the set's queues are empty or
// waitmax has passed, whichever comes first (stray datagrams cannot hold it).
void rad_waitingack(radchanset *set);
void rad_dbgpck(int level, const raddict *dict, const radpck *pck);
int radqueuelen(const radchanset *set, int chan);
int newradid(const uint8_t *packet, radchan *chan);
radpck *freeradpck(radpck *pck);
radpck **freeradlist(radpck **list);
void dropqueued(radchanset *set, int chan, size_t index, int answer);
radqueued *freequeued(radqueued *entry);
void freequeue(radchan *chan);

const char *radpeerip(const radpck *pck);
char *getradvalue(char *const *lines, int index);
time_t datelastpacket(const radchanset *set, int chan);
int getoutqueue(const radchanset *set, int chan);

// ---------------------------------------------------------------- clients file

struct radclient {
  char *host;
  char *shortname; // host, or the realm name of a realm entry
  char *secret;    // shared key
  uint32_t addr;   // host order, 0 when the name does not resolve
  int proxynum;
  int proxy;
  int realm;
  int number; // 15 unless given
};

constexpr size_t RADKEYMAX = 255; // longest shared key read from the clients file

// Entries of <prefix><directory>/<file> and its includes, or null when there
// are none; a file that cannot be opened stops the program.
radclient **mklstclient(const char *directory, const char *file, int level);
// The same without stopping: *ok is 0 (each fault logged) when a file could
// not be opened or includes nest too deep; what could be read is returned.
radclient **readclients(const char *directory, const char *file, int *ok);
radclient *freeclient(radclient *client);
radclient **freeclients(radclient **list);
