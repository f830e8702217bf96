// The contract and billing store: the SQL statements on subscribers,
// contracts, counters, invoices, the catalogue, the on-line tables, the
// message queues and the administrative tables, and the records they fill.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/subrou.h"
#include "base/unisql.h"
#include "records/unidia.h"
#include "records/unises.h"
#include "records/uniter.h"
#include "records/uniweb.h"

// ---------------------------------------------------------------- tables

#define T_DETECTED "detected"
#define T_USERONLINE "useronline"
#define T_TERMONLINE "termonline"
#define T_ACTTABLE "acttable"
#define T_MESSAGES "messages"
#define T_USERREG "userreg"
#define T_USERBILL "userbill"
#define T_CONTRACT "contract"
#define T_INVOICED "invoiced"
#define T_CPTINFO "cptinfo"
#define T_TRANSACLOG "transaclog"
#define T_WEB "web"
#define T_PACKAGES "packages"
#define T_VOIP "voip"
#define T_LOGVOIP "logvoip"
#define T_INFO "info"
#define T_COMMENTS "comments"
#define T_STATS "stats"
#define T_AUTHENTICATION "authentication"
#define T_PROMOTION "promotion"
#define T_DISCCOMM "disc_comm"
#define T_TAXES "taxes"
#define T_OTHERPROD "otherprod"
#define T_RADIUS "radius"
#define T_PRODRADIUS "prod_radius"

// ---------------------------------------------------------------- records

// A contract (also the invoice).
struct cntrec {
  uint64_t numcnt;
  char *product;
  char *billedto;
  char *revend;
  char *act;        // D dated, C dated from activation ("CDD": cdren in days), P until used up
  kdate datestart;  // validity, both days included
  kdate datestop;
  char status;      // 'N' next, 'R' renewal, 'C' current, 'P' passed
  int32_t minfee;
  int32_t grace;    // weeks
  kdate paid;       // 0 none
  int32_t okpaid;
  int32_t canceled;
  cptrec **cpts;    // loaded on demand
  webitem **webs;   // loaded on demand
  int32_t cdren;
};

// The three contract slots of a payer, in this order, and the null end.
enum { CNT_CUR = 0, CNT_NEXT = 1, CNT_REP = 2, CNT_SLOTS = 3 };

// The bill record of a payer (its userbill row).
struct billrec {
  int32_t changed;
  char *userid;
  char *email;
  char *invby;      // 3 letters: E-mail, P-mail, To-printer; 'Y' used
  char *langusr;
  char *repprod;    // null when empty
  char *revend;
  char *repact;
  char *repauth;
  char *repaut;
  kdate repdend;
  int32_t maxsimul;
  int32_t repper;   // months
  int32_t repgrace; // weeks
  int32_t repadv;   // weeks
  float repdisc;    // percent
  kdate datepromo;
  char *linkto;
  int32_t usertaxe;
  char *provtaxe;
  float utaxe[3];
  stockrec *stock;  // always present
  uint64_t curinvseq, nexinvseq, repinvseq;
  cntrec **cnts;    // CNT_SLOTS slots and a null end, or null before loading
};

// The billing information of one payer, shared by all its sessions.
struct billinfo {
  int32_t usecount;
  int32_t maxsimul;
  int32_t newvoip;
  char *userid;
  char *email;
  char *langusr;
  char **unames;
  cntrec **cnts;    // CNT_SLOTS slots and a null end, or null
};

// One row of acttable.
struct actmsg {
  uint64_t msgnum;
  time_t lastupd;
  int32_t origin;
  int32_t destin;
  int32_t action;
  char *msg;
};

enum { ACT_OPEN = 0, ACT_CLOSE = 1, ACT_DROP = 2, ACT_REQUEST = 3, ACT_MAIL = 4, ACT_STATUS = 5 };

// Sections of the store's operations, one per area.

// ---------------------------------------------------------------- on-line and report tables

// The text as a quoted, escaped literal, or "NULL" when absent; the caller
// frees the copy.
char *quoteornull(KSconn *conn, const char *text);
// The sessions of one terminal in a report table ("SELECT * FROM %s WHERE
// termnum=%d"), new records in the order returned; null when none.
sessrec **loadlines(KSconn *conn, int termnum, const char *table);
// One detected row per session, all in one locked bracket; nothing is sent
// for an absent list. A row that fails loses only itself. Returns 0 when
// every row went in, else how many did not (-1: the commit failed), logged.
int adddetected(KSconn *conn, sessrec *const *list);
// Deletes the detected rows of one terminal; a number of 0 or less deletes
// nothing. Returns 1.
int deldetected(KSconn *conn, int termnum);
// Reads and deletes one terminal's detected rows under the table lock; null
// when there were none (or for a number of 0 or less).
sessrec **takedetected(KSconn *conn, int termnum);
// Drops one terminal's useronline rows; 0 empties useronline and termonline.
void clearonline(KSconn *conn, int termnum);
// Writes the terminal's user count into its termonline row.
void settermonline(KSconn *conn, const termrec *term);
// The useronline row of an accepted session.
void addonline(KSconn *conn, const sessrec *sess, const char *termname,
               const char *payer, const char *usertype);
