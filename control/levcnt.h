// The usage control engine (module levcnt, linked into roviri only): one
// monitor per controlled session (dial line, web user, VOIP call), the
// counting context of one run of the engine, the session index through which
// reports find their monitor, the check cycle with its per-session state
// machine, the usage counting, the disconnect, action and mail requests, the
// shared billing information of the payers and the hunt-group line check.
//
// Ownership: the context owns its monitors (monlst), the session index and
// the update queue; the catalogue lists, the terminal lists and the hunt
// groups belong to whoever loaded them (the engine's start-up and terminal
// supervision) and are only borrowed here. A monitor owns its session copy,
// its hunt name and its manual text; its terminal, counter, web item and
// VOIP comment are borrowed; its billing information is shared through
// acquirecnt/releasecnt.
//
// Everything here runs in the engine's single-threaded main cycle, except
// dobannishement, which the action processor calls.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/subrou.h"
#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "records/unidia.h"
#include "records/unises.h"
#include "records/uniter.h"
#include "records/uniweb.h"

// ---------------------------------------------------------------- records

// The control states, in this order (the numbers are logged).
enum cntstate {
  p_starting,
  p_exiting,
  p_chkcnt,
  p_current,
  p_gooddate,
  p_montype,
  p_dialpaid,
  p_dialmon,
  p_maxcnt,
  p_voiptime,
  p_voipcost,
  p_voipfix,
  p_voipnocharge,
  p_voippaid,
  p_voiextbill,
  p_voipstop,
  p_voiprest,
  p_dialmany,
  p_dialbdw,
  p_dialtime,
  p_dialslice,
  p_webmon,
  p_webbdw,
  p_webbanni,
  p_isprvend,
  p_midnight,
  p_newday,
  p_squatter,
  p_tobeout,
  p_getout,
  p_tooquick,
  p_isout,
};

// User kinds of a monitor (usrkindname gives the labels).
enum { USR_USER = 0, USR_SQUATTER = 1 };

// The control record of one session. newmonitor zero-fills it.
struct monitor {
  cntstate state;      // control state
  int32_t updated;     // 1 when a report came since the last check that used it
  int32_t usrkind;     // USR_USER or USR_SQUATTER
  time_t lastrep;      // application time of the last report
  time_t ctlstart;     // when the state machine started (p_starting)
  time_t lastact;      // last disconnect request or squatter mail; line-check stamp
  time_t cntupto;      // start of the period not yet charged (0: never started)
  time_t lastchk;      // last check of this monitor
  uint64_t numcnt;     // number of the current contract
  uint64_t basein;     // carin counted up to
  uint64_t baseout;    // carout counted up to
  uint64_t startbytes; // carin + carout of the start report (informative)
  uint64_t provin;     // this session's share of its counter's provcarin
  uint64_t provout;    // this session's share of its counter's provcarout
  termrec *term;       // borrowed on-line terminal
  char *hunt;          // owned copy of the terminal's hunt group name
  char *manual;        // owned text of a manual disconnect request, or null
  int32_t discatt;     // disconnect requests sent (dial and web)
  int32_t counted;     // 1 once a VOIP call was written to transaclog
  int32_t reason;      // R_ code (billing/gesdbd_reason.h)
  cptrec *curcpt;      // borrowed from the billing information
  webitem *curweb;     // borrowed from the billing information
  sessrec *sess;       // owned session copy, replaced at every report
  billinfo *binfo;     // shared, counted (acquirecnt/releasecnt)
  const char *voipcmt; // why a VOIP call was not fully covered, or null
  // How far the session is charged as its useronline row has it; the row is
  // brought up to the monitor's counted-up-to time and baselines by the
  // statements the check already sends (or one more when none did).
  chargedupto saved;
  int32_t resumed;    // 1: a session an earlier run left on line, continued
  int32_t stopped;    // 1: it ended before its first check (endatcheck)
  int32_t stopreason; // the reason code of that end, -1 for none
  int32_t rowleft;    // 1: ended and charged, its useronline row still to go
  int32_t rowmissing; // 1: its useronline row could not be written, the next refresh writes it
};

// The session index: a sorted part rebuilt from monlst when the monitor list
// changed, and an unsorted part of the monitors created since. References
// only. A freed monitor stays in the sorted part until the next rebuild, so
// no lookup may run between a free and the rebuild.
struct sessidx {
  uint32_t nsorted;
  monitor **sorted;
  uint32_t nunsorted;
  monitor **unsorted;
};

// The session update queue of the engine (records owned by the queue;
// freecntctx frees them as a null-ended list, as arraddcnt keeps it).
struct updqueue {
  uint64_t scanlimit; // 2000 at the start of a run
  uint32_t count;
  sessrec **recs;
};

