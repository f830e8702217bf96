// The web-to-RADIUS gateway http2kes: destinations, keys, input lines and
// the sending loop.
#include "webgate/webgate.h"
#include "base/bascnf.h"
#include "base/subrou.h"
#include "radius/radtext.h"
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Counts the packets that leave the queue without an acknowledgement.
void noteanswer(void *context, const radresult *result) {
  // The context is the gateway that mkweb stored beside this callback, so the gateway has to
  // outlive its channel set. An answer of zero or less counts as a loss.
  webgate *web = static_cast<webgate *>(context);
  if (result->answer <= 0) web->lost++;
}

void complain(const char *text) {
  logmsg(LEVEL_ALWAYS, "%s", text);
  if (!foreground) fprintf(stderr, "%s: %s\n", appname, text);
}

bool isnumber(const std::string &word) {
  // Only an optional sign and the first character after it are tested: "-5" and "12abc" pass, "-"
  // and an empty word do not.
  size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  return i < word.size() && isdigit(static_cast<unsigned char>(word[i]));
}

const char *lookupkey(radclient *const *clients, const char *name) {
  // The key handed back still belongs to the client list, so it must be copied before freeclients
  // releases that list.
  for (size_t i = 0; clients != nullptr && clients[i] != nullptr; i++)
    if (strcasecmp(clients[i]->shortname, name) == 0) return clients[i]->secret;
  return nullptr;
}

// Input read by hand, so that poll never misses lines held in a stdio buffer.
struct inputbuf {
  std::string pending;
  bool ended = false;
};
inputbuf input0;

// Takes one line from the buffer; false when no complete line is there yet.
bool takeline(inputbuf &in, std::string &line) {
  size_t nl = in.pending.find('\n');
  if (nl == std::string::npos) {
    // At the end of the input a last line without a newline is still delivered, once; after that
    // the empty buffer gives false.
    if (!in.ended || in.pending.empty()) return false;
    line.swap(in.pending);
    in.pending.clear();
    return true;
  }
  line.assign(in.pending, 0, nl);
  in.pending.erase(0, nl + 1);
  return true;
}

bool fill(inputbuf &in, int fd) {
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    in.pending.append(chunk, size_t(n));
    return true;
  }
  // An interrupted or not-yet-ready read leaves the end mark unset so that the caller tries again.
  // Any other error is treated like the end of the input.
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) in.ended = true;
  return n > 0;
}

} // namespace

// Per channel, the packets held back while its queue is full, oldest first.
struct webbacklog {
  struct held {
    radpck *pck;
    // Borrowed pointer: freeweb therefore empties the backlog before it frees the destinations and
    // the default key.
    const char *key;    // the destination's, owned by the gateway
    const char *server; // for the log line
  };
  std::vector<std::deque<held>> chans;
};

namespace {

bool queuefull(const webgate *web, int chan) { return radqueuelen(web->chans, chan) >= RAD_QUEUEMAX; }

int queueweb(webgate *web, radpck *pck, const char *key, const char *server) {
  logmsg(5, "Sending WEB radius packet to '%s'", server);
  int queued = sendradpacket(web->chans, pck, key, 0);
  if (queued)
    web->sent++;
  else
    logerr(LEVEL_ALWAYS, "http2kes,sendweb, Can't send the web info");
  freeradpck(pck);
  return queued;
}

// True when some destination holds back as many lines as it may.
bool backlogfull(const webgate *web) {
  for (const auto &held : web->backlog->chans)
    if (held.size() >= WEBHELDMAX) return true;
  return false;
}

bool backlogempty(const webgate *web) {
  for (const auto &held : web->backlog->chans)
    if (!held.empty()) return false;
  return true;
}

bool queuesempty(const webgate *web) {
  for (int c = 0; c < web->chans->count; c++)
    if (radqueuelen(web->chans, c) > 0) return false;
  return true;
}

// One receive pass (waiting up to 0.5 s when wait is 1), then the held
// packets that have room again.
void receiveweb(webgate *web, int wait) {
  radpck **got = getradpackets(web->chans, wait);
  if (got != nullptr && got[0] != nullptr)
    logerr(LEVEL_ALWAYS, "http2kes,attend, unexpected radius packet received (bug?)");
  freeradlist(got);
  flushweb(web);
}

} // namespace

webdest **mkdest(const char *path) {
  webdest **dests = nullptr;
  if (path == nullptr) return dests;
  FILE *file = fopen(path, "re");
  if (file == nullptr) {
    logerr(LEVEL_ALWAYS, "http2kes,mkdest, Unable to open config file '%s'", path);
    return dests;
  }
  char line[1000];
  while (readcnfline(file, line, sizeof line, 0, '#') != nullptr) {
    std::vector<std::string> w = radtext::words(line);
    char *end = nullptr;
    long port = w.size() >= 3 ? strtol(w[1].c_str(), &end, 10) : 0;
    if (w.size() < 3 || w[0].size() > 40 || w[2].size() > 40 || end == nullptr || *end != '\0' || port <= 0 ||
        port > 65535) {
      logerr(LEVEL_ALWAYS, "http2kes,mkdest, Unable to scan line '%s' inf file '%s'", line, path);
      continue;
    }
    webdest *dest = newrec<webdest>();
    dest->site = dupstr(w[0].c_str());
    dest->port = int(port);
    dest->server = dupstr(w[2].c_str());
    dests = arradd(dests, dest);
  }
  fclose(file);
  return dests;
}

