// Shared runtime of every Kestrol program: logging and the fatal stop, the
// application clock and its date arithmetic, the daily journal, process
// control (base directory, locks, children, signals, directory scan) and the
// pointer lists and string routines all records are built on.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <sys/types.h>

#define KS_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---------------------------------------------------------------- logging

// Message levels. 2 to 8 are increasing detail and 11 up deeper tracing,
// written as numbers where the level is the line's only meaning.
constexpr int LEVEL_ALWAYS = 0; // errors and events that must always appear
constexpr int LEVEL_START = 1;  // start and stop confirmations, child starts
constexpr int LEVEL_DETAIL = 2; // first level of detail
constexpr int LEVEL_TRACE = 9;  // tracing; from here on the debug file is written
constexpr int LEVEL_SQL = 10;   // every SQL statement

extern volatile sig_atomic_t debug; // debug level, never below 0
extern int foreground;              // -f: stay attached, log to standard error
extern int verbose;                 // -v: syslog and standard error
extern int dbgext;                  // syslog facility added to the severity
extern const char *appname;         // program name (syslog ident, file names)
extern int logfacility;             // syslog facility of the set-up (progstart); LOG_USER by default

// Writes one message when debug is at least level; below it nothing is
// evaluated but the comparison.
#define logmsg(level, ...)                                                                                             \
  do {                                                                                                                 \
    if (debug >= (level)) logmsgf((level), __VA_ARGS__);                                                               \
  } while (0)
// The same for the line of a failure: syslog gets it at LOG_ERR instead of
// LOG_INFO, so that an operator can filter the faults from routine events.
#define logerr(level, ...)                                                                                             \
  do {                                                                                                                 \
    if (debug >= (level)) logerrf((level), __VA_ARGS__);                                                               \
  } while (0)

// Where the lines go besides the debug file: null (the default) for syslog
// and standard error as -f and -v choose; a test sets its own to capture the
// program's lines.
extern void (*logsink)(int level, const char *line);
// The syslog call of the log lines (priority: facility and severity); a test
// sets its own to see what syslog would get.
extern void (*syslogwrite)(int priority, const char *line);

void logmsgf(int level, const char *format, ...) KS_PRINTF(2, 3);
void logerrf(int level, const char *format, ...) KS_PRINTF(2, 3);
void logmsgbuf(int level, const char *format, ...) KS_PRINTF(2, 3);
void logargv(int level, const char *format, char *const *argv);
void logbytes(int level, const char *format, const void *data, size_t length);
// The same three for the line of a failure (LOG_ERR, as logerr).
void logerrbuf(int level, const char *format, ...) KS_PRINTF(2, 3);
void logerrargv(int level, const char *format, char *const *argv);
void logerrbytes(int level, const char *format, const void *data, size_t length);
// The bytes as a log line shows them: below 32, 127 and above as \ and three
// octal digits, the others as they are.
std::string escapebytes(const void *data, size_t length);
// The text with its control characters (C0, DEL, C1) and the bytes that are
// not UTF-8 escaped as escapebytes does; other UTF-8 as it is. Every text
// argument of a log or journal line goes through it.
std::string escapecontrols(const char *text);
// vsnprintf into a string, each text argument through escapecontrols; the
// format's own characters as they are.
std::string vlogformat(const char *format, va_list ap);
[[noreturn]] void crashnow(const char *format, ...) KS_PRINTF(1, 2);
[[noreturn]] void fatalcore(const char *directory, const char *format, ...) KS_PRINTF(2, 3);
void setdbgext(const char *name);
const char *getversion();
// Creates path anew for writing, private to the effective user (mode 0600):
// whatever the path names is removed first and the file is created
// exclusively without following a link, so that a file, hard link or
// symbolic link planted there in advance is never written. The descriptor,
// or -1 (errno set) when the file cannot be made ours.
int openprivate(const char *path);
// Closes the debug file, if one is open (end of program, tests).
void closedbgfile();
// Writes a level-0 line at once with async-signal-safe calls only (syslog
// and standard error as logmsg chooses them); for the memory-fault path.
void logatonce(const char *text);
// A line built without stdio, locks or allocation, so that the memory-fault
// path may use it (async-signal-safe); what does not fit is cut.
class SafeText {
 public:
  SafeText &clear();
  SafeText &add(const char *text); // null adds nothing
  SafeText &add(long number);
  // The conversions %s, %d, %ld, %c and %% of a printf format; any other is
  // copied as it stands.
  SafeText &addv(const char *format, va_list ap);
  const char *c_str() const { return text_; }

 private:
  char text_[1200] = "";
  size_t len_ = 0;
};

// ---------------------------------------------------------------- clock

