// The table of terminal-server drivers: one row per kind code of the kind
// table (nasinftab, records/uniter.h) with the entry points the agent calls
// for a terminal of that kind, and beside them the model's own procedures
// (the telnet disconnect command and exit command, the SNMP check and
// disconnect). The rows of the telnet, SNMP, web and realm groups are built
// in; a program adds the rows of the groups whose code it holds itself
// (setnasdrivers), and checknasdrivers tells at start which kinds cannot be
// driven.
//
// Ownership: the rows are static tables (a registered table must outlive
// every lookup); a row's open makes the context that its close frees. The
// entry points borrow the terminal and session records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct termrec;
struct sessrec;
struct naslink;
struct snmp_session;

// What an entry point works on, lent by the caller for one call.
struct nascall {
  void *owner;          // the caller's connection, opaque here: only the rows its program registers read it
  void *handle;         // the row's context, as its open returned it
  const char *termname; // the terminal server's name (also its host name)
  sessrec ***sessions;  // the terminal's session list: the web check replaces it
  uint32_t *nsessions;  // and its count
};

// The RADIUS channel a kind needs beside its driver (nasdriver.radchannel).
enum {
  NASCHAN_NONE = 0,
  NASCHAN_TERM = 1, // bound to the terminal's own address (a simulated terminal sends from it)
  NASCHAN_ANY = 2,  // on any address, its answers told to the caller (Disconnect-Requests)
};

// A disconnect's outcome beside done (1) and not done (0): the request is
// under way and its report comes with the answer.
constexpr int NASDISC_LATER = 2;

struct nasdriver {
  int32_t specy;  // the kind code of nasinftab
  int32_t groupe; // G_* of the kinds of that code
  // The row's context for the terminal, or null (logged) when the driver
  // could not reach it.
  void *(*open)(const termrec *term);
  void (*close)(void *handle);
  // The per-pass check (its result is not used).
  int (*check)(nascall *call, time_t now);
  // A disconnect order for the session: 1 done (*condition receives the
  // journal's condition), 0 not done, NASDISC_LATER. uname is the order's.
  int (*disconnect)(nascall *call, sessrec *sess, const char *uname, const char **condition);
  // A reconnection (the web ban recalled): 1 when started; null when the
  // kind has none.
  int (*reconnect)(nascall *call, sessrec *sess);
  // 1: a quiet session is up while its accounting file still reads; 0: the
  // driver's own list is the truth and a quiet session stays up.
  int32_t upbyfile;
  int32_t radchannel; // NASCHAN_*
  // Telnet models: the disconnect command (1 when sent) and the exit
  // command (null: the model has none).
  int (*telkill)(naslink *link, const sessrec *sess);
  const char *exitcmd;
  // SNMP models: the check (1 when the terminal answers as expected) and
  // the disconnect (1 when done).
  int (*snmpcheck)(snmp_session *sess);
  int (*snmpkill)(snmp_session *sess, const sessrec *user);
};

// The row of the kind code: a registered row first, then the built-in ones;
// null when there is none.
const nasdriver *findnasdriver(int specy);
// Registers count rows of a program's own groups; a row of a code already
// registered takes its place. The rows are kept by address.
void setnasdrivers(const nasdriver *rows, size_t count);
// Forgets every registered row (the built-in ones stay).
void clearnasdrivers();
// What a row lacks for the group it serves ("open", "telnet command", ...),
// null when it is complete.
const char *nasdrivergap(const nasdriver *row, int groupe);
// Checks that every kind named in nasinftab has a complete row, logging one
// line for each that has not; the count of such kinds, 0 when all can be
// driven.
int checknasdrivers();
