// SNMP procedures of the Cyclades, Banian Ikon and Patton terminal servers:
// the per-pass checks (answer and uptime) and the disconnects.
#include "nas/gester.h"
#include "nas/unisnm.h"

#include "base/subrou.h"
#include "records/reclist.h"
#include "records/uniter.h"
#include "records/unises.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Process-wide OID templates: each request overwrites the last part(s).
oid routeifindex[] = {1, 3, 6, 1, 2, 1, 4, 21, 1, 2, 0, 0, 0, 0};
oid cycuptimeoid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
oid patuptimeoid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
oid ifadminstatus[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 7, 0};
oid ikoncheck[] = {1, 3, 6, 1, 4, 1, 3769, 1, 1, 2, 0};
oid ikonline[] = {1, 3, 6, 1, 4, 1, 3769, 1, 20, 2, 4, 1, 11, 0};
oid pattoncallref[] = {1, 3, 6, 1, 4, 1, 1768, 5, 100, 1, 3, 0};

// Last uptime read for each model, one value per process. Zero stands for nothing read yet, so a
// first answer of zero or more is not taken for a restart.
int64_t cycuptime = 0;
int64_t patuptime = 0;

// Four decimal numbers 0-255 separated by dots, nothing else.
bool readaddress(const char *text, unsigned parts[4]) {
  const char *p = text;
  for (int i = 0; i < 4; i++) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned value = 0;
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++, digits++) value = value * 10 + static_cast<unsigned>(*p - '0');
    // The digit count also catches numbers too long for an unsigned: 4294967297 would wrap to 1 in
    // 32 bits, but its ten digits fail here.
    if (digits > 3 || value > 255) return false;
    parts[i] = value;
    // The dot is stepped over after the first three parts only. What follows the fourth must be
    // the end of the string, so "1.2.3.4.5" fails in the return below.
    if (i < 3 && *p++ != '.') return false;
  }
  return *p == '\0';
}

// Returns 0 when there is no answer or when the uptime went backwards, otherwise 1. A restart is
// reported once: with 5000 stored, an answer of 200 gives 0 and is stored, and a later 300 gives
// 1. Without an answer the stored value stays, so a restart during the silence is still noticed at
// the next answer.
int checkuptime(snmp_session *sess, oid *tmpl, size_t length, int64_t *stored) {
  int64_t uptime = 0;
  if (getinteger(sess, tmpl, length, 0, &uptime) != 0) return 0;
  bool restarted = uptime < *stored;
  *stored = uptime;
  return restarted ? 0 : 1;
}

// The re-enable child: a session of its own (the parent's socket stays the
// parent's), the pause, the SET back up; ends with _exit.
[[noreturn]] void reenablechild(snmp_session *parent, long ifindex) {
  // Both strings are copied before the parent session is closed below, because that call frees the
  // memory they live in.
  std::string community(reinterpret_cast<const char *>(parent->community), parent->community_len);
  std::string peer = orempty(parent->peername);
  snmp_close(parent); // the child's copy only: it must never read the parent's answers
  naswait.pause(cycreenable_ms);
  snmp_session *own = opensnmpsess(community.c_str(), peer.c_str());
  if (own != nullptr) {
    setinteger(own, ifadminstatus, OID_LENGTH(ifadminstatus), ifindex, 1);
    closesnmpsess(own);
  }
  // _exit does not flush stdio, so anything the child has logged to a stream must be written out
  // first.
  fflush(nullptr);
  _exit(0);
}

} // namespace

long cycreenable_ms = 2000;

void resetuptimes() { cycuptime = patuptime = 0; }

snmp_session *opensnmpsess(const char *community, const char *peer) {
  netsnmp_session settings;
  initsnmpsess(&settings, community, peer);
  snmp_session *sess = snmp_open(&settings);
  if (sess == nullptr) snmplogerr(&settings, "unisnm,opensnmpsess: unable to open");
  // The library works on its own copy of the settings, so the community string is released here
  // whether or not the open succeeded.
  free(settings.community);
  return sess;
}

void closesnmpsess(snmp_session *sess) {
  if (sess != nullptr) snmp_close(sess);
}

