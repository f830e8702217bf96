// The table of terminal-server drivers: the entry points of the telnet,
// SNMP, web and realm groups, their rows (one per kind code, with the
// model's procedures), the rows a program registers and the start-up check.
#include "nas/gesdrv.h"

#include <vector>

#include "base/subrou.h"
#include "nas/gester.h"
#include "nas/gessnm.h"
#include "nas/gesweb.h"
#include "records/reclist.h"
#include "records/uniter.h"
#include "records/unises.h"

namespace {

// ---------------------------------------------------------------- telnet group

void *opentelnet(const termrec *term) { return openterm(term); }
void closetelnet(void *handle) { closeterm(static_cast<naslink *>(handle)); }
int checktelnet(nascall *call, time_t) { return checkterm(static_cast<naslink *>(call->handle)); }

int disctelnet(nascall *call, sessrec *sess, const char *, const char **condition) {
  *condition = "Done via a Telnet connexion";
  return dodiscterm(static_cast<naslink *>(call->handle), sess, 1);
}

// ---------------------------------------------------------------- SNMP group

void *opensnmp(const termrec *term) { return opennas(term); }
void closesnmp(void *handle) { closenas(static_cast<snmpctx *>(handle)); }

// The row of the context's model: the one its kind was opened through.
const nasdriver *snmpmodel(nascall *call) { return findnasdriver(static_cast<snmpctx *>(call->handle)->specy); }

int checksnmp(nascall *call, time_t) { return snmpmodel(call)->snmpcheck(static_cast<snmpctx *>(call->handle)->sess); }

int discsnmp(nascall *call, sessrec *sess, const char *, const char **condition) {
  *condition = "Done via an SNMP connexion";
  int done = snmpmodel(call)->snmpkill(static_cast<snmpctx *>(call->handle)->sess, sess);
  if (done == 1) sess->etat = c_fini;
  return done;
}

int killpatton(snmp_session *sess, const sessrec *user) { return killask(sess, orempty(user->uniqid)); }

// ---------------------------------------------------------------- web group

void *openwebmon(const termrec *term) { return openweb(term); }
void closewebmon(void *handle) { closeweb(static_cast<webctx *>(handle)); }

// The pending web records join the session list.
int checkwebmon(nascall *call, time_t now) {
  *call->sessions = expweblst(static_cast<webctx *>(call->handle), *call->sessions, now);
  *call->nsessions = static_cast<uint32_t>(arrcount(*call->sessions));
  return 1;
}

int discwebmon(nascall *call, sessrec *sess, const char *, const char **condition) {
  *condition = "Done, WEB pages redirected";
  // A ban script that did not start leaves the session on line.
  int done = webbanni(call->termname, getcurbase(), static_cast<webctx *>(call->handle), sess, 1);
  if (done) sess->etat = c_fini;
  return done;
}

int reconnwebmon(nascall *call, sessrec *sess) {
  return webbanni(call->termname, getcurbase(), static_cast<webctx *>(call->handle), sess, 2);
}

// ---------------------------------------------------------------- realm group

void *openrealmgrp(const termrec *term) { return openrealm(term); }
void closerealmgrp(void *handle) { closerealm(static_cast<realmctx *>(handle)); }
int checkrealmgrp(nascall *call, time_t) { return checkrealm(static_cast<realmctx *>(call->handle)); }

int discrealm(nascall *, sessrec *, const char *, const char **condition) {
  *condition = "No disconnect on Realm connection";
  return 1;
}

// ---------------------------------------------------------------- the rows

// A telnet model: its disconnect command and exit command (null: none).
constexpr nasdriver telnetrow(int specy, int (*kill)(naslink *, const sessrec *), const char *exitcmd) {
  return {specy, G_TELNET,     opentelnet, closetelnet, checktelnet, disctelnet, nullptr,
          1,     NASCHAN_NONE, kill,       exitcmd,     nullptr,     nullptr};
}

// An SNMP model: its check and its disconnect.
constexpr nasdriver snmprow(int specy, int (*check)(snmp_session *), int (*kill)(snmp_session *, const sessrec *)) {
  return {specy, G_SNMP,       opensnmp, closesnmp, checksnmp, discsnmp, nullptr,
          0,     NASCHAN_NONE, nullptr,  nullptr,   check,     kill};
}

const nasdriver nasdrivertab[] = {
    telnetrow(4, killcomputone, "exit\n"),
    telnetrow(5, killmax, "quit\n"),
    telnetrow(6, killmaxtnt, "quit\n"),
    telnetrow(7, killmaxtnt8, "quit\n"),
    telnetrow(8, killericson, "logout\n"),
    snmprow(9, checkpatton, killpatton),
    telnetrow(10, killcicso, "exit\n"),
    telnetrow(11, killcisco7xxx, "exit\n"),
    telnetrow(12, killcisco7xxx, "exit\n"),
    telnetrow(13, killtotal, "exit\n"),
    telnetrow(14, killtotalarc, "exit\n"),
    telnetrow(15, killpm2er, "exit\n"),
    telnetrow(16, killportslave, "exit\n"),
    telnetrow(17, killfinepoint, "exit\n"),
    snmprow(18, checkikon, killikon),
    telnetrow(19, killshiva, "exit\n"),
    telnetrow(20, killshivaln, "exit\n"),
    snmprow(22, checkcyclades, killcyclades),
    telnetrow(23, killcycts2, nullptr),
    telnetrow(24, killstream, "exit\n"),
    {25, G_WEB, openwebmon, closewebmon, checkwebmon, discwebmon, reconnwebmon, 0, NASCHAN_NONE, nullptr, nullptr,
     nullptr, nullptr},
    {27, G_REALM, openrealmgrp, closerealmgrp, checkrealmgrp, discrealm, nullptr, 0, NASCHAN_NONE, nullptr, nullptr,
     nullptr, nullptr},
};

// The rows programs registered, by address.
std::vector<const nasdriver *> &registered() {
  static std::vector<const nasdriver *> rows;
  return rows;
}

} // namespace

