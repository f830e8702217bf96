// Contract counters (table cptinfo) and the transaction log (transaclog).
#pragma once

#include <cstdint>
#include <ctime>

#include "base/unisql.h"
#include "records/unidia.h"
#include "billing/gesdbd_rec.h"

// Declares the counter side of billing: loading, creating and saving the counters of a contract by
// its number, and logging a transaction. The counters travel as arrays of pointers.
cptrec **loadcptinfo(KSconn *conn, uint64_t numcnt);
cptrec **createcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname);
void savecptinfo(KSconn *conn, uint64_t numcnt, const cptrec *cpt);
void savecpts(KSconn *conn, const char *billedto, uint64_t numcnt, cptrec *const *cpts);
void dbd_refillcpts(KSconn *conn, cntrec *cnt);
// Measures of a transaction row.
enum { MES_DIAL = 0, MES_WEB = 1, MES_VOIP = 2 };
// measure takes one of the MES_ values above.
void logtransac(KSconn *conn, int kind, const char *itemname, time_t start, time_t stop,
                const char *billeduser, float coef, double bytesin, double bytesout,
                double leftin, double leftout, const char *username, const char *termname,
                long duration, long creditleft, uint64_t numcnt, unsigned port,
                const char *ipnum, const char *cli, int measure);
// loadlinebill puts the result in newvoip, after saving a changed bill.
int hasvoipcpt(const cntrec *cnt);
