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
// The payer's templates (numcnt NULL) made the contract's items, each written;
// null when one could not be written (none is kept then).
webitem **instweb(KSconn *conn, const char *billedto, uint64_t numcnt);
// The contract's web items, or when it has none the payer's templates made
// its items (as instweb), from one statement; null when the table could not
// be read (nothing is made then) or the items made could not be written.
webitem **getweb(KSconn *conn, const char *billedto, uint64_t numcnt);
// The writers return 1 when all they had to write went through, 0 otherwise
// (KSoutcome tells how the last statement failed).
// The item's row; one lost on its way is sent again when the table says it
// is not there.
int addweb(KSconn *conn, const webitem *web);
int saveweb(KSconn *conn, const webitem *web);
// Starts the new period of the contract's items: each saved, then its old
// period billed and its transaction row written. An item whose row could not
// be saved keeps its old period in memory, for a later load to start.
int updwebperiod(KSconn *conn, cntrec *cnt);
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
