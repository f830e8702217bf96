// The terminal agent kesent: its connection to one terminal server (the
// context termconn, opened and closed by terminal group), the check pass over
// the accounting files with its reports to table detected, the execution of
// the engine's orders, and the channel to the engine (opening, closing,
// awake, orders) that the cycle runs.
//
// One terminal per process: termconn owns everything the agent keeps for it
// (data-base connection, session list, RADIUS channel, the group's handle).
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "base/unisql.h"
#include "nas/gesdrv.h"
#include "radius/unirad.h"
#include "records/uniter.h"
#include "records/unises.h"

// Process-wide flags of the agent: -k and the count of -s.
extern int agentnokill;
extern int agentsimkill;

// A Disconnect-Request under way: sent, its answer not yet in. The agent's
// passes go on meanwhile; the journal's report comes with the answer.
struct raddisc {
  long tag;     // the request's tag on the channel
  char *uname;  // the order's user name (owned)
  char *uniqid; // the session id (owned)
  int answer;   // RAD_NOANSWER until settled, then the radanswer or code
  int settled;  // 1 once the channel told how the request ended
};

// What the check pass keeps between passes beside the session list (its
// fields: agent/modusr_acct.cpp).
struct acctstate;

struct termconn {
  const nasdriver *driver; // the row of the terminal's kind (borrowed from the driver table)
  int termnum;             // the terminal's number
  char *termtype;          // copy of termtype
  char *termname;          // copy of termname (also the terminal server's host name)
  KSconn *conn;            // the agent's long-lived data-base connection
  time_t lastcheck;        // application time of the last check pass
  int nokill;              // -k at opening
  int missing;             // the terminal's missing (seconds)
  int mxlines;             // the terminal's mxlines
  char *key;               // copy of snmpcode: SNMP community or RADIUS shared key
  int lostmark;            // the up-to-date sessions were marked ended (folder missing)
  sessrec **sessions;      // the session list (owned)
  uint32_t nsessions;      // entries of sessions
  radchanset *chans;       // RADIUS channel (demo and radius groups), null when it could not be opened
  raddict *dict;           // dictionary of RADDIR (same groups)
  radpck **queue;          // packets waiting to be sent
  raddisc **discs;         // Disconnect-Requests under way (owned; radius group)
  void *handle;            // the driver's context (its row's open made it)
  // Scan state (one terminal per process, so kept here).
  time_t lastscan; // beginning of the next scan window (0: the first scan covers everything)
  int firstlist;   // 1 until the first scan's records are merged
  acctstate *acct; // what was taken of each accounting file, reports held back (owned; freeacctstate)
  // Channel to the engine.
  pid_t pid;        // own process id, the origin of every message
  time_t lastawake; // application time of the last awake message
};

// ---------------------------------------------------------------- connection (by driver row)

// Registers the rows of the groups whose code is the agent's (demo and
// radius) in the driver table; again changes nothing.
void setagentdrivers();
// The start-up check: the agent's rows registered, then every kind of the
// kind table checked for a complete row (each gap logged); the count of
// kinds that cannot be driven.
int checkagentdrivers();
// The context of the terminal, or null (kind not in the table, its row
// incomplete (logged), or its driver did not open). A data base that cannot
// be opened is logged and sets *nobase (when given): the agent cannot go on.
termconn *openconnexion(const termrec *term, int *nobase = nullptr);
// Closes the driver's context and everything the context holds; frees it.
termconn *closeconnexion(termconn *tc);
// The per-pass terminal-server check of the driver (its result is not used).
int checkbygroup(termconn *tc, time_t now);

// ---------------------------------------------------------------- orders

