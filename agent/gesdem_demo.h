// The simulated terminal servers (group demo): the demo context, its entries
// (one simulated session each), the replay of the operators' test files
// (kinds manual, allmanual, leased), the automatic traffic generator (kind
// automatic) and the Accounting-Requests they send to the RADIUS server,
// which writes the accounting files the agent reads back like those of a
// real terminal server.
//
// Ownership: a democtx owns its entries, its seed list, its copies and its
// free-port queue; an entry owns its session record, its test-file path and
// its attribute lines.
#pragma once

#include <cstdint>
#include <ctime>

#include "agent/gesdem.h"
#include "radius/basdic.h"
#include "records/uniter.h"
#include "records/unises.h"

struct termconn;

// The kinds of the demo group (specy of the terminal kind).
enum { DEMO_MANUAL = 0, DEMO_ALLMANUAL = 1, DEMO_LEASED = 2, DEMO_AUTOMATIC = 3 };

// Most users of an automatic terminal: the list, the port queue and the
// walks of a pass stay bounded.
constexpr int DEMO_MAXUSR = 20000;

// One simulated session.
struct dement {
  sessrec *sess; // its session record
  char *path;    // its test file, null for a generated user
  char **lines;  // attribute lines "Name = value" (pointer list)
  int seed;      // generated user: the first seed of its user name's text; -1 otherwise
};

// Free port numbers, the next one to hand out first; a port given back
// becomes the next one again. A ring, so that taking and giving back cost
// the same whatever the number of lines.
struct portqueue {
  int *slots;
  int size;  // useful slots
  int head;  // slot of the next free port
  int count; // free ports
};

struct democtx {
  int specy;         // DEMO_*
  dement **entries;  // the simulated sessions (null-ended), null when none
  char **seeds;      // automatic: the seed list
  char *termname;    // copy of the terminal's name
  char *prefix;      // automatic: the first two octets of the users' addresses
  int missing;       // the terminal's missing
  uint32_t nentries; // entries of the list (ended ones included)
  int maxusr;        // the terminal's mxlines (automatic: at most DEMO_MAXUSR)
  int termnum;       // the terminal's number
  int nseeds;        // seeds of the list
  char *datadir;     // replay kinds: where the terminal's folder of test files is
  portqueue ports;   // automatic: free ports, 1 .. mxlines at creation
  // Automatic: which user names are taken, so a draw is checked at once.
  int *seedfirst; // by seed: the first seed of the same text
  int *seedusers; // by first seed: entries of the list with that user name
  int freeseeds;  // seed texts that no entry holds
  // One terminal per process: the clocks of the replay and of the tuning.
  time_t lastscan; // last test-file scan, 0 until the first pass
  time_t lasttune; // last tuning, 0 at start
};

// ---------------------------------------------------------------- context and packets

// The context of the terminal (never null); its kind decides what it does.
// opendemo, mngdemo, actdemo and closedemo are declared in agent/gesdem.h.
// The entry list after one simulator step.
dement **checkdemo(democtx *ctx);
// Sends the Accounting-Requests of the entries whose state asks for one,
// moving each to its next state, and waits until every packet is answered
// or given up.
void demupdate(termconn *tc, dement **list);
// The raw packets with one more Accounting-Request made from the entry's
// lines (status, octet and gigaword lines rewritten first); unchanged when
// no packet can be made.
uint8_t **mkacctpkt(uint8_t **raws, const raddict *dict, dement *entry);
dement **getdemlist(democtx *ctx);
void freedemo(democtx *ctx);
// At that level: the title and one line per entry.
void dumpdemlist(int level, const char *title, dement *const *list);

// ---------------------------------------------------------------- entries and test files

dement *newdement(sessrec *sess, char *path, char **lines);
dement *freedement(dement *entry);
dement **freedemlist(dement **list);
// Index of the entry of the same session (mesure, termnum, uniqid), or -1.
int finddement(dement *const *list, const dement *entry);
// Appends an entry (the context's count follows).
void appenddement(democtx *ctx, dement *entry);
// Removes and frees the ended entries (state c_termine), order kept; true
// when the list is left empty (it is then freed).
bool purgedemlist(democtx *ctx);
// The test file of the entry with that session id, or null.
const char *findmanfile(dement *const *list, const char *uniqid);
// Replays the test files changed since the last scan.
void scantstdata(democtx *ctx, time_t now);
// The entry of directory/termname/file, or null when it cannot be opened.
dement *readtstfile(const char *directory, const char *termname, const char *file, int termnum);
// Longest line of a test file; the rest of a longer line is left out.
constexpr size_t TSTLINEMAX = 598;
// A manual terminal's disconnect: the test file is rewritten with Stop.
void dropmandem(democtx *ctx, const sessrec *sess);
// Offered without a caller: a RADIUS reply (code) about the simulated user
// on the reply record's terminal and port; the record is freed.
void ackdemo(democtx *ctx, sessrec *reply, int code);
// Offered without a caller: the lines and an empty line written to
// directory/subdirectory/file under its companion lock; 1 when written.
int putradfile(const char *directory, const char *subdirectory, const char *file, char *const *lines);

// ---------------------------------------------------------------- automatic generator

// Set-up from the terminal's probecode "seed file,seed,IP prefix".
void setautomatique(democtx *ctx, const termrec *term);
// One generator step: purge, and at most every 31 s tuning and traffic.
void runautomatique(democtx *ctx, time_t now);
// A disconnect order: the user is stopped (its Stop goes at the next pass).
void dropautomatique(democtx *ctx, const sessrec *sess);
// The seeds of <base>/demo/<name>, or null (logged) when missing or empty.
char **loadseedlist(const char *name, int *count);
dement *newautouser(democtx *ctx, int termnum);
// Session numbers: the application time at first use, then one more each.
long nextsessnum();
extern long sesscounter; // 0 until first used (tests start it again)
void setdemstate(democtx *ctx, dement *entry, int start, time_t when);
void fillautolist(democtx *ctx);
int addautouser(democtx *ctx, time_t now);
int dropautouser(democtx *ctx, time_t now);
void purgeautolist(democtx *ctx);
int tuneautolist(democtx *ctx, time_t now);
void growautocount(democtx *ctx, time_t now);
// Share of the lines that should be on line at the hour of now.
float hourlyshare(time_t now);
// Free-port queue.
int takeport(portqueue *queue);
void giveport(portqueue *queue, int port);
