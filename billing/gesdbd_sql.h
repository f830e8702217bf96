// Helpers of the billing store's statements: statement text, escaped
// literals and the cells of a query result.
#pragma once

#include <string>

#include "billing/gesdbd.h"

namespace gesdbd {

// A statement built like printf, of any length.
std::string sqlf(const char *format, ...) KS_PRINTF(1, 2);

// A query's rows, released when the object goes. An empty or failed query
// has no rows. Absent cells read as "" for copies, 0 for numbers and dates.
class Rows {
public:
  Rows(KSconn *conn, const std::string &query);
  ~Rows() { release(); }
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  int count() const { return result_ != nullptr ? KSntuples(result_) : 0; }
  explicit operator bool() const { return count() > 0; }
  void release();

  const char *text(int row, const char *column) const;
  char *copy(int row, const char *column) const;    // new string, "" for absent
  char *dup(int row, const char *column) const;     // new string, null for absent
  long num(int row, const char *column) const;      // decimal, 0 for absent or malformed
  uint64_t unum(int row, const char *column) const; // 0 also for a negative text
  double real(int row, const char *column) const;
  kdate date(int row, const char *column) const;    // YYYYMMDD, 0 for none
  char letter(int row, const char *column) const;   // first character, 0 for absent
  int yes(int row, const char *column) const;       // 1 when it begins with Y or y

private:
  KSconn *conn_;
  KSresult *result_;
};

// Plain decimal conversions of a cell text, as the rows above make them.
long textnum(const char *text);
uint64_t textunum(const char *text);
double textreal(const char *text);

} // namespace gesdbd
