// The masking of the words of action texts; apart so that the readers of
// those texts link nothing else of the engine.
#include <cctype>
#include <cstring>
#include <string>

#include "control/levcnt.h"

namespace {

bool maskedchar(unsigned char c) { return c == '%' || isspace(c) != 0; }

int hexvalue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

char *actmask(const char *text) {
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (!maskedchar(c)) {
      out += *p;
      continue;
    }
    char code[4];
    snprintf(code, sizeof code, "%%%02X", c);
    out += code;
  }
  return dupstr(out.c_str());
}

char *actunmask(const char *text) {
  std::string out;
  for (const char *p = text != nullptr ? text : ""; *p != '\0'; p++) {
    int hi = *p == '%' ? hexvalue(p[1]) : -1;
    int lo = hi >= 0 ? hexvalue(p[2]) : -1;
    if (lo < 0) {
      out += *p; // not a mask: kept as written
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    p += 2;
  }
  return dupstr(out.c_str());
}
