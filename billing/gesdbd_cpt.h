// Contract counters (table cptinfo) and the transaction log (transaclog).
#pragma once

#include <cstdint>
#include <ctime>

#include "base/unisql.h"
#include "records/unidia.h"
#include "billing/gesdbd_rec.h"

// The counters of a contract in ordernum order (the caller's, freecpts).
// With loaded given, *loaded says whether the table could be read: null and
// 1 means the contract has no counters, null and 0 that nobody knows.
cptrec **loadcptinfo(KSconn *conn, uint64_t numcnt, int *loaded = nullptr);
// Writes the counters of the product as the contract's rows and returns
// them; when a row could not be written, what the table holds afterwards
// (another writer's rows win over ours: the key refuses twins).
cptrec **createcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname);
// The contract's counters, created from the product only when the table
// says the contract has none; null when they could not be read (nothing is
// created then: the next call tries again).
cptrec **getcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname);
// The writers return 1 when the row went through.
int savecptinfo(KSconn *conn, uint64_t numcnt, const cptrec *cpt);
// Saves each changed counter (its row, then its transaction row) and marks
// it saved; 1 when all went through. A counter that could not be saved
// stays changed, for the next save to write it again.
int savecpts(KSconn *conn, const char *billedto, uint64_t numcnt, cptrec *const *cpts);
// The new period of the contract's counters: the removed ones deleted, the
// closed billable periods billed, the changed ones saved (savecpts); 1 when
// all its rows went through. A removed row left behind is removed again by
// the refill of the contract's next load.
int dbd_refillcpts(KSconn *conn, cntrec *cnt);
// Measures of a transaction row.
enum { MES_DIAL = 0, MES_WEB = 1, MES_VOIP = 2 };
// Transaction kinds: why a transaclog row was written (its trtype). The
// numbers are what the rows store.
enum {
  TR_SAVED = 0,           // a counter's state saved or a web item renewed
  TR_PERIOD = 2,          // a period closed while the session stays on line
  TR_ENDED = 3,           // a plain end: the logout, an unexpected reason; a VOIP call not charged
  TR_NOCONTRACT = 4,      // ended: no valid contract
  TR_NOCOUNTER = 5,       // ended: no time left on a usable counter
  TR_NOTPAID = 6,         // ended: bill not paid in time
  TR_CREDITUSED = 7,      // ended: the credit used up
  TR_TOOMANY = 8,         // ended: too many sessions of the user name, or too many squatters
  TR_MAXCONTRACT = 9,     // ended: too many sessions on the contract
  TR_UNCOMMITTED = 10,    // ended: connection not committed (its line taken back)
  TR_MANUAL = 11,         // ended: manual disconnect
  TR_MAXSESSION = 12,     // ended: longest session reached
  TR_WEBEXCEEDED = 13,    // ended: web volume exceeded
  TR_WEBRECONNECT = 14,   // ended: web reconnection
  TR_TERMLOST = 15,       // ended: the terminal was lost
  TR_BANDWIDTH = 16,      // ended: bandwidth overload
  TR_VOIPTIME = 25,       // a VOIP call charged by time
  TR_VOIPCOST = 26,       // a VOIP call charged by cost, at a fixed price or over the counters
  TR_VOIPSAVED = 27,      // a VOIP counter's state saved
  TR_VOIPBILLSAVED = 28,  // a billable VOIP counter's state saved
  TR_VOIPNOTCOUNTED = 31, // a VOIP call stopped before a counter charged it
};
int logtransac(KSconn *conn, int kind, const char *itemname, time_t start, time_t stop, const char *billeduser,
               float coef, double bytesin, double bytesout, double leftin, double leftout, const char *username,
               const char *termname, long duration, long creditleft, uint64_t numcnt, unsigned port, const char *ipnum,
               const char *cli, int measure);
int hasvoipcpt(const cntrec *cnt);
