// Daily journal of operational events: <base>/data/<appname>-<appid>-<date>.jrl
#include "base/subrou.h"

#include <cerrno>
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

void vjrlline(const char *format, va_list ap) {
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
    std::string path = std::string(jrldir != nullptr ? jrldir : "") + "/data/" +
                       (appname != nullptr ? appname : "") + "-" + appid + "-" +
                       std::to_string(jrldate) + ".jrl";
    jrlfile = openjournalfile(path);
    if (jrlfile == nullptr)
      crashnow("Unable to open journal '%s' (strerror='%s')", path.c_str(), strerror(errno));
    jrlpid = getpid();
  }
  stamp(jrlfile, now);
  fputs(vlogformat(format, ap).c_str(), jrlfile);
  fputc('\n', jrlfile);
  fflush(jrlfile);
}

} // namespace

int jrlisopen() { return jrlfile != nullptr && jrlpid == getpid(); }

void jrlopen(const char *directory, const char *format, ...) {
  jrldir = directory;
  va_list ap;
  va_start(ap, format);
  vjrlline(format, ap);
  va_end(ap);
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
  fclose(jrlfile);
  jrlfile = nullptr;
}
