// Product packages and the web items of a contract.
#include "records/uniweb.h"

#include <cstring>
#include <strings.h>

#include "records/reclist.h"

package *mkpackage(const char *packname, pkgitem **items) {
  package *pack = newrec<package>();
  pack->packname = setstr(nullptr, packname);
  pack->items = items;
  return pack;
}

pkgitem **addpkgitem(pkgitem **items, const char *prodname, int kind, int kindnum) {
  pkgitem *item = newrec<pkgitem>();
  item->prodname = setstr(nullptr, prodname);
  item->kind = static_cast<char>(kind);
  item->kindnum = kindnum;
  return arradd(items, item);
}

package *freepackage(package *pack) {
  if (pack == nullptr) return nullptr;
  // The entries and their texts go before the array, because the loop still reads through it. A
  // package without a list is accepted.
  for (size_t i = 0; pack->items != nullptr && pack->items[i] != nullptr; i++) {
    free(pack->items[i]->prodname);
    free(pack->items[i]);
  }
  free(pack->items);
  free(pack->packname);
  free(pack);
  return nullptr;
}

const char *pkgprod(const package *pack, int kind) {
  if (pack == nullptr) return nullptr;
  for (size_t i = 0; pack->items != nullptr && pack->items[i] != nullptr; i++)
    if (pack->items[i]->kind == kind) return pack->items[i]->prodname;
  return nullptr;
}

// Only capitals count, and a repeated letter changes nothing: "BXM" gives 1 | 2 = 3. Null or empty
// text gives 0.
uint32_t webmodflags(const char *webmod) {
  uint32_t flags = 0;
  for (const char *p = webmod; p != nullptr && *p != '\0'; p++) {
    if (*p == 'B') flags |= WEB_BILLABLE;
    if (*p == 'M') flags |= WEB_MFLAG;
  }
  return flags;
}

webitem *loccurweb(webitem *const *list, const char *site) {
  if (list == nullptr) {
    logmsg(LEVEL_ALWAYS, "uniweb,loccurweb: NO WEB Site! (config definition?)");
    return nullptr;
  }
  if (site == nullptr) return nullptr;
  const size_t len = strlen(site);
  for (size_t i = 0; list[i] != nullptr; i++) {
    const webitem *web = list[i];
    // Only the length of site is compared, so "abc" finds "ABCdef" but "abcdef" does not find
    // "abc". An empty site fits the first item that has a siteweb and volume left. An item with
    // nothing left is passed over, so a later one for the same site can still serve.
    if (web->siteweb != nullptr && strncasecmp(web->siteweb, site, len) == 0 && web->stillavail > 0) return list[i];
  }
  return nullptr;
}

webitem *freewebitem(webitem *web) {
  if (web == nullptr) return nullptr;
  free(web->prodname);
  free(web->definition);
  free(web->siteweb);
  free(web->home);
  free(web->billedto);
  free(web);
  return nullptr;
}

webitem **freewebitems(webitem **list) { return freerecs(list, freewebitem); }

void *locbyname(void *const *list, const char *name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (size_t i = 0; list[i] != nullptr; i++) {
    // Reads the start of the record as a char pointer without knowing its type. This fits package
    // and webitem, whose first member is a name; putting another member first would still compile
    // but break the search.
    const char *first = *static_cast<char *const *>(list[i]);
    if (first != nullptr && strcmp(first, name) == 0) return list[i];
  }
  return nullptr;
}
