// SNMPv1 layer over net-snmp: the session set-up from a terminal's community
// and name, single-variable GET and SET with their error texts, typed reads
// and writes of a variable whose OID ends in an index, and the walk and
// counter routines.
//
// Ownership: a response PDU handed to the caller is the caller's to free
// with snmp_free_pdu; texts returned are the caller's to free.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>

#include "nas/gessnm.h"

enum { SNMP_INT = 0, SNMP_IPADDR = 1, SNMP_STRING = 2 };

// A typed value of one variable.
struct snmpelem {
  int32_t type;  // SNMP_*
  int64_t value; // SNMP_INT
  char *text;    // SNMP_IPADDR, SNMP_STRING: owned
};

constexpr size_t SNMP_MULTI_OIDLEN = 128;

// An entry of a subtree walk.
struct snmpmulti {
  oid index;   // last sub-identifier
  u_char type; // ASN type of the value
  oid name[SNMP_MULTI_OIDLEN];
  size_t namelen;
  int64_t value; // INTEGER, Counter32, Gauge32, TimeTicks
  char *text;    // OCTET STRING: owned
};

// Texts of the error statuses 0 to 18; a status outside gets a text of its own.
const char *snmperrtext(long status);

void initsnmpsess(netsnmp_session *sess, const char *community, const char *peer);
void snmplogerr(netsnmp_session *sess, const char *context);
int getoid(netsnmp_session *sess, const oid *name, size_t length, int next, netsnmp_pdu **response);
int setoid(netsnmp_session *sess, const oid *name, size_t length, char type, const char *value, netsnmp_pdu **response);
int getelement(netsnmp_session *sess, oid *tmpl, size_t length, long index, snmpelem *elem);
int getinteger(netsnmp_session *sess, oid *tmpl, size_t length, long index, int64_t *value);
int getipaddr(netsnmp_session *sess, oid *tmpl, size_t length, long index, char **text);
int getstring(netsnmp_session *sess, oid *tmpl, size_t length, long index, char **text);
int setelement(netsnmp_session *sess, oid *tmpl, size_t length, long index, const snmpelem *elem);
int setinteger(netsnmp_session *sess, oid *tmpl, size_t length, long index, int64_t value);

snmpmulti *makemulti(const netsnmp_variable_list *var, oid index);
snmpmulti *cleanmulti(snmpmulti *entry);
snmpmulti **cleanmultilst(snmpmulti **list);
snmpmulti **walkoid(netsnmp_session *sess, const oid *name, size_t length);
int64_t getifoctets(netsnmp_session *sess, long ifindex, int64_t *inmax, int64_t *outmax);
