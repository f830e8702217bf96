// The connection context of the agent's terminal server, opened, checked and
// closed through the row of its kind in the driver table (nas/gesdrv.h), the
// rows of the demo and radius groups, and the execution of the engine's
// orders (disconnect, web reconnection) with the RADIUS Disconnect-Request.
#include "agent/modusr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/gesdem.h"
#include "agent/gesdem_demo.h"
#include "base/bascnf.h"
#include "billing/gesdbd.h"
#include "records/reclist.h"

int agentnokill = 0;
int agentsimkill = 0;

namespace {

constexpr int DISCPORT = 1700; // where a terminal server takes its Disconnect-Requests
const char *const NOTELNET = "No Telnet";

// True when a socket can be bound to the address: a name that is not one of
// this machine's addresses must not start a walk over every port.
bool bindable(uint32_t addr) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(addr);
  // The port is left at 0, so the system picks a free one and the result depends on the address
  // alone. Address 0 stands for any local address.
  bool ok = bind(sock, reinterpret_cast<struct sockaddr *>(&local), sizeof local) == 0;
  close(sock);
  return ok;
}

// The RADIUS channel of the demo and radius groups, or none (reported): the
// agent then goes on without sending. Without a dictionary it cannot read
// or write a packet: false, with one line naming the folder (RADDIR).
bool openchannel(termconn *tc, uint32_t addr) {
  if (!bindable(addr)) {
    logerr(LEVEL_ALWAYS, "modusr:openconnexion, Unable to open a radius channel on '%s' for terminal '%s' (%s)",
           addr != 0 ? tc->termname : "any address", tc->termname, strerror(errno));
  } else {
    radport port = {0, addr};
    tc->chans = openradchan(1, &port);
    if (tc->chans == nullptr)
      logerr(LEVEL_ALWAYS, "modusr:openconnexion, Unable to open a radius channel for terminal '%s'", tc->termname);
  }
  const char *raddir = getkesenv("RADDIR");
  if (raddir == nullptr) raddir = "/etc/kesrad";
  tc->dict = readdictionary(raddir);
  if (tc->dict != nullptr) return true;
  logmsg(LEVEL_ALWAYS,
         "modusr:openconnexion, no RADIUS dictionary '%s%s/dictionary' (RADDIR in '%s/%s') for terminal '%s'",
         getappbase(), raddir, getcurbase(), kesconf, tc->termname);
  return false;
}

raddisc *freeraddisc(raddisc *disc) {
  free(disc->uname);
  free(disc->uniqid);
  return freeptr(disc);
}

termconn *freeconn(termconn *tc) {
  for (size_t i = 0; tc->discs != nullptr && tc->discs[i] != nullptr; i++) freeraddisc(tc->discs[i]);
  tc->discs = freeptr(tc->discs);
  tc->chans = closeradchan(tc->chans);
  tc->dict = freedictionary(tc->dict);
  tc->queue = freeradlist(tc->queue);
  free(tc->termtype);
  free(tc->key);
  free(tc->termname);
  tc->sessions = freesesslist(tc->sessions);
  tc->acct = freeacctstate(tc->acct);
  if (tc->conn != nullptr) KSfinish(tc->conn);
  return freeptr(tc);
}

// The channel's word on how a Disconnect-Request left its queue.
void notedisc(void *context, const radresult *result) {
  termconn *tc = static_cast<termconn *>(context);
  for (size_t i = 0; tc->discs != nullptr && tc->discs[i] != nullptr; i++)
    if (tc->discs[i]->tag == result->tag) {
      tc->discs[i]->answer = result->answer;
      tc->discs[i]->settled = 1;
    }
}

raddisc *discunderway(const termconn *tc, const char *uniqid) {
  for (size_t i = 0; tc->discs != nullptr && tc->discs[i] != nullptr; i++)
    if (strcmp(tc->discs[i]->uniqid, uniqid) == 0) return tc->discs[i];
  return nullptr;
}

void journaldisc(const char *uname, const char *uniqid, const char *condition) {
  jrlprintf("Disconnect report uniqid=<%s,%s> condition (%s)", uname, uniqid, condition);
}

// The condition journaled for the answer of a Disconnect-Request.
const char *radcondition(int answer) {
  switch (answer) {
  case RAD_DISCONNECT_ACK: return "Done via a radius packet";
  case RAD_DISCONNECT_NAK: return "Radius disconnect refused by the terminal server";
  case RAD_NOANSWER: return "Radius disconnect, no answer from the terminal server";
  case RAD_CLOSED: return "Radius disconnect still unanswered when the agent stopped";
  default: return "Disconnect not reported by routine (trouble?)";
  }
}

