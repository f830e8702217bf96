// Invoice lines (table invoiced): products, counters and web items billed,
// prices, promotions, discounts and taxes.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/unisql.h"
#include "records/unidia.h"
#include "records/uniweb.h"
#include "billing/gesdbd_rec.h"

// Kinds of invoice lines.
enum { INV_PRODUCT = 1, INV_TIME = 1, INV_BYTESIN = 2, INV_BYTESOUT = 3, INV_WEB = 4 };

// A promotion row (table promotion).
struct promorec {
  char *product;
  float prix;
  kdate datefin;
};

// The line writers return 1 when every line they had to write is in the
// table (none to write, a product without price included), 0 when one was
// refused, could not be priced for a failed read (taxes, discount, promotion,
// what was billed already), or lost with the connection and not found in the
// table afterwards. One lost on its way is looked for in the table, never
// written twice. What was not written is the caller's to bill again.
int prtobebill(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt, int withdates, float discount,
               float factor);
int othertobebill(KSconn *conn, billrec *bill, cntrec *cnt);
// The time line bills what its period's time lines have not billed yet, so
// that billing a counter again bills each unit once.
int cpttobebill(KSconn *conn, billrec *bill, uint64_t numcnt, cptrec *cpt, kdate start, kdate end, double bytesin,
                double bytesout);
int webtobebill(KSconn *conn, billrec *bill, uint64_t numcnt, webitem *web, kdate start, kdate end);
// 1 when the lines of the contract have its period.
int setinvperiod(KSconn *conn, cntrec *cnt);
// New array of three rates; the caller frees it.
float *gettaxe(KSconn *conn, billrec *bill, const pricerec *price);
int provtaxes(KSconn *conn, const char *province, float *rates);
// 0 when the reseller's discount could not be read.
int getdiscount(KSconn *conn, billrec *bill, const pricerec *price);
// With recorded given, *recorded becomes 0 when the payer's promotion start
// or end could not be written: the price must not be billed then (the next
// contract would start the promotion again).
pricerec *loadpromo(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt, int *recorded = nullptr);
pricerec *getpromo(KSconn *conn, billrec *bill, cntrec *cnt, promorec *const *promos, int *recorded = nullptr);
pricerec *promoprice(KSconn *conn, promorec *const *promos, const char *payer, time_t tp, time_t t0, int months,
                     int *recorded = nullptr);
pricerec *dupprice(const char *prodname);
promorec **freepromos(promorec **promos);
float pricefactor(const char *prodname, time_t t0, time_t t1);
double bquant(int unit, double bytes);
void calcost(KSconn *conn, const char *request);
