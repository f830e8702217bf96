// Configuration file reader and the built-in defaults.
#include "base/bascnf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/subrou.h"

// Holds the program's settings in one global list of strings, filled from the configuration file
// and searched before the built-in defaults. The loader and setkesenv both store through
// storepair, so a repeated key keeps its place and takes the last value. Loading is skipped once
// the list is non-null, so it has to come before the first setkesenv.
char **kesenv = nullptr;

const cnfdefault cnfdefaults[] = {
    {"SQLBASE", "postgres"},     {"SQLPORT", "1610"},       {"SQLNAME", "kestrol"},   {"WRKLNG", "English"},
    {"TSTDATA", "demo/tstdata"}, {"RADDIR", "/etc/kesrad"}, {"RADHOST", "localhost"}, {"AUTHRADPORT", "1812"},
    {"ACCTRADPORT", "1813"},     {nullptr, nullptr},
};

// Steps by two so that a value is never taken for a key: in A, B, B, C a search for B tests
// positions 0 and 2 and returns the place of C. Returning the place lets storepair replace the
// string there.
char **lookupkey(char **list, const char *key) {
  if (list == nullptr || key == nullptr) return nullptr;
  for (size_t i = 0; list[i] != nullptr && list[i + 1] != nullptr; i += 2)
    if (strcmp(list[i], key) == 0) return &list[i + 1];
  return nullptr;
}

static const char *lookupdefault(const char *key) {
  for (const cnfdefault *d = cnfdefaults; d->key != nullptr; d++)
    if (strcmp(d->key, key) == 0) return d->value;
  return nullptr;
}

const char *getkesenv(const char *key) {
  char **value = lookupkey(kesenv, key);
  // An entry stored with an empty value still counts as found and hides the default.
  if (value != nullptr) return *value;
  return key != nullptr ? lookupdefault(key) : nullptr;
}

// Stores one pair as given (the callers have trimmed what must be trimmed).
static void storepair(const char *key, const char *value) {
  char **place = lookupkey(kesenv, key);
  if (place != nullptr) {
    *place = setstr(*place, value);
    return;
  }
  // Key and value go in together and in this order, since lookups rely on keys at even positions.
  kesenv = arraddstr(kesenv, key);
  kesenv = arraddstr(kesenv, value);
}

void setkesenv(const char *key, const char *value) {
  if (key == nullptr) return;
  while (*key == ' ') key++;
  if (value == nullptr) value = "";
  while (*value == ' ') value++;
  storepair(key, value);
}

void freekesenv() { kesenv = arrfreestrs(kesenv); }

char *readcnfline(FILE *file, char *buffer, size_t size, int keepcomments, int comment) {
  for (;;) {
    if (fgets(buffer, static_cast<int>(size), file) == nullptr) return nullptr;
    if (!keepcomments && buffer[0] == comment) {
      // A comment line longer than the buffer: its rest is part of the comment.
      while (strchr(buffer, '\n') == nullptr && fgets(buffer, static_cast<int>(size), file) != nullptr) {}
      continue;
    }
    break;
  }
  for (char *p = buffer; (p = strchr(p, comment)) != nullptr;) {
    if (p > buffer && p[-1] == '\\') {
      memmove(p - 1, p, strlen(p) + 1); // drop the backslash, keep the character
      continue;                         // p now points past the kept character
    }
    if (!keepcomments) *p = '\0';
    break;
  }
  size_t len = strlen(buffer);
  if (len > 0 && buffer[len - 1] == '\n') buffer[len - 1] = '\0';
  return buffer;
}

int loadkesenv() { return loadkesenvfrom(getcurbase()); }

namespace {

std::string firstfault;

bool blankline(const char *line) {
  for (; *line != '\0'; line++)
    if (*line != ' ' && *line != '\t' && *line != '\r') return false;
  return true;
}

// "SQLPORT: 1610" and the like: the file is not what its reader takes it for.
std::string malformed(const std::string &path, const char *line) {
  while (*line == ' ' || *line == '\t') line++;
  std::string word(line, strcspn(line, " \t:\r"));
  if (word.size() > 40) word.resize(40);
  return "A line of '" + path + "' is not NAME=value (it starts '" + word + "')";
}

} // namespace

const char *cnffault() { return firstfault.c_str(); }

char *englockname(char *buffer, size_t size) {
  const char *port = getkesenv("SQLPORT");
  // With the default port the name is roviri2-1610; a buffer too small gets a shortened name.
  snprintf(buffer, size, "roviri2-%s", port != nullptr ? port : "");
  return buffer;
}

int loadkesenvfrom(const char *basedir) {
  if (kesenv != nullptr) return 0;
  firstfault.clear();
  std::string path = std::string(basedir != nullptr ? basedir : "") + "/" + kesconf;
  FILE *file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    logerr(LEVEL_ALWAYS, "bascnf,loadkesenv, Unable to open '%s'", path.c_str());
    return 0;
  }
  char buffer[2000];
  int faults = 0;
  while (readcnfline(file, buffer, sizeof buffer, 0, '#') != nullptr) {
    char *eq = strchr(buffer, '=');
    if (eq == nullptr) {
      if (blankline(buffer)) continue;
      std::string fault = malformed(path, buffer);
      logmsg(LEVEL_ALWAYS, "%s", fault.c_str());
      if (faults++ == 0) firstfault = fault;
      continue;
    }
    *eq = '\0';
    std::string key;
    for (const char *k = buffer; *k != '\0'; k++)
      if (*k != ' ') key += *k;
    const char *value = eq + 1;
    while (*value == ' ') value++;
    storepair(key.c_str(), value);
  }
  fclose(file);
  return faults;
}

char **copyenv(char **vector) {
  if (vector == nullptr) return nullptr;
  char **copy = nullptr;
  for (size_t i = 0; vector[i] != nullptr; i++) {
    const char *eq = strchr(vector[i], '=');
    size_t namelen = eq != nullptr ? static_cast<size_t>(eq - vector[i]) : strlen(vector[i]);
    bool replaced = false;
    for (size_t j = 0; copy != nullptr && copy[j] != nullptr; j++) {
      if (strncmp(copy[j], vector[i], namelen) == 0 && (copy[j][namelen] == '=' || copy[j][namelen] == '\0')) {
        copy[j] = setstr(copy[j], vector[i]);
        replaced = true;
        break;
      }
    }
    if (!replaced) copy = arraddstr(copy, vector[i]);
  }
  return copy;
}