// What the driver's entry points work on for this connection.
nascall callof(termconn *tc) { return {tc, tc->handle, tc->termname, &tc->sessions, &tc->nsessions}; }

// ---------------------------------------------------------------- the agent's driver rows

termconn *ownerof(const nascall *call) { return static_cast<termconn *>(call->owner); }

void *opendemogrp(const termrec *term) { return opendemo(term); }
void closedemogrp(void *handle) { closedemo(static_cast<democtx *>(handle)); }
int checkdemogrp(nascall *call, time_t) { return mngdemo(ownerof(call)); }

int discdemo(nascall *call, sessrec *sess, const char *, const char **condition) {
  *condition = "Done by Demo";
  return actdemo(static_cast<democtx *>(call->handle), sess, 1);
}

// A radius terminal has nothing to reach but its Disconnect-Request port.
void *openradius(const termrec *) { return dupstr(NOTELNET); }
void closeradius(void *handle) { free(handle); }

int checkradius(nascall *call, time_t) {
  pollraddiscs(ownerof(call));
  return 1;
}

// Under way or joined: its report comes with the answer.
int discradius(nascall *call, sessrec *sess, const char *uname, const char **) {
  return dodisrad(ownerof(call), uname, sess) >= 0 ? NASDISC_LATER : 0;
}

constexpr nasdriver demorow(int specy) {
  return {specy, G_DEMO,       opendemogrp, closedemogrp, checkdemogrp, discdemo, nullptr,
          1,     NASCHAN_TERM, nullptr,     nullptr,      nullptr,      nullptr};
}

const nasdriver agentdrivertab[] = {
    demorow(DEMO_MANUAL),
    demorow(DEMO_ALLMANUAL),
    demorow(DEMO_LEASED),
    demorow(DEMO_AUTOMATIC),
    {21, G_RADIUS, openradius, closeradius, checkradius, discradius, nullptr, 1, NASCHAN_ANY, nullptr, nullptr, nullptr,
     nullptr},
};

// The complete row of the kind, or null (logged).
const nasdriver *driverof(const termrec *term, const nasinf *kind) {
  setagentdrivers();
  const nasdriver *driver = findnasdriver(kind->specy);
  const char *gap = nasdrivergap(driver, kind->groupe);
  if (gap == nullptr) return driver;
  logerr(LEVEL_ALWAYS, "modusr:openconnexion, terminal kind '%s' has no %s: terminal '%s' cannot be driven",
         orempty(term->termtype), gap, term->termname);
  return nullptr;
}

} // namespace

void setagentdrivers() { setnasdrivers(agentdrivertab, std::size(agentdrivertab)); }

int checkagentdrivers() {
  setagentdrivers();
  return checknasdrivers();
}

termconn *openconnexion(const termrec *term, int *nobase) {
  if (nobase != nullptr) *nobase = 0;
  const nasinf *kind = getnasinf(term->termtype);
  if (kind->groupe == G_BADTYPE) return nullptr;
  const nasdriver *driver = driverof(term, kind);
  if (driver == nullptr) return nullptr;
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) {
    const char *name = getkesenv("SQLNAME");
    logerr(LEVEL_ALWAYS, "Kesent is unable to open its data-base (%s)\n", name != nullptr ? name : "");
    logerr(LEVEL_ALWAYS, "Fatal error\n");
    if (nobase != nullptr) *nobase = 1;
    return nullptr;
  }
  termconn *tc = newrec<termconn>();
  tc->conn = conn;
  tc->nokill = agentnokill;
  tc->driver = driver;
  tc->termtype = dupstr(term->termtype);
  tc->termnum = term->termnum;
  tc->mxlines = term->mxlines;
  tc->missing = term->missing;
  tc->key = dupstr(term->snmpcode != nullptr ? term->snmpcode : "");
  tc->termname = dupstr(term->termname);
  tc->firstlist = 1;
  tc->pid = getpid();
  // Rows a failed delete leaves are the terminal's own reports, older than
  // this agent's first list, which reports every session again.
  deldetected(tc->conn, tc->termnum);
  tc->handle = driver->open(term);
  if (tc->handle == nullptr) return freeconn(tc);
  if ((driver->radchannel == NASCHAN_TERM && !openchannel(tc, hostaddr(term->termname))) ||
      (driver->radchannel == NASCHAN_ANY && !openchannel(tc, 0)))
    return closeconnexion(tc);
  if (driver->radchannel == NASCHAN_ANY && tc->chans != nullptr) {
    tc->chans->notify = notedisc;
    tc->chans->context = tc;
  }
  tc->lastcheck = apptime();
  return tc;
}

