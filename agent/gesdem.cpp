// The simulated terminal servers (group demo): the context by kind, the
// simulator step of each pass and the Accounting-Requests it yields, the
// disconnect orders, and the close.
#include "agent/gesdem_demo.h"

#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "agent/modusr.h"
#include "base/bascnf.h"
#include "base/subrou.h"
#include "radius/unirad.h"
#include "records/reclist.h"

namespace {

// The port queue 1 .. lines. Only the automatic kind hands ports out, and
// never more than DEMO_MAXUSR of them: a huge mxlines costs no memory.
void fillports(portqueue *queue, int lines) {
  queue->size = lines <= 0 ? 0 : lines < DEMO_MAXUSR ? lines : DEMO_MAXUSR;
  queue->slots = static_cast<int *>(calloc(size_t(queue->size) + 1, sizeof(int)));
  if (queue->slots == nullptr) crashnow("gesdem:opendemo, out of memory for %d ports", lines);
  for (int i = 0; i < queue->size; i++) queue->slots[i] = i + 1;
  queue->head = 0;
  queue->count = queue->size;
}

const char *statusword(int etat) {
  switch (etat) {
  case c_nouveau: return "Start";
  case c_fini: return "Stop";
  case c_update: return "Interim-Update";
  default: return "Unexpected Bug!";
  }
}

// The first line that holds the attribute's name takes the new text.
void rewriteline(char **lines, const char *name, const std::string &text) {
  for (size_t i = 0; lines != nullptr && lines[i] != nullptr; i++)
    if (strstr(lines[i], name) != nullptr) {
      lines[i] = setstr(lines[i], text.c_str());
      return;
    }
}

// An Accounting-Request carries no password: RFC 2866 keeps User-Password and
// CHAP-Password out of accounting, and the hiding of User-Password is defined
// for Access-Requests only, so its value would travel in the clear. The
// simulator's own "Password" line (read into the session record) is one.
constexpr uint32_t USER_PASSWORD = 2, CHAP_PASSWORD = 3;

bool passwordline(const char *name, const radattr *attr) {
  if (strcasecmp(name, "Password") == 0) return true;
  return attr != nullptr && attr->vendor == 0 && (attr->code == USER_PASSWORD || attr->code == CHAP_PASSWORD);
}

// Logs a line left out of the packets once per attribute name for the
// process: an entry's lines repeat in every packet it sends.
void leftoutonce(const std::string &name, bool password) {
  static std::set<std::string> told;
  if (!told.insert(name).second) return;
  if (password)
    logmsg(LEVEL_START, "modusr,mkacctpkt: '%s' is kept out of the accounting packets (a password)", name.c_str());
  else
    logerr(LEVEL_ALWAYS, "'%s' is missing alltogether from the radius dictionary, this a config BUG!", name.c_str());
}

// The lines of an entry that go into its packet, as a pointer list borrowing
// them: those the dictionary knows, passwords left out. A line of another form
// is kept for the codec, which skips it.
std::vector<char *> sendablelines(const raddict *dict, char *const *lines) {
  std::vector<char *> kept;
  for (size_t i = 0; lines != nullptr && lines[i] != nullptr; i++) {
    char name[RADLINEMAX + 1], value[RADLINEMAX + 1];
    if (splitradline(lines[i], name, sizeof name, value, sizeof value)) {
      const radattr *attr = dictattrname(dict, name, strlen(name));
      bool known = attr != nullptr && attr->code != 0;
      bool password = passwordline(name, known ? attr : nullptr);
      if (!known || password) {
        leftoutonce(name, password);
        continue;
      }
    }
    kept.push_back(lines[i]);
  }
  kept.push_back(nullptr);
  return kept;
}

// The state after the packet of a state, and whether one is sent.
int nextstate(int etat, bool *send) {
  *send = etat == c_fini || etat == c_nouveau || etat == c_update;
  switch (etat) {
  case c_fini: return c_termine;
  case c_nouveau:
  case c_update: return c_ajour;
  default: return etat;
  }
}

// Sends the queue: the RADIUS layer's flow control (stop above RAD_BULKSTOP
// waiting packets, go on below RAD_BULKGO), then waits until every packet
// is answered or given up. The engine hears from the agent meanwhile.
void sendqueue(termconn *tc, radpck **list) {
  auto wait = [tc] {
    rad_waitingack(tc->chans);
    if (tc->conn != nullptr) keepawake(tc);
  };
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    if (radqueuelen(tc->chans, 0) > RAD_BULKSTOP)
      while (radqueuelen(tc->chans, 0) > RAD_BULKGO) wait();
    if (!sendradpacket(tc->chans, list[i], tc->key, 0))
      logerr(LEVEL_ALWAYS, "modusr,mngdemo: Unable to send packet num '%d'", int(i));
  }
  while (radqueuelen(tc->chans, 0) > 0) wait();
  freeradlist(list);
}

} // namespace

democtx *opendemo(const termrec *term) {
  logmsg(LEVEL_START, "loading demo terminal '%s'", term->termname);
  democtx *ctx = new democtx{};
  ctx->specy = nasspecy(term->termtype);
  ctx->termname = dupstr(term->termname);
  ctx->termnum = term->termnum;
  ctx->missing = term->missing;
  ctx->maxusr = term->mxlines;
  fillports(&ctx->ports, term->mxlines);
  switch (ctx->specy) {
  case DEMO_LEASED: ctx->datadir = dupstr((std::string(getcurbase()) + "/leased").c_str()); break;
  case DEMO_MANUAL:
  case DEMO_ALLMANUAL:
    ctx->datadir = dupstr((std::string(getcurbase()) + "/" + orempty(getkesenv("TSTDATA"))).c_str());
    break;
  case DEMO_AUTOMATIC: setautomatique(ctx, term); break;
  default: logerr(LEVEL_ALWAYS, "gesdem:opendemo, unknown demo type '%d' (bug!)", ctx->specy); break;
  }
  return ctx;
}

