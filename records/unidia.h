// Counters and counter definitions with their time frames, products and
// prices: the catalogue as the programs hold it in memory, the choice of the
// counter that serves a session, and the renewal of counters at the change
// of their period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/subrou.h"
#include "records/unises.h"

constexpr uint64_t MEGABYTE = 1048576;

// Option bits of cptrec.flags, one per letter after the period letter of the
// type text.
enum : uint32_t {
  CPT_BILLABLE = 1,   // B: a used counter is archived and billed at period change
  CPT_MAILNEW = 2,    // M: mail notice when a session moves to it while whole
  CPT_TOSTOCK = 4,    // C: remainder to the stock at contract end
  CPT_FROMSTOCK = 8,  // S: remainder to the stock; stock replaces its credit
  CPT_VOIP = 16,      // V: VOIP counter, never chosen for dial or web
  CPT_ADDSTOCK = 32,  // P: remainder to the stock; stock added to its credit
  CPT_NORENEW = 64,   // A: not renewed, removed at its change of period
  CPT_REMOVE = 0x8000 // marked for removal by refillcpts
};

// cptrec.state
enum { CPT_SAVED = 0, CPT_CHANGED = 1, CPT_DEFINITION = 2 };

// A time-of-day band of a counter, both bounds included.
struct timeframe {
  float coef;         // weight of a second of use; 0 is free time
  uint64_t timestart; // seconds since local midnight
  uint64_t timeend;
};

// A counter definition (table counters) or a counter of a contract (table
// cptinfo). Strings and frames belong to it; curframe points into frames.
struct cptrec {
  uint64_t pending; // seconds of use not yet deducted from available
  char *cptname;
  char *cpttype;      // period letter, then option letters
  uint64_t provcarin; // provisional bytes of the sessions charging it
  uint64_t provcarout;
  uint64_t chgcarin; // bytes being charged
  uint64_t chgcarout;
  int32_t ordernum;     // 1-based position in its contract; 0 in a definition
  int32_t state;        // CPT_SAVED, CPT_CHANGED, CPT_DEFINITION
  kdate last;           // first day of the current period; NODATE when unset
  kdate periodend;      // last day of it; NODATE when the letter does not renew
  int64_t maxsession;   // longest session in seconds, 0 for none
  uint64_t presetvalue; // credit of a full period, seconds
  uint64_t available;   // credit left, seconds
  timeframe *curframe;  // frame found by selcpt for the time of day
  timeframe **frames;   // owned
  int64_t maxband;
  uint64_t setcarin;  // input quota in megabytes, 0 for none
  uint64_t setcarout; // output quota in megabytes, 0 for none
  float availcarin;   // input bytes left
  float availcarout;  // output bytes left
  uint32_t flags;     // CPT_* bits
  char *hunt;         // hunt groups where it applies (substring); "" for all
  float band_coef;
  uint64_t mxtcario; // fair-use limit on in + out, megabytes, 0 for none
  uint64_t tcario;   // bytes counted against mxtcario
};

// The carried-over part of a payer's bill record.
struct stockrec {
  uint64_t cptstock;  // seconds
  float byteoutstock; // bytes
  float byteinstock;  // bytes
};

// ---------------------------------------------------------------- counters

// The process-wide counter-definition list; the installer owns it and frees
// the previous one itself.
cptrec **setcptdefs(cptrec **list);
cptrec **getcptdefs();

cptrec *mkcpt(const char *cptname, const char *cpttype, int state, kdate last, uint64_t presetvalue, uint64_t available,
              float band_coef, float availcarin, float availcarout, int64_t maxsession, int64_t maxband,
              uint64_t setcarin, uint64_t setcarout, int ordernum, const char *hunt, uint64_t mxtcario,
              uint64_t tcario);
// Option bits of a type text (letters after the first); unknown letters are
// logged with the counter's name.
uint32_t modecpt(const char *cpttype, const char *cptname);
cptrec **addcpt(cptrec **list, cptrec *cpt);
cptrec *loccpt(cptrec *const *list, const char *name);
cptrec *freecpt(cptrec *cpt);
cptrec **freecpts(cptrec **list);
cptrec *copycpt(const cptrec *cpt, int ordernum);

