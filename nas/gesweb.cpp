// Web-monitoring pseudo-terminal: pending web records merged into the
// agent's session list, the rules that end silent web sessions and collapse
// duplicates, pseudo port numbers and the ban script.
#include "nas/gesweb.h"

#include "base/proctool.h"
#include "base/subrou.h"
#include "records/reclist.h"
#include "records/unises.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Web activity reaches the agent as session records: gesweblst queues them in the context, and
// expweblst, the periodic pass, moves the queue into the session list, then walks that list to
// release, end or collapse web sessions. Both add records through addwebmon, which folds a record
// into an entry of the same user, home and ptype or appends it. A record handed over then belongs
// to a list or is already freed. Ban orders take a separate path: webbanni runs a script and
// leaves the lists alone.
constexpr time_t MERGEPERIOD = 60;  // a merge waits more than this since the last
constexpr time_t SILENTLIMIT = 300; // a web session silent this long has ended
constexpr time_t HOLDTIME = 5;      // a duplicate is held back this long
constexpr int MAXWEBPORT = 1000000;

int webport = 0; // the pseudo port counter

bool same(const char *a, const char *b) { return strcmp(orempty(a), orempty(b)) == 0; }

bool isweb(const sessrec *rec) { return rec != nullptr && rec->mesure == M_WEB; }

// While a record is held, lastupd is its release time, not the time of its last traffic. Lying in
// the future, it also keeps the record clear of the silence rule in expweblst.
void holdback(sessrec *rec, time_t until) {
  rec->lastupd = until;
  rec->etat = c_held;
}

// The script under conf/shell wins over the one under shell. The second path is returned
// unchecked, so a script missing from both places shows up only as an exec failure in startscript.
std::string banscript(const std::string &base) {
  std::string path = base + "/conf/shell/keswebban.sh";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) path = base + "/shell/keswebban.sh";
  return path;
}

// Starts the script without a shell; 1 once it runs, 0 when it could not be
// started (the exec failure comes back through a close-on-exec pipe).
int startscript(const std::vector<std::string> &words) {
  const char *tag = "gesweb,webbanni:";
  const std::string &path = words[0];
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    logerr(LEVEL_ALWAYS, "%s unable to start '%s' (pipe: %s)", tag, path.c_str(), strerror(errno));
    return 0;
  }
  childexec how;
  how.prepare = [&] { close(report[0]); };
  how.failed = [&](char *const *, int error) {
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
  };
  how.failstatus = 127;
  pid_t pid = startprog(words, how); // flushes the journal and every stream first
  close(report[1]);
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "%s unable to start '%s' (fork: %s)", tag, path.c_str(), strerror(errno));
    close(report[0]);
    return 0;
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    logerr(LEVEL_ALWAYS, "%s unable to run '%s' (%s), the order is not carried out", tag, path.c_str(),
           strerror(error));
    return 0; // the agent reaps the child in its cycle
  }
  return 1;
}

} // namespace

void resetwebport() { webport = 0; }

webctx *openweb(const termrec *) { return newrec<webctx>(); }

webctx *closeweb(webctx *ctx) {
  if (ctx == nullptr) return nullptr;
  freesesslist(ctx->pending);
  free(ctx);
  return nullptr;
}

sessrec **expweblst(webctx *ctx, sessrec **list, time_t now) {
  // lastmerge moves only when something was merged, so after a quiet spell the first queued record
  // goes in at the next pass.
  if (ctx->pending != nullptr && ctx->pending[0] != nullptr && now - ctx->lastmerge > MERGEPERIOD) {
    for (size_t i = 0; ctx->pending[i] != nullptr; i++) list = addwebmon("gesweb,expweblst", list, ctx->pending[i], 1);
    ctx->pending = freeptr(ctx->pending); // the records now belong to the list or are freed
    ctx->lastmerge = now;
  }
  for (int i = 0; list != nullptr && list[i] != nullptr; i++) {
    sessrec *rec = list[i];
    if (!isweb(rec)) continue;
    if (rec->etat == c_held && rec->lastupd <= now) rec->etat = c_nouveau;
    // With now at 1000, a lastupd of 700 ends the session and 701 does not.
    if (rec->lastupd <= now - SILENTLIMIT) rec->etat = c_fini;
    // Of several sessions for one user and home the last in the list survives: the earlier one
    // ends, the next is held, and when the loop reaches that one it yields in turn to a later one.
    int later = findnextweb(list, i);
    if (later >= 0) {
      holdback(list[later], now + HOLDTIME);
      rec->etat = c_fini;
    }
  }
  return list;
}

