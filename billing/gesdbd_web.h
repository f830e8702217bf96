// Web items and packages of a contract (tables web and packages).
#pragma once

#include <cstdint>

#include "base/unisql.h"
#include "records/uniweb.h"
#include "billing/gesdbd_rec.h"

webitem *extweb(KSresult *result, int row);
// The contract's web items; with loaded given, *loaded says whether the table
// could be read (null and 0: nobody knows, nothing may be created for it).
webitem **loadweb(KSconn *conn, const char *billedto, uint64_t numcnt, int *loaded = nullptr);
// The payer's templates (numcnt NULL) made the contract's items, each written.
webitem **instweb(KSconn *conn, const char *billedto, uint64_t numcnt);
// The contract's web items, or when it has none the payer's templates made
// its items (as instweb), from one statement; null when the table could not
// be read (nothing is made then).
webitem **getweb(KSconn *conn, const char *billedto, uint64_t numcnt);
void addweb(KSconn *conn, const webitem *web);
int saveweb(KSconn *conn, const webitem *web); // 1 when the row went through
void updwebperiod(KSconn *conn, cntrec *cnt);
webitem **weborder(const package *pack, webitem **webs);
// A package read from its table (null without a row).
package *loadpackage(KSconn *conn, const char *packname);
// The packages table installed with the catalogue (installcatalogue,
// freecatalogue): once installed, catpackage gives a copy of an installed
// package (null for an unknown name) without a statement; before, it reads
// the table as loadpackage does. A failed read leaves the table uninstalled
// (and counts in KSfailedreads).
void installpackages(KSconn *conn);
void freepackages();
package *catpackage(KSconn *conn, const char *packname);
