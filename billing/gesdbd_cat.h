// The catalogue: prices, counter definitions and products, loaded from
// their tables and installed process-wide.
#pragma once

#include "base/unisql.h"
#include "records/unidia.h"

// A float cell: 1.0 when the cell is absent (the band coefficient of the
// counter definitions and of the contracts' counters), else its decimal
// value ("" is 0).
float dbatof(const char *text);
// The catalogue tables as fresh lists (the caller installs them with
// setprices, setcptdefs and setprdias and frees the previous ones); null when
// a table is empty. Products resolve their counters in the installed
// definition list, so the definitions go first. The price constructor and
// list routines are mkprice, addprice, freeprice and freeprices of unidia.
pricerec **loadprices(KSconn *conn);
cptrec **loadcounters(KSconn *conn);
prodrec **loadproducts(KSconn *conn);
cptrec **freecounters(cptrec **list);
prodrec **freeproducts(prodrec **list);
// Loads the catalogue from its tables and installs it process-wide in place
// of the one installed before, which it frees: the prices, then the counter
// definitions before the products, which resolve their counters in them,
// and the packages (installpackages).
void installcatalogue(KSconn *conn);
// The same for the counter definitions and the products only; the installed
// prices stay.
void installproducts(KSconn *conn);
// Frees the installed process-wide catalogue (prices, products, counter
// definitions, packages) and leaves the lists empty.
void freecatalogue();
