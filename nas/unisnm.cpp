// SNMP layer (first version: declarations only).
#include "nas/unisnm.h"

#include "base/subrou.h"

const char *snmperrtext(long) { return ""; }
void initsnmpsess(netsnmp_session *, const char *, const char *) {}
void snmplogerr(netsnmp_session *, const char *) {}
int getoid(netsnmp_session *, const oid *, size_t, int, netsnmp_pdu **) { return 2; }
int setoid(netsnmp_session *, const oid *, size_t, char, const char *, netsnmp_pdu **) { return 2; }
int getelement(netsnmp_session *, oid *, size_t, long, snmpelem *) { return 2; }
int getinteger(netsnmp_session *, oid *, size_t, long, int64_t *) { return 2; }
int getipaddr(netsnmp_session *, oid *, size_t, long, char **) { return 2; }
int getstring(netsnmp_session *, oid *, size_t, long, char **) { return 2; }
int setelement(netsnmp_session *, oid *, size_t, long, const snmpelem *) { return 0; }
int setinteger(netsnmp_session *, oid *, size_t, long, int64_t) { return 0; }
snmpmulti *makemulti(const netsnmp_variable_list *, oid) { return nullptr; }
snmpmulti *cleanmulti(snmpmulti *) { return nullptr; }
snmpmulti **cleanmultilst(snmpmulti **) { return nullptr; }
snmpmulti **walkoid(netsnmp_session *, const oid *, size_t) { return nullptr; }
int64_t getifoctets(netsnmp_session *, long, int64_t *, int64_t *) { return 0; }