// The counting context of one run of the engine. newcntctx zero-fills it.
struct cntctx {
  int32_t overrun; // 1 when the last check pass took more than 6000 ms
  float loadavg;   // 1-minute load average (main cycle)
  int32_t mailoff; // -m: no mail request is posted
  int32_t kspid;   // ksaction's process id: destination of requests
  KSconn *conn;
  prodrec **prods; // borrowed catalogue lists
  cptrec **cptdefs;
  termrec **terms;   // every terminal (borrowed)
  termrec **onterms; // the terminals on line, same records
  huntrec **hunts;   // a terminal's huntidx counts from 1 here
  updqueue queue;
  int32_t monchanged; // monitors added or removed since the index was built
  sessidx *idx;
  int32_t activity; // set by the main cycle: check even without a tick
  uint32_t nummon;
  monitor **monlst; // every monitor in creation order, null-ended; owned; null when none
  int32_t cplt;     // per-minute counts: stops applied,
  int32_t newc;     // monitors created,
  int32_t updt;     // updates applied
  // The useronline rows the last run of the engine left (owned): each is
  // continued as a monitor when its terminal comes on line.
  onlinerow **leftover;
  // No session found in this run is charged from before: the end of the
  // last run as far as it is known (its stop, else its last per-minute
  // sample, else the start of this one).
  time_t chargefloor;
};

// The tick flags of one check pass (bits).
enum : unsigned {
  TICK_15S = 1, // a multiple of 15 s since the epoch was crossed
  TICK_MIN = 2, // a whole minute was crossed
  TICK_DAY = 4, // the local date changed
};

// ---------------------------------------------------------------- monitors and the check cycle

monitor *newmonitor(const sessrec *sess, termrec *term);
monitor *freemonitor(monitor *mon);
// Replaces the monitor's session copy by a copy of a report of the session;
// accdeny and maxuser, which the billing load set, are kept.
void refreshsess(monitor *mon, const sessrec *report);
// Appends a new monitor to monlst and to the unsorted part of the index and
// sets the monitor-list-changed flag (what the update queue does after
// newmonitor).
void addmonitor(cntctx *ctx, monitor *mon);
// The monitor of that session (uniqid, termnum), or null.
monitor *findmonitor(const sessidx *idx, const sessrec *sess);
// qsort order of monitor references (monitor **): uniqid, then termnum.
int cmpmonsess(const void *a, const void *b);
sessidx *addsessidx(sessidx *idx, monitor *mon);
sessidx *buildsessidx(monitor *const *list, uint32_t count);
sessidx *freesessidx(sessidx *idx);
// Rebuilds the context's index from monlst and clears monchanged.
void rebuildsessidx(cntctx *ctx);

cntctx *newcntctx(KSconn *conn, int kspid);
cntctx *freecntctx(cntctx *ctx);

// The check cycle, once a pass of the main cycle, at the application clock.
void checkalluser(cntctx *ctx);
// The same at a given instant; the clock seam of the tests and benchmarks.
void checkalluserat(cntctx *ctx, time_t now);
// The millisecond clock that times a check pass (msclock unless a test sets
// another), and a reset of the process-wide time of the last check pass.
extern long (*levcnt_msclock)();
void resetcheckpass();
// The tick flags of a pass from last to now (seconds since the epoch): a
// 15-second or minute tick when a whole slice was crossed, the day flag when
// the local date changed.
unsigned cntticks(time_t last, time_t now);

// Ends the sessions of one terminal (0: of every terminal).
void lostterm(cntctx *ctx, int termnum);
// Ends a session that a report or the terminal's loss ends: p_exiting with
// the reason (-1 keeps the monitor's; p_tooquick when it never started),
// or, for a continued
// session of an earlier run not checked yet, its end after its first steps.
void endmonitor(monitor *mon, int reason);
// A session that ended before its first check (a new one whose stop came in
// the pass of its start, a continued one that ended while no engine ran):
// that check's first steps log it in and find its counter, then it ends,
// charged what it used, with the reason when it is not -1.
void endatcheck(monitor *mon, int reason);

// The sessions the last run left on line (useronline rows with how far each
// was charged), taken at the start of a run instead of emptying the table,
// and the context's charge floor.
void takeleftover(cntctx *ctx);
// A terminal came on line: each session the last run left on it becomes a
// monitor that continues from its last charged instant and bytes (its
// agent's reports then refresh it, or its stop or silence ends it). Returns
// how many.
int resumeterm(cntctx *ctx, termrec *term);
// A manual disconnect request: reason 8 with its text, p_tobeout; monitors
// already in p_exiting, p_tooquick or p_isout are left alone. 1 when marked.
int dropmonitor(monitor *mon, const char *text);
// Frees every monitor in p_isout and closes the gaps of monlst in one sweep
// that keeps the order (terminal online counts lowered); returns how many.
uint32_t freeoutmonitors(cntctx *ctx);

// ---------------------------------------------------------------- the state machine

