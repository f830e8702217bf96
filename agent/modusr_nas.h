// The groups of terminal servers whose drivers live in nas/ (telnet, SNMP,
// web, realm), as the connection context calls them, and the SNMP dispatch
// over the three SNMP models.
#pragma once

#include <ctime>

#include "nas/gessnm.h"
#include "records/uniter.h"
#include "records/unises.h"

struct termconn;

// The group's handle (naslink, snmpctx, webctx or realmctx), or null when
// its driver did not open.
void *opengroup(int groupe, const termrec *term);
void closegroup(int groupe, void *handle);
// The group's per-pass check; the web group's list becomes the session list.
int checkgroup(termconn *tc, time_t now);
// A disconnect order through the group's driver; 0 when the driver reported
// failure. *condition receives the group's journal condition.
int disconnectgroup(termconn *tc, sessrec *sess, const char **condition);
// A web reconnection (the ban recalled); 1 when the script was started.
int reconnectgroup(termconn *tc, sessrec *sess);

snmpctx *opennas(const termrec *term);
snmpctx *closenas(snmpctx *ctx);
int checksnmpnas(termconn *tc);
int dodiscsnmp(snmpctx *ctx, sessrec *sess);