// One order of acttable (action 3): "code user session-id", blanks of the
// names masked as %20.
void doaction(termconn *tc, const char *text);
void dodeconnexion(termconn *tc, const char *uname, const char *uniqid);
void doreconnexion(termconn *tc, const char *uname, const char *uniqid);
// First session of the list with that terminal and session id, or null.
sessrec *findsession(sessrec *const *list, const char *uniqid, int termnum);
// Starts a Disconnect-Request for the session: 1 when it is under way (its
// report is journaled by pollraddiscs once it is answered or given up), 0
// when one for that session already is (the order joins it), -1 when
// nothing could be sent.
int dodisrad(termconn *tc, const char *uname, const sessrec *sess);
// Reads the answers that came, sends what is due again, and journals the
// report of each request that ended; a pass's work, never a wait.
void pollraddiscs(termconn *tc);
// Appends the raw Disconnect-Request of the session (code 40, identifier 0,
// authenticator zero, Framed-IP-Address when the session's address reads as
// one, and Acct-Session-Id); the list is unchanged when the session id does
// not fit an attribute.
uint8_t **mkdiscpkt(uint8_t **raws, const sessrec *sess);

// Offered without a caller: the state of a measured record applied to the
// session on its terminal and NAS port (dial records only, through ackdial:
// 3 keeps the session up to date, 6 ends and purges it).
void feedback(termconn *tc, const sessrec *record);
void ackdial(termconn *tc, sessrec *sess, int state);

// ---------------------------------------------------------------- check pass and accounting files

// One check pass: scan and merge, the group's check, the reports.
void checkconnexion(termconn *tc);
void loaduserlog(termconn *tc);
// Records of the changed files; null when the terminal's folder is missing.
sessrec **getuserlog(termconn *tc, time_t now);
// Names of the changed accounting files; null when the folder is missing.
// The files changed in [lastscan, now), listed from the folder; while the
// folder is watched (change notifications), the files the notifications
// named whose change lies before now, without listing the folder.
char **scanradfiles(termconn *tc, const char *directory, time_t now);
// The wait after a pass: passpause seconds, or while the folder is watched,
// until the second after a change turns (the first pass whose window holds
// it), passpause at most. A signal ends it.
void waitnextpass(termconn *tc);
// 1: the terminal's folder is watched when the system allows (tests set 0
// to poll as a system without notifications does); the longest wait
// between two passes in seconds (tests lengthen it).
extern int acctwatching;
extern int passpause;
// 1 when the session at index is still up.
int isconnexionup(const char *directory, termconn *tc, int index);
// Merges one record into the session list (replacing the session of the same
// terminal and session id, else appended).
void mergesession(termconn *tc, sessrec *sess);
// The folder the accounting files of every terminal live in: <base>/radius.
const char *radiusdir();
// Frees what the check pass keeps (the reports not yet written with it);
// returns null.
acctstate *freeacctstate(acctstate *acct);
// How long the agent remembers that a session's file ended it: a request of
// that file written later (a retry) is not taken for a new session.
constexpr time_t ENDEDKEEP = 3600;

// ---------------------------------------------------------------- channel to the engine

// The monitorable terminal of that name (monitoring 1, 2 or 3) with its
// number as the engine counts it, or null.
termrec *findmyterm(const char *termname);
// The main cycle, from opening to closing; 255 when the data base could not
// be opened (the process ends with it), else 0.
int kesentcycle(const termrec *term);
// Opening (1) or closing (0) message and the wait for the engine's status;
// the status, 0 when refused or unanswered.
int helloruler(termconn *tc, int opening);
// The awake message to the engine; 1 when it was queued.
int sendawake(termconn *tc);
// Sends awake when missing/3 seconds have passed since the last one queued
// (one that could not be is tried again at the next call); the long
// waits (RADIUS retries, telnet dialogue) call it so the engine never takes a
// busy agent for a lost one.
void keepawake(termconn *tc);
void checkforaction(termconn *tc);
void cleardetected(termconn *tc);
void marketrm(const char *directory, const char *lockname, const char *termname, int create);
// The parent's pid that the cycle compares with (saved at start).
extern pid_t agentparent;
// How long helloruler waits for a status (90 polls one second apart) and the
// pause before the closing; tests shorten them.
extern int hellopolls;
extern int closepause;
