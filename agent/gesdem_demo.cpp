// The entries of a simulated terminal and the replay of the operators' test
// files: one session per file in <data directory>/<terminal>/, replayed when
// the file changes; a disconnect order on a manual terminal rewrites the file
// with Stop.
#include "agent/gesdem_demo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/subrou.h"
#include "radius/unirad.h"
#include "records/reclist.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool lineend(const char *p) { return *p == '\0' || *p == '\n' || (*p == '\r' && (p[1] == '\n' || p[1] == '\0')); }

// Reads one line of at most TSTLINEMAX characters; the rest of a longer one
// is left out, so that it never becomes a line of its own.
bool readtstline(FILE *in, char *buffer, size_t size) {
  if (fgets(buffer, int(size), in) == nullptr) return false;
  if (strchr(buffer, '\n') == nullptr && strlen(buffer) == size - 1) {
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {}
  }
  return true;
}

// The attribute lines of a test file after its header, up to an empty line.
char **readtstlines(FILE *in) {
  char buffer[TSTLINEMAX + 1];
  char **lines = nullptr;
  if (!readtstline(in, buffer, sizeof buffer)) return nullptr; // the header
  while (readtstline(in, buffer, sizeof buffer)) {
    const char *p = buffer;
    while (blank(*p)) p++;
    if (strncasecmp(p, "Timestamp", 9) == 0 || strncasecmp(p, "Request-Authenticator", 21) == 0) continue;
    if (lineend(p)) break;
    lines = arraddstr(lines, p);
  }
  return lines;
}

bool sameentry(const dement *a, const dement *b) {
  return a->sess->mesure == b->sess->mesure && a->sess->termnum == b->sess->termnum &&
         strcmp(orempty(a->sess->uniqid), orempty(b->sess->uniqid)) == 0;
}

// Copies the test file to its new version with the status lines set to Stop.
bool writestopped(FILE *in, FILE *out) {
  char buffer[300];
  while (fgets(buffer, sizeof buffer, in) != nullptr)
    if (fputs(strstr(buffer, "Acct-Status-Type") != nullptr ? "\tAcct-Status-Type = Stop\n" : buffer, out) == EOF)
      return false;
  return !ferror(in);
}

} // namespace

dement *newdement(sessrec *sess, char *path, char **lines) {
  dement *entry = newrec<dement>();
  entry->sess = sess;
  entry->path = path;
  entry->lines = lines;
  entry->seed = -1;
  return entry;
}

dement *freedement(dement *entry) {
  if (entry == nullptr) return nullptr;
  freesess(entry->sess);
  free(entry->path);
  arrfreestrs(entry->lines);
  return freeptr(entry);
}

dement **freedemlist(dement **list) { return freerecs(list, freedement); }

int finddement(dement *const *list, const dement *entry) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (sameentry(list[i], entry)) return int(i);
  return -1;
}

void appenddement(democtx *ctx, dement *entry) { ctx->entries = arraddcnt(ctx->entries, &ctx->nentries, entry); }

bool purgedemlist(democtx *ctx) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < ctx->nentries; i++) {
    dement *entry = ctx->entries[i];
    if (entry->sess->etat == c_termine)
      freedement(entry);
    else
      ctx->entries[kept++] = entry;
  }
  ctx->nentries = kept;
  if (kept == 0) {
    ctx->entries = freeptr(ctx->entries);
    return true;
  }
  ctx->entries[kept] = nullptr;
  return false;
}

const char *findmanfile(dement *const *list, const char *uniqid) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (list[i]->path != nullptr && strcmp(orempty(list[i]->sess->uniqid), orempty(uniqid)) == 0) return list[i]->path;
  return nullptr;
}

dement *readtstfile(const char *directory, const char *termname, const char *file, int termnum) {
  std::string path = std::string(directory) + "/" + termname + "/" + file;
  FILE *in = fopen(path.c_str(), "re");
  if (in == nullptr) return nullptr;
  char **lines = readtstlines(in);
  fclose(in);
  dement *entry = newdement(linestorec(lines, termnum), dupstr(path.c_str()), lines);
  // The session id names the session for the agent and the RADIUS server.
  if (entry->sess->uniqid == nullptr || entry->sess->uniqid[0] == '\0') {
    logmsg(LEVEL_ALWAYS, "gesdem,readtstfile: no Acct-Session-Id in test file <%s>, not replayed", path.c_str());
    return freedement(entry);
  }
  return entry;
}

