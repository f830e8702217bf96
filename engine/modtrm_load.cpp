// The terminal and hunt-group lists of the counting context, loaded with the
// store's loaders (which the agents share, so that both number the terminals
// alike) and freed.
#include "control/levcnt.h"
#include "engine/modtrm.h"

bool loadterms(cntctx *ctx) {
  ctx->hunts = gethunt(ctx->conn);
  if (ctx->hunts == nullptr) return false;
  ctx->terms = getterm(ctx->conn, ctx->hunts);
  return true;
}

// freeptr releases only the array of onterms; the records are freed once, through terms.
void freeterms(cntctx *ctx) {
  ctx->onterms = freeptr(ctx->onterms); // the same records as terms
  ctx->terms = freetrms(ctx->terms);
  ctx->hunts = freehunts(ctx->hunts);
}
