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

// The writers below return 1 when all they had to write went through, 0
// otherwise: what failed was not kept (a contract not written leaves the
// payer's slots as they were, a contract not passed stays current), so that
// the next load of the payer does it again, and nothing is billed twice.
// The caller writes the bill record back when it is marked changed.
int rollcontracts(KSconn *conn, billrec *bill, const char *huntname);
// 1 also for a passed contract left in the current slot.
int curexhausted(KSconn *conn, billrec *bill, const char *huntname, kdate today);
// slot: CNT_NEXT or CNT_REP. 1 when that contract became current (in
// memory: its rows are made to say so by the next rotation when they could
// not be written).
int activatecnt(KSconn *conn, billrec *bill, kdate today, int slot);
int chkrenewal(KSconn *conn, billrec *bill, kdate today);
// when: the renewal starts that day, or 0 for the day after the current
// contract's end. A renewal written before but not kept in the payer's
// record is taken back from the table instead of being made again.
int dbd_makerepcontrat(KSconn *conn, billrec *bill, time_t when);
int makenextcontrat(KSconn *conn, billrec *bill, const char *product, const char *revend, int months, int grace);
// 1 when the contract's row was written with its product line; 0 when the
// row or the line could not be written and nothing was billed on it. A row
// lost on its way is looked for in the table, never written twice.
int writecontract(KSconn *conn, billrec *bill, int slot, int letter);
void installcpts(KSconn *conn, cntrec *cnt);
// Bills the current contract's counters and web volume and ends it (its
// counter and web rows deleted); 0, leaving it current, when its counters
// could not be read, a line or its passed status could not be written (the
// next call bills only what the table does not hold yet).
int closecurcnt(KSconn *conn, billrec *bill);
int setcurcnt(KSconn *conn, cntrec *cnt);
int norecurmsg(KSconn *conn, billrec *bill, const char *channel, const char *event);
// The INVFORMAT value when it holds exactly one integer conversion (besides
// %%), else the default (logged once per bad value).
const char *invformat();
// The invoice number of a contract by that format.
std::string invoicenumber(uint64_t numcnt);
// A new contract number (table contract); one failed draw is retried, a
// second gives 0, logged with the caller's tag (no contract can be made).
uint64_t newcntnum(KSconn *conn, const char *tag);
