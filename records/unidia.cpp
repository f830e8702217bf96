// Counters, counter definitions and time frames.
#include "records/unidia.h"

#include <cmath>
#include <cstring>

#include "records/reclist.h"

namespace {

cptrec **cptdefs = nullptr; // the process-wide definition list (not owned here)

timeframe *mkframe(uint64_t timestart, uint64_t timeend, float coef) {
  timeframe *frame = newrec<timeframe>();
  frame->coef = coef;
  frame->timestart = timestart;
  frame->timeend = timeend;
  return frame;
}

// A plain substring test: hunt "A12,B7" serves "B7" and also "B". A null group name becomes the
// empty text, which strstr finds in any hunt, so such a session is not restricted.
bool servesgroup(const cptrec *cpt, const char *huntname) {
  if (cpt->hunt == nullptr || cpt->hunt[0] == '\0') return true;
  return strstr(cpt->hunt, orempty(huntname)) != nullptr;
}

// Takes the credit and the quotas of a new period from the definition.
void fillfromdef(cptrec *cpt, const cptrec *def) {
  // Quotas and presetvalue stay as they are here; stocktocpt later overwrites the credit and caps
  // it with them.
  if (cpt->flags & CPT_FROMSTOCK) { // the stock brings its credit back
    cpt->available = 0;
    return;
  }
  cpt->presetvalue = def->presetvalue;
  cpt->available = def->presetvalue;
  cpt->maxband = def->maxband;
  cpt->setcarin = def->setcarin;
  cpt->setcarout = def->setcarout;
  cpt->availcarin = def->availcarin;
  cpt->availcarout = def->availcarout;
  cpt->mxtcario = def->mxtcario;
  cpt->tcario = 0;
}

// One counter of refillcpts; 1 when it was renewed.
int refillone(cptrec *cpt, int position, kdate cntstart, cptrec ***archive) {
  int letter = orempty(cpt->cpttype)[0];
  if (letter == '\0') {
    logmsg(LEVEL_ALWAYS, "unidia:refillcpts, counter <%s> has no period letter (misconfiguration?)",
           orempty(cpt->cptname));
    return 0;
  }
  if (cpt->flags & CPT_REMOVE) return 0;
  const bool firstperiod = cpt->last == NODATE;
  // getrefueldate gets a local copy to work on, so cpt->last keeps its old value until the renewal
  // is certain.
  kdate last = cpt->last;
  kdate start = getrefueldate(cntstart, &last, letter);
  // Set even when nothing is renewed: mkcpt can only put last into periodend, and the real end is
  // worked out here.
  cpt->periodend = getperiodend(last, letter);
  // A period cannot begin before cntstart. After this, a start equal to last means the counter is
  // still in the same period.
  if (start < cntstart) start = cntstart;
  if (start == last) return 0;
  // A counter that never had a period starts its first one, whatever its
  // options: only a counter that lived through a period can be dropped.
  if ((cpt->flags & CPT_NORENEW) && !firstperiod) {
    cpt->flags |= CPT_REMOVE;
    return 0;
  }
  const cptrec *def = loccpt(cptdefs, cpt->cptname);
  // Without a definition the counter keeps its old credit and its old last, so the next call tries
  // the renewal again.
  if (def == nullptr) {
    logerr(LEVEL_ALWAYS, "unidia:refillcpts, Unable to find counter <%s> definition! (misconfiguration?)",
           orempty(cpt->cptname));
    return 0;
  }
  // Bill only a period the counter really had: a counter whose last was
  // never set has no period behind it, whatever its credit shows.
  if ((cpt->flags & CPT_BILLABLE) && !firstperiod && cpt->presetvalue != cpt->available)
    *archive = addcpt(*archive, copycpt(cpt, position));
  // Must come after the archiving above, since it overwrites the credit that the copy has to show.
  fillfromdef(cpt, def);
  cpt->last = start;
  cpt->periodend = getperiodend(start, letter);
  cpt->state = CPT_CHANGED;
  return 1;
}

} // namespace

