// Logging, the fatal stop and the core dump.
#include "base/subrou.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

volatile sig_atomic_t debug = 0;
int foreground = 0;
int verbose = 0;
int dbgext = 0;
const char *appname = nullptr;
int logfacility = LOG_USER;
void (*logsink)(int level, const char *line) = nullptr;
void (*syslogwrite)(int priority, const char *line) = [](int priority, const char *line) {
  syslog(priority, "%s\n", line);
};

namespace {

FILE *dbgfile = nullptr;

const char *nameforfiles() { return appname != nullptr ? appname : "billrun2"; }

// The debug file receives every SQL statement and telnet chunk, and its name
// in the world-writable /var/tmp is known in advance: it is made private.
void dbgfileupkeep() {
  // debug can change while the program runs, so the file is opened or closed at the next message
  // that is logged, not at the change itself.
  if (debug >= LEVEL_TRACE && dbgfile == nullptr) {
    char path[300];
    snprintf(path, sizeof path, "%s/%s-dbg.%05d", "/var/tmp", nameforfiles(), (int)getpid());
    int fd = openprivate(path);
    if (fd >= 0) {
      dbgfile = fdopen(fd, "w");
      if (dbgfile == nullptr) close(fd);
    }
  } else if (debug <= 8 && dbgfile != nullptr) {
    closedbgfile();
  }
}

// One conversion of a format, as vsnprintf writes it; stars are the values of
// its '*' width and precision, in order.
template <typename T> std::string oneconversion(const std::string &spec, const std::vector<int> &stars, T value) {
  auto print = [&](char *into, size_t size) {
    if (stars.size() == 2) return snprintf(into, size, spec.c_str(), stars[0], stars[1], value);
    if (stars.size() == 1) return snprintf(into, size, spec.c_str(), stars[0], value);
    return snprintf(into, size, spec.c_str(), value);
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = print(nullptr, 0);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  print(text.data(), text.size() + 1);
#pragma GCC diagnostic pop
  return text;
}

// Takes the next argument of the conversion spec (its type from the length
// modifier and the conversion letter) and formats it; a text argument with
// its control characters escaped.
std::string nextconversion(const std::string &spec, const std::string &length, char conversion,
                           const std::vector<int> &stars, va_list *args) {
  switch (conversion) {
  case 'd':
  case 'i':
  case 'c':
    if (length == "l") return oneconversion(spec, stars, va_arg(*args, long));
    if (length == "ll") return oneconversion(spec, stars, va_arg(*args, long long));
    if (length == "z") return oneconversion(spec, stars, va_arg(*args, ssize_t));
    if (length == "j") return oneconversion(spec, stars, va_arg(*args, intmax_t));
    if (length == "t") return oneconversion(spec, stars, va_arg(*args, ptrdiff_t));
    return oneconversion(spec, stars, va_arg(*args, int));
  case 'u':
  case 'x':
  case 'X':
  case 'o':
    if (length == "l") return oneconversion(spec, stars, va_arg(*args, unsigned long));
    if (length == "ll") return oneconversion(spec, stars, va_arg(*args, unsigned long long));
    if (length == "z") return oneconversion(spec, stars, va_arg(*args, size_t));
    if (length == "j") return oneconversion(spec, stars, va_arg(*args, uintmax_t));
    if (length == "t") return oneconversion(spec, stars, va_arg(*args, ptrdiff_t));
    return oneconversion(spec, stars, va_arg(*args, unsigned));
  case 'f':
  case 'F':
  case 'e':
  case 'E':
  case 'g':
  case 'G':
  case 'a':
  case 'A':
    if (length == "L") return oneconversion(spec, stars, va_arg(*args, long double));
    return oneconversion(spec, stars, va_arg(*args, double));
  case 's': {
    const char *text = va_arg(*args, const char *);
    return oneconversion(spec, stars, escapecontrols(text != nullptr ? text : "(null)").c_str());
  }
  case 'p': return oneconversion(spec, stars, va_arg(*args, void *));
  default: // not a conversion the programs use: shown as written
    return spec;
  }
}

// severity: LOG_INFO for routine events, LOG_ERR for the line of a failure.
void writeline(int level, const std::string &text, int severity) {
  bool sink = logsink != nullptr;
  if (sink) logsink(level, text.c_str());
  if (!sink && (!foreground || verbose)) syslogwrite(severity | dbgext, text.c_str());
  if ((!sink && (foreground || verbose)) || dbgfile != nullptr) {
    const char *stamp = strtime(apptime());
    if (!sink && (foreground || verbose)) fprintf(stderr, "%s %s\n", stamp, text.c_str());
    if (dbgfile != nullptr) {
      fprintf(dbgfile, "%s %s\n", stamp, text.c_str());
      fflush(dbgfile);
    }
  }
}

// Async-signal-safe output for the memory-fault path: write(2) and a datagram
// straight to the syslog socket, no stdio, no locks.
void safewrite(int fd, const char *text) {
  size_t len = strlen(text);
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n <= 0) {
      // An interrupted write is tried again and a partial one continues with the remainder; other
      // failures give up silently.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// At the facility of the program's syslog set-up unless told otherwise; every
// line of this path tells of a failure.
void safesyslog(const char *text, int priority = -1) {
  if (priority < 0) priority = logfacility | LOG_ERR;
  static SafeText packet;
  packet.clear().add("<").add(priority).add(">").add(appname != nullptr ? appname : "kestrol");
  packet.add("[").add(static_cast<long>(getpid())).add("]: ").add(text);
  size_t n = strlen(packet.c_str());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "/dev/log");
  sendto(fd, packet.c_str(), n, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
  close(fd);
}

} // namespace

// vsnprintf, except that the control characters of every text argument are
// escaped: a user name or a peer's text cannot start a line of its own or
// drive the operator's terminal, while the format's own line ends stay.
std::string vlogformat(const char *format, va_list ap) {
  std::string out;
  va_list args;
  va_copy(args, ap);
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    std::string spec(1, *p++);
    std::vector<int> stars;
    while (*p != '\0' && strchr("-+ #0'", *p) != nullptr) spec += *p++;
    auto number = [&] {
      if (*p == '*') {
        stars.push_back(va_arg(args, int));
        spec += *p++;
      }
      while (*p >= '0' && *p <= '9') spec += *p++;
    };
    number();
    if (*p == '.') {
      spec += *p++;
      number();
    }
    std::string length;
    while (*p != '\0' && strchr("hljztL", *p) != nullptr) length += *p++;
    if (*p == '\0') break;
    char conversion = *p++;
    spec += length;
    spec += conversion;
    out += nextconversion(spec, length, conversion, stars, &args);
  }
  va_end(args);
  return out;
}

SafeText &SafeText::clear() {
  len_ = 0;
  text_[0] = '\0';
  return *this;
}

SafeText &SafeText::add(const char *text) {
  // Text that does not fit is cut silently and the buffer stays terminated; a null pointer adds
  // nothing.
  for (; text != nullptr && *text != '\0' && len_ + 1 < sizeof text_; text++) text_[len_++] = *text;
  text_[len_] = '\0';
  return *this;
}

SafeText &SafeText::add(long number) {
  char digits[24];
  size_t n = 0;
  // Negated as unsigned because the smallest long has no positive counterpart. Digits come out
  // last first: -42 is stored as "24-" and then reversed.
  unsigned long rest = number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (number < 0) digits[n++] = '-';
  char text[24];
  for (size_t i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return add(text);
}

// Understands only %s, %d, %ld, %c and %%. Anything else, such as %u or %05d, is copied literally
// without taking its argument, and later conversions would then read the wrong one.
SafeText &SafeText::addv(const char *format, va_list ap) {
  char one[2] = {0, 0};
  for (const char *p = format; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] == 's')
      add(va_arg(ap, const char *)), p++;
    else if (p[0] == '%' && p[1] == 'd')
      add(static_cast<long>(va_arg(ap, int))), p++;
    else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd')
      add(va_arg(ap, long)), p += 2;
    else if (p[0] == '%' && p[1] == 'c')
      one[0] = static_cast<char>(va_arg(ap, int)), add(one), p++;
    else if (p[0] == '%' && p[1] == '%')
      add("%"), p++;
    else
      one[0] = *p, add(one);
  }
  return *this;
}

