// Contract rotation and renewal, contract numbers and invoice numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/unisql.h"
#include "billing/gesdbd_rec.h"

// Default invoice-number format, used when INVFORMAT is not one integer
// conversion.
#define DEFINVFORMAT "INV-%05ld"
// Characters an invoice number may hold (the contract table's column).
constexpr size_t INVNUMSIZE = 100;

void rollcontracts(KSconn *conn, billrec *bill, const char *huntname);
int curexhausted(KSconn *conn, billrec *bill, const char *huntname, kdate today);
// slot: CNT_NEXT or CNT_REP.
int activatecnt(KSconn *conn, billrec *bill, kdate today, int slot);
void chkrenewal(KSconn *conn, billrec *bill, kdate today);
// when: the renewal starts that day, or 0 for the day after the current
// contract's end.
void dbd_makerepcontrat(KSconn *conn, billrec *bill, time_t when);
void makenextcontrat(KSconn *conn, billrec *bill, const char *product, const char *revend, int months, int grace);
// 1 when the contract's row was written (and the lines billed on it), 0 when
// the server refused the row and nothing was billed.
int writecontract(KSconn *conn, billrec *bill, int slot, int letter);
void installcpts(KSconn *conn, cntrec *cnt);
// Bills the current contract's counters and web volume and ends it (its
// counter and web rows deleted); 0, leaving it as it was, when its counters
// could not be read.
int closecurcnt(KSconn *conn, billrec *bill);
void setcurcnt(KSconn *conn, cntrec *cnt);
void norecurmsg(KSconn *conn, billrec *bill, const char *channel, const char *event);
// The INVFORMAT value when it holds exactly one integer conversion (besides
// %%), else the default (logged once per bad value).
const char *invformat();
// The invoice number of a contract by that format.
std::string invoicenumber(uint64_t numcnt);
// A new contract number (table contract); one failed draw is retried, a
// second gives 0, logged with the caller's tag (no contract can be made).
uint64_t newcntnum(KSconn *conn, const char *tag);
