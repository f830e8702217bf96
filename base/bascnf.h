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

void loadkesenv();
const char *getkesenv(const char *key);
void setkesenv(const char *key, const char *value);
void freekesenv();
// The place of the value of the first entry whose key is key, in a key/value list.
char **lookupkey(char **list, const char *key);
char *readcnfline(FILE *file, char *buffer, size_t size, int keepcomments, int comment);
char **copyenv(char **vector);