// A level-0 line of the memory-fault path, written at once where logmsg
// would write it (syslog for a daemon, standard error with -f or -v).
void logatonce(const char *text) {
  if (!foreground || verbose) safesyslog(text, (dbgext != 0 ? dbgext : logfacility) | LOG_ERR);
  if (foreground || verbose) {
    safewrite(2, text);
    safewrite(2, "\n");
  }
}

int openprivate(const char *path) {
  // An unlink that fails (a file of another user in a sticky folder) leaves
  // the name taken, and the exclusive create then refuses it.
  unlink(path);
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void closedbgfile() {
  if (dbgfile != nullptr) {
    fclose(dbgfile);
    dbgfile = nullptr;
  }
}

namespace {

void emitline(int level, const std::string &text, int severity = LOG_INFO) {
  flushsignals();
  dbgfileupkeep();
  writeline(level, text, severity);
}

} // namespace

void logmsgf(int level, const char *format, ...) {
  if (debug < level) return;
  va_list ap;
  va_start(ap, format);
  emitline(level, vlogformat(format, ap));
  va_end(ap);
}

void logerrf(int level, const char *format, ...) {
  if (debug < level) return;
  va_list ap;
  va_start(ap, format);
  emitline(level, vlogformat(format, ap), LOG_ERR);
  va_end(ap);
}

namespace {

void emitbuf(int level, int severity, const char *format, va_list ap) {
  std::string text = vlogformat(format, ap);
  if (text.size() > 9999) text.resize(9999);
  emitline(level, text, severity);
}

std::string joinargv(char *const *argv) {
  std::string joined;
  for (size_t i = 0; argv != nullptr && argv[i] != nullptr; i++) {
    joined += argv[i];
    joined += ' ';
  }
  if (joined.size() > 1999) joined.resize(1999);
  return joined;
}

} // namespace

void logmsgbuf(int level, const char *format, ...) {
  if (debug < level) return;
  va_list ap;
  va_start(ap, format);
  emitbuf(level, LOG_INFO, format, ap);
  va_end(ap);
}

void logerrbuf(int level, const char *format, ...) {
  if (debug < level) return;
  va_list ap;
  va_start(ap, format);
  emitbuf(level, LOG_ERR, format, ap);
  va_end(ap);
}

void logargv(int level, const char *format, char *const *argv) {
  if (debug >= level) logmsgf(level, format, joinargv(argv).c_str());
}

void logerrargv(int level, const char *format, char *const *argv) {
  if (debug >= level) logerrf(level, format, joinargv(argv).c_str());
}

std::string escapebytes(const void *data, size_t length) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  std::string text;
  text.reserve(length + 600);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = bytes[i];
    // Byte 27 becomes \033. A backslash in the data is not doubled, so the text is for reading and
    // cannot be converted back reliably.
    if (c < 32 || c >= 127) {
      char esc[5];
      snprintf(esc, sizeof esc, "\\%03o", c);
      text += esc;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

namespace {

// Length of the valid UTF-8 sequence at bytes, 0 when it is not one.
size_t utf8length(const unsigned char *bytes) {
  unsigned char lead = bytes[0];
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  for (size_t i = 1; i < length; i++)
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  return length;
}

void appendoctal(std::string &text, unsigned char c) {
  char esc[5];
  snprintf(esc, sizeof esc, "\\%03o", c);
  text += esc;
}

} // namespace

std::string escapecontrols(const char *text) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
  std::string out;
  out.reserve(strlen(text));
  for (size_t i = 0; bytes[i] != '\0';) {
    unsigned char c = bytes[i];
    size_t length = c < 0x80 ? 1 : utf8length(bytes + i);
    // C1 controls (U+0080 to U+009F) and bytes that are no UTF-8 are escaped
    // as the C0 controls are: a terminal may take them for commands.
    bool control = c < 32 || c == 127 || length == 0 || (c == 0xC2 && bytes[i + 1] < 0xA0);
    if (!control) {
      out.append(text + i, length);
      i += length;
      continue;
    }
    for (size_t k = 0; k < (length > 0 ? length : 1); k++) appendoctal(out, bytes[i + k]);
    i += length > 0 ? length : 1;
  }
  return out;
}

void logbytes(int level, const char *format, const void *data, size_t length) {
  if (debug >= level) logmsgf(level, format, escapebytes(data, length).c_str());
}

void logerrbytes(int level, const char *format, const void *data, size_t length) {
  if (debug >= level) logerrf(level, format, escapebytes(data, length).c_str());
}

void crashnow(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string condition = vlogformat(format, ap);
  va_end(ap);
  if (condition.size() > 9999) condition.resize(9999);
  const char *buffer = condition.c_str();
  if (jrlisopen()) {
    jrlprintf("Kestrol crashed! condition:");
    jrlprintf("%s", buffer);
    jrlclose("Kestrol Terminated");
  }
  logerr(LEVEL_ALWAYS, "Crashed '%s'", buffer);
  kill(getpid(), SIGSEGV);
  abort(); // a handler that returned: the core dump all the same
}

// Runs inside the memory-fault handler too: async-signal-safe calls only.
void fatalcore(const char *directory, const char *format, ...) {
  static SafeText message;
  static SafeText line;
  static SafeText crashdir;
  struct rlimit limit;
  if (getrlimit(RLIMIT_CORE, &limit) != 0) {
    logatonce(line.clear().add("getrlimit error='").add(strerrordesc_np(errno)).add("'").c_str());
  } else {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
      logatonce(line.clear().add("setrlimit error='").add(strerrordesc_np(errno)).add("'").c_str());
  }
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  crashdir.clear();
  if (directory != nullptr)
    crashdir.add(directory).add("/crash");
  else
    crashdir.add("/tmp");

  va_list ap;
  va_start(ap, format);
  message.clear().addv(format, ap);
  va_end(ap);

  safesyslog(line.clear().add("Fatal error <").add(message.c_str()).add(">").c_str());
  jrlfault(line.c_str()); // where no syslog daemon runs, the journal keeps it
  safewrite(1, "Fatal error: <");
  safewrite(1, message.c_str());
  safewrite(1, ">\n");

  line.clear().add("Trying to CORE DUMP '").add(appname != nullptr ? appname : "").add("' (in ");
  line.add(crashdir.c_str()).add("/core.").add(static_cast<long>(getpid())).add(")\n");
  safesyslog(line.c_str());
  safewrite(1, line.c_str());
  safewrite(1, "\n");

  if (chdir(crashdir.c_str()) != 0) { /* abort where we are */
  }
  signal(SIGABRT, SIG_DFL);
  abort();
}

void setdbgext(const char *name) {
  // A null or unknown name leaves dbgext as it was.
  if (name == nullptr) return;
  if (strcasecmp(name, "chimp") == 0)
    dbgext = LOG_LOCAL0;
  else if (strcasecmp(name, "ouran") == 0)
    dbgext = LOG_LOCAL1;
  else if (strcasecmp(name, "babouin") == 0)
    dbgext = LOG_LOCAL2;
}

const char *getversion() {
  static char version[40];
  static time_t built = 0;
  static bool valid = false;
  time_t now = apptime();
  // The static text is rebuilt once more than 600 seconds of application time have passed since it
  // was made.
  if (!valid || now - built > 600) {
    // The project's version: major.minor, a dash, the build number.
    int major = KESTROL_VERSION_MAJOR, minor = KESTROL_VERSION_MINOR, build = KESTROL_VERSION_BUILD;
    snprintf(version, sizeof version, "%d.%d-%d", major, minor, build);
    built = now;
    valid = true;
  }
  return version;
}
