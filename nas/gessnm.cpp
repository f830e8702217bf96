// SNMP procedures of the SNMP models (first version: declarations only).
#include "nas/unisnm.h"

#include "base/subrou.h"
#include "records/unises.h"

long cycreenable_ms = 2000;
snmp_session *opensnmpsess(const char *, const char *) { return nullptr; }
void closesnmpsess(snmp_session *) {}
long getusrindex(snmp_session *, const char *) { return 0; }
int checkcyclades(snmp_session *) { return 0; }
int killcyclades(snmp_session *, const sessrec *) { return 0; }
int checkikon(snmp_session *) { return 0; }
int killikon(snmp_session *, const sessrec *) { return 0; }
int checkpatton(snmp_session *) { return 0; }
int killask(snmp_session *, const char *) { return 0; }
void resetuptimes() {}
