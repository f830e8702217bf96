// Terminal servers, hunt groups and the table of terminal kinds.
#pragma once

#include <cstdint>
#include <ctime>

// termrec.monitoring
enum {
  MON_NONE = 0,      // not monitored
  MON_ON = 1,        // monitored
  MON_AGENTONLY = 2, // accepted by an agent, never started by roviri
  MON_SIMUL = 3,     // monitored, disconnects simulated
  MON_VOIP = 4,      // the internal pseudo-terminal "Channel_voip"
};

// A terminal server (table terminal) and its run-time state; strings belong
// to it.
struct termrec {
  int32_t monitoring;
  int32_t changed;    // 1 when online changed: termonline row to rewrite
  int32_t port;       // telnet port
  int32_t termnum;    // 1-based position in termname order
  int32_t agentpid;   // 0 when no agent runs
  char *snmpcode;     // SNMP community or RADIUS shared key
  char *termname;     // also its host name
  char *termtype;     // kind name, looked up in nasinf
  char *probecode;    // login dialogue or simulation parameters
  char *hunt;         // its hunt group's name
  int32_t huntidx;    // 1-based index of the hunt group
  int32_t mxlines;    // lines (ports), at least 1
  uint32_t online;    // users on line
  int32_t missing;    // seconds after which a silent agent counts as lost
  time_t laststart;   // last agent start (also stamped when it comes on line)
  time_t lastawake;   // last awake message
  time_t lastread;    // last read of its detected rows
  time_t chargefloor; // no session found later is charged from before (its last loss)
};

// A hunt group (table huntgroup).
struct huntrec {
  char *huntgrp;
  int32_t huntlines; // lines of the group
  int32_t slack;     // lines kept free
};

termrec *mktrm(int monitoring, int termnum, const char *termname, int port, const char *snmpcode, const char *termtype,
               const char *probecode, const char *hunt, int huntidx, int mxlines, int missing);
termrec *freetrm(termrec *term);
termrec **freetrms(termrec **list);
termrec *findtrmnum(termrec *const *list, int termnum);
termrec *findtrmname(termrec *const *list, const char *termname);
// Like findtrmnum, for a number that should exist: null with a logged line
// naming the number otherwise (the caller decides what to do without it).
termrec *gettermref(termrec *const *list, int termnum);

huntrec *mkhunt(const char *huntgrp, int huntlines, int slack);
huntrec *freehunt(huntrec *hunt);
huntrec **freehunts(huntrec **list);
// 1-based index of the group of that name, 0 (logged) when absent.
int findcascade(huntrec *const *list, const char *name);
unsigned int huntusable(const huntrec *hunt);

// Terminal groups: the kinds a driver row serves.
enum {
  G_DEMO = 0,    // simulated terminal server
  G_TELNET = 1,  // telnet dialogue
  G_SNMP = 2,    // SNMP
  G_RADIUS = 3,  // disconnect by RADIUS Disconnect-Request only
  G_WEB = 4,     // web-monitoring pseudo-terminal
  G_REALM = 5,   // realm: nothing to probe or disconnect
  G_BADTYPE = 6, // kind not in the table
};
constexpr int NAS_BADSPECY = 28; // kind code of the end row

// A row of the terminal-kind table; the end row has no name.
struct nasinf {
  int32_t specy;  // kind code: selects the row of the driver table (nas/gesdrv.h)
  int32_t groupe; // G_*: selects the driver
  const char *name;
};

// The table: 41 named kinds, then the end row {28, G_BADTYPE, null}.
extern const nasinf nasinftab[];
// The row of the kind (ignoring case); the end row, logged, when unknown.
const nasinf *getnasinf(const char *name);
int nasspecy(const char *name);
int nasgroupe(const char *name);