// After a 1 the record may already have been folded into another and freed, so the caller must
// drop its pointer.
int gesweblst(webctx *ctx, sessrec *rec) {
  if (ctx == nullptr || !isweb(rec)) return 0;
  ctx->pending = addwebmon("gesweb,gesweblst", ctx->pending, rec, 0);
  return 1;
}

sessrec **addwebmon(const char *tag, sessrec **list, sessrec *rec, int newport) {
  int found = findweb(list, rec->uname, rec->CLI, rec->ptype);
  if (found >= 0) {
    sessrec *entry = list[found];
    logmsg(LEVEL_TRACE, "%s: updating WEB monitoring for UID '%s' and home '%s', port='%ld'", tag,
           orempty(entry->uname), orempty(rec->CLI), static_cast<long>(entry->port));
    // True when the new record brings traffic: 200 added to an entry of 500 makes 700. A count of
    // 0 goes on to the ending steps below.
    if (entry->carout + rec->carout > entry->carout) {
      entry->carout += rec->carout;
      entry->lastupd = rec->lastupd;
      if (entry->etat == c_ajour) entry->etat = c_update;
      freesess(rec);
      return list;
    }
    if (entry->etat == c_ajour) entry->etat = c_fini;
    // A later entry for the same user and home absorbs the record; without one, the record is
    // appended below as a new entry.
    int later = findnextweb(list, found);
    if (later >= 0) {
      list[later]->carout += rec->carout;
      holdback(list[later], apptime() + HOLDTIME);
      freesess(rec);
      return list;
    }
  }
  // Only the merge into the session list assigns a pid and a port; queued records go without until
  // then.
  if (newport == 1) {
    rec->agentpid = getpid();
    rec->port = static_cast<uint32_t>(newwebport(list));
  }
  logmsg(LEVEL_TRACE, "%s: adding WEB monitoring for UID '%s', home '%s', port='%ld'", tag, orempty(rec->uname),
         orempty(rec->CLI), static_cast<long>(rec->port));
  return addsessptr(list, rec);
}

int newwebport(sessrec *const *list) {
  for (int tries = 0; tries < MAXWEBPORT; tries++) {
    // Runs from 1 to 1000000 and wraps: 0 gives 1, 1000000 gives 1 again. The ports of all
    // sessions in the list count as taken, not just those of web records.
    webport = webport % MAXWEBPORT + 1;
    bool taken = false;
    for (size_t i = 0; list != nullptr && list[i] != nullptr && !taken; i++)
      taken = list[i]->port == static_cast<uint32_t>(webport);
    if (!taken) break;
  }
  return webport;
}

int findweb(sessrec *const *list, const char *uname, const char *home, const char *ptype) {
  for (int i = 0; list != nullptr && list[i] != nullptr; i++)
    if (isweb(list[i]) && same(list[i]->uname, uname) && same(list[i]->CLI, home) && same(list[i]->ptype, ptype))
      return i;
  return -1;
}

// Unlike findweb this ignores ptype, so sessions differing only there are duplicates too. The
// index must be that of an existing entry.
int findnextweb(sessrec *const *list, int index) {
  if (list == nullptr || index < 0) return -1;
  const sessrec *ref = list[index];
  for (int i = index + 1; list[i] != nullptr; i++)
    if (isweb(list[i]) && same(list[i]->uname, ref->uname) && same(list[i]->CLI, ref->CLI)) return i;
  return -1;
}

int webbanni(const char *termname, const char *base, webctx *, const sessrec *sess, int mode) {
  std::string path = banscript(orempty(base));
  const char *word = mode == 1 ? "banned" : "recalled";
  // Each word reaches the script as one argument, blanks included; the quotes below serve the
  // journal only.
  std::vector<std::string> words = {path, orempty(termname), orempty(base), word, orempty(sess->CLI)};
  logmsg(LEVEL_START, "gesweb,webbanni: executing command '%s'",
         (path + " \"" + words[1] + "\" \"" + words[2] + "\" \"" + words[3] + "\" \"" + words[4] + "\"").c_str());
  return startscript(words);
}
