// The contract and billing store: the SQL statements on subscribers,
// contracts, counters, invoices, the catalogue, the on-line tables, the
// message queues and the administrative tables, and the records they fill.
#pragma once

#include <cstdint>
#include <ctime>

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

// ---------------------------------------------------------------- contract rotation and renewal
// ---------------------------------------------------------------- invoice lines
// ---------------------------------------------------------------- contract counters and transactions
// ---------------------------------------------------------------- web items and packages
// ---------------------------------------------------------------- VOIP rows
// ---------------------------------------------------------------- administrative tables
