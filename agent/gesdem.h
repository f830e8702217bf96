// Accounting record files as the agent reads them (one session per file,
// locked by the RADIUS server while it writes; a companion lock file marks
// another writer's), the parse of attribute lines into a session record, and
// the hook of the simulated terminal servers (group demo).
#pragma once

#include <cstdint>
#include <ctime>

#include "records/uniter.h"
#include "records/unises.h"

struct termconn;

// One accounting file as the RADIUS server writes it: the requests of one
// session appended one after the other, each a header line (its date), its
// attribute lines and an empty line. A session is the attributes of its
// requests taken in file order (the last value wins), ended from the first
// request whose status is not a start or an update on, whatever follows it
// (a retry that came late).
struct radread {
  sessrec **states; // owned, null-ended: the session after each request from the one asked for on
  sessrec *last;    // owned: the session after every request of the file
  size_t requests;  // requests in the file
  time_t firstat;   // Timestamp the server gave its first request, 0 when none
};
// Reads directory/termname/file under a shared lock of the file itself,
// when no writer holds its companion lock (before or after the read; one
// held is waited for as demlock waits, then the file is busy), keeping the states from request index from on; null
// when the file is busy (its times are then moved one second ahead so a
// later scan lists it again) or cannot be read. A line longer than
// RADLINEMAX is dropped whole with a log line. *busy (when given) tells a
// busy file from one that cannot be read.
radread *radtodems(const char *directory, const char *termname, const char *file, int termnum, time_t now, size_t from,
                   bool *busy = nullptr);
radread *freeradread(radread *read);
// The session after every request of the file (radtodems' last), or null as
// radtodems.
sessrec *radtodem(const char *directory, const char *termname, const char *file, int termnum, time_t now);
// Mode 1 takes path.lock (10 tries 10 ms apart; a lock left over, older than
// any read, is removed with a log line); 1 taken, 0 not. Any other mode
// removes it; 1.
int demlock(const char *path, int mode);
// Sets the field of one attribute (names ignoring case, quotes removed);
// unknown names change nothing. Returns the record.
sessrec *setradattr(sessrec *sess, const char *name, const char *value);
// Splits an attribute line "Name = value" (also "Name=value"); false when the
// line has another form. A value that begins with a double quote loses it
// and its last character (the closing quote), and its escapes are decoded
// as the RADIUS server writes them.
bool splitradline(const char *line, char *name, size_t namesize, char *value, size_t valuesize);
// A new record (etat 0, that terminal) from attribute lines; carin, carout,
// ptype and acctfile are left unset.
sessrec *linestorec(char *const *lines, int termnum);
// Names of the plain files of directory/subdirectory changed in [from, to),
// or null when none.
char **getradfiles(const char *directory, const char *subdirectory, time_t from, time_t to);
// The lines after the first of directory/subdirectory/file (at most 298
// characters each, line ends kept), or null.
char **readradfile(const char *directory, const char *subdirectory, const char *file);
// Longest line read: room for any attribute the RADIUS server can write (253
// octets, each escaped in four characters); a longer line is dropped.
constexpr size_t RADLINEMAX = 4095;

// ---------------------------------------------------------------- simulated terminal servers

// The demo context, owned by termconn's handle for group demo (its fields
// and the simulator's routines: agent/gesdem_demo.h).
struct democtx;

// The context of a simulated terminal server (never null).
democtx *opendemo(const termrec *term);
// One simulator step and the accounting packets it yields.
int mngdemo(termconn *tc);
// A disconnect order (action 1) for a simulated session; 1 when handled.
int actdemo(democtx *ctx, sessrec *sess, int action);
democtx *closedemo(democtx *ctx);
