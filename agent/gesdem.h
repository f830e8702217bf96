// Accounting record files as the agent reads them (one session per file,
// guarded by a companion lock file shared with the RADIUS server), the parse
// of attribute lines into a session record, and the hook of the simulated
// terminal servers (group demo).
#pragma once

#include <cstdint>
#include <ctime>

#include "records/uniter.h"
#include "records/unises.h"

struct termconn;

// A new session record read from directory/termname/file under its lock, or
// null when the file is busy (its times are then moved one second ahead so
// a later scan lists it again) or cannot be read.
sessrec *radtodem(const char *directory, const char *termname, const char *file, int termnum, time_t now);
// Mode 1 takes path.lock (10 tries 10 ms apart); 1 taken, 0 not. Any other
// mode removes it; 1.
int demlock(const char *path, int mode);
// Sets the field of one attribute (names ignoring case, quotes removed);
// unknown names change nothing. Returns the record.
sessrec *setradattr(sessrec *sess, const char *name, const char *value);
// Splits an attribute line "Name = value" (also "Name=value"); false when the
// line has another form. The value loses a leading double quote and then its
// last character.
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
// Longest line read at once; a longer one is read as several lines.
constexpr size_t RADLINEMAX = 998;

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
