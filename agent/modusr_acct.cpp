// The check pass: the scan of the terminal's accounting files, their merge
// into the session list, the re-check of quiet sessions and the reports to
// table detected.
#include "agent/modusr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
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

} // namespace

// What the check pass keeps of each accounting file it has read, and the
// reports held back behind a newer report of their session.
struct acctfile {
  size_t taken = 0;   // requests of the file already taken
  bool ended = false; // one of them ended the session: later ones are retries
  time_t endedat = 0; // system time of that end
};
// The terminal's folder watched through the kernel's change notifications:
// the files changed since the last scan are known by name, so a scan reads
// them without examining every file of the folder, and the cycle wakes when
// one changes.
struct acctwatch {
  int fd = -1;                   // the notification instance; -1: unavailable, the folder is polled
  int wd = -1;                   // the folder's watch; -1: none yet (or it went)
  bool tried = false;            // the instance was asked for
  bool complete = false;         // changed holds every change since the last scan that listed the folder
  bool restarted = true;         // the watch began (again) since the last scan: changes before it are unknown
  time_t trustfrom = 0;          // the first scan second whose listing makes changed complete
  std::set<std::string> changed; // changed files not read yet
};
struct acctstate {
  std::unordered_map<std::string, acctfile> files;
  acctwatch watch;
  std::deque<std::pair<time_t, std::string>> endings; // files marked ended, oldest first
  // Owned: reports not written yet whose session has a newer one waiting in
  // the session list; written before it, in order.
  std::vector<sessrec *> backlog;
};

acctstate *freeacctstate(acctstate *acct) {
  if (acct == nullptr) return nullptr;
  if (acct->watch.fd >= 0) close(acct->watch.fd);
  for (sessrec *sess : acct->backlog) freesess(sess);
  delete acct;
  return nullptr;
}