const nasdriver *findnasdriver(int specy) {
  for (const nasdriver *row : registered())
    if (row->specy == specy) return row;
  for (const nasdriver &row : nasdrivertab)
    if (row.specy == specy) return &row;
  return nullptr;
}

void setnasdrivers(const nasdriver *rows, size_t count) {
  std::vector<const nasdriver *> &list = registered();
  for (size_t i = 0; i < count; i++) {
    std::erase_if(list, [&](const nasdriver *row) { return row->specy == rows[i].specy; });
    list.push_back(&rows[i]);
  }
}

void clearnasdrivers() { registered().clear(); }

const char *nasdrivergap(const nasdriver *row, int groupe) {
  if (row == nullptr) return "driver row";
  if (row->groupe != groupe) return "row of its group";
  if (row->open == nullptr) return "open";
  if (row->close == nullptr) return "close";
  if (row->check == nullptr) return "check";
  if (row->disconnect == nullptr) return "disconnect";
  if (groupe == G_TELNET && row->telkill == nullptr) return "telnet disconnect command";
  if (groupe == G_SNMP && row->snmpcheck == nullptr) return "SNMP check";
  if (groupe == G_SNMP && row->snmpkill == nullptr) return "SNMP disconnect";
  if (groupe == G_WEB && row->reconnect == nullptr) return "reconnect";
  return nullptr;
}

int checknasdrivers() {
  int incomplete = 0;
  for (const nasinf *kind = nasinftab; kind->name != nullptr; kind++) {
    const char *gap = nasdrivergap(findnasdriver(kind->specy), kind->groupe);
    if (gap == nullptr) continue;
    logmsg(LEVEL_ALWAYS,
           "gesdrv:checknasdrivers, terminal kind '%s' (code %d) has no %s: its terminals cannot be driven", kind->name,
           kind->specy, gap);
    incomplete++;
  }
  return incomplete;
}