termconn *closeconnexion(termconn *tc) {
  if (tc == nullptr) return nullptr;
  if (tc->chans != nullptr && tc->discs != nullptr) pollraddiscs(tc);
  for (size_t i = 0; tc->discs != nullptr && tc->discs[i] != nullptr; i++)
    journaldisc(tc->discs[i]->uname, tc->discs[i]->uniqid, radcondition(RAD_CLOSED));
  tc->driver->close(tc->handle);
  tc->handle = nullptr;
  return freeconn(tc);
}

int checkbygroup(termconn *tc, time_t now) {
  nascall call = callof(tc);
  return tc->driver->check(&call, now);
}

// ---------------------------------------------------------------- orders

sessrec *findsession(sessrec *const *list, const char *uniqid, int termnum) {
  // Accepts a null list, as before the first session. The session returned still belongs to the
  // list, so it must not be kept across a merge or a purge, which may free it.
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (list[i]->termnum == termnum && strcmp(orempty(list[i]->uniqid), uniqid) == 0) return list[i];
  return nullptr;
}

void doaction(termconn *tc, const char *text) {
  char words[3][256];
  int code = 0;
  int n = text != nullptr ? sscanf(text, "%d %255s %255s", &code, words[1], words[2]) : 0;
  if (n < 3) {
    logmsg(LEVEL_ALWAYS, "%s got <%s> msg wrong format", "modusr:doaction,", orempty(text));
    return;
  }
  std::string uname = unmaskedword(words[1]), uniqid = unmaskedword(words[2]);
  if (code == 1)
    dodeconnexion(tc, uname.c_str(), uniqid.c_str());
  else if (code == 2)
    doreconnexion(tc, uname.c_str(), uniqid.c_str());
  else
    logerr(LEVEL_ALWAYS, "%s unexpected action type '%d' (BUG!)", "modusr:doaction,", code);
}

void dodeconnexion(termconn *tc, const char *uname, const char *uniqid) {
  const char *condition = nullptr;
  sessrec *sess = findsession(tc->sessions, uniqid, tc->termnum);
  if (sess == nullptr) {
    condition = "User not found";
  } else {
    jrlprintf("Disconnect request for user: <%s/%s>", orempty(sess->uniqid), orempty(sess->uname));
    if (tc->nokill == 1) {
      condition = "Not allowed to kill";
      if (agentsimkill == 1) {
        sess->etat = c_fini;
        logmsg(LEVEL_START, "%s Simulate disconnect on user <%s>", "modusr:dodeconnexion,", orempty(sess->uname));
      }
    } else {
      nascall call = callof(tc);
      int done = tc->driver->disconnect(&call, sess, uname, &condition);
      if (done == NASDISC_LATER) return;
      if (!done) condition = "Disconnect not reported by routine (trouble?)";
    }
  }
  journaldisc(uname, uniqid, condition);
}

void doreconnexion(termconn *tc, const char *uname, const char *uniqid) {
  const char *reason = "User not found";
  bool done = false;
  sessrec *sess = findsession(tc->sessions, uniqid, tc->termnum);
  if (sess != nullptr) {
    reason = "Unable to reconnect";
    if (tc->nokill == 1) {
      reason = "Not allowed to reconnect";
      if (agentsimkill == 1) {
        sess->etat = c_fini;
        logmsg(LEVEL_START, "Simulate reconnection for user '%s'", orempty(sess->uname));
        done = true;
      }
    } else if (tc->driver->reconnect != nullptr) {
      nascall call = callof(tc);
      done = tc->driver->reconnect(&call, sess) != 0;
      sess->etat = c_fini;
    } else {
      logerr(LEVEL_ALWAYS, "modusr:doreconnexion,unexpected terminal groupe '%d' (BUG!)", tc->driver->groupe);
    }
  }
  if (!done)
    logmsg(LEVEL_ALWAYS, "modusr:doreconnexion, %s user '%s' on terminal '%d' uniqid <%s>", reason, uname, tc->termnum,
           uniqid);
}

void feedback(termconn *tc, const sessrec *record) {
  logmsg(3, "modusr,feedback: for '%s' termnum='%d'", orempty(record->uname), record->termnum);
  sessrec **slot = findsessport(tc->sessions, record);
  if (slot == nullptr) {
    logmsg(LEVEL_ALWAYS, "modusr,feedback: non existing user '%s'", orempty(record->uname));
  } else if (record->mesure != M_DIAL) {
    logerr(LEVEL_ALWAYS, "modusr,feedback: unexpected mesure type (bug?)(metype='%d')", record->mesure);
  } else {
    ackdial(tc, *slot, record->etat);
  }
}

void ackdial(termconn *tc, sessrec *sess, int state) {
  switch (state) {
  case c_ajour: sess->etat = c_ajour; break;
  case c_termine:
    sess->etat = c_termine;
    purgesess(&tc->sessions);
    tc->nsessions = static_cast<uint32_t>(arrcount(tc->sessions));
    break;
  default: logerr(LEVEL_ALWAYS, "modusr,ackdial: unexpected stat type (ctype='%d')", state); break;
  }
}

