// What the engine sends out: action requests to the agents and to ksaction,
// mail requests, disconnect requests with their daily counts and the access
// denial; the shared billing information of the payers; the banishment that
// the action processor runs.
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "control/levcnt.h"
#include "control/levcnt_int.h"
#include "billing/gesdbd_sql.h"

using gesdbd::sqlf; // lines of any length, built like printf

namespace {

// Process-wide: the billing information in use, one record per payer.
billinfo **shared = nullptr;

// One word of a mail request line: whatever the text holds, it stays one
// word of the line (maskedword), so that the words after it keep their places.
std::string masked(const char *text) { return maskedword(orempty(text)); }

// The e-mail address of the notices, completed in the shared record.
const char *noticeaddress(billinfo *info, const char *uname) {
  // The session's user name stands in for a missing address, and a name without '@' gets the local
  // domain. The cut to 399 characters applies only to an address completed in this way.
  std::string address = orempty(info->email);
  if (address.empty()) address = orempty(uname);
  if (address.find('@') == std::string::npos) address = (address + "@" + orempty(getdomain())).substr(0, 399);
  // Spaces separate the fields of the mail line, so one inside the address would shift all that
  // follows it.
  for (char &c : address)
    if (c == ' ') c = '_';
  info->email = setstr(info->email, address.c_str());
  return info->email;
}

// A note for the operator: one not written is a note less, not sent again.
void comment(KSconn *conn, const char *userid, int kind, const std::string &text) {
  addcomment(conn, userid, text.c_str(), kind);
}

// ---------------------------------------------------------------- refresh of a shared record

// The frame of the same place in the other list (the frames of a counter
// come from its definition, so a reload gives the same list).
timeframe *sameframe(const cptrec *from, const cptrec *to) {
  // Frames match by position: a current frame at index 2 gives index 2 of the other list. The
  // result is nullptr without a current frame or when the other list is shorter.
  for (size_t i = 0; from->curframe != nullptr && from->frames != nullptr && from->frames[i] != nullptr; i++) {
    if (from->frames[i] != from->curframe) continue;
    for (size_t j = 0; to->frames != nullptr && to->frames[j] != nullptr; j++)
      if (j == i) return to->frames[j];
    return nullptr;
  }
  return nullptr;
}

// Two loads hold different objects for the same counter, so contract number, order number and name
// together identify it. nullptr tells remapmonitor that the counter is gone.
cptrec *samecpt(const cntrec *cnt, uint64_t numcnt, const cptrec *old) {
  if (cnt == nullptr || cnt->numcnt != numcnt) return nullptr;
  for (size_t i = 0; cnt->cpts != nullptr && cnt->cpts[i] != nullptr; i++) {
    cptrec *cpt = cnt->cpts[i];
    if (cpt->ordernum == old->ordernum && strcmp(orempty(cpt->cptname), orempty(old->cptname)) == 0) return cpt;
  }
  return nullptr;
}

webitem *sameweb(const cntrec *cnt, uint64_t numcnt, const webitem *old) {
  if (cnt == nullptr || cnt->numcnt != numcnt) return nullptr;
  for (size_t i = 0; cnt->webs != nullptr && cnt->webs[i] != nullptr; i++)
    if (strcmp(orempty(cnt->webs[i]->prodname), orempty(old->prodname)) == 0) return cnt->webs[i];
  return nullptr;
}

// The in-memory amounts of the sessions on a counter (not stored) carried to
// its reloaded copy.
void carrycpt(const cptrec *old, cptrec *now) {
  // The amounts are assigned, not added, because several sessions can sit on one counter and
  // remapmonitor then comes here once for each of them.
  now->pending = old->pending;
  now->provcarin = old->provcarin;
  now->provcarout = old->provcarout;
  if (now->curframe == nullptr) now->curframe = sameframe(old, now);
}

// Time or bytes not yet charged (a period just closed has none).
bool unchargedsince(const monitor *mon, time_t now) {
  return mon->cntupto < now || mon->sess->carin > mon->basein || mon->sess->carout > mon->baseout;
}

// Moves a monitor of the shared record onto the fresh contracts: the same
// counter or web item of the same contract when it is still there; else
// its period is charged to the old one and it chooses again.
void remapmonitor(cntctx *ctx, monitor *mon, const cntrec *fresh, time_t now) {
  bool lost = false;
  if (mon->curcpt != nullptr) {
    cptrec *now_cpt = samecpt(fresh, mon->numcnt, mon->curcpt);
    if (now_cpt == nullptr) {
      if (mon->sess->mesure == M_DIAL && unchargedsince(mon, now)) cntdialsess(ctx->conn, mon, now, TR_PERIOD, 0);
      lost = true;
    } else if (now_cpt != mon->curcpt) {
      carrycpt(mon->curcpt, now_cpt);
    }
    mon->curcpt = now_cpt;
  }
  if (mon->curweb != nullptr) {
    webitem *now_web = sameweb(fresh, mon->numcnt, mon->curweb);
    if (now_web == nullptr) {
      if (unchargedsince(mon, now)) countweb(ctx->conn, mon, now, TR_PERIOD);
      lost = true;
    }
    mon->curweb = now_web;
  }
  if (lost && (mon->state == p_dialtime || mon->state == p_webbdw)) {
    mon->state = p_current;
    mon->updated = 1;
  }
}

// A shared record takes the contracts of a fresh load of its payer, so that
// every session of the payer sees a day change or a renewal and no later
// save writes counters that the load refilled.
void refreshshared(cntctx *ctx, billinfo *info, billinfo *fresh) {
  const cntrec *cur = fresh->cnts != nullptr ? fresh->cnts[CNT_CUR] : nullptr;
  // During a check the periods closed here end at the instant of that check, the same one the
  // calling session is charged with.
  time_t now = levcnt_checknow != 0 ? levcnt_checknow : apptime();
  for (uint32_t i = 0; i < ctx->nummon; i++) {
    monitor *mon = ctx->monlst[i];
    if (mon->binfo == info) remapmonitor(ctx, mon, cur, now);
  }
  // The swap comes after the loop because remapmonitor still reads the old counters. From here on
  // the fresh record holds the old contracts, and acquirecnt disposes of them by freeing it.
  std::swap(info->cnts, fresh->cnts);
  std::swap(info->email, fresh->email);
  std::swap(info->langusr, fresh->langusr);
  info->maxsimul = fresh->maxsimul;
}

// The shared records by payer, beside the list: every start looks its payer
// up, and with tens of thousands of sessions on line a walk of the list
// would cost more than the start's own statements.
std::unordered_map<std::string, billinfo *> &sharedbypayer() {
  // The keys are copies of userid, which must not change while the record is listed, or releasecnt
  // would miss its entry.
  static std::unordered_map<std::string, billinfo *> records;
  return records;
}

billinfo *findshared(const char *userid) {
  auto found = sharedbypayer().find(orempty(userid));
  return found != sharedbypayer().end() ? found->second : nullptr;
}

void newvoipcontract(cntctx *ctx, billinfo *info, const sessrec *sess) {
  const cntrec *cur = info->cnts != nullptr ? info->cnts[CNT_CUR] : nullptr;
  std::string number = cur != nullptr ? std::to_string(static_cast<unsigned long>(cur->numcnt)) : "not assigned!";
  comment(ctx->conn, orempty(sess->uname), '2', "New VOIP contrat " + number);
  sendaction(ctx, sess, ctx->kspid, RQ_STARTNOC);
  // refreshshared does not carry this flag, so it is handled and cleared on the fresh record,
  // before that record is merged or shared.
  info->newvoip = 0;
}

} // namespace

