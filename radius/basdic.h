// RADIUS dictionary and hints: which attributes exist, their codes, data
// types, vendors and the names of their integer values. Loaded once from a
// directory holding "dictionary" (with what it includes) and an optional
// "hints"; read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

// Data types of an attribute's value.
enum radtype : int32_t {
  RAD_IPADDR = 0,  // dotted quad, 4 octets
  RAD_STRING = 1,  // text in double quotes
  RAD_DATE = 2,    // seconds since the epoch, 4 octets
  RAD_OCTETS = 3,  // "0x" and two hexadecimal digits per octet
  RAD_INTEGER = 4, // VALUE name or decimal number, 4 octets
};

// Deepest $INCLUDE nesting the loader follows (the main file is level 1).
constexpr int RADDICT_MAXNEST = 16;

struct radvalue {
  char *name;
  uint32_t number;
};

struct radattr {
  uint32_t vendor;   // 0 for a standard attribute
  char *name;        // compared exactly
  uint32_t code;     // type octet (vendor type for a vendor attribute); 0 = placeholder
  int32_t type;      // radtype
  radvalue **values; // VALUE names, in definition order
};

struct radvendor {
  uint32_t id;
  char *name; // compared ignoring case
};

struct radhint {
  int32_t strip; // 1 or 0
  int32_t kind;  // 0 prefix, 1 suffix
  char *text;
};

struct raddictindex; // hash tables of the attributes by name and by code

struct raddict {
  radattr **attrs;
  radhint **hints;
  radvendor **vendors;
  raddictindex *index; // built by each load; null: lookups scan the list
};

// Reads <prefix><directory>/dictionary and the optional hints file; a
// dictionary that cannot be read stops the program.
raddict *mkdictionary(const char *directory);
// The same without stopping: null (logged) when the dictionary or a file it
// includes cannot be read.
raddict *readdictionary(const char *directory);
raddict *freedictionary(raddict *dict);

// Lookups run from the last defined attribute backwards.
radattr *findattrname(radattr *const *attrs, const char *name);
radattr *findattrcode(radattr *const *attrs, uint32_t vendor, uint32_t code);
radvalue *findvalue(const radattr *attr, uint32_t number);
radvendor *findvendor(radvendor *const *vendors, const char *name);
// The same answers as findattrname and findattrcode on dict->attrs, through
// the dictionary's index (the codec's lookups). A caller that changes the
// lists after loading rebuilds it with indexdict.
radattr *dictattrname(const raddict *dict, const char *name, size_t length);
radattr *dictattrcode(const raddict *dict, uint32_t vendor, uint32_t code);
void indexdict(raddict *dict);

// Reads one dictionary file (and its includes) into dict; stops the program
// when a file cannot be opened, includes nest too deep or a file includes
// itself (a cycle stops the load at its first include, with one message).
void loaddict(raddict *dict, const char *directory, const char *file, uint32_t vendor);
// The same without stopping: 1 when every file was read, 0 (logged) when one
// could not be opened, the nesting bound was reached or a cycle was refused.
int readdict(raddict *dict, const char *directory, const char *file, uint32_t vendor);

radhint **loadhints(radhint **hints, const char *directory, const char *file);

// The radtype of a data-type word (ignoring case), -1 for a word the codec
// cannot encode.
int typetocode(const char *word);

// Strips the hints' prefixes and suffixes from a quoted value, in place.
char *applyhints(radhint *const *hints, char *value);