namespace {

acctstate *acctof(termconn *tc) {
  if (tc->acct == nullptr) tc->acct = new acctstate;
  return tc->acct;
}

void forgetlater(acctstate *acct, std::unordered_map<std::string, acctfile>::iterator file, time_t wall);

void markended(acctstate *acct, const std::string &file, time_t wall) {
  auto found = acct->files.try_emplace(file).first;
  found->second.ended = true;
  forgetlater(acct, found, wall);
}

void forgetlater(acctstate *acct, std::unordered_map<std::string, acctfile>::iterator file, time_t wall) {
  file->second.endedat = wall;
  acct->endings.emplace_back(wall, file->first);
}

// Files whose session ended longer ago than ENDEDKEEP are forgotten; one
// changed later is read as the first scan reads it, by the age of its first
// request.
void expireended(acctstate *acct, time_t wall) {
  while (!acct->endings.empty() && acct->endings.front().first + ENDEDKEEP < wall) {
    auto found = acct->files.find(acct->endings.front().second);
    if (found != acct->files.end() && found->second.endedat == acct->endings.front().first) acct->files.erase(found);
    acct->endings.pop_front();
  }
}

// A record that can be reported: a user and a session id, on which the
// orders, the merge and the reports key.
bool reportable(const sessrec *sess) { return sess->uname != nullptr && sess->uniqid != nullptr && sess->uniqid[0]; }

bool checkrecord(const sessrec *sess, const char *file) {
  if (sess->uname == nullptr) {
    logmsg(LEVEL_ALWAYS, "modusr:getuserlog, record <%s> corrupted", file);
    return false;
  }
  if (sess->uniqid == nullptr || sess->uniqid[0] == '\0') {
    logmsg(LEVEL_ALWAYS, "modusr:getuserlog, record <%s> without Acct-Session-Id, skipped", file);
    return false;
  }
  return true;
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
  case M_MAIL: jrlprintf("M_MAIL??"); break;
  case M_VOIP: jrlprintf("M_VOIP??"); break;
  default: break;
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

// Writes the pass's reports in order; returns how many of them, from the
// first, are settled (in the table, or refused on their own). Those after
// keep their sessions' states and are reported again at the next pass: a
// lost Start or Stop would charge wrongly. The pass goes in one multi-row
// statement; only when the server refuses it (keeping none of its rows) do
// its rows go one by one, so that one bad row loses only itself. A
// statement lost on its way is never sent one by one (it may have been
// carried out): insertdetected looks for its rows and sends it again only
// when they are not there; when that cannot be told, the rest waits for
// the next pass.
size_t writereports(termconn *tc, const std::vector<sessrec *> &reports) {
  std::vector<sessrec *> list(reports);
  list.push_back(nullptr);
  size_t written = 0;
  ksoutcome outcome = insertdetected(tc->conn, list.data(), &written);
  if (outcome == KS_DONE) return reports.size();
  size_t rest = reports.size() - written;
  int failed = int(rest);
  if (outcome == KS_REFUSED) {
    logmsg(LEVEL_DETAIL, "modusr:checkconnexion, %zu session reports refused together, written one by one", rest);
    failed = adddetected(tc->conn, list.data() + written);
  }
  if (failed < 0 || size_t(failed) >= rest) {
    logmsg(LEVEL_ALWAYS, "modusr:checkconnexion, %zu session reports not written, sent again at the next pass", rest);
    return written;
  }
  if (failed > 0)
    logerr(LEVEL_ALWAYS, "modusr:checkconnexion, %d of %zu session reports refused by the data base", failed,
           reports.size());
  return reports.size();
}

// Ended sessions leave the list. A session the agent ended itself (its file
// gone quiet or unreadable, an order) goes on when its file does: what was
// taken of the file is kept for ENDEDKEEP, so that only new requests count.
void purgeended(termconn *tc, acctstate *acct) {
  time_t wall = time(nullptr);
  for (size_t i = 0; tc->sessions != nullptr && tc->sessions[i] != nullptr; i++) {
    const sessrec *sess = tc->sessions[i];
    if (sess->etat == c_termine && sess->mesure == M_DIAL && sess->acctfile != nullptr) {
      auto found = acct->files.find(sess->acctfile);
      if (found != acct->files.end() && !found->second.ended) forgetlater(acct, found, wall);
    }
  }
  purgesess(&tc->sessions);
  tc->nsessions = static_cast<uint32_t>(arrcount(tc->sessions));
}

bool unreported(const sessrec *sess) {
  return sess->etat == c_fini || sess->etat == c_nouveau || sess->etat == c_update;
}

// A session's report replaced by a newer one: still to be written, it is
// written first.
void holdorfree(acctstate *acct, sessrec *old) {
  if (unreported(old))
    acct->backlog.push_back(old);
  else
    freesess(old);
}

sessrec *startof(const sessrec *sess) {
  sessrec *start = dupsess(sess);
  start->etat = c_nouveau;
  start->carin = start->carout = 0;
  start->gigain = start->gigaout = start->octetin = start->octetout = 0;
  return start;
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

int acctwatching = 1;
int passpause = 1;

namespace {

constexpr uint32_t WATCHED = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF |
                             IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Takes the notifications that came without waiting: the names they tell
// join changed; a lost notification (queue overflow) or a folder that went
// (removed, moved) leaves the next scan to list the folder.
void drainwatch(acctwatch &watch) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    ssize_t n = read(watch.fd, buffer, sizeof buffer);
    if (n <= 0) return; // EAGAIN: nothing more
    for (char *p = buffer; p < buffer + n;) {
      const auto *event = reinterpret_cast<const struct inotify_event *>(p);
      p += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) watch.complete = false, watch.restarted = true;
      if (event->wd != watch.wd) continue;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (!(event->mask & IN_IGNORED)) inotify_rm_watch(watch.fd, watch.wd);
        watch.wd = -1;
        watch.complete = false;
        watch.restarted = true;
      } else if (event->len > 0) {
        watch.changed.insert(event->name);
      }
    }
  }
}

// Watches the terminal's folder when the system offers notifications; false
// when the folder is polled (no instance, the folder cannot be watched).
bool watchfolder(acctwatch &watch, const std::string &path) {
  if (!acctwatching) return false;
  if (!watch.tried) {
    watch.tried = true;
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0)
      logmsg(LEVEL_START, "modusr:scanradfiles, no change notifications (%s): the folder is polled", strerror(errno));
  }
  if (watch.fd < 0) return false;
  if (watch.wd < 0) {
    watch.complete = false;
    watch.restarted = true;
    watch.wd = inotify_add_watch(watch.fd, path.c_str(), WATCHED);
    if (watch.wd < 0) return false;
  }
  drainwatch(watch);
  return watch.wd >= 0;
}