// One call of the machine for one monitor. ticks: TICK_* bits; tod: seconds
// since local midnight of now; sincecheck: seconds since its last check.
void checkoneuser(cntctx *ctx, unsigned ticks, monitor *mon, time_t now, long tod, int32_t sincecheck);
// Time checks of a resting dial session; 1 when one changed the state.
int chkdialtime(unsigned ticks, monitor *mon, time_t now, long tod);
// 1 when the session's terminal has been silent too long (state p_exiting).
int chklost(monitor *mon, time_t now);
// Web checks; 0 when one changed the state, else 1.
int chkwebbdw(unsigned ticks, monitor *mon);
// 1 when a volume limit of the current counter is reached.
int overbdw(monitor *mon);
// 1 when a follow-up contract of a used-up prepaid one has a usable counter.
int chkprvend(KSconn *conn, monitor *mon, time_t now);
int findprvcnt(KSconn *conn, time_t now, monitor *mon, cntrec *cnt);
// The victim of "max_usr_on_this_ID": among the monitors with billing
// information, reason 1 and the same user name as mon, the one whose control
// started first (the later in the list among equals); null when none.
monitor *oldestsess(monitor *const *list, const monitor *mon);

// ---------------------------------------------------------------- usage counting

// A count returns 1 when its rows were written; 0 leaves the session's
// baselines and its counter as they were, for the next try to charge the
// period once.
int countcpt(cntctx *ctx, monitor *mon, time_t now, int kind, int final);
int cntdialsess(KSconn *conn, monitor *mon, time_t now, int kind, int final);
int countdial(KSconn *conn, monitor *mon, time_t now, int kind, int final);
void provcount(monitor *mon);
int cntwebsess(KSconn *conn, monitor *mon, time_t now, int kind);
int countweb(KSconn *conn, monitor *mon, time_t now, int kind);
// mode: VOIP_TIME, VOIP_COST, VOIP_FIXED. 1 when the call is fully covered,
// -1 when a counter's charge could not be written: that counter and the call
// are as they were before it (the counters before it keep their charges,
// written), and counting the call again charges the rest once.
enum { VOIP_TIME = 0, VOIP_COST = 1, VOIP_FIXED = 2 };
int countvoip(cntctx *ctx, monitor *mon, int mode);
// The billed-call row of the call (logvoip) for its payer; 1 when written
// (0 also without a payer).
int billover(KSconn *conn, uint64_t numcnt, sessrec *sess, const char *item, long seconds, float amount);

// ---------------------------------------------------------------- requests, disconnects, banishment

// Reason codes (R_), their texts and transaction kinds: billing/gesdbd_reason.h.
// Request codes of action requests.
enum {
  RQ_DISCONNECT = 1,
  RQ_WEBRECONNECT = 2,
  RQ_SQUATTER = 4,
  RQ_STOPOPL = 6,
  RQ_STARTNOC = 7,
  RQ_STOPNOC = 8,
  RQ_DENY = 9,
};

// The transaclog kind of a reason code (TR_ENDED, logged, for a code that is
// never set on a monitor).
int getetat(int code, const char *uname);
const char *usrkindname(int usrkind);
// Posts the action request "code uname uniqid" (both through maskedword of
// base/subrou.h, which its readers undo) as action 3 to destin.
void sendaction(cntctx *ctx, const sessrec *sess, int destin, int code);
// Posts a mail request line as action 4 to ksaction, unless mail is off.
void transmail(int mailoff, KSconn *conn, int kspid, const char *line);
void mailnewcounter(cntctx *ctx, monitor *mon, cptrec *cpt);
void mailsquatter(cntctx *ctx, monitor *mon, time_t when);
void sendmaildisco(cntctx *ctx, monitor *mon);
void discodial(cntctx *ctx, monitor *mon, int forced);
void discovoip(cntctx *ctx, monitor *mon);
void disconnect(cntctx *ctx, monitor *mon, int forced);
// The access-deny request in the action processor: text is what follows the
// request code (user name and session id, blanks masked).
void dobannishement(const char *text);

// The shared billing information of the session's payer: the record another
// session of the payer holds with its contracts, after one read of the
// session's user (its payer, maxuser and accdeny); else loaded afresh, and a
// record another session holds refreshed from the load. With reload the
// payer is always loaded afresh (the day change, a renewal). A load that
// could not read all it needed gives null and sets *unread (when given): the
// caller tries again later rather than taking a missing user or contract for
// a fact.
billinfo *acquirecnt(cntctx *ctx, sessrec *sess, const char *hunt, int *unread = nullptr, int reload = 0);
// Gives one use back; frees the record at the last. Returns null.
billinfo *releasecnt(billinfo *info, const sessrec *sess);
// The process-wide list of shared records (null-ended, null when empty).
billinfo *const *sharedbillinfos();

// ---------------------------------------------------------------- hunt-group line check

void checklines(cntctx *ctx, time_t now);
void evictline(int64_t toomany, int termnum, monitor *const *list, time_t now);
// qsort order of monitor references: larger consumption first.
int cmpevict(const void *a, const void *b);