typedef uint64_t kdate; // YYYYMMDD, local time
constexpr kdate NODATE = 19500101;

extern int64_t off_time; // -H offset, seconds
extern int64_t off_date; // -D offset, seconds

// The system time the application clock starts from: time(nullptr) unless a
// test fixes it.
extern time_t (*systemclock)();
time_t apptime();
time_t setapptime(const char *text);
int64_t setappdate(const char *text);
long msclock();

kdate localdate(time_t instant);
long secofday(time_t instant);
time_t datetotime(kdate date);
kdate adddays(kdate date, long n);
kdate adddate(kdate date, long months, long days);
kdate lastperiod(kdate start, long months, long days);
int getmoisjour(int letter, long *months, long *days);
kdate getrefueldate(kdate date, kdate *last, int letter);
kdate getperiodend(kdate date, int letter);
long daysbetween(long a, long b);
float diffmonths(int n, time_t t0, time_t t1);
float diffdate(const char *unit, time_t t0, time_t t1, long extra);

const char *strtime(time_t instant);
const char *strdate(time_t instant);
const char *strduration(long seconds);
void chrono(int level, int report, const char *label);
// b - a into *out; 0 when negative (out untouched).
int tvdiff(const struct timeval *a, const struct timeval *b, struct timeval *out);

// ---------------------------------------------------------------- journal

extern char appid[100];

// The journal of the day under directory/data, opened with its first line:
// 0, or the errno of the open that failed (logged once; each later line
// tries the open again, so the program decides whether to go on without it).
int jrlopen(const char *directory, const char *format, ...) KS_PRINTF(2, 3);
void jrlprintf(const char *format, ...) KS_PRINTF(1, 2);
void jrlclose(const char *format, ...) KS_PRINTF(1, 2);
// 1 while this process has its journal file open.
int jrlisopen();
// A line of a forked child into the journal its parent had open at the
// fork (why its exec failed, say); nothing when there was none. The child
// does not take the journal over: its own jrlprintf opens its own.
void jrlchildprintf(const char *format, ...) KS_PRINTF(1, 2);
// Async-signal-safe, for the memory-fault handler: the line, with the time
// of day, into the journal this process has open; nothing without one.
void jrlfault(const char *text);

// ---------------------------------------------------------------- process control

#define APPDIR "kestrol2"
// The lock folder, under the base directory: only the installation's own
// users can create it there (a world-writable /var/lock lets anybody take
// the name first).
#define LOCKDIR "run/lock"

extern char *appbase;
extern char *curbase;
extern volatile sig_atomic_t running;
extern volatile sig_atomic_t sighup;
extern volatile sig_atomic_t keswakeup;

const char *setbasedir(const char *name, const char *prefix);
const char *getcurbase();
const char *getappbase();
void clearbase();

// The lock file LCK.<name> in LOCKDIR of the base directory of the
// application directory dir (<prefix>/var/lib/<dir>, the prefix of -b), into
// the buffer (cut to size); returns the buffer.
char *lockpath(char *buffer, size_t size, const char *dir, const char *name);
// The same for a base directory given whole.
char *baselockpath(char *buffer, size_t size, const char *basedir, const char *name);
// Takes (mode 1) or releases the lock file of lockpath; see process.cpp for
// the rules. The folder (and run/ above it) is created when missing and
// refused unless it is a directory of root or of the effective user that
// nobody else may write; a lock file that is a symbolic link is refused.
// Taking over the lock of a dead holder is atomic: of two takers, one wins.
int applock(const char *dir, const char *name, int mode, int tries);
extern int lockretryms; // pause between two attempts on a live lock (1000; tests shorten it)

// Starting programs, site scripts, pid files and the liveness test: base/proctool.h.
pid_t forkproc();
// Unless fg: forks, and the parent ends with _exit(0); the child returns 0.
// -1, logged, when no child could be made (the program ends with 1).
int forkdetach(const char *name, int fg);
// The waits and stopchild put the raw wait status of a reaped child into
// *status when status is not null (it stays untouched otherwise).
int waitchild(pid_t pid, const char *tag, int *status = nullptr);
// Waits at most seconds for pid; 1 when it was reaped.
int waitchildfor(pid_t pid, int seconds, const char *tag, int *status = nullptr);
// SIGTERM, up to seconds for the child to end (a bounded wait polling against
// a deadline), then, when it still lives, the level-0 line "<tag> daemon
// '<pid>' not confirmed killed", SIGKILL and up to 5 s more; 1 when reaped
// without the kill, 2 after the kill, 0 when it could not be reaped.
int stopchild(pid_t pid, int seconds, const char *tag, int *status = nullptr);
// Reaps every ended child without waiting; returns how many.
int reapchildren();
int addstdargs(const char *base, int argc, char **argv, int level);