webdest *finddest(webdest *const *dests, const char *site) {
  // The first match wins, so when a site is listed twice the later line is never chosen, although
  // it still gets a channel.
  for (size_t i = 0; dests != nullptr && dests[i] != nullptr; i++)
    if (strcasecmp(dests[i]->site, site) == 0) return dests[i];
  return nullptr;
}

webgate *mkweb(const char *server, int port, const char *destfile) {
  webgate *web = newrec<webgate>();
  web->port = port;
  web->server = dupstr(server);
  web->dests = mkdest(destfile);
  size_t count = 1 + arrcount(web->dests);
  for (size_t i = 0; web->dests != nullptr && web->dests[i] != nullptr; i++) web->dests[i]->chan = int(i + 1);
  std::vector<radport> local(count, radport{0, 0});
  web->chans = openradchan(int(count), local.data());
  if (web->chans != nullptr) {
    web->chans->notify = noteanswer;
    web->chans->context = web;
  }
  web->backlog = new webbacklog;
  web->backlog->chans.resize(count);
  web->dict = readdictionary(WEBRADDIR "/");
  return web;
}

webgate *freeweb(webgate *web) {
  if (web == nullptr) return nullptr;
  if (web->backlog != nullptr) {
    // Packets still held were never handed to a queue, so the backlog is their owner and frees
    // them here.
    for (auto &held : web->backlog->chans)
      for (auto &h : held) freeradpck(h.pck);
    delete web->backlog;
  }
  // The channels are closed while the gateway still exists, because their notify context points to
  // it.
  web->chans = closeradchan(web->chans);
  for (size_t i = 0; web->dests != nullptr && web->dests[i] != nullptr; i++) {
    freeptr(web->dests[i]->site);
    freeptr(web->dests[i]->server);
    freeptr(web->dests[i]->secret);
  }
  web->dests = arrfree(web->dests);
  web->dict = freedictionary(web->dict);
  freeptr(web->server);
  freeptr(web->secret);
  return freeptr(web);
}

int getwebkeys(webgate *web) {
  int ok = 1;
  char text[400];
  radclient **clients = readclients(WEBRADDIR, "clients", &ok);
  if (!ok) {
    snprintf(text, sizeof text, "http2kes, unable to read the clients file '%s%s/clients' (or a file it includes)",
             getappbase(), WEBRADDIR);
    complain(text);
    freeclients(clients);
    return 0;
  }
  const char *key = lookupkey(clients, web->server);
  if (key == nullptr) {
    snprintf(text, sizeof text,
             "Unable to get (at least) '%s' secret radius code for /etc/kesrad/clients (config problem?)", web->server);
    complain(text);
    ok = 0;
  } else if ((web->addr = hostaddr(web->server)) == 0) {
    snprintf(text, sizeof text, "http2kes, RADIUS server '%s' does not resolve to an IPv4 address", web->server);
    complain(text);
    ok = 0;
  } else {
    web->secret = dupstr(key);
  }
  for (size_t i = 0; web->dests != nullptr && web->dests[i] != nullptr; i++) {
    webdest *dest = web->dests[i];
    key = lookupkey(clients, dest->server);
    if (key == nullptr || key[0] == '\0') {
      snprintf(text, sizeof text, "http2kes, no shared key for '%s' (destination of site '%s') in /etc/kesrad/clients",
               dest->server, dest->site);
      complain(text);
      ok = 0;
    } else if ((dest->addr = hostaddr(dest->server)) == 0) {
      snprintf(text, sizeof text, "http2kes, destination '%s' of site '%s' does not resolve to an IPv4 address",
               dest->server, dest->site);
      complain(text);
      ok = 0;
    } else {
      dest->secret = dupstr(key);
    }
  }
  freeclients(clients);
  return ok;
}

int sendweb(webgate *web, uint8_t *packet, const char *site) {
  // The default server's values apply unless the site has its own destination, which then replaces
  // all of them together, the channel included.
  const char *server = web->server, *key = web->secret;
  uint32_t addr = web->addr;
  int port = web->port, chan = 0;
  if (webdest *dest = finddest(web->dests, site)) {
    server = dest->server;
    key = dest->secret;
    addr = dest->addr;
    port = dest->port;
    chan = dest->chan;
  }
  uint8_t **raws = arradd(static_cast<uint8_t **>(nullptr), packet);
  radpck **list = mkradlist(nullptr, raws, chan, addr, port);
  radpck *pck = list[0];
  // Only the list array is released; the single packet taken from it lives on and is freed by
  // queueweb or by freeweb.
  free(list);
  if (web->chans == nullptr) return queueweb(web, pck, key, server); // stops the program
  auto &held = web->backlog->chans[size_t(chan)];
  // Room in the queue is not enough: if older packets are still held, sending this one directly
  // would let it overtake them.
  if (held.empty() && !queuefull(web, chan)) return queueweb(web, pck, key, server);
  // Only this destination waits: the packet keeps its place behind the others held.
  size_t length = size_t(pck->length);
  // Up to WEBHELDMAX packets may wait per destination, so each is cut down to its real length. The
  // size is never 0, for which realloc might free the block, and if realloc fails the old block
  // stays in use.
  uint8_t *exact = static_cast<uint8_t *>(realloc(pck->data, length > 0 ? length : 1));
  if (exact != nullptr) pck->data = exact;
  held.push_back({pck, key, server});
  // A held packet is reported as success, but it is counted in sent only when flushweb queues it.
  return 1;
}

