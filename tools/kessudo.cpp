// kessudo: runs one of the administration scripts of the installation as root
// for the administration tools, which run under an ordinary user.
//
// Installed set-user-id root, mode 4750, group KESTROL_ADMIN_GROUP. It trusts
// nothing the caller hands over but the script name and its arguments: the
// base directory is compiled in, the environment, open files, limits, signal
// state, umask and working directory are replaced, and the script is run
// only when every directory on its path is root's alone.
//
// It keeps its own code for everything it does (the process toolkit of
// base/proctool.h included) and links nothing of the runtime on purpose: a
// set-user-id program must not run code written for unprivileged callers,
// whose logging, configuration and globals it would inherit.
//
// Exit status: 1 when the caller, the name or the script is refused; 255 for
// the usage text, a missing script or a failure; else the script's own.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#ifndef KESTROL_BASEDIR
#define KESTROL_BASEDIR "/var/lib/kestrol2"
#endif
#ifndef KESTROL_ADMIN_GROUP
#define KESTROL_ADMIN_GROUP "kesadmin"
#endif
#ifndef KESTROL_VERSION
#define KESTROL_VERSION "0.0"
#endif

namespace {

const char *const progname = "kessudo2";
const char *const revision = "$Revision: " KESTROL_VERSION " $";
const char *const basedir = KESTROL_BASEDIR;
const char *const admingroup = KESTROL_ADMIN_GROUP;
const char *const unknownuser = "Unknown user";
// The system's folders only: /usr/local may be writable by a staff group.
const char *const scriptpath = "/usr/sbin:/usr/bin:/sbin:/bin";

const char *const allowed[] = {"kesadduser", "keshtpass", "kesaddweb", "keswebban", "stopkestrol"};
const char *const scriptdirs[] = {"/conf", ""};

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FAILED = 255;
constexpr int MAXLINKS = 40;

// Caller-supplied text as it may appear in a log line or message: control
// characters replaced, cut to a readable length.
std::string shown(const char *text) {
  constexpr size_t maxshown = 64;
  std::string out;
  for (const char *p = text; *p && out.size() < maxshown; p++)
    out += (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) ? '?' : *p;
  if (strlen(text) > maxshown) out += "...";
  return out;
}

void vreport(bool tostderr, const char *format, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  syslog(LOG_DEBUG, "%s", line);
  if (tostderr) fprintf(stderr, "%s: %s\n", progname, line);
}

// A log line only.
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(false, format, args);
  va_end(args);
}

// A log line, also shown to the caller, then the end with that status.
[[noreturn]] void quit(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void quit(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(true, format, args);
  va_end(args);
  closelog();
  exit(status);
}

[[noreturn]] void usage() {
  std::string rev = revision;
  size_t first = rev.find(' '), last = rev.rfind(' ');
  std::string part = (first == std::string::npos) ? "" : rev.substr(first, last - first);
  fprintf(stderr, "%s %s\n", progname, part.c_str());
  fprintf(stderr, "usage: %s program_name\n", progname);
  fprintf(stderr, "\t\tprogram_name  : Kestrol utility to be run under root ID\n");
  exit(EXIT_FAILED);
}

// Standard input, output and error open (on /dev/null when the caller closed
// them, so that no file of ours lands there), every other inherited file
// closed.
bool cleanfiles() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int nul = open("/dev/null", O_RDWR);
    if (nul != fd) return false;
  }
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return true;
  long maxfd = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < maxfd; fd++) close(static_cast<int>(fd));
  return true;
}

bool ingroup(gid_t gid) {
  if (getgid() == gid || getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; i++)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// Root and the members of the administrators' group may call.
bool authorised() {
  if (getuid() == 0) return true;
  struct group *gr = getgrnam(admingroup);
  return gr && ingroup(gr->gr_gid);
}

bool allowedname(const char *name) {
  for (const char *a : allowed)
    if (strcmp(a, name) == 0) return true;
  return false;
}

// Real, effective and saved ids root, no supplementary groups.
void becomeroot() {
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0)
    quit(EXIT_FAILED, "Unable to take the root identity, error='%s' (is kessudo set-user-id root?)", strerror(errno));
  uid_t r, e, s;
  gid_t gr, ge, gs;
  if (getresuid(&r, &e, &s) != 0 || getresgid(&gr, &ge, &gs) != 0 || r || e || s || gr || ge || gs)
    quit(EXIT_FAILED, "Unable to take the root identity");
}

struct limitdef {
  int resource;
  const char *name;
  rlim_t soft, hard;
  bool bythreads; // soft and hard: the kernel's boot value, half its thread maximum
};

