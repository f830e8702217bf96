// The billing store's table names and the records its statements fill:
// contracts, bill records, the billing information shared by a payer's
// sessions, and acttable messages.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/subrou.h"
#include "records/unidia.h"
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
#define T_DISCONNECT "disconnect"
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
  char *act;       // D dated, C dated from activation ("CDD": cdren in days), P until used up
  kdate datestart; // validity, both days included
  kdate datestop;
  char status; // 'N' next, 'R' renewal, 'C' current, 'P' passed
  int32_t minfee;
  int32_t grace; // weeks
  kdate paid;    // 0 none
  int32_t okpaid;
  int32_t canceled;
  cptrec **cpts;  // loaded on demand
  webitem **webs; // loaded on demand
  int32_t cdren;
};

// The three contract slots of a payer, in this order, and the null end.
enum { CNT_CUR = 0, CNT_NEXT = 1, CNT_REP = 2, CNT_SLOTS = 3 };

// The bill record of a payer (its userbill row).
struct billrec {
  int32_t changed;
  char *userid;
  char *email;
  char *invby; // 3 letters: E-mail, P-mail, To-printer; 'Y' used
  char *langusr;
  char *repprod; // null when empty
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
  stockrec *stock; // always present
  uint64_t curinvseq, nexinvseq, repinvseq;
  cntrec **cnts; // CNT_SLOTS slots and a null end, or null before loading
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
  cntrec **cnts; // CNT_SLOTS slots and a null end, or null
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
