// Helpers of the billing store's statements: the statement formatter and the
// result handle of the KS layer (base/unisql.h), under the names the store
// has always used.
#pragma once

#include "base/unisql.h"
#include "billing/gesdbd.h"

namespace gesdbd {

using ks::Rows;
using ks::sqlf;
using ks::textnum;
using ks::textreal;
using ks::textunum;

// How many rows of table meet condition; -1 when they could not be counted.
inline long countrows(KSconn *conn, const char *table, const std::string &condition) {
  Rows rows(conn, sqlf("SELECT COUNT(*) AS n FROM %s WHERE %s", table, condition.c_str()));
  return rows ? rows.num(0, "n") : -1;
}

} // namespace gesdbd