// The changed files the window [.., now) holds, as the folder's listing
// would give them (plain files, no dot file, sorted); a file whose change
// lies in the current second waits for a later scan, one gone is forgotten.
char **changedfiles(acctwatch &watch, const std::string &path, time_t now) {
  char **names = emptylist<char>();
  std::vector<std::string> due;
  int dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (auto at = watch.changed.begin(); at != watch.changed.end();) {
    struct stat st;
    bool there = dir >= 0 && fstatat(dir, at->c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
    if (there && st.st_mtime + off_time + off_date >= now) {
      ++at;
      continue;
    }
    if (there && (*at)[0] != '.' && at->find(".lock") == std::string::npos) due.push_back(*at);
    at = watch.changed.erase(at);
  }
  if (dir >= 0) close(dir);
  std::sort(due.begin(), due.end(),
            [](const std::string &a, const std::string &b) { return strcoll(a.c_str(), b.c_str()) < 0; });
  uint32_t n = 0;
  for (const std::string &name : due) names = arraddcnt(names, &n, dupstr(name.c_str()));
  return names;
}

} // namespace

char **scanradfiles(termconn *tc, const char *directory, time_t now) {
  std::string path = std::string(directory) + "/" + tc->termname;
  struct stat st;
  if (tc->lastscan + 5 < now && stat(path.c_str(), &st) != 0) return nullptr;
  if (tc->lastscan >= now) return emptylist<char>();
  acctwatch &watch = acctof(tc)->watch;
  bool watched = watchfolder(watch, path);
  if (watch.restarted) {
    // A file written in this second before the watch (re)began is neither
    // in this listing's window nor told by a notification: only a listing
    // of a later second, whose window starts at this one, takes it.
    watch.restarted = false;
    watch.trustfrom = now + 1;
  }
  if (watched && watch.complete && tc->lastscan != 0) {
    tc->lastscan = now;
    return changedfiles(watch, path, now);
  }
  char **names = emptylist<char>();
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
  // What the listing took is read; changes in the current second wait.
  if (watch.wd >= 0) {
    for (size_t i = 0; i < n; i++) watch.changed.erase(names[i]);
    watch.complete = now >= watch.trustfrom;
  }
  return names;
}

