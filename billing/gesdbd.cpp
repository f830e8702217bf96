// The billing store's shared helpers.
#include "billing/gesdbd.h"

#include <cstdarg>
#include <cstdlib>

#include "billing/gesdbd_sql.h"

namespace gesdbd {

// Formats SQL text, runs queries and turns result cells into C++ values. sqlf calls vsnprintf
// twice, to measure and then to write, so it needs a second copy of the arguments; the string is
// one byte longer until the terminator is written. The getters of Rows all read through text,
// which gives null without a result, and num, unum, real and letter then return zero.
std::string sqlf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

long textnum(const char *text) { return text != nullptr ? strtol(text, nullptr, 10) : 0; }

uint64_t textunum(const char *text) {
  if (text == nullptr) return 0;
  while (*text == ' ') text++;
  // strtoull accepts a minus sign and wraps, so "-1" would become 18446744073709551615. Skipping
  // spaces first lets " -1" be caught too.
  if (*text == '-') return 0;
  return strtoull(text, nullptr, 10);
}

double textreal(const char *text) { return text != nullptr ? strtod(text, nullptr) : 0.0; }

Rows::Rows(KSconn *conn, const std::string &query)
    : conn_(conn), result_(KSgettuple(conn, query.c_str())) {}

void Rows::release() {
  if (result_ != nullptr) KSresultclean(conn_, result_);
  // Clearing the pointer makes a second release do nothing.
  result_ = nullptr;
}

const char *Rows::text(int row, const char *column) const {
  return result_ != nullptr ? KSgetvalue(result_, row, column) : nullptr;
}

char *Rows::copy(int row, const char *column) const { return setstr(nullptr, text(row, column)); }
char *Rows::dup(int row, const char *column) const { return dupstr(text(row, column)); }
long Rows::num(int row, const char *column) const { return textnum(text(row, column)); }
uint64_t Rows::unum(int row, const char *column) const { return textunum(text(row, column)); }
double Rows::real(int row, const char *column) const { return textreal(text(row, column)); }
kdate Rows::date(int row, const char *column) const {
  long date = KSdate(text(row, column));
  return date > 0 ? static_cast<kdate>(date) : 0;
}

char Rows::letter(int row, const char *column) const {
  const char *cell = text(row, column);
  return cell != nullptr ? cell[0] : 0;
}

int Rows::yes(int row, const char *column) const {
  char first = letter(row, column);
  // Only the first character counts, so "yes" and "Y" both give 1, and an absent cell gives 0.
  return first == 'Y' || first == 'y';
}

} // namespace gesdbd