// The limits a freshly booted system gives its processes; the caller's own
// must not reach the script (a small file size or file count could make it
// stop half-way).
const limitdef limitdefs[] = {
    {RLIMIT_CPU, "cpu time", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_FSIZE, "file size", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_DATA, "data size", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_STACK, "stack size", 8UL << 20, RLIM_INFINITY, false},
    {RLIMIT_CORE, "core file size", 0, RLIM_INFINITY, false},
    {RLIMIT_RSS, "resident set", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_NPROC, "processes", 0, 0, true},
    {RLIMIT_NOFILE, "open files", 1024, 4096, false},
    {RLIMIT_MEMLOCK, "locked memory", 8UL << 20, 8UL << 20, false},
    {RLIMIT_AS, "address space", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_LOCKS, "file locks", RLIM_INFINITY, RLIM_INFINITY, false},
    {RLIMIT_SIGPENDING, "pending signals", 0, 0, true},
    {RLIMIT_MSGQUEUE, "message queue size", 819200, 819200, false},
    {RLIMIT_NICE, "nice priority", 0, 0, false},
    {RLIMIT_RTPRIO, "realtime priority", 0, 0, false},
    {RLIMIT_RTTIME, "realtime timeout", RLIM_INFINITY, RLIM_INFINITY, false},
};

// The process and pending-signal limits the kernel gives the first process:
// half of its thread maximum (unlimited when that cannot be read).
rlim_t bootthreadlimit() {
  FILE *f = fopen("/proc/sys/kernel/threads-max", "re");
  unsigned long long threads = 0;
  bool read = f != nullptr && fscanf(f, "%llu", &threads) == 1 && threads >= 2;
  if (f != nullptr) fclose(f);
  return read ? static_cast<rlim_t>(threads / 2) : RLIM_INFINITY;
}

// Without the right to raise a hard limit that the caller lowered, that hard
// limit stays as long as the standard soft limit fits under it: the limits in
// force are always the standard ones. Otherwise the caller is refused.
void resetlimits() {
  const rlim_t threadlimit = bootthreadlimit();
  for (const limitdef &d : limitdefs) {
    struct rlimit cur;
    if (getrlimit(d.resource, &cur) != 0)
      quit(EXIT_FAILED, "Unable to read the %s limit, error='%s'", d.name, strerror(errno));
    struct rlimit want = {d.soft, d.hard};
    if (d.bythreads) want = {threadlimit, threadlimit};
    if (setrlimit(d.resource, &want) == 0) continue;
    if (errno != EPERM) quit(EXIT_FAILED, "Unable to reset the %s limit, error='%s'", d.name, strerror(errno));
    if (want.rlim_cur > cur.rlim_max)
      quit(EXIT_REFUSED, "Refusing to run with the %s limit lowered by the caller", d.name);
    want.rlim_max = cur.rlim_max;
    if (setrlimit(d.resource, &want) != 0)
      quit(EXIT_FAILED, "Unable to reset the %s limit, error='%s'", d.name, strerror(errno));
  }
}

// Nothing blocked, every signal at its default action.
void resetsignals() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; sig++) {
    if (sig == SIGKILL || sig == SIGSTOP || (sig >= 32 && sig < SIGRTMIN)) continue;
    if (sigaction(sig, &dfl, nullptr) != 0)
      quit(EXIT_FAILED, "Unable to reset signal %d, error='%s'", sig, strerror(errno));
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
    quit(EXIT_FAILED, "Unable to reset the signal mask, error='%s'", strerror(errno));
}

void cleanprocess() {
  umask(022);
  if (chdir("/") != 0) quit(EXIT_FAILED, "Unable to move to '/', error='%s'", strerror(errno));
  resetlimits();
  resetsignals();
}

