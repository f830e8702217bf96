// The main cycle of the engine: one run from a start of the restart loop to
// the next restart or stop. A run loads terminals and catalogue, clears the
// shared tables and then repeats a fixed sequence of steps about once a
// second; when running is cleared it stops the agents, ends every session
// and frees what it loaded.
#include "engine/roviri.h"

#include <cstdlib>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "control/levcnt.h"
#include "engine/modcnt.h"
#include "engine/engine.h"
#include "engine/levvoi.h"
#include "engine/modtrm.h"
#include "engine/uniact.h"

pid_t masterpid = 0;

namespace {

// The shared key of the installation: SQLPORT as a number, never 0.
void checksqlport() {
  const char *port = getkesenv("SQLPORT");
  if (port == nullptr || atoi(port) == 0)
    crashnow("Unable to find the shared key, check the variable SQLPORTin kestrol.conf file");
}

// The catalogue of the run, installed process-wide; the context borrows it.
// A table that could not be read is no empty one: the whole catalogue is
// read again until it comes whole.
void loadcatalogue(cntctx *ctx) {
  for (;;) {
    const long failed = KSfailedreads(ctx->conn);
    installcatalogue(ctx->conn);
    if (KSfailedreads(ctx->conn) == failed) break;
    logerr(LEVEL_ALWAYS, "roviri: the catalogue could not be read whole, trying again in 5 s");
    freecatalogue();
    sleep(5);
  }
  ctx->cptdefs = getcptdefs();
  ctx->prods = getprdias();
}

void dropcatalogue(cntctx *ctx) {
  ctx->prods = nullptr;
  ctx->cptdefs = nullptr;
  freecatalogue();
}

// Once per run, before the first pass. The sessions useronline still holds
// were left by a run that ended without its final counts: they are taken to
// be continued (each when its terminal comes on line), not dropped.
void startstep(cntctx *ctx, int clean) {
  // The requests for the action processor that a stop cut short wait for
  // this run's processor, which takes them back. Other rows of the last run
  // that a failed delete leaves are refused by the receiver, which checks
  // each sender.
  clearacts(ctx->conn);
  for (const char *table : {T_DETECTED, T_TERMONLINE}) KSpurge(ctx->conn, table);
  if (!upgradeonline(ctx->conn))
    logerr(LEVEL_ALWAYS,
           "roviri: the on-line tables lack columns that could not be added, tried again at the next start");
  upgradenotices(ctx->conn);
  takeleftover(ctx);
  dbd_cleandb(clean);
  sleep(1);
  termup(ctx, VOIPTERM, 0);
  loadcatalogue(ctx);
  // An info row not reset keeps at most a restart request of the last run,
  // carried out once (chkrestart clears it).
  setinfo(ctx->conn);
}

// Milliseconds to the next second of the system clock, which the terminals'
// reads go by.
int untilnextsecond() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int>(1000 - now.tv_nsec / 1000000);
}

} // namespace

namespace {

// 1 when the trigger of the notification is there, 0 when not, -1 when
// that could not be read.
int notifies(KSconn *conn) {
  ks::Rows trigger(conn, "SELECT tgname FROM pg_trigger WHERE tgname='detected_notify' AND NOT tgisinternal");
  if (!trigger.read()) return -1;
  return trigger ? 1 : 0;
}

} // namespace

int upgradenotices(KSconn *conn) {
  if (sqltype == SQL_MYSQL) return 1;
  int there = notifies(conn);
  if (there != 0) return there > 0; // asked again at the next run when the read failed
  logmsg(LEVEL_ALWAYS, "roviri: adding the notification of new %s rows", T_DETECTED);
  bool added = KSrepeatable(conn, "CREATE OR REPLACE FUNCTION detected_notify() RETURNS trigger LANGUAGE plpgsql "
                                  "AS 'BEGIN PERFORM pg_notify(''detected'', ''''); RETURN NULL; END'") &&
               KSaction(conn, "CREATE TRIGGER detected_notify AFTER INSERT ON detected FOR EACH STATEMENT "
                              "EXECUTE PROCEDURE detected_notify()");
  // A trigger lost on its way may have been made all the same.
  if (!added && KSoutcome(conn) == KS_LOST) added = notifies(conn) > 0;
  if (added) return 1;
  logerr(LEVEL_ALWAYS, "roviri: the notification of new %s rows could not be added, reports are looked for every %d ms",
         T_DETECTED, IDLEBOUND_MS);
  return 0;
}

int idlewait(cntctx *ctx, int ms) { return KSawait(ctx->conn, T_DETECTED, ms); }

time_t roviripass(cntctx *ctx) {
  time_t now = apptime();
  ctx->loadavg = engineload();
  minutestats(LEVEL_START, ctx, now);
  watchterms(ctx, now);
  keepksaction(ctx, now);
  collectdetected(ctx);
  ctx->activity |= receiver(ctx, now);
  purgeacts(ctx->conn);
  ctx->activity |= checkusr(ctx);
  ctx->activity |= checkvoip(ctx);
  checkalluser(ctx);
  updtrmonline(ctx);
  forwardnotices(ctx);
  return now;
}

namespace {

void shutdownsequence(cntctx *ctx) {
  logmsg(LEVEL_ALWAYS, "Kestrol is shutting down all kesent (wait)");
  termdown(ctx, VOIPTERM);
  monitoring(ctx, 1);
  waittermsdown(ctx, 30);
  purgeallconnect(ctx);
  sleep(2);
  dropcatalogue(ctx);
  KSpurge(ctx->conn, T_TERMONLINE);
  logmsg(LEVEL_ALWAYS, "Data-Base is now ready for shutdown");
  freeterms(ctx);
}

} // namespace

int roviricycle(cntctx *ctx, int clean) {
  checksqlport();
  if (!loadterms(ctx)) return -1;
  startstep(ctx, clean);
  int woken = 0;
  for (;;) {
    time_t started = roviripass(ctx);
    if (running == 0) break;
    reapengine();
    // An active pass, or one that crossed a second, is followed at once;
    // an idle one by the next when reports come, a second later at most.
    // An idle pass right after a wake found the reports' terminal read in
    // this second already: they are due at the next second.
    if (ctx->activity == 1 || apptime() != started) {
      woken = 0;
      continue;
    }
    woken = idlewait(ctx, woken ? untilnextsecond() : IDLEBOUND_MS);
  }
  shutdownsequence(ctx);
  return 0;
}