// ---------------------------------------------------------------- journal and rows of the other files

void jrlsession(const char *what, const monitor *mon) {
  const sessrec *sess = mon->sess;
  jrlprintf("%-13s%10.8s:\"%s\", SessionID=\"%s\" NAS:%-15.15s\n%-31sIP:%s, Port:%d, Port-ID:\"%s\"", what,
            usrkindname(mon->usrkind), orempty(sess->uname), orempty(sess->uniqid), termname(mon), "",
            orempty(sess->ipnum), static_cast<int>(sess->port), orempty(sess->nptid));
}

// Swapping leaves each string and list with one owner, and the caller still frees fresh. Unlike
// refreshshared it moves no monitor, so no session may point into the contracts that info gives
// up.
void takecontracts(billinfo *info, billinfo *fresh) {
  std::swap(info->cnts, fresh->cnts);
  std::swap(info->email, fresh->email);
  std::swap(info->langusr, fresh->langusr);
  info->maxsimul = fresh->maxsimul;
}

// ---------------------------------------------------------------- codes

int getetat(int code, const char *uname) {
  const reasonrow *row = reasonof(code);
  if (row != nullptr && row->kind != TR_NONE) return row->kind;
  logerr(LEVEL_ALWAYS, "levcnt:getetat, Unexpected deconnection code='%d',user=<%s> (bug?)", code, orempty(uname));
  return TR_ENDED;
}

