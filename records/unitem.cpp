// The terminal an agent names, and the parser of its channel messages.
#include "records/unitem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/subrou.h"
#include "records/reclist.h"

namespace {

// Words end at a blank, a tab, CR or LF: a name never carries a line end.
std::vector<std::string> blankwords(const char *text, size_t wanted) {
  const char *const separators = " \t\r\n";
  std::vector<std::string> words;
  const char *p = text;
  while (words.size() < wanted) {
    p += strspn(p, separators);
    if (*p == '\0') break;
    const char *end = p + strcspn(p, separators);
    words.emplace_back(p, static_cast<size_t>(end - p));
    p = end;
  }
  return words;
}

// A whole word that is a decimal int.
bool wordint(const std::string &word, long minimum, int *out) {
  char *end = nullptr;
  errno = 0;
  long value = strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno != 0 || value < minimum || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

} // namespace

termrec *locterm(termrec *const *list, const char *termname) {
  termrec *term = findtrmname(list, termname);
  if (term == nullptr) return nullptr;
  if (term->monitoring == MON_NONE) {
    logmsg(LEVEL_START, "unitem,locterm: terminal <%s> rejected, not in monitored list", term->termname);
    return nullptr;
  }
  return term;
}

int getchanparms(const char *text, char *name, size_t size, int *pid) {
  *pid = 0;
  const char *msg = orempty(text);
  std::vector<std::string> w = blankwords(msg, 4);
  int lead = 0, agent = 0, termnum = 0;
  // Process 1 is init: no agent, and never a process to signal.
  if (w.size() == 4 && wordint(w[0], INT_MIN, &lead) && wordint(w[1], 2, &agent) && wordint(w[2], INT_MIN, &termnum) &&
      size > w[3].size()) {
    memcpy(name, w[3].c_str(), w[3].size() + 1);
    *pid = agent;
    return 1;
  }
  // The text comes from a row: its control characters are shown escaped.
  logerrbytes(LEVEL_ALWAYS, "modtrm,getchanparms: unable to parse msg '%s'", msg, strlen(msg));
  return 0;
}
