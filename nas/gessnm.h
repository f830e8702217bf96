// SNMP procedures of the three SNMP models (Cyclades, Banian Ikon, Patton):
// the per-pass checks and the disconnects, and the SNMP context that the
// agent keeps for its terminal server and passes to them unread.
//
// This header needs no net-snmp header: the agent may hold a session
// through it alone (opensnmpsess, closesnmpsess).
#pragma once

#include <cstdint>

struct snmp_session;
struct sessrec;
struct termrec;

// The agent's SNMP context: the kind code and the open session.
struct snmpctx {
  int32_t specy;
  snmp_session *sess;
};

// A session filled by initsnmpsess (community, peer) and opened; null (with
// the library's error logged) when it cannot be opened.
snmp_session *opensnmpsess(const char *community, const char *peer);
void closesnmpsess(snmp_session *sess); // accepts null
// The context of the terminal (its kind code and its session), or null
// (logged) when the session cannot be opened; closenas frees it and
// returns null (accepts null).
snmpctx *opennas(const termrec *term);
snmpctx *closenas(snmpctx *ctx);

long getusrindex(snmp_session *sess, const char *ipnum);
int checkcyclades(snmp_session *sess);
int killcyclades(snmp_session *sess, const sessrec *user);
int checkikon(snmp_session *sess);
int killikon(snmp_session *sess, const sessrec *user);
int checkpatton(snmp_session *sess);
int killask(snmp_session *sess, const char *uniqid);

// The Cyclades re-enable child's pause before it sets the interface up
// again (taken through naswait.pause, nas/gester.h).
extern long cycreenable_ms;
// Forgets the stored uptimes of the checks (as a fresh agent starts).
void resetuptimes();