// In overlapping frames the first in list order wins. A band across midnight needs two frames,
// such as 79200-86399 and 0-21599, because one with its end before its start matches nothing.
timeframe *framefor(timeframe *const *frames, uint64_t tod) {
  for (size_t i = 0; frames != nullptr && frames[i] != nullptr; i++)
    if (frames[i]->timestart <= tod && tod <= frames[i]->timeend) return frames[i];
  return nullptr;
}

cptrec **setcptdefs(cptrec **list) { return cptdefs = list; }
cptrec **getcptdefs() { return cptdefs; }

uint32_t modecpt(const char *cpttype, const char *cptname) {
  uint32_t flags = 0;
  if (cpttype == nullptr || cpttype[0] == '\0') return 0;
  // Starts at the second character, as the first is the period letter. "MBA" gives CPT_BILLABLE |
  // CPT_NORENEW, 1 + 64 = 65; the leading M is not read as the mail option. An unknown letter is
  // skipped and the others still count.
  for (const char *p = cpttype + 1; *p != '\0'; p++) {
    switch (*p) {
    case 'B': flags |= CPT_BILLABLE; break;
    case 'M': flags |= CPT_MAILNEW; break;
    case 'C': flags |= CPT_TOSTOCK; break;
    case 'S': flags |= CPT_FROMSTOCK; break;
    case 'V': flags |= CPT_VOIP; break;
    case 'P': flags |= CPT_ADDSTOCK; break;
    case 'A': flags |= CPT_NORENEW; break;
    default:
      logerr(LEVEL_ALWAYS, "unidia:modecpt, Unkonwn counter option '%c' for counter '%s' (bug?)", *p, orempty(cptname));
      break;
    }
  }
  return flags;
}

// Strings are copied, so the caller keeps its own. Frames are not set here; they come from
// addcoefcpt or setcoefs, and selcpt passes over a counter without them.
cptrec *mkcpt(const char *cptname, const char *cpttype, int state, kdate last, uint64_t presetvalue, uint64_t available,
              float band_coef, float availcarin, float availcarout, int64_t maxsession, int64_t maxband,
              uint64_t setcarin, uint64_t setcarout, int ordernum, const char *hunt, uint64_t mxtcario,
              uint64_t tcario) {
  cptrec *cpt = newrec<cptrec>();
  cpt->cptname = setstr(nullptr, cptname);
  cpt->cpttype = setstr(nullptr, cpttype);
  cpt->hunt = setstr(nullptr, hunt);
  cpt->state = state;
  cpt->last = last;
  cpt->periodend = last;
  cpt->presetvalue = presetvalue;
  cpt->available = available;
  cpt->band_coef = band_coef;
  cpt->availcarin = availcarin;
  cpt->availcarout = availcarout;
  cpt->maxsession = maxsession;
  cpt->maxband = maxband;
  cpt->setcarin = setcarin;
  cpt->setcarout = setcarout;
  cpt->ordernum = ordernum;
  cpt->mxtcario = mxtcario;
  cpt->tcario = tcario;
  cpt->flags = modecpt(cpt->cpttype, cpt->cptname);
  return cpt;
}

cptrec **addcpt(cptrec **list, cptrec *cpt) { return arradd(list, cpt); }

// Names are compared with case, and the first match wins when a name occurs twice. The result
// still belongs to the list.
cptrec *loccpt(cptrec *const *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (size_t i = 0; list[i] != nullptr; i++)
    if (strcmp(orempty(list[i]->cptname), name) == 0) return list[i];
  return nullptr;
}

timeframe **freecoefs(timeframe **frames) { return arrfree(frames); }

// curframe is not freed on its own because it points to one of the frames released here.
cptrec *freecpt(cptrec *cpt) {
  if (cpt == nullptr) return nullptr;
  free(cpt->hunt);
  free(cpt->cpttype);
  free(cpt->cptname);
  freecoefs(cpt->frames);
  free(cpt);
  return nullptr;
}

cptrec **freecpts(cptrec **list) { return freerecs(list, freecpt); }

