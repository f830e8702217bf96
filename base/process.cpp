// Process control: base directory, lock files, children and the system load.
#include "base/subrou.h"

#include "base/proctool.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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

char *baselockpath(char *buffer, size_t size, const char *basedir, const char *name) {
  snprintf(buffer, size, "%s/" LOCKDIR "/LCK.%s", basedir, name);
  return buffer;
}

char *lockpath(char *buffer, size_t size, const char *dir, const char *name) {
  std::string base = std::string(getappbase()) + "/var/lib/" + dir;
  return baselockpath(buffer, size, base.c_str(), name);
}

int lockretryms = 1000;

namespace {

void pausems(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
}

// Whoever owns the lock folder could remove every lock or plant one. The
// folder serves only when it is a directory of root or of this user that
// nobody else may write; it lies in run/ of the base directory, which only
// the installation's users may write, so nobody else can take the name first.
bool makelockdir(const std::string &dir) {
  std::string run = dir.substr(0, dir.rfind('/'));
  if ((mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) || (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)) {
    logerr(LEVEL_ALWAYS, "Unable to create lock directory '%s' (%s)", dir.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool safelockdir(const std::string &dir) {
  if (!makelockdir(dir)) return false;
  struct stat st;
  const char *fault = nullptr;
  if (lstat(dir.c_str(), &st) != 0)
    fault = strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    fault = "not a directory";
  else if (st.st_uid != 0 && st.st_uid != geteuid())
    fault = "owned by another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    fault = "writable by group or others";
  if (fault == nullptr) return true;
  logerr(LEVEL_ALWAYS, "Lock directory '%s' refused (%s)", dir.c_str(), fault);
  return false;
}

// Takers hold the flock of a lock file for a few system calls only; one
// that anybody holds longer (the file's group may read it) costs the
// attempt instead of blocking the start.
bool flockfor(int fd, int ms) {
  for (int waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= ms) return false;
    pausems(10);
  }
}

// A new lock: created exclusively and written under an flock, so that a
// taker examining it never reads a half-written pid.
bool createlock(const char *path) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);
  char text[32];
  int n = snprintf(text, sizeof text, "%06d\n", (int)getpid());
  bool written = write(fd, text, static_cast<size_t>(n)) == n;
  if (!written) unlink(path);
  close(fd);
  return written;
}

enum lockstate { LOCK_RETRY, LOCK_REMOVED, LOCK_HELD, LOCK_REFUSED };

// Examines the existing lock file and removes it when its holder is dead.
// The pid is read and the file removed under an flock on it, once the name
// is seen to still lead to that file: of two takers of one dead lock, the
// second finds the name gone or given to the first one's new lock.
lockstate examinelock(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP) return LOCK_RETRY;
    logerr(LEVEL_ALWAYS, "Lock file <%s> is a symbolic link, refused", path);
    return LOCK_REFUSED;
  }
  lockstate state = LOCK_RETRY;
  struct stat held, named;
  if (flockfor(fd, 1000) && fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev) {
    long pid = readpidfd(fd);
    if (pid >= 0) {
      logmsg(LEVEL_START, "Locking, check %ld process active", pid);
      state = LOCK_HELD;
      if (!pidalive(pid)) {
        logmsg(LEVEL_START, "Locking, remove unactive lock");
        unlink(path);
        state = LOCK_REMOVED;
      }
    }
  }
  close(fd); // releases the flock
  return state;
}

int takelock(const char *path, int tries) {
  for (int attempt = 1; attempt <= tries; attempt++) {
    if (createlock(path)) return 1;
    lockstate state = examinelock(path);
    if (state == LOCK_REFUSED) return -1;
    if (state == LOCK_HELD && attempt < tries) {
      logmsg(LEVEL_DETAIL, "waiting 1 sec to be unlocked");
      pausems(lockretryms);
    }
  }
  return -1;
}

} // namespace

int applock(const char *dir, const char *name, int mode, int tries) {
  char path[PATH_MAX];
  lockpath(path, sizeof path, dir, name);
  if (mode == 1) {
    logmsg(LEVEL_TRACE, "Request locking <%s>", path);
    std::string folder = path;
    folder.erase(folder.rfind('/'));
    if (safelockdir(folder) && takelock(path, tries) == 1) return 1;
    logerr(LEVEL_ALWAYS, "Unable to set locking <%s>", path);
    return -1;
  }
  logmsg(LEVEL_TRACE, "Request unlocking <%s>", path);
  // Only our own lock goes: a lock another process took meanwhile stays.
  if (readpidfile(path) == getpid()) unlink(path);
  return 1;
}

pid_t forkproc() {
  fflush(nullptr); // a child must not write the parent's buffered output again
  return fork();
}

int forkdetach(const char *, int fg) {
  if (fg) return 0;
  pid_t pid = forkproc();
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "Unable to go to the background (fork: %s)", strerror(errno));
    return -1;
  }
  if (pid > 0) _exit(0);
  return 0;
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
  if (off_date != 0 || localdate(now) != localdate(systemclock())) {
    snprintf(datebuf, sizeof datebuf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    argv[argc++] = optD;
    argv[argc++] = datebuf;
  }
  argv[argc] = nullptr;
  return argc;
}

float readloadavg() { return readloadavg("/proc/loadavg"); }

float readloadavg(const char *path) {
  float load = -1.0f;
  FILE *f = fopen(path, "re");
  if (f != nullptr) {
    char line[200];
    if (fgets(line, sizeof line, f) == nullptr || sscanf(line, "%f", &load) != 1) load = -1.0f;
    fclose(f);
  } else {
    logmsg(LEVEL_ALWAYS, "System config problem, make sure <%s> is readable by kestrol user", path);
  }
  if (load < 0) {
    logerr(LEVEL_ALWAYS, "Unable to get the system load!");
    load = 1.0f;
  }
  return load;
}

int isoverloaded(float threshold) { return readloadavg() > threshold ? 1 : 0; }