const char *usrkindname(int usrkind) {
  switch (usrkind) {
  case USR_USER: return "User";
  case USR_SQUATTER: return "Squatter";
  default: return "UNK!";
  }
}

// ---------------------------------------------------------------- requests

void sendaction(cntctx *ctx, const sessrec *sess, int destin, int code) {
  std::string text =
      sqlf("%d %s %s", code, maskedword(orempty(sess->uname)).c_str(), maskedword(orempty(sess->uniqid)).c_str());
  postact(ctx->conn, getpid(), destin, ACT_REQUEST, text.c_str());
}

void transmail(int mailoff, KSconn *conn, int kspid, const char *line) {
  if (mailoff) return;
  logmsg(7, "levcnt:transmail, sending mail rqst '%s' to '%05d'", line, kspid);
  postact(conn, getpid(), kspid, ACT_MAIL, line);
}

void mailnewcounter(cntctx *ctx, monitor *mon, cptrec *cpt) {
  const cntrec *cur = curcnt(mon);
  if (cur == nullptr) return;
  const billinfo *info = mon->binfo;
  std::string line =
      sqlf("%s %s %s %s %s %s %lu %lu %lu %s %lu %s", "P-mail", "acctmng", masked(info->langusr).c_str(), "new_counter",
           masked(mon->sess->uname).c_str(), masked(info->email).c_str(), static_cast<unsigned long>(cpt->available),
           static_cast<unsigned long>(cur->datestart), static_cast<unsigned long>(cur->datestop),
           masked(cur->product).c_str(), static_cast<unsigned long>(cur->numcnt), masked(cpt->cptname).c_str());
  transmail(ctx->mailoff, ctx->conn, ctx->kspid, line.c_str());
}

void mailsquatter(cntctx *ctx, monitor *mon, time_t when) {
  std::string line = sqlf("%s %s %s %s %s %s %s", "P-mail", "acctmng", masked(wrklng).c_str(), "squatter_alert",
                          masked(mon->sess->uname).c_str(), strtime(when), masked(termname(mon)).c_str());
  transmail(ctx->mailoff, ctx->conn, ctx->kspid, line.c_str());
}

void sendmaildisco(cntctx *ctx, monitor *mon) {
  if (mon->binfo == nullptr) {
    // Dropped before its first check: no payer known yet to address.
    logmsg(LEVEL_ALWAYS, "levcnt:sendmaildisco, no billing information for user '%s', disconnect notice skipped",
           orempty(mon->sess->uname));
    return;
  }
  const char *extra = mon->reason == R_MANUAL ? orempty(mon->manual) : "";
  const char *reason = reasontext(mon->discatt > 1 ? R_SHOULDBE : mon->reason);
  const char *address = noticeaddress(mon->binfo, mon->sess->uname);
  std::string line = sqlf("%s %s %s %s %s %s %s %s %s %s", "P-mail", "acctmng", masked(mon->binfo->langusr).c_str(),
                          "disconnect_notice", masked(mon->sess->uname).c_str(), masked(address).c_str(), reason,
                          masked(termname(mon)).c_str(), strtime(mon->ctlstart), masked(extra).c_str());
  if (line.size() >= 200) {
    logmsg(LEVEL_ALWAYS, "%s message <%s> too long to be transmitted, (database record trouble)?",
           "levcnt:sendmaildisco,", line.c_str());
    return;
  }
  transmail(ctx->mailoff, ctx->conn, ctx->kspid, line.c_str());
}

// ---------------------------------------------------------------- disconnects