// Makes a deep copy with its own strings and frames. Pending time, provisional and charged bytes,
// tcario and curframe are not carried over; curframe in particular would point into the frames of
// the source and dangle once that is freed.
cptrec *copycpt(const cptrec *cpt, int ordernum) {
  if (cpt == nullptr) return nullptr;
  cptrec *copy = newrec<cptrec>();
  copy->cptname = setstr(nullptr, cpt->cptname);
  copy->cpttype = setstr(nullptr, cpt->cpttype);
  copy->hunt = setstr(nullptr, cpt->hunt);
  copy->ordernum = ordernum;
  copy->state = cpt->state;
  copy->last = cpt->last;
  copy->periodend = cpt->periodend;
  copy->maxsession = cpt->maxsession;
  copy->presetvalue = cpt->presetvalue;
  copy->available = cpt->available;
  copy->maxband = cpt->maxband;
  copy->setcarin = cpt->setcarin;
  copy->setcarout = cpt->setcarout;
  copy->availcarin = cpt->availcarin;
  copy->availcarout = cpt->availcarout;
  copy->flags = cpt->flags;
  copy->band_coef = cpt->band_coef;
  copy->mxtcario = cpt->mxtcario;
  // The frames go through addcoefcpt, so its checks apply to them a second time.
  for (size_t i = 0; cpt->frames != nullptr && cpt->frames[i] != nullptr; i++)
    addcoefcpt(copy, cpt->frames[i]->timestart, cpt->frames[i]->timeend, cpt->frames[i]->coef);
  return copy;
}

void addcoefcpt(cptrec *cpt, uint64_t timestart, uint64_t timeend, float coef) {
  if (cpt == nullptr) {
    logerr(LEVEL_ALWAYS, "unidia:addcoefcpt, Unable to addcoef (bug)");
    return;
  }
  // Such a frame would never serve (empty, or starting after the last second
  // of the day), or would give credit back when charged.
  if (timeend < timestart || timestart >= 86400 || !std::isfinite(coef) || coef < 0) {
    logerr(LEVEL_ALWAYS,
           "unidia:addcoefcpt, counter '%s' time frame %llu-%llu coef %g refused "
           "(misconfiguration?)",
           orempty(cpt->cptname), (unsigned long long)timestart, (unsigned long long)timeend,
           static_cast<double>(coef));
    return;
  }
  cpt->frames = arradd(cpt->frames, mkframe(timestart, timeend, coef));
}

timeframe **dupcoefs(cptrec *const *defs, const char *name) {
  const cptrec *def = loccpt(defs, name);
  if (def == nullptr) return nullptr;
  timeframe **frames = nullptr;
  for (size_t i = 0; def->frames != nullptr && def->frames[i] != nullptr; i++) {
    const timeframe *f = def->frames[i];
    // Both bounds are inclusive, so an end given to the minute has to reach that minute's last
    // second: 43140 (11:59:00) becomes 43199 (11:59:59). The widening is applied to the copy, so
    // the definition stays unchanged and can be copied again.
    frames = arradd(frames, mkframe(f->timestart, f->timeend + 59, f->coef));
  }
  return frames;
}

void setcoefs(cptrec *const *list) {
  // Counters that already have frames are left alone, so a repeated call does not widen or double
  // them. The definitions must be installed with setcptdefs first.
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (list[i]->frames == nullptr) list[i]->frames = dupcoefs(cptdefs, list[i]->cptname);
}

// Reaching a limit exactly counts as over. setcarin and setcarout only switch the first two tests
// on; the comparison itself is with the bytes left, not with the full quota.
int cptvolover(const cptrec *cpt) {
  if (cpt->setcarin != 0 && static_cast<float>(cpt->provcarin) >= cpt->availcarin) return 1;
  if (cpt->setcarout != 0 && static_cast<float>(cpt->provcarout) >= cpt->availcarout) return 1;
  // With mxtcario 1 the limit is 1048576 bytes: 400000 in, 600000 already counted and 48576 out
  // reach it.
  return cpt->mxtcario != 0 &&
         static_cast<float>(cpt->provcarin) + static_cast<float>(cpt->tcario) + static_cast<float>(cpt->provcarout) >=
             static_cast<float>(cpt->mxtcario) * static_cast<float>(MEGABYTE);
}