// The 1-minute load average: the first number of /proc/loadavg, or of the
// given file; 1.0, logged, when it cannot be read.
float readloadavg();
float readloadavg(const char *path);
int isoverloaded(float threshold);

extern "C" void rou_sigalrm(int sig);
// Hands every signal of the zero-ended list to rou_sigalrm.
void installsignals(const int *signals);
extern const int roviri_signals[];
extern const int kesent_signals[];
extern const int ksaction_signals[];
// Writes the lines that the handler recorded; logmsg does it too.
void flushsignals();

typedef int (*scanfilter)(int dirfd, const struct dirent *entry, time_t from, time_t to);
int kesscandir(const char *dir, struct dirent ***list, time_t from, time_t to, scanfilter filter);
int seltfile(int dirfd, const struct dirent *entry, time_t from, time_t to);
void freescandir(struct dirent **list, int count);

// ---------------------------------------------------------------- program start-up

// What a program tells the shared start-up about itself.
struct progdef {
  const char *appname;   // syslog ident and file names; null keeps the defaults
  const char *usagename; // name shown in the usage line
  const char *options;   // getopt option string
  const char *usage;     // lines printed after "<name> Version <version>"
  int facility;          // syslog facility, or -1 to leave syslog unopened
  // The program's own options: 1 taken, 0 bad (usage), -1 not its own (the
  // shared -b -d -f -v -H -D handling applies).
  int (*ownopt)(int opt, const char *arg);
};

// Sets the base directory, opens syslog and reads the options. Returns the
// index of the first positional argument, or -1 after a bad option (or -h),
// when the usage text has been printed: the program then ends with 255.
int progstart(const progdef *def, int argc, char **argv);
// Prints the version line and the usage text on standard error; returns
// 255, the status a program ends with after it.
int progusage(const progdef *def);
void progend();

// ---------------------------------------------------------------- lists and strings

size_t arrcountv(void *const *list);
void **arraddv(void **list, void *item);
void **arraddcntv(void **list, uint32_t *count, void *item);
void **arrfreev(void **list);

template <class T> inline size_t arrcount(T *const *list) { return arrcountv(reinterpret_cast<void *const *>(list)); }
template <class T> inline T **arradd(T **list, T *item) {
  return reinterpret_cast<T **>(
      arraddv(reinterpret_cast<void **>(list), const_cast<void *>(static_cast<const void *>(item))));
}
template <class T> inline T **arraddcnt(T **list, uint32_t *count, T *item) {
  return reinterpret_cast<T **>(
      arraddcntv(reinterpret_cast<void **>(list), count, const_cast<void *>(static_cast<const void *>(item))));
}
// Frees every entry with free() and the list itself.
template <class T> inline T **arrfree(T **list) {
  arrfreev(reinterpret_cast<void **>(list));
  return nullptr;
}
char **arraddstr(char **list, const char *text);
char **arrdelstr(char **list, const char *text);
size_t arrcountstr(char *const *list, const char *text);
char **arrfreestrs(char **list);
// Removes entry index (0-based) without freeing it; frees the array when it
// becomes empty. Returns the list (null once empty).
void **arrremovev(void **list, size_t index);
template <class T> inline T **arrremove(T **list, size_t index) {
  return reinterpret_cast<T **>(arrremovev(reinterpret_cast<void **>(list), index));
}

char *setstr(char *buffer, const char *text);
char *dupstr(const char *text);
template <class T> inline T *freeptr(T *pointer) {
  free(const_cast<void *>(static_cast<const void *>(pointer)));
  return nullptr;
}
char *joinname(const char *a, const char *b);
char *replacechar(char *text, int from, int to);
// The one masking of every text that crosses a channel as a word (the words
// of action texts, agent orders and mail request lines): the blank is "%20",
// '&' "%=", '+' "%-", '%' "%25", and every other control character and DEL
// '%' with two upper-case hex digits; every other byte (non-ASCII ones
// included) is kept. A masked word holds no white space, and unmasking gives
// the exact text back. maskword of null gives "MSK_UKN". New strings.
char *maskword(const char *text);
char *unmaskword(const char *word);
std::string maskedword(std::string_view text);
// The inverse of maskedword; a '%' that starts no mask is kept as written.
std::string unmaskedword(std::string_view word);
const char *getdomain();
uint32_t hostaddr(const char *name);

// A zero-filled record of type T, as every record of the system starts.
template <class T> inline T *newrec() {
  void *p = calloc(1, sizeof(T));
  if (p == nullptr) crashnow("Out of memory (%zu bytes)", sizeof(T));
  return static_cast<T *>(p);
}