void discodial(cntctx *ctx, monitor *mon, int forced) {
  sessrec *sess = mon->sess;
  mon->discatt++;
  const char *label = "User";
  const char *verb = forced ? "Forced Logout" : "Disconnect";
  int count = countdisc(ctx->conn, orempty(sess->uname), mon->reason);
  int code = mon->reason == R_WEBRECONNECT ? RQ_WEBRECONNECT : RQ_DISCONNECT;
  switch (mon->reason) {
  case R_MAXID:
  case R_MANUAL:
  case R_MAXCONTRACT:
  case R_MAXSESSION:
  case R_UNCOMMITTED:
  case R_BANDWIDTH:
  case R_WEBEXCEEDED:
  case R_WEBRECONNECT:
  case R_TERMLOST:
  case R_SHOULDBE: break;
  case R_NOCONTRACT:
  case R_NOTIME:
  case R_NOTPAID:
  case R_CREDITUSED:
    if (count > 4 && sess->accdeny == 0) {
      std::string text =
          sqlf("Problem with user contract setting access deny (condition=\"%s\")", reasontext(mon->reason));
      // The denial holds for this session whatever the write did; one not
      // written leaves the next session of the user undenied, and its next
      // end of this kind denies again.
      denyuser(ctx->conn, orempty(sess->uname), text.c_str());
      sess->accdeny = 1;
    }
    if (sess->accdeny == 1) {
      sendaction(ctx, sess, ctx->kspid, RQ_DENY);
      sendmaildisco(ctx, mon);
      jrlprintf("ACCESS DENY message code='%s', user:%s, NAS:%s", reasontext(mon->reason), orempty(sess->uname),
                termname(mon));
      label = "squatter";
    }
    break;
  case R_SQUATTERS: label = "squatter"; break;
  default: logerr(LEVEL_ALWAYS, "levcnt:discodial, Unexpected discon code='%d' (bug?)", mon->reason); return;
  }
  sendaction(ctx, sess, static_cast<int>(sess->agentpid), code);
  jrlprintf("%-13s%10.8s:\"%s\", SessionID=\"%s\" NAS:%-15.15s\n%-31sIP:%s, condition=%s", verb, label,
            orempty(sess->uname), orempty(sess->uniqid), termname(mon), "", orempty(sess->ipnum),
            reasontext(mon->reason));
  if (count <= 3) sendmaildisco(ctx, mon);
}

void discovoip(cntctx *ctx, monitor *mon) {
  const sessrec *sess = mon->sess;
  switch (mon->reason) {
  case R_NOCONTRACT:
  case R_NOTIME:
  case R_NOTPAID:
  case R_SQUATTERS:
    comment(
        ctx->conn, orempty(sess->uname), '2',
        sqlf("Sending STOPNOC, contract=%ld (disconnect=%s)", static_cast<long>(mon->numcnt), reasontext(mon->reason)));
    sendaction(ctx, sess, ctx->kspid, RQ_STOPNOC);
    sendmaildisco(ctx, mon);
    jrlprintf("STOPNOC request code='%s', user:%s, NAS:%s", reasontext(mon->reason), orempty(sess->uname),
              termname(mon));
    break;
  case R_VOIPALLOWED: break;
  case R_VOIPDENIED:
    comment(ctx->conn, orempty(sess->uname), '2',
            sqlf("Sending STOPOPL, contract=%ld (comment=%s)", static_cast<long>(mon->numcnt), orempty(mon->voipcmt)));
    sendaction(ctx, sess, ctx->kspid, RQ_STOPOPL);
    sendmaildisco(ctx, mon);
    jrlprintf("STOPOPL request code='%s %s', user:%s, NAS:%s", reasontext(mon->reason), orempty(mon->voipcmt),
              orempty(sess->uname), termname(mon));
    break;
  default: logerr(LEVEL_ALWAYS, "levcnt:discovoip, Unexpected discon code='%d' (bug?)", mon->reason);
  }
  mon->lastact = apptime();
  if (mon->counted == 0) {
    voiprow(ctx->conn, mon, TR_VOIPNOTCOUNTED, "Not_counted", sess->duree);
    mon->counted = 1;
  }
}

void disconnect(cntctx *ctx, monitor *mon, int forced) {
  switch (mon->sess->mesure) {
  case M_DIAL:
  case M_WEB: discodial(ctx, mon, forced); break;
  case M_VOIP: discovoip(ctx, mon); break;
  default: logerr(LEVEL_ALWAYS, "levcnt:disconnect, mesure type '%d' unexpected", mon->sess->mesure);
  }
}