// ------------------------------------------------------------ finding the script

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd &operator=(Fd &&other) noexcept {
    if (this != &other) {
      reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

enum lookup { L_FOUND, L_MISSING, L_UNSAFE, L_FAILED };

struct located {
  lookup result = L_FAILED;
  int fd = -1;     // the script, open as a path (L_FOUND)
  std::string why; // what is wrong (L_UNSAFE, L_FAILED)
};

// Why a file or directory is not root's alone, or empty.
std::string untrusted(const std::string &where, const struct stat &st) {
  if (st.st_uid != 0) return "'" + where + "' is owned by uid " + std::to_string(st.st_uid) + ", not root";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "'" + where + "' is writable by group or others";
  return "";
}

std::deque<std::string> splitpath(const std::string &path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string parentof(const std::string &where) {
  size_t slash = where.rfind('/');
  return (slash == std::string::npos || slash == 0) ? "/" : where.substr(0, slash);
}

// Walks the script's path from '/' one entry at a time, without following a
// link unchecked: a symbolic link to a directory is followed (it can only lie
// in a directory that root alone may change) and its target walked the same
// way; the script itself must not be a link. Every directory on the way and
// the script must be root's and writable by root alone. The script is
// returned open, so that what runs is what was checked.
located findscript(const std::string &path) {
  located r;
  std::deque<std::string> parts = splitpath(path);
  Fd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string where = "/";
  struct stat st;
  if (dir.get() < 0 || fstat(dir.get(), &st) != 0) {
    r.why = strerror(errno);
    return r;
  }
  std::string unsafe = untrusted(where, st);
  int links = 0;
  while (!parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    bool last = parts.empty();
    Fd entry(openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0 || fstat(entry.get(), &st) != 0) {
      r.result = (errno == ENOENT || errno == ENOTDIR) ? L_MISSING : L_FAILED;
      r.why = strerror(errno);
      return r;
    }
    std::string here = (part == "..") ? parentof(where) : (where == "/" ? "" : where) + "/" + part;
    if (S_ISLNK(st.st_mode)) {
      if (last) {
        r.result = L_UNSAFE;
        r.why = "'" + here + "' is a symbolic link";
        return r;
      }
      char target[4096];
      ssize_t n = readlinkat(entry.get(), "", target, sizeof target - 1);
      if (n < 0 || ++links > MAXLINKS) {
        r.why = n < 0 ? strerror(errno) : strerror(ELOOP);
        return r;
      }
      target[n] = '\0';
      std::deque<std::string> more = splitpath(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (target[0] == '/') {
        dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        where = "/";
        if (dir.get() < 0) {
          r.why = strerror(errno);
          return r;
        }
      }
      continue;
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      r.result = L_MISSING;
      r.why = strerror(ENOTDIR);
      return r;
    }
    if (last && !S_ISREG(st.st_mode)) {
      r.result = L_UNSAFE;
      r.why = "'" + here + "' is not a regular file";
      return r;
    }
    if (unsafe.empty()) unsafe = untrusted(here, st);
    where = here;
    if (last) {
      if (!unsafe.empty()) {
        r.result = L_UNSAFE;
        r.why = unsafe;
        return r;
      }
      r.result = L_FOUND;
      r.fd = entry.release();
      return r;
    }
    dir = std::move(entry);
  }
  r.result = L_MISSING;
  r.why = strerror(EISDIR);
  return r;
}

const char *username(uid_t uid) {
  struct passwd *pw = getpwuid(uid);
  return pw ? pw->pw_name : nullptr;
}

// Replaces the process with the script; returns only when that fails. It is
// run by its path, so that the interpreter and the script see that path as
// $0: the check found the script and every directory leading to it (links
// included) root's and writable by root alone, so nobody but root can
// change what the path names between the check and the exec.
void runscript(const std::string &path, char **argv) {
  std::string basevar = std::string("base=") + basedir;
  std::string pathvar = std::string("PATH=") + scriptpath;
  char *envp[] = {basevar.data(), pathvar.data(), nullptr};
  execve(path.c_str(), argv, envp);
}

} // namespace

int main(int argc, char **argv) {
  // Nothing of the caller's environment may steer this process (time zone,
  // locale) nor reach the script.
  if (clearenv() != 0 || !cleanfiles()) return EXIT_FAILED;
  openlog(progname, LOG_PID, LOG_USER);
  if (argc < 2 || strcmp(argv[1], "-h") == 0) usage();
  const char *name = argv[1];

  const char *caller = username(getuid());
  if (!caller) quit(EXIT_REFUSED, "User %s unauthorised to execute '%s' as root", unknownuser, shown(name).c_str());
  std::string callername = caller;
  if (!authorised() || !allowedname(name))
    quit(EXIT_REFUSED, "User %s unauthorised to execute '%s' as root", callername.c_str(), shown(name).c_str());

  const char *effective = username(geteuid());
  std::string effectivename = effective ? effective : unknownuser;
  becomeroot();
  cleanprocess();
  if (basedir[0] != '/') quit(EXIT_FAILED, "Base directory '%s' is not an absolute path", basedir);

  for (const char *dir : scriptdirs) {
    std::string path = std::string(basedir) + dir + "/shell/" + name + ".sh";
    located script = findscript(path);
    switch (script.result) {
    case L_MISSING: note("kessudo,letsdoit, '%s' not found", path.c_str()); continue;
    case L_UNSAFE: quit(EXIT_REFUSED, "Refusing to execute '%s': %s", path.c_str(), script.why.c_str());
    case L_FAILED: quit(EXIT_FAILED, "Unable to execute '%s', error='%s'", path.c_str(), script.why.c_str());
    case L_FOUND: break;
    }
    note("User %s executing '%s' as '%s'", callername.c_str(), path.c_str(), effectivename.c_str());
    // The script gets the name as its first word, then the caller's arguments.
    close(script.fd);
    runscript(path, argv + 1);
    quit(EXIT_FAILED, "Unable to execute '%s', error='%s'", path.c_str(), strerror(errno));
  }
  quit(EXIT_FAILED, "Unable to find a '%s' as trusted shell to execute", name);
}
