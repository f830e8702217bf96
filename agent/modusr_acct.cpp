// The check pass: the scan of the terminal's accounting files, their merge
// into the session list, the re-check of quiet sessions and the reports to
// table detected.
#include "agent/modusr.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "agent/gesdem.h"
#include "billing/gesdbd.h"
#include "records/reclist.h"

namespace {

// An empty list that exists (a scan that found nothing, unlike a missing
// folder, which gives none).
template <class T> T **emptylist() {
  T **list = static_cast<T **>(calloc(1, sizeof(T *)));
  if (list == nullptr) crashnow("modusr: out of memory");
  return list;
}

void appendsession(termconn *tc, sessrec *sess) { tc->sessions = arraddcnt(tc->sessions, &tc->nsessions, sess); }

void journalreport(const sessrec *sess, const char *word) {
  switch (sess->mesure) {
  case M_DIAL:
    jrlprintf("Dial %10.8s id=<%s> IP=%-15s user=<%s>", word, orempty(sess->uniqid), orempty(sess->ipnum),
              orempty(sess->uname));
    break;
  case M_WEB:
    jrlprintf("Web user %s: '%s', HOME='%s', carout='%llu'", word, orempty(sess->uname), orempty(sess->CLI),
              static_cast<unsigned long long>(sess->carout));
    break;
  case M_MAIL:
    jrlprintf("M_MAIL??");
    break;
  case M_VOIP:
    jrlprintf("M_VOIP??");
    break;
  default:
    break;
  }
}

// The state a reported session takes, and its journal word.
void markreported(sessrec *sess, time_t now) {
  const char *word = "update";
  if (sess->etat == c_nouveau) {
    word = "found";
    sess->etat = c_ajour;
  } else if (sess->etat == c_fini) {
    word = "lost";
    sess->etat = c_termine;
  } else {
    sess->etat = c_ajour;
  }
  sess->lastupd = now;
  journalreport(sess, word);
}

// Writes the pass's reports; true when they are in the table. A pass whose
// rows all failed (data base gone, table locked away) keeps its sessions'
// states, so they are reported again at the next pass: a lost Start or Stop
// would charge wrongly. A row refused on its own is not retried.
bool writereports(termconn *tc, const std::vector<sessrec *> &reports) {
  std::vector<sessrec *> list(reports);
  list.push_back(nullptr);
  int failed = adddetected(tc->conn, list.data());
  if (failed == 0) return true;
  if (failed < 0 || size_t(failed) >= reports.size()) {
    logmsg(LEVEL_ALWAYS, "modusr:checkconnexion, %zu session reports not written, sent again at the next pass",
           reports.size());
    return false;
  }
  logmsg(LEVEL_ALWAYS, "modusr:checkconnexion, %d of %zu session reports refused by the data base", failed,
         reports.size());
  return true;
}

void purgeended(termconn *tc) {
  purgesess(&tc->sessions);
  tc->nsessions = static_cast<uint32_t>(arrcount(tc->sessions));
}

} // namespace

const char *radiusdir() {
  static std::string dir;
  dir = std::string(getcurbase()) + "/radius";
  return dir.c_str();
}

void mergesession(termconn *tc, sessrec *sess) {
  int at = sessindex(tc->sessions, sess->termnum, sess->uniqid);
  if (at < 0) {
    appendsession(tc, sess);
    return;
  }
  if (tc->sessions[at] != sess) freesess(tc->sessions[at]);
  tc->sessions[at] = sess;
}

char **scanradfiles(termconn *tc, const char *directory, time_t now) {
  std::string path = std::string(directory) + "/" + tc->termname;
  struct stat st;
  if (tc->lastscan + 5 < now && stat(path.c_str(), &st) != 0) return nullptr;
  char **names = emptylist<char>();
  if (tc->lastscan >= now) return names;
  struct dirent **found = nullptr;
  int count = kesscandir(path.c_str(), &found, tc->lastscan, now, seltfile);
  if (count < 0) {
    free(names);
    return nullptr;
  }
  uint32_t n = 0;
  for (int i = 0; i < count; i++)
    if (strstr(found[i]->d_name, ".lock") == nullptr) names = arraddcnt(names, &n, dupstr(found[i]->d_name));
  freescandir(found, count);
  tc->lastscan = now;
  return names;
}

