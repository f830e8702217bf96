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
webitem **instweb(KSconn *conn, const char *billedto, uint64_t numcnt);
void addweb(KSconn *conn, const webitem *web);
int saveweb(KSconn *conn, const webitem *web); // 1 when the row went through
void updwebperiod(KSconn *conn, cntrec *cnt);
webitem **weborder(const package *pack, webitem **webs);
package *loadpackage(KSconn *conn, const char *packname);