void scantstdata(democtx *ctx, time_t now) {
  if (ctx->lastscan == 0) ctx->lastscan = now; // files older than the first pass wait until they change
  if (now > ctx->lastscan) {
    char **names = getradfiles(ctx->datadir, ctx->termname, ctx->lastscan, now);
    for (size_t i = 0; names != nullptr && names[i] != nullptr; i++) {
      dement *entry = readtstfile(ctx->datadir, ctx->termname, names[i], ctx->termnum);
      if (entry == nullptr) continue;
      int at = finddement(ctx->entries, entry);
      if (at >= 0) {
        freedement(ctx->entries[at]);
        ctx->entries[at] = entry;
      } else {
        appenddement(ctx, entry);
      }
    }
    arrfreestrs(names);
    ctx->lastscan = now;
  }
  purgedemlist(ctx);
}

void dropmandem(democtx *ctx, const sessrec *sess) {
  const char *found = findmanfile(ctx->entries, sess->uniqid);
  if (found == nullptr) {
    logerr(LEVEL_ALWAYS, "dropmandem unable to find user <%s> with seesionid <%s>", orempty(sess->uname),
           orempty(sess->uniqid));
    return;
  }
  std::string path = found, fresh = path + ".new";
  int fd = openprivate(fresh.c_str());
  FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  FILE *in = fopen(path.c_str(), "re");
  if (out == nullptr || in == nullptr) {
    logmsg(LEVEL_ALWAYS, "dropmandem is not able to open file '%s' or file '%s'", path.c_str(), fresh.c_str());
    if (out != nullptr)
      fclose(out);
    else if (fd >= 0)
      close(fd);
    if (in != nullptr) fclose(in);
    unlink(fresh.c_str());
    return;
  }
  bool copied = writestopped(in, out);
  fclose(in);
  copied = fclose(out) == 0 && copied;
  // The new version takes the test file's name in one step: a scan never
  // finds the file missing or half written.
  if (!copied || rename(fresh.c_str(), path.c_str()) != 0) {
    logmsg(LEVEL_ALWAYS, "dropmandem is not able to write file '%s' (%s)", fresh.c_str(), strerror(errno));
    unlink(fresh.c_str());
  }
}

void ackdemo(democtx *ctx, sessrec *reply, int code) {
  dement *found = nullptr;
  for (size_t i = 0; ctx->entries != nullptr && ctx->entries[i] != nullptr && found == nullptr; i++) {
    sessrec *sess = ctx->entries[i]->sess;
    if (sess->termnum == reply->termnum && sess->port == reply->port) found = ctx->entries[i];
  }
  if (found == nullptr) {
    logerr(LEVEL_ALWAYS, "gesdem,ackdemo: Unable to find user '%s' in the list", orempty(reply->uname));
  } else if (strcmp(orempty(found->sess->uname), orempty(reply->uname)) != 0) {
    logmsg(LEVEL_ALWAYS, "gesdem,ackdemo: removing user '%s' from the list", orempty(found->sess->uname));
    found->sess->etat = c_fini;
  } else if (code == RAD_ACCESS_ACCEPT) {
    found->sess->etat = c_nouveau;
  } else if (code == RAD_ACCESS_REJECT) {
    found->sess->etat = c_termine;
    logmsg(LEVEL_START, "gesdem,ackdemo: user '%s' password rejected", orempty(found->sess->uname));
  } else {
    logerr(LEVEL_ALWAYS, "gesdem,ackdemo: Unexpected packet code '%d'", code);
  }
  freesess(reply);
}

int putradfile(const char *directory, const char *subdirectory, const char *file, char *const *lines) {
  std::string folder = std::string(directory) + "/" + subdirectory;
  struct stat st;
  // Only the agent's user writes there: nobody else may plant records.
  if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0750) != 0) return 0;
  std::string path = folder + "/" + file;
  if (!demlock(path.c_str(), 1)) return 0;
  // Readers take no companion lock: the file's own lock, held from before it
  // is emptied, keeps them off a half-written file as the RADIUS server's does.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd >= 0 && (fcntl(fd, F_SETLKW, &whole) != 0 || ftruncate(fd, 0) != 0)) {
    close(fd);
    fd = -1;
  }
  FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr && fd >= 0) close(fd);
  bool written = out != nullptr;
  for (size_t i = 0; written && lines != nullptr && lines[i] != nullptr; i++) written = fputs(lines[i], out) != EOF;
  if (out != nullptr) written = fputs("\n", out) != EOF && fclose(out) == 0 && written;
  demlock(path.c_str(), 0);
  return written ? 1 : 0;
}