// ---------------------------------------------------------------- RADIUS Disconnect-Request

uint8_t **mkdiscpkt(uint8_t **raws, const sessrec *sess) {
  const char *id = orempty(sess->uniqid);
  size_t n = strlen(id);
  if (n > RADMAXVALUE) {
    logmsg(LEVEL_ALWAYS, "modusr:mkdiscpkt, session id of '%s' longer than %zu octets, no Disconnect-Request",
           orempty(sess->uname), RADMAXVALUE);
    return raws;
  }
  // The session id names the session; its address, when it reads as one,
  // is sent beside it (an address that does not read is never sent as
  // another one).
  uint32_t addr = 0;
  bool withaddr = readipv4(sess->ipnum, &addr);
  if (!withaddr && sess->ipnum != nullptr && sess->ipnum[0] != '\0')
    logmsg(LEVEL_ALWAYS, "modusr:mkdiscpkt, address '%s' of '%s' is not an IPv4 address, left out", sess->ipnum,
           orempty(sess->uname));
  uint8_t *pck = static_cast<uint8_t *>(calloc(1, RADMAXPACKET));
  if (pck == nullptr) crashnow("modusr:mkdiscpkt, out of memory");
  pck[0] = RAD_DISCONNECT_REQUEST;
  size_t at = RADHDR;
  if (withaddr) {
    pck[at] = 8;
    setipattr(pck + at, addr); // its length and the four octets
    at += 6;
  }
  pck[at] = 44;
  pck[at + 1] = uint8_t(n + 2);
  memcpy(pck + at + 2, id, n);
  size_t length = at + 2 + n;
  pck[2] = uint8_t(length >> 8);
  pck[3] = uint8_t(length & 255);
  return arradd(raws, pck);
}

int dodisrad(termconn *tc, const char *uname, const sessrec *sess) {
  uint32_t addr = hostaddr(tc->termname);
  if (addr == 0) {
    logmsg(LEVEL_ALWAYS, "modusr,dodisrad: terminal name '%s' does not resolve, no disconnect of '%s'", tc->termname,
           orempty(sess->uname));
    return -1;
  }
  if (tc->chans == nullptr) {
    logmsg(LEVEL_ALWAYS, "modusr,dodisrad: no radius channel for terminal '%s', no disconnect of '%s'", tc->termname,
           orempty(sess->uname));
    return -1;
  }
  const char *uniqid = orempty(sess->uniqid);
  if (discunderway(tc, uniqid) != nullptr) {
    // The engine orders again while the first request waits for its answer:
    // one request a session, the order joins it.
    logmsg(4, "modusr,dodisrad: the disconnect of '%s' is under way, the order joins it", orempty(sess->uname));
    return 0;
  }
  uint8_t **raws = mkdiscpkt(nullptr, sess);
  if (raws == nullptr) return -1;
  logmsg(4, "modusr,dodisrad: ask disconnect '%s'", orempty(sess->uname));
  static long lasttag = 0;
  raddisc *disc = newrec<raddisc>();
  disc->tag = ++lasttag;
  disc->uname = dupstr(uname);
  disc->uniqid = dupstr(uniqid);
  disc->answer = RAD_NOANSWER;
  tc->discs = arradd(tc->discs, disc);
  radpck **list = mkradlist(nullptr, raws, 0, addr, DISCPORT);
  list[0]->tag = disc->tag;
  rad_dbgpck(6, tc->dict, list[0]);
  sendradpacket(tc->chans, list[0], tc->key, 0); // a refusal is told to notedisc
  freeradlist(list);
  return 1;
}

void pollraddiscs(termconn *tc) {
  if (tc->chans == nullptr || tc->discs == nullptr) return;
  radpck **other = getradpackets(tc->chans, 0);
  for (size_t i = 0; other != nullptr && other[i] != nullptr; i++)
    logerr(LEVEL_ALWAYS, "modusr,pollraddiscs: received an unexpected radius packet (code='%d')", other[i]->data[0]);
  freeradlist(other); // the read also sent what was due again
  size_t kept = 0;
  for (size_t i = 0; tc->discs[i] != nullptr; i++) {
    raddisc *disc = tc->discs[i];
    if (!disc->settled) {
      tc->discs[kept++] = disc;
      continue;
    }
    journaldisc(disc->uname, disc->uniqid, radcondition(disc->answer));
    freeraddisc(disc);
  }
  tc->discs[kept] = nullptr;
  if (kept == 0) tc->discs = freeptr(tc->discs);
}
