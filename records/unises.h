// The session record: one user session seen on a terminal server (a dial
// line, a web user of a web-monitoring terminal or a VOIP call), and the
// session list, a pointer list that owns its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// etat: the state of a session. Only c_fini, c_nouveau and c_update are
// written to table detected.
enum {
  c_fini = 0,     // stopped or vanished
  c_nouveau = 1,  // new session (accounting Start)
  c_update = 2,   // interim update (Alive, Interim-Update)
  c_ajour = 3,    // up to date: already reported
  c_reqauth = 4,  // reserved
  c_waitauth = 5, // reserved
  c_termine = 6,  // ended and reported, to be purged
  c_held = 7,     // web entry held back before it is reported (web list only)
};

// mesure: the kind of a session.
enum {
  M_DIAL = 0, // dial line of a terminal server
  M_MAIL = 1, // defined, not monitored
  M_WEB = 2,  // web user of a web-monitoring terminal
  M_VOIP = 3, // VOIP call
};

struct sessrec {
  int32_t etat;
  int32_t mesure;
  time_t start;       // engine: when the report was taken; VOIP: call start
  time_t stop;        // VOIP: start plus duration
  time_t lastupd;     // last state change (setetat), or column lastupd
  int32_t termnum;    // terminal number (1-based, termname order)
  uint32_t port;      // NAS-Port
  uint32_t acctdelay; // Acct-Delay-Time
  int64_t agentpid;   // agent of the session's terminal (engine side)
  // The nine owned strings, in this order (copy and free walk exactly these).
  char *acctfile;    // accounting file the agent read
  char *uname;       // User-Name; VOIP: the user id
  char *uniqid;      // Acct-Session-Id; VOIP: the call id
  char *nptid;       // NAS-Port-Id
  char *framedprot;  // Framed-Protocol
  char *ptype;       // NAS-Port-Type ("UKNW" until a file names one)
  char *ipnum;       // Framed-IP-Address; VOIP: phone[/name]
  char *CLI;         // Calling-Station-Id; VOIP: the call id
  char *passwd;      // Password
  int32_t duree;     // simulator step counter; VOIP: duration in seconds
  int32_t call_type; // VOIP: 0 no charge, 1 by time, 2 fixed
  float call_mcost;  // VOIP cost per minute
  float call_cost;   // VOIP cost of the call
  uint64_t carin;    // gigain * 2^32 + octetin
  uint64_t carout;   // gigaout * 2^32 + octetout
  uint32_t gigain;
  uint32_t gigaout;
  uint32_t octetin;
  uint32_t octetout;
  int32_t srvtype; // Service-Type: 1 Login-User, 2 Framed-User, else 0
  int32_t accdeny; // access-deny flag (userreg), 1 for a BANNED web user
  int32_t maxuser; // simultaneous sessions allowed (userreg)
  // The accounting record a report comes from: the instant it was made (its
  // Timestamp, else when its file was written) and the session's start
  // (that instant less its Acct-Session-Time), application clock, 0 when
  // unknown; detected carries both to the engine.
  time_t evtime;
  time_t sessstart;
  uint32_t sesstime;   // Acct-Session-Time as read (agent)
  int32_t hassesstime; // 1 when the record has one
};

// Short name of a state for the agent's log lines ("fini" ... "termine");
// "?" for c_held, which has none, and outside the table.
const char *etatname(int etat);

sessrec *newsess();
sessrec *freesess(sessrec *sess);
sessrec *dupsess(const sessrec *sess);
// New state, stamped with the application clock; a null record is ignored.
void setetat(sessrec *sess, int etat);

// Index of the dial session of that terminal and session id, or -1.
int sessindex(sessrec *const *list, int termnum, const char *uniqid);
// Adds a dial session or replaces (and frees) the one with the same terminal
// and session id in its slot. A record that is not M_DIAL is not added: the
// list comes back unchanged and the caller keeps the record.
sessrec **adddialsess(sessrec **list, sessrec *sess);
// Removes and frees the sessions in state c_termine, keeping the order of
// the rest. When nothing remains the array is freed and *list set null.
// Returns 1 when the list is now empty, else 0.
int purgesess(sessrec ***list);
sessrec **freesesslist(sessrec **list);
// First slot whose session has the record's termnum and port, or null.
sessrec **findsessport(sessrec **list, const sessrec *sess);
// Debug line of a terminal's sessions by state, at the given level.
void sessratio(int level, const char *termname, int termnum, sessrec *const *list);

// ---------------------------------------------------------------- indexed session list

// A session list for the lists that grow with the traffic (an agent's list
// of its terminal's sessions): the plain list above (owned; readable by
// every routine that takes one) beside its count and an index on (termnum,
// uniqid), so that adding or finding a session costs O(log n) and building
// or refreshing a list of n sessions O(n log n). Starts zero-filled; change
// it only through these routines, and never the termnum or uniqid of a
// listed record.
struct sessindexmap;
struct sesslist {
  sessrec **list;      // null-ended, null when empty
  uint32_t count;      // entries of list
  sessindexmap *index; // private to unises
};
// Index of the session of that terminal and session id, or -1 (as sessindex).
int sesslistfind(const sesslist *sessions, int termnum, const char *uniqid);
// As adddialsess: a dial session is added, or replaces (and frees) the one
// with the same terminal and session id in its slot; any other record is
// not added and stays the caller's.
void sesslistadd(sesslist *sessions, sessrec *sess);
// As purgesess: removes and frees the sessions in state c_termine, keeping
// the order of the rest; 1 when the list is now empty, else 0.
int sesslistpurge(sesslist *sessions);
// Frees every session, the array and the index; the list is empty again.
void sesslistfree(sesslist *sessions);

// Lesser helpers.
sessrec **addsessptr(sessrec **list, sessrec *sess); // plain append
time_t lastsessupd(sessrec *const *list);            // latest lastupd, 0 when empty
// "%d %d %u %s %s %s %s %s %llu %llu" of a session, in a buffer of the
// caller; returns the buffer.
char *sessstatus(const sessrec *sess, char *buffer, size_t size);
// Removes and frees every session in the state; null once nothing remains.
sessrec **rmsessetat(sessrec **list, int etat);
// qsort orderings of sessrec pointers: by etat then lastupd (null last), and
// by termnum then port.
int cmpsessetat(const void *a, const void *b);
int cmpsessport(const void *a, const void *b);
// First session on the port, its index in *index (-1 when none).
sessrec *findport(sessrec *const *list, uint32_t port, int *index);
