// Product packages and the web (volume) items of a contract.
#pragma once

#include <cstdint>

#include "base/subrou.h"

// An entry of a package: a product and its kind ('D' dial, 'W' web).
struct pkgitem {
  char *prodname;
  char kind;       // first letter of column ptype
  int32_t kindnum; // the same column read as a number
};

// A product package (table packages); name and items belong to it.
struct package {
  char *packname;
  pkgitem **items;
};

package *mkpackage(const char *packname, pkgitem **items); // takes the list
pkgitem **addpkgitem(pkgitem **items, const char *prodname, int kind, int kindnum);
package *freepackage(package *pack);
// prodname of the first item of that kind (the package's own text), or null.
const char *pkgprod(const package *pack, int kind);

// Flags of webitem.flags, from the letters of column webmod.
enum : uint32_t {
  WEB_BILLABLE = 1, // B
  WEB_MFLAG = 2,    // M: stored and written back, no behaviour
};

// The web or volume item of a contract (table web); strings belong to it.
struct webitem {
  char *prodname;
  char *definition;
  int64_t numcnt; // the contract's number
  char periode;   // refill period letter, 'M' when the column is empty
  kdate last;     // first day of the current period; NODATE when unset
  char *billedto; // the payer
  char wtype;
  char *siteweb; // site key that web accesses are matched against
  char *home;    // the user's home on the site
  float space;
  float stillavail; // bytes left in the period
  float maxout;     // megabytes per period
  char provision;   // 'Y' when the column is empty
  uint32_t flags;   // WEB_* bits
};

// Bits of a webmod text (B and M; other letters ignored).
uint32_t webmodflags(const char *webmod);
// The first item whose siteweb begins with the site text (ignoring case)
// and that has volume left; null when none (a null list is logged).
webitem *loccurweb(webitem *const *list, const char *site);
webitem *freewebitem(webitem *web);
webitem **freewebitems(webitem **list);

// First record of a null-terminated list of records whose first field is a
// name, with that name (exact comparison); null when none.
void *locbyname(void *const *list, const char *name);