long getusrindex(snmp_session *sess, const char *ipnum) {
  if (ipnum == nullptr) return 0;
  unsigned parts[4];
  if (!readaddress(ipnum, parts)) {
    logerr(LEVEL_DETAIL, "gescyc,getusrindex: unable to convert IP='%s'", ipnum);
    return 0;
  }
  for (int i = 0; i < 3; i++) routeifindex[10 + i] = parts[i];
  int64_t index = 0;
  if (getinteger(sess, routeifindex, OID_LENGTH(routeifindex), parts[3], &index) != 0) {
    logerr(LEVEL_DETAIL, "gescyc,getusrindex: unable to get index for IP='%s'", ipnum);
    return 0;
  }
  return static_cast<long>(index);
}

int checkcyclades(snmp_session *sess) { return checkuptime(sess, cycuptimeoid, OID_LENGTH(cycuptimeoid), &cycuptime); }

int checkpatton(snmp_session *sess) { return checkuptime(sess, patuptimeoid, OID_LENGTH(patuptimeoid), &patuptime); }

int killcyclades(snmp_session *sess, const sessrec *user) {
  logmsg(LEVEL_TRACE, "gesliv:killcyclades ask disconnect user '%s'", orempty(user->uname));
  long index = getusrindex(sess, user->ipnum);
  if (index == 0) {
    logerr(3, "gescyc,kill cyclades, unable to get index for ip='%s'", orempty(user->ipnum));
    return 0;
  }
  int result = setinteger(sess, ifadminstatus, OID_LENGTH(ifadminstatus), index, 2);
  pid_t pid = forkproc(); // flushes the journal and every stream first
  if (pid == 0) reenablechild(sess, index);
  if (pid < 0)
    logerr(LEVEL_ALWAYS, "gescyc,killcyclades: unable to start the child that sets interface %ld up again (%s)", index,
           strerror(errno));
  return result;
}

int checkikon(snmp_session *sess) {
  char *text = nullptr;
  int result = getipaddr(sess, ikoncheck, OID_LENGTH(ikoncheck), 0, &text);
  free(text);
  return result == 0 ? 1 : 0;
}

int killikon(snmp_session *sess, const sessrec *user) {
  logmsg(LEVEL_TRACE, "gesliv:killikon ask disconnect line '%lu'", static_cast<unsigned long>(user->port));
  return setinteger(sess, ikonline, OID_LENGTH(ikonline), user->port, 1);
}

// Takes the call reference from the hexadecimal digits at the end of the session id. Returns 0
// without sending anything for a null or empty id, or when the part used does not start with a
// hexadecimal digit.
int killask(snmp_session *sess, const char *uniqid) {
  if (uniqid == nullptr) return 0;
  size_t length = strlen(uniqid);
  // Ids of six characters or more are cut to their last five: "0001A2B3" gives "1A2B3", which the
  // loop turns into 107187. Shorter ids are used whole.
  const char *tail = length >= 6 ? uniqid + length - 5 : uniqid;
  if (!isxdigit(static_cast<unsigned char>(tail[0]))) return 0;
  long refnum = 0;
  for (const char *p = tail; isxdigit(static_cast<unsigned char>(*p)); p++)
    refnum = refnum * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
  logmsg(LEVEL_TRACE, "gespat:killask ask disconnect refnum '%s/%d'", uniqid, static_cast<int>(refnum));
  return setinteger(sess, pattoncallref, OID_LENGTH(pattoncallref), refnum, 10);
}

snmpctx *opennas(const termrec *term) {
  snmpctx *ctx = newrec<snmpctx>();
  ctx->specy = nasspecy(term->termtype);
  ctx->sess = opensnmpsess(orempty(term->snmpcode), term->termname);
  if (ctx->sess == nullptr) {
    logerr(LEVEL_ALWAYS, "modusr:opennas, Unable to open snmp session for terminal '%s'", term->termname);
    return freeptr(ctx);
  }
  return ctx;
}

snmpctx *closenas(snmpctx *ctx) {
  if (ctx == nullptr) return nullptr;
  closesnmpsess(ctx->sess);
  return freeptr(ctx);
}
