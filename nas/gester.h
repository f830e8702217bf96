// Telnet access to terminal servers: the link record, telnet input and output
// that refuses every option, the waits for expected text, the login dialogue
// of a terminal's probecode, the hooks of the telnet group and those of the
// realm group, and the disconnect sequence with the per-model commands.
//
// Ownership: a link owns its strings and its token list; freeterm frees all
// of it. The hooks take the terminal and session records of records/ and
// never keep or change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

struct termrec;
struct sessrec;

// The telnet link of one terminal server; closed between uses.
struct naslink {
  int32_t specy;    // kind code (nasspecy of the termtype): selects the commands
  int sock;         // descriptor while open
  char *host;       // termname, resolved at each connection
  int32_t port;     // TCP port of its telnet service
  int32_t open;     // 1 while a connection is established
  char **tokens;    // probecode split by splitseq; odd positions are sent
  char *synchro;    // the prompt: last token handled by the last login
  char *pending;    // text received and not yet consumed; never null once built
  int32_t eof;      // 1 once the peer closed; cleared at each connection
  int64_t lastkeep; // application time of the last successful keep-alive
  // Failed keep-alive probes in a row, and the application time before which
  // no probe is tried after them: a terminal that does not answer is tried
  // less and less often (30 s, doubling, at most 300 s).
  int32_t probefailures;
  int64_t nextprobe;
  long deadlineus; // monotonic time past which no wait of the link lasts (0: none)
};

// The waits and pauses of the telnet drivers, in one place so that tests and
// benchmarks can shorten them; the defaults are those operators rely on.
struct naswaits {
  int unit;          // dialogue unit: each expected token waits 5 x unit s
  int synchro;       // waitsynchro, seconds
  int send;          // sendnaschar, seconds
  long discpause_ms; // after a disconnect command, before the exit command
  long forkpause_ms; // dodiscterm's pause after starting its child
  long confirm_ms;   // Shiva LanRover: before the "y" confirmation
  long hook_ms;      // waiting between two calls of the wait hook (1000)
  int probe;         // a whole keep-alive probe (connection and dialogue), seconds
  // Every pause of the disconnect sequence goes through it (naspause by
  // default), so a test can see where in the dialogue a pause falls.
  void (*pause)(long ms);
};
// Sleeps ms milliseconds; a stop signal (running cleared) ends it early.
void naspause(long ms);
extern naswaits naswait;
void resetnaswaits(); // back to the defaults

// The caller's hook for the long waits (the dialogue's reads and the pauses):
// called with arg from inside them, at most once per naswait.hook_ms, so that
// a process blocked in a dialogue can still tell others it is alive. Null
// for none (the default). It belongs to the process that set it: the
// disconnect child clears it before its dialogue.
void setnaswaithook(void (*hook)(void *arg), void *arg);

// ---------------------------------------------------------------- text routines

void cutchars(naslink *link, size_t position, size_t count);
char *unescseq(const char *token);   // new string
char **splitlines(const char *text); // null for an empty text
char **splitseq(const char *text);   // null for a null text

// The text with every secret of the link's dialogue (the tokens it sends)
// replaced by asterisks; every log line that shows link traffic goes through it.
char *maskedtext(const naslink *link, const char *text, size_t length); // new string

// ---------------------------------------------------------------- input and output

// Writes length bytes (nothing for null data); fatal on a write error.
void putnaschar(int sock, const char *data, size_t length);
// As putnaschar, the level-10 dump masked with the link's secrets.
void putlinkchar(const naslink *link, const char *data, size_t length);
int findiac(naslink *link);
int getnaschar(naslink *link, struct timeval *budget);
void sendnaschar(naslink *link, const char *text);
int expectseq(naslink *link, int index, int unit);
int waitsynchro(naslink *link, int mode);
int probeterm(naslink *link);
int openlink(naslink *link);
void closelink(naslink *link);
naslink *freeterm(naslink *link);

// ---------------------------------------------------------------- telnet group hooks

naslink *openterm(const termrec *term);
naslink *closeterm(naslink *link);
int checkterm(naslink *link);
// Action 1 starts the disconnect of the session in a child; 1 when started.
int dodiscterm(naslink *link, const sessrec *sess, int action);

// ---------------------------------------------------------------- disconnect sequence

int discterm(naslink *link, const sessrec *sess);
void termexit(naslink *link);

// The per-model procedures (the telnet rows of the driver table, nas/gesdrv.h,
// name them by kind code): 1 when the command was sent, 0 when nothing was.
int killcomputone(naslink *link, const sessrec *sess); // 4
int killmax(naslink *link, const sessrec *sess);       // 5
int killmaxtnt(naslink *link, const sessrec *sess);    // 6
int killmaxtnt8(naslink *link, const sessrec *sess);   // 7
int killericson(naslink *link, const sessrec *sess);   // 8
int killcicso(naslink *link, const sessrec *sess);     // 10
int killcisco7xxx(naslink *link, const sessrec *sess); // 11, 12
int killtotal(naslink *link, const sessrec *sess);     // 13
int killtotalarc(naslink *link, const sessrec *sess);  // 14
int killpm2er(naslink *link, const sessrec *sess);     // 15
int killportslave(naslink *link, const sessrec *sess); // 16
int killfinepoint(naslink *link, const sessrec *sess); // 17
int killshiva(naslink *link, const sessrec *sess);     // 19
int killshivaln(naslink *link, const sessrec *sess);   // 20
int killcycts2(naslink *link, const sessrec *sess);    // 23
int killstream(naslink *link, const sessrec *sess);    // 24

// ---------------------------------------------------------------- realm group hooks

// A realm has nothing to reach: its context is empty and nothing reads it.
struct realmctx {
  int32_t unused;
};
realmctx *openrealm(const termrec *term);
realmctx *closerealm(realmctx *ctx);
int checkrealm(realmctx *ctx);
