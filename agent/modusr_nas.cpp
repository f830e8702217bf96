// The telnet, SNMP, web and realm groups of the connection context.
#include "agent/modusr_nas.h"

#include "agent/modusr.h"
#include "nas/gester.h"
#include "nas/gesweb.h"
#include "records/reclist.h"

// Routes the opening, checking, disconnecting and closing of a terminal server to the driver of
// its group. The handle travels as an untyped pointer and each case casts it back, so a handle
// must be used with the same group number that opengroup received. In the SNMP group a second
// switch, on the specy that opennas derives from the terminal type, picks the model's own routine.
snmpctx *opennas(const termrec *term) {
  snmpctx *ctx = newrec<snmpctx>();
  ctx->specy = nasspecy(term->termtype);
  ctx->sess = opensnmpsess(orempty(term->snmpcode), term->termname);
  if (ctx->sess == nullptr) {
    logmsg(LEVEL_ALWAYS, "modusr:opennas, Unable to open snmp session for terminal '%s'", term->termname);
    return freeptr(ctx);
  }
  return ctx;
}

snmpctx *closenas(snmpctx *ctx) {
  if (ctx == nullptr) return nullptr;
  closesnmpsess(ctx->sess);
  return freeptr(ctx);
}

int checksnmpnas(termconn *tc) {
  snmpctx *ctx = static_cast<snmpctx *>(tc->handle);
  switch (ctx->specy) {
  case 18: return checkikon(ctx->sess);
  case 9: return checkpatton(ctx->sess);
  case 22: return checkcyclades(ctx->sess);
  default: logmsg(LEVEL_ALWAYS, "modusr:checksnmpnas, Unexpected NAS specy (bug?)"); return 0;
  }
}

int dodiscsnmp(snmpctx *ctx, sessrec *sess) {
  int done = 0;
  switch (ctx->specy) {
  case 9: done = killask(ctx->sess, orempty(sess->uniqid)); break;
  case 18: done = killikon(ctx->sess, sess); break;
  case 22: done = killcyclades(ctx->sess, sess); break;
  default: logmsg(LEVEL_ALWAYS, "modusr:dodiscsnmp don't know how to disconnect user (Bug?)"); return 0;
  }
  if (done == 1) sess->etat = c_fini;
  return done;
}

void *opengroup(int groupe, const termrec *term) {
  switch (groupe) {
  case G_TELNET: return openterm(term);
  case G_SNMP: return opennas(term);
  case G_WEB: return openweb(term);
  case G_REALM: return openrealm(term);
  default: return nullptr;
  }
}

void closegroup(int groupe, void *handle) {
  switch (groupe) {
  case G_TELNET: closeterm(static_cast<naslink *>(handle)); break;
  case G_SNMP: closenas(static_cast<snmpctx *>(handle)); break;
  case G_WEB: closeweb(static_cast<webctx *>(handle)); break;
  case G_REALM: closerealm(static_cast<realmctx *>(handle)); break;
  default: break;
  }
}

int checkgroup(termconn *tc, time_t now) {
  switch (tc->groupe) {
  case G_TELNET: return checkterm(static_cast<naslink *>(tc->handle));
  case G_SNMP: return checksnmpnas(tc);
  case G_WEB:
    tc->sessions = expweblst(static_cast<webctx *>(tc->handle), tc->sessions, now);
    tc->nsessions = static_cast<uint32_t>(arrcount(tc->sessions));
    return 1;
  case G_REALM: return checkrealm(static_cast<realmctx *>(tc->handle));
  default: return 0;
  }
}

int disconnectgroup(termconn *tc, sessrec *sess, const char **condition) {
  switch (tc->groupe) {
  case G_TELNET:
    *condition = "Done via a Telnet connexion";
    return dodiscterm(static_cast<naslink *>(tc->handle), sess, 1);
  case G_SNMP: *condition = "Done via an SNMP connexion"; return dodiscsnmp(static_cast<snmpctx *>(tc->handle), sess);
  case G_WEB: {
    *condition = "Done, WEB pages redirected";
    // A ban script that did not start leaves the session on line.
    int done = webbanni(tc->termname, getcurbase(), static_cast<webctx *>(tc->handle), sess, 1);
    if (done) sess->etat = c_fini;
    return done;
  }
  default: return 0;
  }
}

// The handle is cast without a look at groupe, so only a web context may come here.
int reconnectgroup(termconn *tc, sessrec *sess) {
  return webbanni(tc->termname, getcurbase(), static_cast<webctx *>(tc->handle), sess, 2);
}