void flushweb(webgate *web) {
  for (size_t c = 0; c < web->backlog->chans.size(); c++) {
    auto &held = web->backlog->chans[c];
    while (!held.empty() && !queuefull(web, int(c))) {
      // The entry is copied out first, since pop_front destroys the one that a reference would
      // point to.
      webbacklog::held h = held.front();
      held.pop_front();
      queueweb(web, h.pck, h.key, h.server);
    }
  }
}

int webline(webgate *web, const char *line) {
  static const size_t widths[] = {90, 90, 90, 25, 25, 0, 25};
  std::vector<std::string> w = radtext::words(line);
  // Items as the seven-field scan counts them: the sixth must be a number.
  int items = w.empty() ? -1 : int(w.size() < 7 ? w.size() : 7);
  if (items >= 6 && !isnumber(w[5])) items = 5;
  if (items < 7) {
    logmsg(LEVEL_ALWAYS, "%s,scanner: found only '%d' component while scanning '%s'", appname, items, line);
    return 0;
  }
  for (size_t i = 0; i < 7; i++) {
    if (widths[i] != 0 && w[i].size() > widths[i]) {
      logerr(LEVEL_ALWAYS, "%s,scanner: word %zu longer than %zu characters, line refused '%s'", appname, i + 1,
             widths[i], line);
      return 0;
    }
  }
  const struct {
    const char *name;
    size_t word;
    bool quoted;
  } fields[] = {{"ORVA-USER-ID", 1, true},    {"ORVA-PAGE-HOME", 2, true},   {"ORVA-PAGE-DATE", 3, false},
                {"ORVA-PAGE-SIZE", 4, false}, {"ORVA-PAGE-STATUS", 6, true}, {"ORVA-WEB-SITE", 0, true}};
  radlines lines = nullptr;
  char buffer[1000];
  for (const auto &f : fields) {
    snprintf(buffer, sizeof buffer, f.quoted ? "%s = \"%s\"" : "%s = %s", f.name, w[f.word].c_str());
    lines = arraddstr(lines, buffer);
  }
  uint8_t *packet = texttorad(web->dict, lines);
  arrfreestrs(lines);
  packet[0] = RAD_WEB_REQUEST;
  return sendweb(web, packet, w[0].c_str());
}

int attend(webgate *web, int input) {
  bool reported = false;
  for (;;) {
    radpck **got = getradpackets(web->chans, 0);
    if (got != nullptr && got[0] != nullptr && !reported) {
      logerr(LEVEL_ALWAYS, "http2kes,attend, unexpected radius packet received (bug?)");
      reported = true;
    }
    freeradlist(got);
    flushweb(web);
    struct pollfd p = {input, POLLIN, 0};
    int ready = poll(&p, 1, 10);
    if (ready < 0 && errno != EINTR) logerr(LEVEL_ALWAYS, "http2kes,attend, poll error='%s'", strerror(errno));
    if (ready > 0) return 1;
  }
}

// Both tests are needed: a queue can be empty while packets are still held, and the last held
// packet still has to leave the queue it was moved to.
void drainweb(webgate *web) {
  while (!queuesempty(web) || !backlogempty(web)) receiveweb(web, 1);
}

void scanner(webgate *web, int input) {
  inputbuf &in = input0;
  std::string line;
  for (;;) {
    // A destination that holds back all it may stops the reading until
    // acknowledgements free room; a full queue alone holds back only its lines.
    while (backlogfull(web)) receiveweb(web, 1);
    if (!takeline(in, line)) {
      if (in.ended) break;
      if (in.pending.size() > WEBLINEMAX) {
        // An over-long line: refused whole, its rest skipped up to its end.
        logerr(LEVEL_ALWAYS, "%s,scanner: line longer than %zu characters refused", appname, WEBLINEMAX);
        while (!in.ended && in.pending.find('\n') == std::string::npos) {
          in.pending.clear();
          attend(web, input);
          fill(in, input);
        }
        size_t nl = in.pending.find('\n');
        in.pending.erase(0, nl == std::string::npos ? in.pending.size() : nl + 1);
        continue;
      }
      attend(web, input);
      fill(in, input);
      continue;
    }
    if (line.size() > WEBLINEMAX) {
      logerr(LEVEL_ALWAYS, "%s,scanner: line longer than %zu characters refused", appname, WEBLINEMAX);
      continue;
    }
    webline(web, line.c_str());
  }
  drainweb(web);
}
