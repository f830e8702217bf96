// Daily journal of operational events: <base>/data/<appname>-<appid>-<date>.jrl
#include "base/subrou.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

char appid[100] = "";

namespace {

const char *jrldir = nullptr; // borrowed: the base directory
FILE *jrlfile = nullptr;
kdate jrldate = 0;
pid_t jrlpid = 0; // the process that opened jrlfile
// What the memory-fault handler may use: the descriptor of the open journal,
// its opener and the zone offset of its time stamps (no stdio, no locale).
volatile sig_atomic_t faultfd = -1;
volatile sig_atomic_t faultpid = 0;
volatile sig_atomic_t faultgmtoff = 0;

void stamp(FILE *f, time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  fprintf(f, "%02d:%02d:%02d  ", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A forked child inherits the parent's open journal; it must never write
// into it, so it drops the copy and opens its own when it needs one.
void forgetforeign() {
  if (jrlfile != nullptr && jrlpid != getpid()) {
    fclose(jrlfile);
    jrlfile = nullptr;
    faultfd = -1;
  }
}

// The journal is appended to, never through a link: a link planted in data/
// would have a root agent write into any file. A new journal is made
// exclusively, readable by the group that administers Kestrol and nobody
// else (it names every subscriber); null with errno set when it cannot be.
FILE *openjournalfile(const std::string &path) {
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
  if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), flags); // made meanwhile
  if (fd < 0) return nullptr;
  struct stat st;
  int refused = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_nlink != 1 ? EMLINK : 0;
  if (refused == 0 && fcntl(fd, F_SETFL, O_APPEND) != 0) refused = errno;
  if (refused != 0) {
    close(fd);
    errno = refused;
    return nullptr;
  }
  if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0640) fchmod(fd, 0640);
  FILE *file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}

// The path whose open failed last: its line is logged once, not at every
// journal line that tries again.
std::string failedpath;

// 0 when the line is written, else the errno of the open that failed.
int vjrlline(const char *format, va_list ap) {
  time_t now = apptime();
  forgetforeign();
  kdate today = localdate(now);
  if (jrlfile != nullptr && today > jrldate) {
    stamp(jrlfile, now);
    fputs("Journal closed for today\n", jrlfile);
    fclose(jrlfile);
    jrlfile = nullptr;
  }
  if (jrlfile == nullptr) {
    jrldate = today;
    std::string path = std::string(jrldir != nullptr ? jrldir : "") + "/data/" + (appname != nullptr ? appname : "") +
                       "-" + appid + "-" + std::to_string(jrldate) + ".jrl";
    faultfd = -1;
    jrlfile = openjournalfile(path);
    if (jrlfile == nullptr) {
      int why = errno;
      if (path != failedpath)
        logerr(LEVEL_ALWAYS, "Unable to open journal '%s' (strerror='%s')", path.c_str(), strerror(why));
      failedpath = path;
      return why;
    }
    failedpath.clear();
    jrlpid = getpid();
    struct tm tm;
    localtime_r(&now, &tm);
    faultgmtoff = static_cast<sig_atomic_t>(tm.tm_gmtoff);
    faultpid = jrlpid;
    faultfd = fileno(jrlfile);
  }
  stamp(jrlfile, now);
  fputs(vlogformat(format, ap).c_str(), jrlfile);
  fputc('\n', jrlfile);
  fflush(jrlfile);
  return 0;
}

} // namespace

void jrlchildprintf(const char *format, ...) {
  if (jrlfile == nullptr) return;
  stamp(jrlfile, apptime());
  va_list ap;
  va_start(ap, format);
  vfprintf(jrlfile, format, ap);
  va_end(ap);
  fputc('\n', jrlfile);
  fflush(jrlfile);
}

int jrlisopen() { return jrlfile != nullptr && jrlpid == getpid(); }

int jrlopen(const char *directory, const char *format, ...) {
  jrldir = directory;
  va_list ap;
  va_start(ap, format);
  int why = vjrlline(format, ap);
  va_end(ap);
  return why;
}

void jrlprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vjrlline(format, ap);
  va_end(ap);
}

void jrlclose(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vjrlline(format, ap);
  va_end(ap);
  faultfd = -1;
  if (jrlfile != nullptr) fclose(jrlfile);
  jrlfile = nullptr;
}

void jrlfault(const char *text) {
  int fd = faultfd;
  if (fd < 0 || faultpid != getpid() || text == nullptr) return;
  long day = static_cast<long>((apptime() + faultgmtoff) % 86400);
  if (day < 0) day += 86400;
  char stamp[] = "00:00:00  ";
  const long parts[3] = {day / 3600, day / 60 % 60, day % 60};
  for (int i = 0; i < 3; i++) {
    stamp[i * 3] = static_cast<char>('0' + parts[i] / 10);
    stamp[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
  }
  // One write per piece: O_APPEND keeps each whole.
  if (write(fd, stamp, sizeof stamp - 1) < 0 || write(fd, text, strlen(text)) < 0 || write(fd, "\n", 1) < 0) {}
}
