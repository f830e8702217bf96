// The web-to-RADIUS gateway: web-access lines read on standard input become
// web accounting packets (code 21) for the RADIUS server, or for the server
// of a site named in the destination file. Each destination has its own
// channel, send queue and backlog, so that one that does not answer holds
// back only its own lines.
#pragma once

#include "radius/unirad.h"
#include <cstdint>
#include <string>

#define WEBRADDIR "/etc/kesrad"

// One line of the destination file.
struct webdest {
  char *site; // compared ignoring case with word 1 of an input line
  int port;
  char *server;  // host name, also the name of its clients-file entry
  char *secret;  // from the clients file; null until looked up
  uint32_t addr; // host order, 0 until resolved
  int chan;      // its channel in the gateway's set
};

struct webbacklog; // packets waiting for room in their destination's queue

struct webgate {
  int port;          // default destination port
  char *server;      // default RADIUS server
  char *secret;      // its shared key
  uint32_t addr;     // its address, host order
  radchanset *chans; // channel 0 for the server, one more per destination line
  webdest **dests;   // destination file, in file order
  raddict *dict;
  long sent;           // packets queued
  long lost;           // packets that left the queue without an acknowledgement
  webbacklog *backlog; // owned
};

// Input line widths.
constexpr size_t WEBLINEMAX = 996;
// Lines one destination may hold back while its queue is full; beyond, the
// input waits (nothing is dropped).
constexpr size_t WEBHELDMAX = 10000;

webgate *mkweb(const char *server, int port, const char *destfile);
webgate *freeweb(webgate *web);
webdest **mkdest(const char *path);
webdest *finddest(webdest *const *dests, const char *site);
// Fills the keys and addresses of the server and of every destination from
// the clients file; 0 (logged) when one has no key or does not resolve.
int getwebkeys(webgate *web);
// Reads input until its end; returns when every packet left the queue.
void scanner(webgate *web, int input);
// Builds the packet of one input line and queues it; 0 (logged) when the line is refused.
int webline(webgate *web, const char *line);
// Waits (receive passes without waiting and 10-ms polls) until input is readable.
int attend(webgate *web, int input);
// Queues the packet for the site's destination, or holds it back while that
// destination's queue is full; 0 (logged) when it cannot be queued.
int sendweb(webgate *web, uint8_t *packet, const char *site);
// Queues held packets where their destination has room again.
void flushweb(webgate *web);
// Receive passes until every queue and backlog is empty (bounded by the
// retry schedule).
void drainweb(webgate *web);
