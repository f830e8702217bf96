// The configuration store kesenv: conf/kestrol.conf under the base directory,
// with built-in defaults for the keys that have one.
#pragma once

#include <cstddef>
#include <cstdio>

#define kesconf "conf/kestrol.conf"

extern char **kesenv; // key at even index, value at the next; null when empty

struct cnfdefault {
  const char *key;
  const char *value;
};
extern const cnfdefault cnfdefaults[]; // ended by a null key

// Reads conf/kestrol.conf of the base directory once (a store already
// loaded stays); the From form names the base directory. A line that is
// neither blank, a comment nor NAME=value is skipped and logged at level 0
// with its first word (never the rest: a value may be a secret);
// returns how many there were (0 also when the file cannot be opened, which
// is logged: the defaults hold). cnffault() is then the first one's line.
int loadkesenv();
int loadkesenvfrom(const char *basedir);
// The message about the first malformed line of the last load, or "".
const char *cnffault();
// The engine's lock name, "roviri2-" and the SQLPORT setting exactly as the
// store holds it (blanks after the value kept), in the caller's buffer.
char *englockname(char *buffer, size_t size);
const char *getkesenv(const char *key);
void setkesenv(const char *key, const char *value);
void freekesenv();
// The place of the value of the first entry whose key is key, in a key/value list.
char **lookupkey(char **list, const char *key);
char *readcnfline(FILE *file, char *buffer, size_t size, int keepcomments, int comment);
char **copyenv(char **vector);
