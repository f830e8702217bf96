// Daily journal of operational events: <base>/data/<appname>-<appid>-<date>.jrl
#include "base/subrou.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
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
    jrlfile = fopen(path.c_str(), "ae");
    if (jrlfile == nullptr)
      crashnow("Unable to open journal '%s' (strerror='%s')", path.c_str(), strerror(errno));
    jrlpid = getpid();
  }
  stamp(jrlfile, now);
  vfprintf(jrlfile, format, ap);
  fputc('\n', jrlfile);
  fflush(jrlfile);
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
