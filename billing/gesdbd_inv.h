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

void prtobebill(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt, int withdates, float discount,
                float factor);
void othertobebill(KSconn *conn, billrec *bill, cntrec *cnt);
void cpttobebill(KSconn *conn, billrec *bill, uint64_t numcnt, cptrec *cpt, kdate start, kdate end, double bytesin,
                 double bytesout);
void webtobebill(KSconn *conn, billrec *bill, uint64_t numcnt, webitem *web, kdate start, kdate end);
void setinvperiod(KSconn *conn, cntrec *cnt);
// New array of three rates; the caller frees it.
float *gettaxe(KSconn *conn, billrec *bill, const pricerec *price);
int provtaxes(KSconn *conn, const char *province, float *rates);
void getdiscount(KSconn *conn, billrec *bill, const pricerec *price);
pricerec *loadpromo(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt);
pricerec *getpromo(KSconn *conn, billrec *bill, cntrec *cnt, promorec *const *promos);
pricerec *promoprice(KSconn *conn, promorec *const *promos, const char *payer, time_t tp, time_t t0, int months);
pricerec *dupprice(const char *prodname);
promorec **freepromos(promorec **promos);
float pricefactor(const char *prodname, time_t t0, time_t t1);
double bquant(int unit, double bytes);
void calcost(KSconn *conn, const char *request);