// ---------------------------------------------------------------- banishment

namespace {

std::string banscript() {
  std::string base = orempty(curbase);
  std::string site = base + "/conf/shell/kestrldap.sh";
  struct stat st;
  // The copy under conf wins when it exists; this is looked up at each run, so adding or removing
  // it needs no restart.
  if (stat(site.c_str(), &st) == 0) return site;
  return base + "/shell/kestrldap.sh";
}

// In the child: the script with STOP and the words of the text, unmasked,
// each its own argument; no shell.
void runbanscript(const char *text) {
  std::string script = banscript();
  std::vector<std::string> words;
  std::string rest = text;
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find(' ', at);
    if (end == std::string::npos) end = rest.size();
    if (end > at) words.push_back(unmaskedword(rest.substr(at, end - at)));
    at = end + 1;
  }
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(script.c_str()));
  argv.push_back(const_cast<char *>("STOP"));
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(script.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) waitchild(pid, "kestrldap.sh");
}

} // namespace

void dobannishement(const char *text) {
  pid_t pid = fork();
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "%s, Unable to fork to <%s->%s> (error=<%s>)", "levcnt:dobannishement,", "kestrldap.sh",
           orempty(text), strerror(errno));
    return;
  }
  if (pid > 0) {
    usleep(10000);
    return;
  }
  sleep(1);
  if (text != nullptr && text[0] != '\0') runbanscript(text);
  usleep(10000);
  _exit(0);
}

// ---------------------------------------------------------------- shared billing information

billinfo *acquirecnt(cntctx *ctx, sessrec *sess, const char *hunt, int *unread, int reload) {
  const long failed = KSfailedreads(ctx->conn);
  const linehead head(ctx->conn, sess->uname);
  // A payer whose record is in memory with its contracts needs none of its
  // rows again: the day change, a renewal and the squatters' checks reload
  // it. A read that failed is no payer unknown: it is left for the next try.
  billinfo *info = nullptr;
  const char *payer = head.payer();
  if (!reload && KSfailedreads(ctx->conn) == failed && payer != nullptr && payer[0] != '\0') {
    info = findshared(payer);
    if (info != nullptr && info->cnts != nullptr)
      headuser(head, sess);
    else
      info = nullptr;
  }
  if (info == nullptr) {
    billinfo *fresh = loadlinebill(ctx->conn, sess, hunt, head);
    if (KSfailedreads(ctx->conn) != failed) {
      logerr(LEVEL_ALWAYS, "levcnt:acquirecnt, the records of user '%s' could not all be read, tried again later",
             orempty(sess->uname));
      freebillinfo(fresh);
      if (unread != nullptr) *unread = 1;
      return nullptr;
    }
    if (fresh->newvoip == 1) newvoipcontract(ctx, fresh, sess);
    info = findshared(fresh->userid);
    if (info != nullptr) {
      refreshshared(ctx, info, fresh);
      freebillinfo(fresh);
    } else {
      info = fresh;
      shared = arradd(shared, info);
      sharedbypayer().emplace(orempty(info->userid), info);
    }
  }
  info->unames = arraddstr(info->unames, sess->uname);
  info->usecount++;
  return info;
}

// The result is nullptr in every case, so callers assign it to mon->binfo and lose the pointer in
// the same statement. They must also clear curcpt and curweb, which point into the record.
billinfo *releasecnt(billinfo *info, const sessrec *sess) {
  if (info == nullptr) return nullptr;
  info->usecount--;
  info->unames = arrdelstr(info->unames, sess->uname);
  if (info->usecount > 0) return nullptr;
  // The record leaves map and list before it is freed: the key is read from the record itself, and
  // a later acquirecnt would otherwise find a dead one.
  auto entry = sharedbypayer().find(orempty(info->userid));
  if (entry != sharedbypayer().end() && entry->second == info) sharedbypayer().erase(entry);
  for (size_t i = 0; shared != nullptr && shared[i] != nullptr; i++) {
    if (shared[i] != info) continue;
    shared = arrremove(shared, i);
    break;
  }
  freebillinfo(info);
  return nullptr;
}

billinfo *const *sharedbillinfos() { return shared; }
