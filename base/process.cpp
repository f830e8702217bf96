// Process control: base directory, lock files, children and the system load.
#include "base/subrou.h"

#include "base/proctool.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

char *appbase = nullptr;
char *curbase = nullptr;

const char *setbasedir(const char *name, const char *prefix) {
  appbase = freeptr(appbase);
  curbase = freeptr(curbase);
  appbase = dupstr(prefix != nullptr ? prefix : "");
  std::string base = std::string(appbase) + "/var/lib/" + (name != nullptr ? name : "");
  curbase = dupstr(base.c_str());
  return curbase;
}

const char *getcurbase() { return curbase != nullptr ? curbase : ""; }
const char *getappbase() { return appbase != nullptr ? appbase : ""; }

void clearbase() {
  appbase = freeptr(appbase);
  curbase = freeptr(curbase);
}

char *lockpath(char *buffer, size_t size, const char *dir, const char *name) {
  snprintf(buffer, size, "%s/%s/LCK.%s", LOCKROOT, dir, name);
  return buffer;
}

namespace {

int takelock(const char *path, int tries) {
  for (int attempt = 1; attempt <= tries; attempt++) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd >= 0) {
      char text[32];
      int n = snprintf(text, sizeof text, "%06d\n", (int)getpid());
      bool written = write(fd, text, static_cast<size_t>(n)) == n;
      close(fd);
      if (written) return 1;
      unlink(path);
      continue;
    }
    long pid = readpidfile(path);
    if (pid < 0) continue;
    logmsg(1, "Locking, check %ld process active", pid);
    if (!pidalive(pid)) {
      logmsg(1, "Locking, remove unactive lock");
      unlink(path);
      continue;
    }
    if (attempt < tries) {
      logmsg(2, "waiting 1 sec to be unlocked");
      sleep(1);
    }
  }
  return -1;
}

} // namespace

int applock(const char *dir, const char *name, int mode, int tries) {
  char path[PATH_MAX];
  lockpath(path, sizeof path, dir, name);
  if (mode == 1) {
    logmsg(9, "Request locking <%s>", path);
    std::string lockdir = std::string(LOCKROOT) + "/" + dir;
    if (mkdir(lockdir.c_str(), 0755) != 0 && errno != EEXIST)
      logmsg(0, "Unable to create lock directory '%s' (%s)", lockdir.c_str(), strerror(errno));
    if (takelock(path, tries) == 1) return 1;
    logmsg(0, "Unable to set locking <%s>", path);
    return -1;
  }
  logmsg(9, "Request unlocking <%s>", path);
  // Only our own lock goes: a lock another process took meanwhile stays.
  if (readpidfile(path) == getpid()) unlink(path);
  return 1;
}

pid_t forkproc() {
  fflush(nullptr); // a child must not write the parent's buffered output again
  return fork();
}

void forkdetach(const char *, int fg) {
  if (fg) return;
  pid_t pid = forkproc();
  if (pid < 0) {
    logmsg(0, "Unable to go to the background (fork: %s)", strerror(errno));
    exit(1);
  }
  if (pid > 0) _exit(0);
}

int addstdargs(const char *base, int argc, char **argv, int level) {
  static char levelbuf[16], timebuf[16], datebuf[16];
  static char optb[] = "-b", optd[] = "-d", opth[] = "-H", optD[] = "-D";
  if (base != nullptr && base[0] != '\0') {
    argv[argc++] = optb;
    argv[argc++] = const_cast<char *>(base);
  }
  if (level > 0) {
    snprintf(levelbuf, sizeof levelbuf, "%d", level);
    argv[argc++] = optd;
    argv[argc++] = levelbuf;
  }
  time_t now = apptime();
  struct tm tm;
  localtime_r(&now, &tm);
  if (off_time != 0) {
    snprintf(timebuf, sizeof timebuf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    argv[argc++] = opth;
    argv[argc++] = timebuf;
  }
  // Also when only the time offset moved the application date past midnight.
  if (off_date != 0 || localdate(now) != localdate(time(nullptr))) {
    snprintf(datebuf, sizeof datebuf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    argv[argc++] = optD;
    argv[argc++] = datebuf;
  }
  argv[argc] = nullptr;
  return argc;
}

float readloadavg() {
  const char *path = "/proc/loadavg";
  float load = -1.0f;
  FILE *f = fopen(path, "re");
  if (f != nullptr) {
    char line[200];
    if (fgets(line, sizeof line, f) == nullptr || sscanf(line, "%f", &load) != 1) load = -1.0f;
    fclose(f);
  } else {
    logmsg(0, "System config problem, make sure <%s> is readable by kestrol user", path);
  }
  if (load < 0) {
    logmsg(0, "Unable to get the system load!");
    load = 1.0f;
  }
  return load;
}

int isoverloaded(float threshold) { return readloadavg() > threshold ? 1 : 0; }
