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
void savecpts(KSconn *conn, const char *billedto, uint64_t numcnt, cptrec *const *cpts);
void dbd_refillcpts(KSconn *conn, cntrec *cnt);
// Measures of a transaction row.
enum { MES_DIAL = 0, MES_WEB = 1, MES_VOIP = 2 };
int logtransac(KSconn *conn, int kind, const char *itemname, time_t start, time_t stop, const char *billeduser,
               float coef, double bytesin, double bytesout, double leftin, double leftout, const char *username,
               const char *termname, long duration, long creditleft, uint64_t numcnt, unsigned port, const char *ipnum,
               const char *cli, int measure);
int hasvoipcpt(const cntrec *cnt);
