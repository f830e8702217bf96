/*
 * Splits a line by alternately skipping separators and copying the run that follows, so a blank
 * line gives an empty list.
 */
#include "radius/radtext.h"
#include <cctype>

namespace radtext {

std::vector<std::string> words(const char *line) {
  std::vector<std::string> found;
  const char *p = line;
  for (;;) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '\0') return found;
    const char *start = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) p++;
    found.emplace_back(start, p);
  }
}

} // namespace radtext