dement **checkdemo(democtx *ctx) {
  time_t now = apptime();
  switch (ctx->specy) {
  case DEMO_MANUAL:
  case DEMO_ALLMANUAL:
  case DEMO_LEASED: scantstdata(ctx, now); break;
  case DEMO_AUTOMATIC: runautomatique(ctx, now); break;
  default: logerr(LEVEL_ALWAYS, "gesdem,checkdemo: unknown specy '%d' (bug!)", ctx->specy); break;
  }
  return ctx->entries;
}

int mngdemo(termconn *tc) {
  democtx *ctx = static_cast<democtx *>(tc->handle);
  if (ctx == nullptr) return 0;
  demupdate(tc, checkdemo(ctx));
  return 1;
}

uint8_t **mkacctpkt(uint8_t **raws, const raddict *dict, dement *entry) {
  const sessrec *sess = entry->sess;
  rewriteline(entry->lines, "Acct-Status-Type", std::string("Acct-Status-Type = ") + statusword(sess->etat));
  const struct {
    const char *name;
    uint32_t value;
  } counts[] = {{"Acct-Input-Octets", sess->octetin},
                {"Acct-Output-Octets", sess->octetout},
                {"Acct-Input-Gigawords", sess->gigain},
                {"Acct-Output-Gigawords", sess->gigaout}};
  for (const auto &count : counts)
    rewriteline(entry->lines, count.name, std::string(count.name) + " = " + std::to_string(count.value));
  uint8_t *pck = texttorad(dict, sendablelines(dict, entry->lines).data());
  if (pck == nullptr) return raws;
  pck[0] = RAD_ACCT_REQUEST;
  return arradd(raws, pck);
}

void demupdate(termconn *tc, dement **list) {
  const char *portname = getkesenv("ACCTRADPORT");
  const char *hostname = getkesenv("RADHOST");
  int port = portname != nullptr ? atoi(portname) : 0;
  uint32_t host = hostaddr(hostname);
  uint8_t **raws = nullptr;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    sessrec *sess = list[i]->sess;
    bool send = false;
    int next = nextstate(sess->etat, &send);
    if (sess->etat < c_fini || sess->etat > c_termine) {
      logerr(LEVEL_ALWAYS, "modusr,demupdate: unexpected stat type (ctype='%d')", sess->etat);
      continue;
    }
    if (send) raws = mkacctpkt(raws, tc->dict, list[i]);
    sess->etat = next;
    if (next != c_ajour || send)
      logmsg(LEVEL_START, "modusr,mngdemo: usr #%d <'%s'/'%s'> new stat c_%s", int(i), orempty(sess->uname),
             orempty(sess->uniqid), etatname(next));
  }
  if (raws == nullptr) return;
  if (tc->chans == nullptr || host == 0 || port <= 0 || port > 65535) {
    logerr(LEVEL_ALWAYS, "modusr,mngdemo: no radius channel or server '%s' port '%s', %zu accounting packets dropped",
           orempty(hostname), orempty(portname), arrcount(raws));
    arrfree(raws);
    return;
  }
  sendqueue(tc, mkradlist(nullptr, raws, 0, host, port));
}

int actdemo(democtx *ctx, sessrec *sess, int action) {
  if (action != 1) {
    logerr(LEVEL_ALWAYS, "gesdem:actdemo, unknown action '%d' (BUG?)", action);
    return 0;
  }
  switch (ctx->specy) {
  case DEMO_MANUAL: dropmandem(ctx, sess); return 1;
  case DEMO_ALLMANUAL:
  case DEMO_LEASED: return 1;
  case DEMO_AUTOMATIC: dropautomatique(ctx, sess); return 1;
  default: logerr(LEVEL_ALWAYS, "gesdem,actdemo:, unknown type '%d' (BUG?)", ctx->specy); return 0;
  }
}

democtx *closedemo(democtx *ctx) {
  if (ctx == nullptr) return nullptr;
  if (ctx->specy < DEMO_MANUAL || ctx->specy > DEMO_AUTOMATIC)
    logerr(LEVEL_ALWAYS, "gesdem,closedemo: unknown specy '%d' (bug!)", ctx->specy);
  freedemo(ctx); // whatever its kind: nothing it holds is left behind
  return nullptr;
}

void freedemo(democtx *ctx) {
  ctx->entries = freedemlist(ctx->entries);
  arrfreestrs(ctx->seeds);
  free(ctx->ports.slots);
  free(ctx->seedfirst);
  free(ctx->seedusers);
  free(ctx->datadir);
  free(ctx->termname);
  free(ctx->prefix);
  delete ctx;
}

dement **getdemlist(democtx *ctx) { return ctx->entries; }

void dumpdemlist(int level, const char *title, dement *const *list) {
  if (debug < level || list == nullptr || list[0] == nullptr) return;
  logmsg(level, "%s", title);
  for (size_t i = 0; list[i] != nullptr; i++)
    logmsg(level, "user[%d]=<%s>, etat='%d', duree='%d'", int(i), orempty(list[i]->sess->uname), list[i]->sess->etat,
           list[i]->sess->duree);
}