void addcoefcpt(cptrec *cpt, uint64_t timestart, uint64_t timeend, float coef);
// Copies of the frames of the named definition, each end widened by 59 s.
timeframe **dupcoefs(cptrec *const *defs, const char *name);
// The first frame that holds the time of day (seconds since local
// midnight), or null.
timeframe *framefor(timeframe *const *frames, uint64_t tod);
// Gives every counter without frames those of its definition.
void setcoefs(cptrec *const *list);
timeframe **freecoefs(timeframe **frames);

// 1 when the counter still has credit (time, volume, fair use) for its
// current frame.
int cptok(const cptrec *cpt);
// 1 when the provisional bytes reached an input or output quota or the
// fair-use limit: the volume half of cptok, and the engine's volume test.
int cptvolover(const cptrec *cpt);
// The first counter that may serve a dial or web session at that instant on
// that hunt group; sets curframe of every counter it examines.
cptrec *selcpt(cptrec *const *list, time_t instant, const char *huntname);
// Renews the counters whose period changed; *archive receives copies of the
// billable counters used in the period that ended. 1 when any was renewed.
int refillcpts(cptrec *const *list, kdate cntstart, cptrec ***archive);
// Collects the remainders of C, S and P counters into the stock.
int sumcpts(cptrec *const *list, stockrec *stock);
// Gives the stock to the first S or P counter; returns it, or null.
cptrec *stocktocpt(cptrec *const *list, const stockrec *stock);

// Seconds of use left to the counter for the sessions charging it.
long cpttimeleft(const cptrec *cpt, sessrec *const *sessions, time_t now);
// 1 when the summed volume of the sessions reached an input or output quota.
int toomanycar(const cptrec *cpt, sessrec *const *sessions);

// ---------------------------------------------------------------- products

constexpr int NCPNTS = 10; // counter slots of a product, columns cpnts1..10

// A product. It keeps the names of its counter definitions (resolved when it
// was made), never pointers into a definition list that a reload frees.
struct prodrec {
  char *prodname;
  char *definition;
  char prodtype; // types P and W carry no counters
  uint32_t minfee;
  int32_t prodper;
  char *cpnts[NCPNTS]; // slot i+1: a defined counter name, or null
};

prodrec **setprdias(prodrec **list);
prodrec **getprdias();
// cpnts: NCPNTS names, each may be null (empty column).
prodrec *mkprdia(const char *prodname, const char *definition, int prodtype, int prodper, uint32_t minfee,
                 const char *const *cpnts);
prodrec **addprdia(prodrec **list, prodrec *prod);
prodrec *freeprdia(prodrec *prod);
prodrec **freeprdias(prodrec **list);
prodrec *locprod(const char *prodname);
// The counters of a new contract from a product's slots, up to the first
// empty or no longer defined slot; null when none.
cptrec **prodcpts(char *const *cpnts);
cptrec **prepcpt(const char *prodname);

// ---------------------------------------------------------------- prices

struct pricerec {
  char *prodname;
  char *params; // first letter: price period unit
  float cost;
  char taxeprod; // 'N' when the column is null
  float taxe1, taxe2, taxe3;
  char **descs; // descE, then descF (owned strings)
  char prtype;
  char unit;        // byte unit letter, 0 when none
  float costbytein; // 0 when no unit
  float costbyteout;
};

pricerec **setprices(pricerec **list);
pricerec **getprices();
pricerec *locprice(const char *prodname);
pricerec *copyprice(const pricerec *price);
// A new price: strings and descriptions copied; the byte prices are kept only
// when a unit is given (null or empty unit: letter 0, byte prices 0); a null
// taxeprod text gives 'N'.
pricerec *mkprice(const char *prodname, const char *params, const char *taxeprod, float taxe1, float taxe2, float taxe3,
                  char *const *descs, const char *prtype, float cost, float costbytein, float costbyteout,
                  const char *unit);
pricerec **addprice(pricerec **list, pricerec *price);
pricerec *freeprice(pricerec *price);
pricerec **freeprices(pricerec **list);
