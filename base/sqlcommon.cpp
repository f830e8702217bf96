// Helpers shared by the two back ends of the KS layer.
#include "base/sqlcommon.h"

#include <climits>
#include <poll.h>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

#include "base/proctool.h"
#include "base/subrou.h"

namespace {

// The part of a zoneinfo path after ".../zoneinfo/", or empty.
std::string afterzoneinfo(const std::string &path) {
  size_t at = path.find("zoneinfo/");
  // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
  return at == std::string::npos ? std::string() : path.substr(at + 9);
}

bool plainzonename(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '+')) return false;
  return true;
}

} // namespace

// A non-empty TZ decides alone; /etc/localtime is asked only without one. An empty result means
// that no plain zone name was found, for instance when /etc/localtime is a regular file rather
// than a link.
std::string sqlzonename() {
  std::string name;
  const char *tz = getenv("TZ");
  if (tz != nullptr && tz[0] != '\0') {
    name = tz[0] == ':' ? tz + 1 : tz;
    if (name[0] == '/') name = afterzoneinfo(name);
  } else {
    char link[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) {
      link[n] = '\0';
      name = afterzoneinfo(link);
    } else if (access("/etc/localtime", F_OK) != 0) {
      name = "UTC"; // no zone file: the C library works in UTC
    }
  }
  return plainzonename(name) ? name : std::string();
}

std::string sqlzoneoffset() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  long off = tm.tm_gmtoff;
  char text[16];
  snprintf(text, sizeof text, "%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 3600, (labs(off) % 3600) / 60);
  return text;
}

namespace {

// A zone offset after the seconds ("+02", "-04:30", "+05:30:00") in seconds
// east of UTC; 0 with found 0 when there is none.
long zoneoffset(const char *p, int *found) {
  *found = 0;
  while (*p == ' ') p++;
  if (*p != '+' && *p != '-') return 0;
  int sign = *p == '-' ? -1 : 1;
  int parts[3] = {0, 0, 0};
  int n = sscanf(p + 1, "%2d:%2d:%2d", &parts[0], &parts[1], &parts[2]);
  if (n < 1) return 0;
  *found = 1;
  // The sign covers all parts: "-04:30" is -((4 * 60 + 30) * 60) = -16200.
  return sign * ((parts[0] * 60L + parts[1]) * 60L + parts[2]);
}

} // namespace

int sqlidleinput(int fd) {
  if (fd < 0) return 1;
  struct pollfd waiting = {fd, POLLIN, 0};
  // The timeout of 0 makes poll return at once. Hang-ups and errors are reported too, so 1 does
  // not promise readable data.
  return poll(&waiting, 1, 0) > 0;
}

time_t sqltounixtime(const char *text, const char *prefix, int utc) {
  if (text == nullptr) return 0;
  std::string copy(text);
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char *rest = strptime(copy.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (rest == nullptr) {
    size_t dot = copy.find('.');
    if (dot != std::string::npos) copy.resize(dot);
    logerrbuf(LEVEL_ALWAYS, "%s: Unable to convert <%s> to time_t", prefix, copy.c_str());
    return 0;
  }
  while (*rest == '.' || isdigit(static_cast<unsigned char>(*rest))) rest++; // fractions dropped
  int found = 0;
  long offset = zoneoffset(rest, &found);
  if (found) return timegm(&tm) - offset;
  if (utc) return timegm(&tm);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// The order of paths is the order of preference, and a null entry must end it. The result points
// into the caller's table, not to a copy.
const char *firstexecutable(const char *const *paths) {
  for (const char *const *p = paths; *p != nullptr; p++) {
    struct stat st;
    if (stat(*p, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) return *p;
  }
  return nullptr;
}

pid_t startserver(char *const *argv, int childlevel, const char *childformat) {
  logargv(LEVEL_START, "Starting execv <%s>", argv);
  childexec how;
  if (childformat != nullptr) how.prepare = [&] { logargv(childlevel, childformat, argv); };
  return startprog(argv, how);
}