int cptok(const cptrec *cpt) {
  const bool freetime = cpt->curframe != nullptr && cpt->curframe->coef == 0;
  // Comparing the two unsigned values avoids a subtraction that would wrap when pending exceeds
  // available. A frame with coef 0 needs no time credit, but the volume limits below still apply
  // to it.
  if (!(cpt->available > cpt->pending) && !freetime) return 0;
  return cptvolover(cpt) ? 0 : 1;
}

// List order is the priority: the first counter that passes is taken. Counters skipped for VOIP or
// the hunt group, and those after the chosen one, keep whatever curframe they had.
cptrec *selcpt(cptrec *const *list, time_t instant, const char *huntname) {
  if (list == nullptr) return nullptr;
  const uint64_t tod = static_cast<uint64_t>(secofday(instant));
  for (size_t i = 0; list[i] != nullptr; i++) {
    cptrec *cpt = list[i];
    if (cpt->flags & CPT_VOIP) continue;
    if (!servesgroup(cpt, huntname)) continue;
    // Must be set before cptok, which reads curframe to recognise free time.
    cpt->curframe = framefor(cpt->frames, tod);
    if (cpt->curframe != nullptr && cptok(cpt)) return cpt;
  }
  return nullptr;
}

int refillcpts(cptrec *const *list, kdate cntstart, cptrec ***archive) {
  *archive = nullptr;
  int renewed = 0;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    renewed |= refillone(list[i], static_cast<int>(i + 1), cntstart, archive);
  return renewed;
}

int sumcpts(cptrec *const *list, stockrec *stock) {
  // The stock is cleared first, so earlier contents are lost even when no counter contributes.
  stock->cptstock = 0;
  stock->byteoutstock = 0;
  stock->byteinstock = 0;
  int gave = 0;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    const cptrec *cpt = list[i];
    if (!(cpt->flags & (CPT_TOSTOCK | CPT_FROMSTOCK | CPT_ADDSTOCK))) continue;
    stock->cptstock += cpt->available;
    stock->byteoutstock += cpt->availcarout;
    stock->byteinstock += cpt->availcarin;
    // Tells that a counter of a stock type exists, even if all its remainders are zero.
    gave = 1;
  }
  return gave;
}

// One counter takes the whole stock and the search ends there. The stock record itself is not
// reduced, so a second call with the same record would give the credit again.
cptrec *stocktocpt(cptrec *const *list, const stockrec *stock) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) {
    cptrec *cpt = list[i];
    if (cpt->flags & CPT_FROMSTOCK) {
      cpt->available = stock->cptstock;
      cpt->availcarin = stock->byteinstock;
      cpt->availcarout = stock->byteoutstock;
      // A presetvalue of 0 means no cap. With 3600 preset and 7200 in the stock the counter gets
      // 3600.
      if (cpt->presetvalue != 0 && cpt->presetvalue < cpt->available) cpt->available = cpt->presetvalue;
      const float maxin = static_cast<float>(cpt->setcarin) * static_cast<float>(MEGABYTE);
      const float maxout = static_cast<float>(cpt->setcarout) * static_cast<float>(MEGABYTE);
      if (cpt->setcarin != 0 && cpt->availcarin > maxin) cpt->availcarin = maxin;
      if (cpt->setcarout != 0 && cpt->availcarout > maxout) cpt->availcarout = maxout;
    } else if (cpt->flags & CPT_ADDSTOCK) {
      cpt->available += stock->cptstock;
      // Keeps presetvalue at or above available: 3000 left of 3600 plus 1200 from the stock makes
      // both 4200. refillone reads a difference between the two as use.
      if (cpt->presetvalue < cpt->available) cpt->presetvalue = cpt->available;
    } else {
      continue;
    }
    cpt->last = localdate(apptime());
    cpt->state = CPT_CHANGED;
    return cpt;
  }
  return nullptr;
}

