// The hunt-group line check: when more users are on line on a terminal than
// its hunt group may use, lines are taken back from the users of
// uncommitted counters (type letter U), the largest consumers first.
#include <algorithm>
#include <cctype>
#include <vector>

#include "control/levcnt.h"

namespace {

// Credit used in the counter's period plus the seconds not yet charged.
int64_t consumption(const monitor *mon) {
  const cptrec *cpt = mon->curcpt;
  int64_t used = cpt != nullptr ? static_cast<int64_t>(cpt->presetvalue) - static_cast<int64_t>(cpt->available) : 0;
  return used + (static_cast<int64_t>(mon->lastact) - static_cast<int64_t>(mon->cntupto));
}

bool uncommitted(const monitor *mon) {
  const cptrec *cpt = mon->curcpt;
  return cpt != nullptr && cpt->cpttype != nullptr && toupper(static_cast<unsigned char>(cpt->cpttype[0])) == 'U';
}

} // namespace

int cmpevict(const void *a, const void *b) {
  int64_t ca = consumption(*static_cast<monitor *const *>(a));
  int64_t cb = consumption(*static_cast<monitor *const *>(b));
  return ca > cb ? -1 : ca < cb ? 1 : 0;
}

void evictline(int64_t toomany, int termnum, monitor *const *list, time_t now) {
  std::vector<monitor *> candidates;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    monitor *mon = list[i];
    if (mon->sess->termnum != termnum) continue;
    if (mon->state == p_dialtime && uncommitted(mon)) {
      mon->lastact = now;
      candidates.push_back(mon);
    } else if (mon->state == p_tobeout || mon->state == p_getout) {
      toomany--; // already leaving
    }
  }
  if (candidates.empty() || toomany <= 0) return;
  std::sort(candidates.begin(), candidates.end(), [](monitor *x, monitor *y) { return cmpevict(&x, &y) < 0; });
  size_t take = std::min(candidates.size(), static_cast<size_t>(toomany));
  for (size_t i = 0; i < take; i++) {
    candidates[i]->state = p_tobeout;
    candidates[i]->reason = R_UNCOMMITTED;
  }
}

void checklines(cntctx *ctx, time_t now) {
  for (size_t i = 0; ctx->onterms != nullptr && ctx->onterms[i] != nullptr; i++) {
    const termrec *term = ctx->onterms[i];
    size_t nhunts = arrcount(ctx->hunts);
    if (term->huntidx < 1 || static_cast<size_t>(term->huntidx) > nhunts) continue;
    const huntrec *hunt = ctx->hunts[term->huntidx - 1];
    // A slack beyond the lines (a misconfigured group) takes no line back.
    if (hunt->slack > hunt->huntlines) continue;
    uint32_t usable = huntusable(hunt);
    if (term->online > usable)
      evictline(static_cast<int64_t>(term->online) - static_cast<int64_t>(usable), term->termnum, ctx->monlst, now);
  }
}
