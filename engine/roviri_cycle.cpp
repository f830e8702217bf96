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
  // this run's processor, which takes them back.
  clearacts(ctx->conn);
  for (const char *table : {T_DETECTED, T_TERMONLINE}) KSpurge(ctx->conn, table);
  upgradeonline(ctx->conn);
  takeleftover(ctx);
  dbd_cleandb(clean);
  sleep(1);
  termup(ctx, VOIPTERM, 0);
  loadcatalogue(ctx);
  setinfo(ctx->conn);
}

} // namespace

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
  for (;;) {
    time_t started = roviripass(ctx);
    if (running == 0) break;
    reapengine();
    // An active pass, or one that crossed a second, is followed at once.
    if (ctx->activity == 1 || apptime() != started) continue;
    sleep(1);
  }
  shutdownsequence(ctx);
  return 0;
}