// Needs curframe, so selcpt has to have examined the counter first; without a frame the answer is
// 0.
long cpttimeleft(const cptrec *cpt, sessrec *const *sessions, time_t now) {
  if (cpt->curframe == nullptr) return 0;
  long nsess = 0;
  long used = 0;
  for (size_t i = 0; sessions != nullptr && sessions[i] != nullptr; i++, nsess++)
    if (now > sessions[i]->start) used += static_cast<long>(now - sessions[i]->start);
  long left = 86400;
  if (cpt->curframe->coef != 0) {
    const double credit = static_cast<double>(cpt->available) - static_cast<double>(used);
    // Credit is divided by the weight and by the number of sessions, which all draw on it at once.
    // With 3600 available, two sessions of 300 s each and coef 0.5: 3000 / 0.5 / 2 = 3000 s.
    // Doubles keep the difference from wrapping below zero.
    left = credit <= 0 ? 0 : static_cast<long>(credit / cpt->curframe->coef / (nsess > 0 ? nsess : 1));
  }
  const long frameleft = daysbetween(secofday(now), static_cast<long>(cpt->curframe->timeend));
  // The end of the frame and then maxsession can only shorten the result; this also bounds the
  // full day that free time starts from.
  if (left > frameleft) left = frameleft;
  if (cpt->maxsession > 0 && left > cpt->maxsession) left = static_cast<long>(cpt->maxsession);
  return left;
}

// Unlike cptvolover, this adds up the sessions' own bytes and compares them with the full quota. A
// setcarin of 2 is reached at 2097152 bytes.
int toomanycar(const cptrec *cpt, sessrec *const *sessions) {
  if (sessions == nullptr) {
    logerr(LEVEL_ALWAYS, "unidia,toomanycar: no dial list (BUG!)");
    return 0;
  }
  uint64_t in = 0, out = 0;
  for (size_t i = 0; sessions[i] != nullptr; i++) {
    in += sessions[i]->carin;
    out += sessions[i]->carout;
  }
  if (cpt->setcarin != 0 && in >= cpt->setcarin * MEGABYTE) return 1;
  if (cpt->setcarout != 0 && out >= cpt->setcarout * MEGABYTE) return 1;
  return 0;
}

// ---------------------------------------------------------------- products

namespace {

prodrec **prdias = nullptr;  // the process-wide product list (not owned here)
pricerec **prices = nullptr; // the process-wide price list (not owned here)

bool carriescounters(int prodtype) { return prodtype != 'P' && prodtype != 'W'; }

char firstletter(const char *text, char none) { return text != nullptr && text[0] != '\0' ? text[0] : none; }

// Gives null for a null list and also for an empty one.
char **copystrs(char *const *list) {
  char **copy = nullptr;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) copy = arraddstr(copy, list[i]);
  return copy;
}

} // namespace

prodrec **setprdias(prodrec **list) { return prdias = list; }
prodrec **getprdias() { return prdias; }

// Resolves counter names against the installed definitions, so setcptdefs must run before products
// are made. A null product name is refused, which lets locprod compare names without a null test.
prodrec *mkprdia(const char *prodname, const char *definition, int prodtype, int prodper, uint32_t minfee,
                 const char *const *cpnts) {
  if (prodname == nullptr) {
    logerr(LEVEL_ALWAYS, "unidia:mkprdia, Unable to create product '%s','%s'", "(null)", orempty(definition));
    return nullptr;
  }
  prodrec *prod = newrec<prodrec>();
  prod->prodname = setstr(nullptr, prodname);
  prod->definition = setstr(nullptr, definition);
  prod->prodtype = static_cast<char>(prodtype);
  prod->prodper = prodper;
  prod->minfee = minfee;
  if (!carriescounters(prodtype) || cpnts == nullptr) return prod;
  for (int i = 0; i < NCPNTS; i++) {
    const char *name = cpnts[i];
    if (name == nullptr || name[0] == '\0') continue;
    if (loccpt(cptdefs, name) == nullptr) {
      logmsg(LEVEL_ALWAYS,
             "unidia:mkprdia, product '%s' slot %d names the undefined counter '%s' "
             "(misconfiguration?)",
             prodname, i + 1, name);
      // The slot stays null and the product is still made. prodcpts stops at such a gap: with
      // slots A, undefined, B a contract gets only A.
      continue;
    }
    prod->cpnts[i] = setstr(nullptr, name);
  }
  return prod;
}

prodrec **addprdia(prodrec **list, prodrec *prod) { return arradd(list, prod); }

prodrec *freeprdia(prodrec *prod) {
  if (prod == nullptr) return nullptr;
  free(prod->prodname);
  free(prod->definition);
  // Walks all NCPNTS slots, gaps included, as free accepts null.
  for (char *name : prod->cpnts) free(name);
  free(prod);
  return nullptr;
}