void waitnextpass(termconn *tc) {
  const acctwatch *watch = tc->acct != nullptr ? &tc->acct->watch : nullptr;
  if (watch == nullptr || watch->wd < 0) {
    sleep(unsigned(passpause));
    return;
  }
  auto monotonic = [] {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  };
  // A change is read by the first pass whose window holds its second: the
  // one just after the second turns.
  auto secondturns = [&] {
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    return monotonic() + 1.002 - wall.tv_nsec / 1e9;
  };
  // A watch not complete yet is made so by the listing of the next second:
  // that listing is due like a change.
  bool changed = !watch->changed.empty() || !watch->complete;
  double until = monotonic() + passpause;
  if (changed) until = std::min(until, secondturns());
  // The clock the pass reads (time) may turn a few milliseconds after the
  // precise one: the pass waits for it, or the change waits a second more.
  time_t turn = time(nullptr) + 1;
  for (;;) {
    double left = until - monotonic();
    if (left <= 0) {
      for (int i = 0; changed && time(nullptr) < turn && i < 100; i++) usleep(1000);
      return;
    }
    struct pollfd wake = {watch->fd, POLLIN, 0};
    int ready = poll(&wake, changed ? 0 : 1, int(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) return; // a signal: the cycle looks at it
    if (ready > 0 && !changed) {
      changed = true;
      until = std::min(until, secondturns());
      turn = time(nullptr) + 1;
    }
  }
}

namespace {

// The states of one file that were not taken yet, in file order, up to the
// one that ended the session. The first scan (and a file met again after
// its end was forgotten) takes only the file's last state: what is on line
// now, not its history.
std::vector<sessrec *> newstates(termconn *tc, acctstate *acct, const char *directory, const char *name, time_t now,
                                 time_t wall) {
  auto known = acct->files.find(name);
  bool fresh = known == acct->files.end(); // the engine has never been told of it
  size_t from = tc->firstlist ? SIZE_MAX : known != acct->files.end() ? known->second.taken : 0;
  radread *read = radtodems(directory, tc->termname, name, tc->termnum, now, from);
  if (read == nullptr) return {};
  if (known != acct->files.end() && read->requests < known->second.taken) {
    acct->files.erase(known); // written anew: another session under that name
    freeradread(read);
    return newstates(tc, acct, directory, name, now, wall);
  }
  std::vector<sessrec *> states;
  if (!checkrecord(read->last, name)) {
    freeradread(read);
    return states;
  }
  acctfile &file = acct->files[name];
  bool late = file.ended;
  file.taken = read->requests;
  if (!late) file.endedat = 0; // on line again: remembered as long as it is
  bool whole = tc->firstlist || (known == acct->files.end() && read->firstat != 0 && read->firstat + ENDEDKEEP < wall);
  if (late) {
    if (read->states != nullptr && read->states[0] != nullptr)
      logmsg(LEVEL_DETAIL, "modusr:getuserlog, requests of <%s> written after its end, ignored", name);
  } else if (whole) {
    sessrec *last = read->last;
    read->last = nullptr;
    if (last->etat == c_fini) markended(acct, name, wall);
    if (last->etat == c_fini && !tc->firstlist)
      freesess(last);
    else
      states.push_back(last);
  } else {
    sessrec **all = read->states;
    read->states = nullptr;
    bool ended = false;
    for (size_t i = 0; all != nullptr && all[i] != nullptr; i++) {
      sessrec *sess = all[i];
      // A first request may lack what a later one gives; none after the end.
      if (ended || !reportable(sess)) {
        freesess(sess);
        continue;
      }
      // The engine learns of a session by its start: a new file whose first
      // request read is an update or the end (the start came late or never)
      // gets a start first, with nothing counted yet.
      if (fresh && states.empty() && sess->etat != c_nouveau) states.push_back(startof(sess));
      states.push_back(sess);
      if (sess->etat == c_fini) {
        markended(acct, name, wall);
        ended = true;
      }
    }
    free(all);
  }
  freeradread(read);
  return states;
}

} // namespace

sessrec **getuserlog(termconn *tc, time_t now) {
  const char *directory = radiusdir();
  char **names = scanradfiles(tc, directory, now);
  if (names == nullptr) return nullptr;
  acctstate *acct = acctof(tc);
  time_t wall = time(nullptr); // the clock of the server's time stamps
  expireended(acct, wall);
  sessrec **list = emptylist<sessrec>();
  uint32_t n = 0;
  for (size_t i = 0; names[i] != nullptr; i++)
    for (sessrec *sess : newstates(tc, acct, directory, names[i], now, wall)) {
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
  acctstate *acct = acctof(tc);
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
      holdorfree(acct, tc->sessions[found->second]);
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
  if (!tc->driver->upbyfile) return 1;
  const sessrec *s = tc->sessions[index];
  if (s->acctfile == nullptr) return 0;
  // A file the server is writing just then is there: the session is up.
  bool busy = false;
  radread *again = radtodems(directory, tc->termname, s->acctfile, tc->termnum, apptime(), SIZE_MAX, &busy);
  int up = again != nullptr || busy ? 1 : 0;
  freeradread(again);
  return up;
}

namespace {

// Writes the reports of the sessions that changed (and those a failed write
// kept back), and marks the quiet ones for a check.
void reportsessions(termconn *tc) {
  time_t now = apptime();
  if (tc->sessions == nullptr) return;
  acctstate *acct = acctof(tc);
  std::vector<sessrec *> reports(acct->backlog);
  for (size_t i = 0; tc->sessions[i] != nullptr; i++) {
    sessrec *sess = tc->sessions[i];
    if (unreported(sess)) {
      reports.push_back(sess);
    } else if (sess->etat == c_ajour && sess->lastupd + tc->missing < now) {
      sess->etat = isconnexionup(radiusdir(), tc, int(i)) ? c_update : c_fini;
    }
  }
  size_t settled = reports.empty() ? 0 : writereports(tc, reports);
  for (size_t i = 0; i < settled; i++) markreported(reports[i], now);
  // The backlog comes first: what is settled of it goes.
  size_t gone = std::min(settled, acct->backlog.size());
  for (size_t i = 0; i < gone; i++) freesess(acct->backlog[i]);
  acct->backlog.erase(acct->backlog.begin(), acct->backlog.begin() + long(gone));
  tc->lastcheck = now;
  purgeended(tc, acct);
}

} // namespace

void checkconnexion(termconn *tc) {
  loaduserlog(tc);
  reportsessions(tc);
  // The terminal server's own check comes after the reports: a slow or
  // silent one must not hold back the accounting of the pass.
  checkbygroup(tc, apptime());
}
