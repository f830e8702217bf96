// Accounting record files: the companion lock, the read of one file into a
// session record, the parse of attribute lines.
#include "agent/gesdem.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/subrou.h"
#include "records/reclist.h"

namespace {

// A value past 32 bits keeps only its low half: 4294967297 gives 1. Text that does not begin with
// a number gives 0.
uint32_t low32(const char *text) { return static_cast<uint32_t>(strtoull(text, nullptr, 10)); }

// The three values of Acct-Status-Type the agent knows; anything else ends.
int statusetat(const char *value) {
  if (strcasecmp(value, "start") == 0) return c_nouveau;
  if (strcasecmp(value, "alive") == 0 || strcasecmp(value, "interim-update") == 0) return c_update;
  return c_fini;
}

int servicetype(const char *value) {
  if (strcasecmp(value, "Login-User") == 0) return 1;
  if (strcasecmp(value, "Framed-User") == 0) return 2;
  return 0;
}

void settext(char **field, const char *value) {
  // The former text is released first, so an attribute that occurs twice keeps its last value
  // without a leak.
  free(*field);
  *field = dupstr(value);
}

// Reads one whole line of at most RADLINEMAX characters into buffer; false
// at the end of the file or on an empty read. A longer line is passed over
// whole and *toolong set: read in pieces, its rest would be taken for lines
// of their own (a long name ending in "User-Name = someone").
bool readline(FILE *file, char *buffer, size_t size, bool *toolong) {
  *toolong = false;
  if (fgets(buffer, static_cast<int>(size), file) == nullptr) return false;
  if (buffer[0] == '\0') return false;
  size_t n = strlen(buffer);
  if (buffer[n - 1] == '\n' || n + 1 < size) return true;
  int c;
  while ((c = getc(file)) != EOF && c != '\n') {}
  *toolong = true;
  buffer[0] = '\0';
  return true;
}

// Opens a plain file for reading without following a symbolic link.
FILE *openplain(const char *path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The kind is then checked on
  // the open descriptor, so the file tested is the file read.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (error != 0) {
    close(fd);
    // close may change errno, which radtodem reports when null comes back.
    errno = error;
    return nullptr;
  }
  FILE *file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

// A busy file is stamped one second ahead in system time, the clock its
// modification time is kept in, so that the offsets of the application
// clock never move it out of the next scan's window.
void stampahead(const char *path, time_t now) {
  time_t system = now - off_time - off_date;
  // Access time now, modification time one second later: with both offsets 0 and now 1000, the
  // file is stamped 1001.
  struct timespec times[2] = {{system, 0}, {system + 1, 0}};
  utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

// The text of a double-quoted value as the RADIUS server writes it: \\ and
// \" for themselves, \n, \r, \t, and three octal digits for any other
// control byte or a byte that is not UTF-8. Anything else is kept as
// written, and so is \000, which a C string cannot hold.
std::string unescape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char next = text[i + 1];
    const char *simple = strchr("\\\"nrt", next);
    if (simple != nullptr && next != '\0') {
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
      i++;
      continue;
    }
    auto octal = [](char d) { return d >= '0' && d <= '7'; };
    if (i + 3 < text.size() && octal(next) && octal(text[i + 2]) && octal(text[i + 3])) {
      int byte = (next - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      if (byte > 0 && byte < 256) {
        out += static_cast<char>(byte);
        i += 3;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// When the record was made (a record without Timestamp: when its file was
// last written) and so when its session started, in application time. A
// request the RADIUS server wrote late (retries that landed after an outage)
// carries the instant it was written: the session ends no later than its
// first request's instant and its own Acct-Session-Time (firstat, the first
// request's Timestamp in system time, 0 when unknown).
void recordinstants(sessrec *sess, int fd, time_t firstat) {
  struct stat st;
  if (sess->evtime <= 0 && fstat(fd, &st) == 0) sess->evtime = st.st_mtime + off_time + off_date;
  if (!sess->hassesstime || sess->evtime <= 0) return;
  const time_t lasted = static_cast<time_t>(sess->sesstime);
  const time_t first = firstat > 0 ? firstat + off_time + off_date : 0;
  if (first > 0 && first + lasted < sess->evtime) sess->evtime = first + lasted;
  sess->sessstart = sess->evtime - lasted;
}

} // namespace

bool splitradline(const char *line, char *name, size_t namesize, char *value, size_t valuesize) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') p++;
  const char *start = p;
  while (*p != '\0' && *p != '=' && strchr(" \t\r\n\v\f", *p) == nullptr) p++;
  size_t n = size_t(p - start);
  if (n == 0 || n >= namesize) return false;
  memcpy(name, start, n);
  name[n] = '\0';
  while (*p != '\0' && strchr(" \t\r\n\v\f", *p) != nullptr) p++;
  if (*p != '=') return false;
  p++;
  while (*p != '\0' && strchr(" \t\r\n\v\f", *p) != nullptr) p++;
  size_t v = strcspn(p, "\r\n");
  if (v == 0) return false;
  std::string text(p, v);
  if (*p == '"') text = unescape(text.substr(1, v > 1 ? v - 2 : 0)); // the quotes
  if (text.size() >= valuesize) text.resize(valuesize - 1);
  memcpy(value, text.data(), text.size());
  value[text.size()] = '\0';
  return true;
}

sessrec *setradattr(sessrec *sess, const char *name, const char *value) {
  if (sess == nullptr || name == nullptr || value == nullptr) return sess;
  if (strcasecmp(name, "Acct-Status-Type") == 0)
    sess->etat = statusetat(value);
  else if (strcasecmp(name, "User-Name") == 0)
    settext(&sess->uname, value);
  else if (strcasecmp(name, "NAS-Port-Id") == 0)
    settext(&sess->nptid, value);
  else if (strcasecmp(name, "NAS-Port-Type") == 0)
    settext(&sess->ptype, value);
  else if (strcasecmp(name, "Acct-Session-Id") == 0)
    settext(&sess->uniqid, value);
  else if (strcasecmp(name, "Framed-IP-Address") == 0)
    settext(&sess->ipnum, value);
  else if (strcasecmp(name, "Framed-Protocol") == 0)
    settext(&sess->framedprot, value);
  else if (strcasecmp(name, "Acct-Input-Octets") == 0)
    sess->octetin = low32(value);
  else if (strcasecmp(name, "Acct-Output-Octets") == 0)
    sess->octetout = low32(value);
  else if (strcasecmp(name, "Calling-Station-Id") == 0)
    settext(&sess->CLI, value);
  else if (strcasecmp(name, "Password") == 0)
    settext(&sess->passwd, value);
  else if (strcasecmp(name, "Service-Type") == 0)
    sess->srvtype = servicetype(value);
  else if (strcasecmp(name, "NAS-Port") == 0)
    sess->port = low32(value);
  else if (strcasecmp(name, "Acct-Delay-Time") == 0)
    sess->acctdelay = static_cast<uint32_t>(atol(value));
  else if (strcasecmp(name, "Acct-Input-Gigawords") == 0)
    sess->gigain = low32(value);
  else if (strcasecmp(name, "Acct-Output-Gigawords") == 0)
    sess->gigaout = low32(value);
  else if (strcasecmp(name, "Acct-Session-Time") == 0) {
    sess->sesstime = low32(value);
    sess->hassesstime = 1;
  } else if (strcasecmp(name, "Timestamp") == 0) // the RADIUS server's, system clock
    sess->evtime = static_cast<time_t>(strtoll(value, nullptr, 10)) + off_time + off_date;
  return sess;
}

namespace {

void parseline(sessrec *sess, const char *line) {
  char name[RADLINEMAX + 1], value[RADLINEMAX + 1];
  if (splitradline(line, name, sizeof name, value, sizeof value)) setradattr(sess, name, value);
}

} // namespace

sessrec *linestorec(char *const *lines, int termnum) {
  sessrec *sess = newsess();
  // Stands when no Acct-Status-Type line follows: such a record counts as ended.
  sess->etat = c_fini;
  sess->termnum = termnum;
  for (size_t i = 0; lines != nullptr && lines[i] != nullptr; i++) parseline(sess, lines[i]);
  return sess;
}

namespace {

// A companion lock is held for the few system calls of one read or write;
// one whose holder is gone (an agent killed while it held it) would keep its
// file unread for ever. A lock older than any read is such a one.
constexpr time_t STALELOCK = 10;

bool createcompanion(const std::string &lock) {
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Removes the lock when it is left over; true when it was.
bool clearstale(const std::string &lock) {
  struct stat st;
  if (lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mtime + STALELOCK >= time(nullptr)) return false;
  logmsg(LEVEL_ALWAYS, "gesdem:demlock, lock <%s> left over (%ld s old), removed", lock.c_str(),
         static_cast<long>(time(nullptr) - st.st_mtime));
  return unlink(lock.c_str()) == 0;
}

// Tries take (true when it did) 10 times 10 ms apart while the lock is
// held, a left-over one removed; logs when it never could.
template <class Take> bool companionwait(const std::string &lock, Take take) {
  for (int attempt = 0; attempt < 10; attempt++) {
    if (take()) return true;
    if (errno == EEXIST && clearstale(lock)) continue;
    usleep(10000);
  }
  logerr(LEVEL_ALWAYS, "gesdem:demlock, Unable to lock file <%s>", lock.c_str());
  return false;
}

// True when nobody holds the companion lock (errno EEXIST when one does).
bool companionfree(const std::string &lock) {
  struct stat st;
  if (lstat(lock.c_str(), &st) != 0 && errno == ENOENT) return true;
  errno = EEXIST;
  return false;
}

} // namespace

int demlock(const char *path, int mode) {
  std::string lock = std::string(path) + ".lock";
  if (mode != 1) {
    unlink(lock.c_str());
    return 1;
  }
  return companionwait(lock, [&] { return createcompanion(lock); }) ? 1 : 0;
}

namespace {

// A reader needs no companion lock of its own: the agents of one terminal
// exclude one another through the terminal's lock, and the RADIUS server
// locks the file itself. It only honours one that a writer holds, before
// and after it reads, so that a writer of that kind never has its request
// read half-written.
bool nowriter(const char *path) {
  std::string lock = std::string(path) + ".lock";
  return companionwait(lock, [&] { return companionfree(lock); });
}
bool writerbegan(const char *path) { return !companionfree(std::string(path) + ".lock"); }

// The RADIUS server locks the file itself (fcntl) while it appends a
// request; a shared lock taken without waiting keeps a half-written request
// unread. False when the server holds it.
bool sharedlock(FILE *file) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fileno(file), F_SETLK, &lock) == 0;
}

void setcounts(sessrec *sess) {
  sess->carin = (uint64_t(sess->gigain) << 32) + sess->octetin;
  sess->carout = (uint64_t(sess->gigaout) << 32) + sess->octetout;
}

// Reads the requests of an open file: the session after each request from
// index from on goes into the result.
void readrequests(FILE *in, const char *path, radread *result, sessrec *sess, size_t from) {
  char line[RADLINEMAX + 1];
  bool toolong = false, header = true, stopped = false;
  size_t dropped = 0;
  auto endrequest = [&] {
    if (stopped) sess->etat = c_fini;
    setcounts(sess);
    recordinstants(sess, fileno(in), result->firstat);
    if (result->requests >= from) result->states = arradd(result->states, dupsess(sess));
    result->requests++;
  };
  while (readline(in, line, sizeof line, &toolong)) {
    if (toolong) {
      dropped++;
      continue;
    }
    if (line[strspn(line, "\r\n")] == '\0') { // the empty line that ends a request
      if (!header) endrequest();
      header = true;
      continue;
    }
    if (header) { // the first line of a request: its date
      header = false;
      continue;
    }
    char name[RADLINEMAX + 1], value[RADLINEMAX + 1];
    if (!splitradline(line, name, sizeof name, value, sizeof value)) continue;
    if (strcasecmp(name, "Acct-Status-Type") == 0 && statusetat(value) == c_fini) stopped = true;
    if (result->requests == 0 && strcasecmp(name, "Timestamp") == 0) result->firstat = time_t(atoll(value));
    setradattr(sess, name, value);
  }
  if (!header) endrequest(); // a last request without its empty line
  setcounts(sess);
  recordinstants(sess, fileno(in), result->firstat);
  if (dropped > 0)
    logerr(LEVEL_ALWAYS, "gesdem,radtodem: %zu line(s) of <%s> longer than %zu characters, dropped", dropped, path,
           RADLINEMAX);
}

} // namespace

radread *radtodems(const char *directory, const char *termname, const char *file, int termnum, time_t now, size_t from,
                   bool *busy) {
  std::string path = std::string(directory) + "/" + termname + "/" + file;
  if (busy != nullptr) *busy = false;
  if (!nowriter(path.c_str())) {
    stampahead(path.c_str(), now);
    if (busy != nullptr) *busy = true;
    return nullptr;
  }
  FILE *in = openplain(path.c_str());
  if (in == nullptr) {
    logerr(LEVEL_ALWAYS, "gesdem,radtodem: Unable to open file <%s> (error=<%s>)", path.c_str(), strerror(errno));
    return nullptr;
  }
  if (!sharedlock(in)) {
    logmsg(LEVEL_DETAIL, "gesdem,radtodem: <%s> is being written, read at a later pass", path.c_str());
    fclose(in);
    stampahead(path.c_str(), now);
    if (busy != nullptr) *busy = true;
    return nullptr;
  }
  sessrec *sess = newsess();
  sess->acctfile = dupstr(file);
  sess->etat = c_fini;
  sess->termnum = termnum;
  sess->mesure = M_DIAL;
  sess->ptype = dupstr("UKNW");
  radread *result = newrec<radread>();
  readrequests(in, path.c_str(), result, sess, from);
  result->last = sess;
  fclose(in); // releases the shared lock
  if (writerbegan(path.c_str())) {
    logmsg(LEVEL_DETAIL, "gesdem,radtodem: <%s> is being written, read at a later pass", path.c_str());
    freeradread(result);
    stampahead(path.c_str(), now);
    if (busy != nullptr) *busy = true;
    return nullptr;
  }
  return result;
}

radread *freeradread(radread *read) {
  if (read == nullptr) return nullptr;
  for (size_t i = 0; read->states != nullptr && read->states[i] != nullptr; i++) freesess(read->states[i]);
  free(read->states);
  freesess(read->last);
  free(read);
  return nullptr;
}

sessrec *radtodem(const char *directory, const char *termname, const char *file, int termnum, time_t now) {
  radread *read = radtodems(directory, termname, file, termnum, now, SIZE_MAX);
  if (read == nullptr) return nullptr;
  sessrec *sess = read->last;
  read->last = nullptr;
  freeradread(read);
  return sess;
}

char **getradfiles(const char *directory, const char *subdirectory, time_t from, time_t to) {
  std::string path = std::string(directory) + "/" + subdirectory;
  struct dirent **found = nullptr;
  int count = kesscandir(path.c_str(), &found, from, to, seltfile);
  char **names = nullptr;
  // A count of 0 or less runs no turn and leaves the answer null. The names are copied, as
  // freescandir releases the entries right after.
  for (int i = 0; i < count; i++) {
    logmsg(LEVEL_TRACE, "found a new radius file '%s'", found[i]->d_name);
    names = arraddstr(names, found[i]->d_name);
  }
  freescandir(found, count);
  return names;
}

// Null stands for a file that cannot be opened and also for one with nothing after its first line.
// A line over 298 characters comes back as several entries.
char **readradfile(const char *directory, const char *subdirectory, const char *file) {
  std::string path = std::string(directory) + "/" + subdirectory + "/" + file;
  FILE *in = openplain(path.c_str());
  if (in == nullptr) return nullptr;
  char **lines = nullptr;
  char line[299];
  if (fgets(line, sizeof line, in) != nullptr)
    while (fgets(line, sizeof line, in) != nullptr) lines = arraddstr(lines, line);
  fclose(in);
  return lines;
}