sessrec **getuserlog(termconn *tc, time_t now) {
  const char *directory = radiusdir();
  char **names = scanradfiles(tc, directory, now);
  if (names == nullptr) return nullptr;
  sessrec **list = emptylist<sessrec>();
  uint32_t n = 0;
  for (size_t i = 0; names[i] != nullptr; i++) {
    sessrec *sess = radtodem(directory, tc->termname, names[i], tc->termnum, now);
    if (sess == nullptr) continue;
    if (sess->uname == nullptr) {
      logmsg(LEVEL_ALWAYS, "modusr:getuserlog, record <%s> corrupted", names[i]);
      freesess(sess);
      continue;
    }
    // Orders, merge and reports all key on the session id.
    if (sess->uniqid == nullptr || sess->uniqid[0] == '\0') {
      logmsg(LEVEL_ALWAYS, "modusr:getuserlog, record <%s> without Acct-Session-Id, skipped", names[i]);
      freesess(sess);
      continue;
    }
    if (char *at = strchr(sess->uname, '@')) *at = '\0';
    list = arraddcnt(list, &n, sess);
  }
  arrfreestrs(names);
  return list;
}

namespace {

// The sessions of the terminal that the engine still has on line. A session
// that ended while nobody read its file (the engine or this agent away) is
// still to be ended and charged up to its stop: its stop is reported. When
// the table cannot be read every stop is, the engine ignoring those it does
// not know.
struct stillonline {
  bool unknown = false;
  std::unordered_set<std::string> ids;
  bool holds(const sessrec *sess) const { return unknown || ids.count(orempty(sess->uniqid)) > 0; }
};

stillonline onlinesessions(termconn *tc) {
  stillonline online;
  int failed = 0;
  char **ids = onlineids(tc->conn, tc->termnum, &failed);
  online.unknown = failed != 0;
  for (size_t i = 0; ids != nullptr && ids[i] != nullptr; i++) online.ids.insert(ids[i]);
  arrfreestrs(ids);
  if (online.unknown) logmsg(LEVEL_ALWAYS, "modusr:loaduserlog, on-line sessions unknown, every stop reported");
  return online;
}

} // namespace

void loaduserlog(termconn *tc) {
  sessrec **list = getuserlog(tc, apptime());
  if (list == nullptr) {
    if (tc->sessions != nullptr && tc->lostmark == 0) {
      tc->lostmark = 1;
      for (size_t i = 0; tc->sessions[i] != nullptr; i++)
        if (tc->sessions[i]->etat == c_ajour) tc->sessions[i]->etat = c_fini;
    }
    return;
  }
  tc->lostmark = 0;
  // One index over the list for the whole merge: the first pass may bring
  // tens of thousands of files.
  std::unordered_map<std::string, size_t> index;
  if (list[0] != nullptr)
    for (size_t i = 0; tc->sessions != nullptr && tc->sessions[i] != nullptr; i++) {
      const sessrec *s = tc->sessions[i];
      if (s->mesure == M_DIAL && s->termnum == tc->termnum) index.emplace(orempty(s->uniqid), i);
    }
  stillonline online;
  if (tc->firstlist) online = onlinesessions(tc);
  for (size_t i = 0; list[i] != nullptr; i++) {
    sessrec *sess = list[i];
    if (tc->firstlist && sess->etat == c_fini && !online.holds(sess)) {
      freesess(sess); // ended before the agent started: never reported
      continue;
    }
    auto found = index.find(sess->uniqid);
    if (found != index.end()) {
      freesess(tc->sessions[found->second]);
      tc->sessions[found->second] = sess;
    } else {
      index.emplace(sess->uniqid, tc->nsessions);
      appendsession(tc, sess);
    }
  }
  tc->firstlist = 0;
  free(list);
}

int isconnexionup(const char *directory, termconn *tc, int index) {
  switch (tc->groupe) {
  case G_DEMO:
  case G_TELNET:
  case G_RADIUS: {
    const sessrec *s = tc->sessions[index];
    if (s->acctfile == nullptr) return 0;
    sessrec *again = radtodem(directory, tc->termname, s->acctfile, tc->termnum, apptime());
    if (again == nullptr) return 0;
    freesess(again);
    return 1;
  }
  case G_SNMP:
  case G_WEB:
  case G_REALM:
    return 1;
  default:
    logmsg(LEVEL_ALWAYS, "modusr:isconnexionup,unexpected terminal groupe '%d' (BUG!)", tc->groupe);
    return 1;
  }
}

void checkconnexion(termconn *tc) {
  loaduserlog(tc);
  checkbygroup(tc, apptime());
  time_t now = apptime();
  if (tc->sessions == nullptr) return;
  std::vector<sessrec *> reports;
  for (size_t i = 0; tc->sessions[i] != nullptr; i++) {
    sessrec *sess = tc->sessions[i];
    if (sess->etat == c_fini || sess->etat == c_nouveau || sess->etat == c_update) {
      reports.push_back(sess);
    } else if (sess->etat == c_ajour && sess->lastupd + tc->missing < now) {
      sess->etat = isconnexionup(radiusdir(), tc, int(i)) ? c_update : c_fini;
    }
  }
  if (!reports.empty() && writereports(tc, reports))
    for (sessrec *sess : reports) markreported(sess, now);
  tc->lastcheck = now;
  purgeended(tc);
}
