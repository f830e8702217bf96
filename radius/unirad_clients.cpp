// RADIUS clients file: the peers of the installation and their shared keys
// (module unirad).
#include "base/subrou.h"
#include "radius/radtext.h"
#include "radius/unirad.h"
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// fgets keeps one byte for the terminating null and the newline takes another, so the longest line
// accepted holds 1022 characters.
constexpr size_t CLIENTLINE = 1024;
// readclients starts at level 1, so files nested ten deep still open and the eleventh is refused.
// This is also what stops a file that includes itself.
constexpr int CLIENTMAXNEST = 10;

// Why the words cannot make an entry (the line is never logged: it holds a key).
const char *badwords(const std::vector<std::string> &w) {
  // Longest length accepted for words one to four, by position; the second is the shared key. A
  // fifth word is not checked here.
  static const size_t widths[] = {127, RADKEYMAX, 25, 49};
  for (size_t i = 0; i < w.size() && i < 4; i++)
    if (w[i].size() > widths[i]) return "a word is too long";
  return nullptr;
}

// The caller guarantees at least two words. host and shortname get separate copies because
// freeclient frees both.
radclient *newclient(const std::vector<std::string> &w) {
  radclient *client = newrec<radclient>();
  client->host = dupstr(w[0].c_str());
  client->shortname = dupstr(w[0].c_str());
  client->secret = dupstr(w[1].c_str());
  client->addr = hostaddr(client->host);
  // 15 stands unless the fifth word starts with a number: "7x" gives 7, "x7" keeps 15.
  client->number = 15;
  if (w.size() > 4) {
    char *end = nullptr;
    long number = strtol(w[4].c_str(), &end, 10);
    if (end != w[4].c_str()) client->number = int(number);
  }
  // The third word decides how the fourth is read: a number after proxy, a new short name after
  // realm. "h key realm r1 20" gives shortname r1 and number 20.
  if (w.size() > 2 && strcasecmp(w[2].c_str(), "proxy") == 0) {
    client->proxy = 1;
    if (w.size() > 3) client->proxynum = atoi(w[3].c_str());
  } else if (w.size() > 2 && strcasecmp(w[2].c_str(), "realm") == 0) {
    client->realm = 1;
    if (w.size() > 3) client->shortname = setstr(client->shortname, w[3].c_str());
  }
  return client;
}

} // namespace

namespace {

// The clients of one file and its includes; *failed set (each fault
// logged) when a file cannot be opened or includes nest too deep.
radclient **clientsof(const char *directory, const char *file, int level, bool *failed) {
  std::string path = std::string(getappbase()) + directory + "/" + file;
  if (level > CLIENTMAXNEST) {
    logmsg(LEVEL_ALWAYS, "unirad,mklstclient: include to many level (filename='%s')", path.c_str());
    *failed = true;
    return nullptr;
  }
  radtext::filehandle input(fopen(path.c_str(), "re"));
  if (!input) {
    logerr(LEVEL_ALWAYS, "unirad,mklstclient is unable to open '%s' (%s)", path.c_str(), strerror(errno));
    *failed = true;
    return nullptr;
  }
  radclient **list = nullptr;
  char line[CLIENTLINE];
  long lineno = 0;
  while (fgets(line, sizeof line, input.get()) != nullptr) {
    lineno++;
    // A missing newline before end of file means the buffer filled up; a short last line without
    // one is accepted.
    if (strchr(line, '\n') == nullptr && !feof(input.get())) {
      logerr(LEVEL_ALWAYS, "unirad,mklstclient, refusing line %ld of '%s': longer than %zu characters", lineno,
             path.c_str(), CLIENTLINE - 2);
      int c;
      // The tail must be read away, or the next fgets would take it for an entry of its own.
      while ((c = fgetc(input.get())) != EOF && c != '\n') {}
      continue;
    }
    if (line[0] == '#' || line[0] == '\n') continue;
    std::vector<std::string> w = radtext::words(line);
    if (w.size() <= 1) {
      line[strcspn(line, "\r\n")] = '\0';
      logmsg(LEVEL_ALWAYS, "unirad,mklstclient is not able to scan '%s'", line);
      continue;
    }
    // Tested before the include keyword, so the path of an include line is held to the width of a
    // key.
    if (const char *why = badwords(w)) {
      logerr(LEVEL_ALWAYS, "unirad,mklstclient, refusing line %ld of '%s': %s", lineno, path.c_str(), why);
      continue;
    }
    if (strcasecmp(w[0].c_str(), "include") == 0) {
      // A path with a leading slash still lies under getappbase(); it only drops the current
      // directory.
      const char *subdir = w[1][0] == '/' ? "" : directory;
      radclient **included = clientsof(subdir, w[1].c_str(), level + 1, failed);
      // The records move into this list at the place of the include line, so only the array that
      // carried them is freed.
      for (size_t i = 0; included != nullptr && included[i] != nullptr; i++) list = arradd(list, included[i]);
      freeptr(included);
      continue;
    }
    list = arradd(list, newclient(w));
  }
  return list;
}

} // namespace

// Refused lines do not count as a failure: the rest of the file is still used.
radclient **mklstclient(const char *directory, const char *file, int level) {
  bool failed = false;
  radclient **list = clientsof(directory, file, level, &failed);
  if (failed)
    crashnow("unirad,mklstclient is unable to read '%s%s/%s' and what it includes", getappbase(), directory, file);
  return list;
}

// With *ok at 0 the list may still hold the clients that could be read, and the caller has to free
// them.
radclient **readclients(const char *directory, const char *file, int *ok) {
  bool failed = false;
  radclient **list = clientsof(directory, file, 1, &failed);
  *ok = failed ? 0 : 1;
  return list;
}

radclient *freeclient(radclient *client) {
  if (client == nullptr) return nullptr;
  freeptr(client->host);
  freeptr(client->shortname);
  freeptr(client->secret);
  return freeptr(client);
}

radclient **freeclients(radclient **list) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) freeclient(list[i]);
  return freeptr(list);
}
