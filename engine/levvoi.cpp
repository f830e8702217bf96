// The VOIP call-file import and the VOIP step of the update queue.
//
// The call file moves aside by a second name (link, then unlink), so the
// platform can write a new one while this one is read; no lock file is used.
// A work file left by an engine that stopped mid-import is finished at the
// next import, and a call id already in table voip is never inserted again,
// so such a file neither blocks the imports nor doubles its calls.
#include "engine/levvoi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "control/levcnt.h"
#include "engine/engine.h"
#include "engine/modtrm.h"
#include "records/reclist.h"

using gesdbd::Rows;
using gesdbd::sqlf;

// Brings calls from the platform's call file into table voip and from there into the session
// update queue. checkvoip() drives it: voi_feeddb() first finishes any left-over work file, then
// moves the new call file aside and lets extract() archive and insert its lines. The calls are
// then loaded by status, turned into session records for gesdata(), and the whole list goes to
// dbd_updatevoip(). The two times below hold back files older than the last import and passes that
// follow too closely.
time_t lastvoipimport = 0;
time_t lastvoipcheck = 0;

namespace {

const char *const TAG = "levvoi:voi_feeddb,";
const char *const SEPARATOR = "#--------------------------------------\n";

std::string voipdir() { return std::string(getcurbase()) + "/voip"; }

// One archive per local day: tm_year 124, tm_mon 2 and tm_mday 5 give transin-2024-03-05. Later
// imports of that day append to the same file.
std::string archivepath(time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  return voipdir() + sqlf("/.Old/transin-%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool blank(const char *line) {
  for (const char *p = line; *p != '\0'; p++)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

void removefile(const std::string &path) {
  if (unlink(path.c_str()) != 0)
    logerr(LEVEL_ALWAYS, "%s Unable to remove <%s> (errno=<%s>)", TAG, path.c_str(), strerror(errno));
}

// A left-over work file: its calls go in (those not in already), then it
// goes; one that cannot be removed, or whose calls still do not go in, is
// renamed aside so that the next call file can take the name.
void finishleftover(KSconn *conn, const std::string &work, const std::string &archive) {
  struct stat st;
  if (lstat(work.c_str(), &st) != 0) return;
  logmsg(LEVEL_ALWAYS, "%s finishing the work file <%s> of an earlier import", TAG, work.c_str());
  int failed = 0;
  if (S_ISREG(st.st_mode)) extract(conn, work.c_str(), archive.c_str(), &failed);
  // Calls refused twice are not tried again: the file is set aside whole,
  // for the operator, and the next call file can take its name.
  if (failed == 0 && unlink(work.c_str()) == 0) return;
  std::string aside = work + sqlf(".%ld", static_cast<long>(apptime()));
  if (rename(work.c_str(), aside.c_str()) == 0)
    logmsg(LEVEL_ALWAYS, "%s work file set aside as <%s>", TAG, aside.c_str());
  else
    logerr(LEVEL_ALWAYS, "%s Unable to remove <%s> (errno=<%s>)", TAG, work.c_str(), strerror(errno));
}

std::unordered_set<std::string> knowncalls(KSconn *conn) {
  std::unordered_set<std::string> ids;
  Rows rows(conn, sqlf("SELECT callid FROM %s", T_VOIP));
  // A null call id is stored as an empty string, because a std::string can't be built from a null
  // pointer.
  for (int i = 0; i < rows.count(); i++) ids.insert(rows.text(i, "callid") != nullptr ? rows.text(i, "callid") : "");
  return ids;
}

FILE *openarchive(const char *archpath) {
  std::string old = voipdir() + "/.Old";
  if (mkdir(old.c_str(), 0750) != 0 && errno != EEXIST)
    logerr(LEVEL_ALWAYS, "levvoi:extract, Unable to create <%s> (error=<%s>)", old.c_str(), strerror(errno));
  FILE *arch = fopen(archpath, "ae");
  if (arch == nullptr) {
    logerr(LEVEL_ALWAYS, "levvoi:extract, Unable to open <%s> (error=<%s>)", archpath, strerror(errno));
    return nullptr;
  }
  time_t now = apptime();
  struct tm tm;
  localtime_r(&now, &tm);
  fputs(SEPARATOR, arch);
  fprintf(arch, "#%2d:%02d:%02d\n", tm.tm_hour, tm.tm_min, tm.tm_sec);
  fputs(SEPARATOR, arch);
  return arch;
}

// The calls of the last pass whose status step did not go through, by call
// id, with the status they were given to the queue at: the next pass steps
// them again without giving them to the queue twice.
std::unordered_map<std::string, int> &unstepped() {
  static std::unordered_map<std::string, int> calls;
  return calls;
}

bool fedalready(const voipcall *call) {
  const auto found = unstepped().find(orempty(call->callid));
  return found != unstepped().end() && found->second == call->status;
}

void stepcalls(KSconn *conn, voipcall *const *calls) {
  std::unordered_map<std::string, int> failed;
  if (!dbd_updatevoip(conn, calls))
    for (size_t i = 0; calls[i] != nullptr; i++) failed[orempty(calls[i]->callid)] = calls[i]->status;
  unstepped().swap(failed);
}

} // namespace

int extract(KSconn *conn, const char *workpath, const char *archpath, int *failed) {
  if (failed != nullptr) *failed = 0;
  FILE *work = fopen(workpath, "re");
  if (work == nullptr) return 0;
  FILE *arch = openarchive(archpath);
  std::unordered_set<std::string> known = knowncalls(conn);
  int inserted = 0;
  char line[500];
  while (fgets(line, sizeof line, work) != nullptr) {
    if (arch != nullptr) fputs(line, arch);
    if (line[0] == '#') continue;
    if (blank(line)) {
      logmsg(LEVEL_DETAIL, "levvoi:extract, blank line of <%s> skipped", workpath);
      continue;
    }
    voipcall *call = mkvoipcall(line);
    if (call == nullptr) continue; // logged by the parser
    if (!known.insert(call->callid).second) {
      logmsg(LEVEL_ALWAYS, "levvoi:extract, call '%s' of '%s' is already known, not inserted again", call->callid,
             call->userid);
    } else if (addvoip(conn, call)) {
      inserted++;
    } else if (call->call_duration >= 0 && failed != nullptr) {
      // Not in the table: the work file keeps it for the next import. A
      // negative duration is bad input, refused for good (the archive has it).
      (*failed)++;
    }
    freevoipcall(call);
  }
  if (arch != nullptr) {
    fputs(SEPARATOR, arch);
    fclose(arch);
  }
  fclose(work);
  return inserted;
}

void voi_feeddb(KSconn *conn) {
  std::string callpath = voipdir() + "/transin.voip";
  std::string workpath = callpath + ".lck";
  time_t now = apptime();
  finishleftover(conn, workpath, archivepath(now));
  struct stat st;
  if (lstat(callpath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_mtime + off_time + off_date < lastvoipimport) return;
  std::string archive = archivepath(now);
  lastvoipimport = now;
  if (link(callpath.c_str(), workpath.c_str()) != 0) {
    logerr(LEVEL_ALWAYS, "%s Unable to move <%s> (errno=<%s>)", TAG, workpath.c_str(), strerror(errno));
    return;
  }
  removefile(callpath);
  int failed = 0;
  extract(conn, workpath.c_str(), archive.c_str(), &failed);
  if (failed == 0) {
    removefile(workpath);
    return;
  }
  // The next import finishes it as a left-over: the calls in by then are
  // known and skipped, the others tried again.
  logerr(LEVEL_ALWAYS, "%s %d calls of <%s> not written, the file is kept for the next import", TAG, failed,
         workpath.c_str());
}

voipcall **loadallvoips(KSconn *conn) {
  voipcall **calls = nullptr;
  // Each load is given the list built so far and returns the one to carry on with.
  for (int status : {2, 1, 0, 3}) calls = loadvoips(conn, calls, status);
  return calls;
}

voipcall **freevoipcalls(voipcall **calls) { return freerecs(calls, freevoipcall); }

// Builds a session record from a call, with its call id in both uniqid and CLI. The caller frees
// the result; null means the terminal wasn't found.
sessrec *voiptousr(const voipcall *call, const termrec *term, int etat) {
  if (term == nullptr) {
    logmsg(LEVEL_ALWAYS, "modcnt:voiptousr, terminal <%s> not available", VOIPTERM);
    return nullptr;
  }
  sessrec *sess = newsess();
  sess->etat = etat;
  sess->mesure = M_VOIP;
  sess->termnum = term->termnum;
  sess->uname = setstr(nullptr, call->userid);
  sess->uniqid = setstr(nullptr, call->callid);
  const char *name = call->dst_name != nullptr ? call->dst_name : "";
  // Phone 0123 with name Paris gives "0123/Paris"; without a name only the phone is used.
  std::string ip = name[0] == '\0' ? orempty(call->dst_phone) : sqlf("%s/%s", orempty(call->dst_phone), name);
  sess->ipnum = setstr(nullptr, ip.c_str());
  sess->CLI = setstr(nullptr, call->callid);
  sess->start = call->start;
  sess->stop = call->stop;
  sess->duree = call->call_duration;
  sess->call_type = call->call_type;
  sess->call_mcost = call->call_mcost;
  sess->call_cost = call->call_cost;
  return sess;
}

int checkvoip(cntctx *ctx) {
  time_t now = apptime();
  if (now - lastvoipcheck <= 15) return 0;
  voi_feeddb(ctx->conn);
  voipcall **calls = loadallvoips(ctx->conn);
  if (calls == nullptr) {
    unstepped().clear();
    lastvoipcheck = now;
    return 0;
  }
  termrec *term = findtrmname(ctx->onterms, VOIPTERM);
  for (size_t i = 0; calls[i] != nullptr; i++) {
    const voipcall *call = calls[i];
    if (fedalready(call)) continue;
    int etat;
    switch (call->status) {
    case 0: etat = c_nouveau; break;
    case 1: etat = c_update; break;
    case 2: etat = c_fini; break;
    case 3: continue;
    default:
      logerr(LEVEL_ALWAYS, "modcnt:checkvoip, Unexpected status '%d' for user <%s>, callid=<%s>", call->status,
             orempty(call->userid), orempty(call->callid));
      continue;
    }
    sessrec *sess = voiptousr(call, term, etat);
    if (sess == nullptr) continue;
    gesdata(ctx, sess);
    freesess(sess);
  }
  stepcalls(ctx->conn, calls);
  freevoipcalls(calls);
  lastvoipcheck = now;
  return 1;
}