void updonline(KSconn *conn, const sessrec *sess, const char *prodname);
void delonline(KSconn *conn, const sessrec *sess);

// ---------------------------------------------------------------- message queues

// Queues a message in acttable ("origin" is the sender's pid, "destin" 1 for
// roviri or the receiver's pid). Returns 1.
int postact(KSconn *conn, int origin, int destin, int action, const char *text);
// The oldest message addressed to destin, taken off the table; null when none.
actmsg *popact(KSconn *conn, int destin);
actmsg *freeact(actmsg *msg);
// At most once an hour of application time, deletes the messages older than
// two hours. Returns 1.
// Process-wide: the application time of the last purge (0: the next call
// of purgeacts purges).
extern time_t lastpurge;
int purgeacts(KSconn *conn);
// Queues a notice (a mail request line) in table messages.
void postnotice(KSconn *conn, const char *text);
// The notice with the lowest number, taken off the table (caller frees); null
// when none.
char *popnotice(KSconn *conn);

// ---------------------------------------------------------------- catalogue

// A float cell: 1.0 when the cell is absent (the band coefficient of the
// counter definitions and of the contracts' counters), else its decimal
// value ("" is 0).
float dbatof(const char *text);
// The catalogue tables as fresh lists (the caller installs them with
// setprices, setcptdefs and setprdias and frees the previous ones); null when
// a table is empty. Products resolve their counters in the installed
// definition list, so the definitions go first. The price constructor and
// list routines are mkprice, addprice, freeprice and freeprices of unidia.
pricerec **loadprices(KSconn *conn);
cptrec **loadcounters(KSconn *conn);
prodrec **loadproducts(KSconn *conn);
cptrec **freecounters(cptrec **list);
prodrec **freeproducts(prodrec **list);
// Frees the installed process-wide catalogue (prices, products, counter
// definitions) and leaves the lists empty.
void freecatalogue();

// ---------------------------------------------------------------- billing chain

// The working language of notices and of users without one; "English" until
// a program sets it from its configuration.
extern const char *wrklng;

// That user's billedto ("" for an absent cell), a new copy; null without a
// userreg row.
char *getbilledto(KSconn *conn, const char *userid);
// The payer's bill record from userbill, without contracts; null without a row.
billrec *loaduserbill(KSconn *conn, const char *userid);
// E-mail and language of the session's user into the bill record, its
// maxuser and accdeny into the session.
void getuserinfo(KSconn *conn, billrec *bill, sessrec *sess);
// A contract row without its counters and web items; null without a row.
cntrec *loadcontract(KSconn *conn, uint64_t numcnt);
// The payer of the session's user, found through at most ten billedto
// lookups, with its three contracts; null when there is no payer.
billrec *getbillinfo(KSconn *conn, sessrec *sess);
// 1 when the contract may be used at that instant (paid, or within its grace
// weeks from its start).
int cntpaidok(const cntrec *cnt, time_t instant);
// Writes the contract numbers of the three slots and the stock back to userbill.
void saveuserbill(KSconn *conn, const billrec *bill);
// Sets accdeny of every user billed to the payer.
void allowbilled(KSconn *conn, const char *payer, int value);
cntrec *freecontract(cntrec *cnt);
cntrec **freecontracts(cntrec **slots);
billrec *freeuserbill(billrec *bill);
billinfo *freebillinfo(billinfo *info);
// The engine's full billing load of a line: payer, rotation, stock, save.
billinfo *loadlinebill(KSconn *conn, sessrec *sess, const char *huntname);
// ---------------------------------------------------------------- contract rotation and renewal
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
void makenextcontrat(KSconn *conn, billrec *bill, const char *product,
                     const char *revend, int months, int grace);
// 1 when the contract's row was written (and the lines billed on it), 0 when
// the server refused the row and nothing was billed.
int writecontract(KSconn *conn, billrec *bill, int slot, int letter);
void installcpts(KSconn *conn, cntrec *cnt);
void closecurcnt(KSconn *conn, billrec *bill);
void setcurcnt(KSconn *conn, cntrec *cnt);
void norecurmsg(KSconn *conn, billrec *bill, const char *channel, const char *event);
// The INVFORMAT value when it holds exactly one integer conversion (besides
// %%), else the default (logged once per bad value).
const char *invformat();
// The invoice number of a contract by that format.
std::string invoicenumber(uint64_t numcnt);
// A new contract number (table contract); one failed draw is retried, a
// second is fatal with the caller's tag.
uint64_t newcntnum(KSconn *conn, const char *tag);
// ---------------------------------------------------------------- invoice lines
// Kinds of invoice lines.
enum { INV_PRODUCT = 1, INV_TIME = 1, INV_BYTESIN = 2, INV_BYTESOUT = 3, INV_WEB = 4 };

// A promotion row (table promotion).
struct promorec {
  char *product;
  float prix;
  kdate datefin;
};