prodrec **freeprdias(prodrec **list) { return freerecs(list, freeprdia); }

prodrec *locprod(const char *prodname) {
  if (prdias == nullptr || prodname == nullptr) return nullptr;
  for (size_t i = 0; prdias[i] != nullptr; i++)
    if (strcmp(prdias[i]->prodname, prodname) == 0) return prdias[i];
  return nullptr;
}

cptrec **prodcpts(char *const *cpnts) {
  cptrec **list = nullptr;
  for (int i = 0; i < NCPNTS && cpnts[i] != nullptr; i++) {
    const cptrec *def = loccpt(cptdefs, cpnts[i]);
    if (def == nullptr) break; // no longer defined: the list ends here
    // Contracts get copies, so charging one does not touch the definition. ordernum is the slot
    // number, counted from 1.
    list = addcpt(list, copycpt(def, i + 1));
  }
  return list;
}

// Null has three causes: an unknown product and a product whose counters cannot be loaded are both
// logged, while types P and W, which have none, return it silently.
cptrec **prepcpt(const char *prodname) {
  const prodrec *prod = locprod(prodname);
  if (prod == nullptr) {
    logerrbuf(LEVEL_ALWAYS, "unidia:prepcpt, unable to find product '%s'! (bug?)", orempty(prodname));
    return nullptr;
  }
  if (!carriescounters(prod->prodtype)) return nullptr;
  cptrec **list = prodcpts(prod->cpnts);
  if (list == nullptr)
    logerr(LEVEL_ALWAYS, "unidia:prepcpt, Unable to load counters for product '%s', (misconfiguration?)",
           prod->prodname);
  return list;
}

// ---------------------------------------------------------------- prices

pricerec **setprices(pricerec **list) { return prices = list; }
pricerec **getprices() { return prices; }

pricerec *locprice(const char *prodname) {
  if (prices == nullptr) {
    logerr(LEVEL_ALWAYS, "locprice, Unable to find product list (bug?)");
    return nullptr;
  }
  if (prodname == nullptr) return nullptr;
  for (size_t i = 0; prices[i] != nullptr; i++)
    if (strcmp(prices[i]->prodname, prodname) == 0) return prices[i];
  return nullptr;
}

pricerec *copyprice(const pricerec *price) {
  if (price == nullptr) return nullptr;
  pricerec *copy = newrec<pricerec>();
  *copy = *price;
  // The assignment above also copied the pointers of the source. Each owned one must be replaced,
  // or both records would free the same memory.
  copy->prodname = setstr(nullptr, price->prodname);
  copy->params = setstr(nullptr, price->params);
  copy->descs = copystrs(price->descs);
  return copy;
}

pricerec *mkprice(const char *prodname, const char *params, const char *taxeprod, float taxe1, float taxe2, float taxe3,
                  char *const *descs, const char *prtype, float cost, float costbytein, float costbyteout,
                  const char *unit) {
  pricerec *price = newrec<pricerec>();
  price->prodname = setstr(nullptr, prodname);
  price->params = setstr(nullptr, params);
  price->taxeprod = firstletter(taxeprod, 'N');
  price->taxe1 = taxe1;
  price->taxe2 = taxe2;
  price->taxe3 = taxe3;
  price->descs = copystrs(descs);
  price->prtype = firstletter(prtype, 0);
  price->cost = cost;
  price->unit = firstletter(unit, 0);
  // The byte prices depend on the unit letter, so they are dropped when there is none, whatever
  // the caller passed.
  if (price->unit != 0) {
    price->costbytein = costbytein;
    price->costbyteout = costbyteout;
  }
  return price;
}

pricerec **addprice(pricerec **list, pricerec *price) { return arradd(list, price); }

pricerec *freeprice(pricerec *price) {
  if (price == nullptr) return nullptr;
  free(price->prodname);
  free(price->params);
  // descs owns both the array and its strings, hence the routine that frees the two together.
  arrfreestrs(price->descs);
  free(price);
  return nullptr;
}

pricerec **freeprices(pricerec **list) { return freerecs(list, freeprice); }