void prtobebill(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt,
                int withdates, float discount, float factor);
void othertobebill(KSconn *conn, billrec *bill, cntrec *cnt);
void cpttobebill(KSconn *conn, billrec *bill, uint64_t numcnt, cptrec *cpt,
                 kdate start, kdate end, double bytesin, double bytesout);
void webtobebill(KSconn *conn, billrec *bill, uint64_t numcnt, webitem *web,
                 kdate start, kdate end);
void setinvperiod(KSconn *conn, cntrec *cnt);
// New array of three rates; the caller frees it.
float *gettaxe(KSconn *conn, billrec *bill, const pricerec *price);
int provtaxes(KSconn *conn, const char *province, float *rates);
void getdiscount(KSconn *conn, billrec *bill, const pricerec *price);
pricerec *loadpromo(KSconn *conn, billrec *bill, const char *prodname, cntrec *cnt);
pricerec *getpromo(KSconn *conn, billrec *bill, cntrec *cnt, promorec *const *promos);
pricerec *promoprice(KSconn *conn, promorec *const *promos, const char *payer,
                     time_t tp, time_t t0, int months);
pricerec *dupprice(const char *prodname);
promorec **freepromos(promorec **promos);
float pricefactor(const char *prodname, time_t t0, time_t t1);
double bquant(int unit, double bytes);
void calcost(KSconn *conn, const char *request);
// ---------------------------------------------------------------- contract counters and transactions
cptrec **loadcptinfo(KSconn *conn, uint64_t numcnt);
cptrec **createcptinfo(KSconn *conn, uint64_t numcnt, const char *prodname);
void savecptinfo(KSconn *conn, uint64_t numcnt, const cptrec *cpt);
void savecpts(KSconn *conn, const char *billedto, uint64_t numcnt, cptrec *const *cpts);
void dbd_refillcpts(KSconn *conn, cntrec *cnt);
// Measures of a transaction row.
enum { MES_DIAL = 0, MES_WEB = 1, MES_VOIP = 2 };
void logtransac(KSconn *conn, int kind, const char *itemname, time_t start, time_t stop,
                const char *billeduser, float coef, double bytesin, double bytesout,
                double leftin, double leftout, const char *username, const char *termname,
                long duration, long creditleft, uint64_t numcnt, unsigned port,
                const char *ipnum, const char *cli, int measure);
int hasvoipcpt(const cntrec *cnt);
// ---------------------------------------------------------------- web items and packages
webitem *extweb(KSresult *result, int row);
webitem **loadweb(KSconn *conn, const char *billedto, uint64_t numcnt);
webitem **instweb(KSconn *conn, const char *billedto, uint64_t numcnt);
void addweb(KSconn *conn, const webitem *web);
void saveweb(KSconn *conn, const webitem *web);
void updwebperiod(KSconn *conn, cntrec *cnt);
webitem **weborder(const package *pack, webitem **webs);
package *loadpackage(KSconn *conn, const char *packname);
// ---------------------------------------------------------------- VOIP rows
struct voipcall;
voipcall *extvoip(KSresult *result, int row);
void addvoip(KSconn *conn, const voipcall *call);
voipcall **loadvoips(KSconn *conn, voipcall **calls, int status);
void dbd_updatevoip(KSconn *conn, voipcall *const *calls);
void dbd_logtrans(KSconn *conn, billrec *bill, uint64_t numcnt, const char *itemname,
                  const char *callid, long duration, float amount);
// ---------------------------------------------------------------- administrative tables
int dbd_cleandb(int reindex);
void dovacuum(int reindex);
void setinfo(KSconn *conn);
int chkrestart(KSconn *conn);
int countdisc(KSconn *conn, const char *userid, int reason);
void addcomment(KSconn *conn, const char *userid, const char *text, int kind);
void denyuser(KSconn *conn, const char *userid, const char *text);
void addsquatter(KSconn *conn, const char *userid, const char *product,
                 const char *revend, int months, int grace, const char *act);
// The minute's counts come as stops, starts, updates; the row holds them as
// stops, updates, starts, followed by the waiting stops, updates, starts.
void addstats(KSconn *conn, time_t minute, int online, int stopsmin, int startsmin,
              int updatesmin, int stopswait, int updateswait, int startswait, int queuelen);
void purgestats(KSconn *conn);

// Offered, not called by the system.
struct radauth {
  int32_t accdeny;
  char *clearpass;
  char *pass;
  char *fixip;
  char *maskip;
  char *calledstationid;
  char *callingstationid;
  char *radinfo;
  char *hunt;      // "" when the terminal has no row
};
char *getradinfo(KSconn *conn, const char *userid, const char *termname);
radauth *getradauth(KSconn *conn, const char *userid, const char *termname);
radauth *freeradauth(radauth *auth);
void logauth(KSconn *conn, const char *userid, int code, const char *text);
int countonline(KSconn *conn, int termnum);
char *getprodradius(KSconn *conn, const char *prodname);
