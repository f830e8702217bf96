// VOIP calls: the call-file line parser and the VOIP site script.
#include "records/univoi.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/proctool.h"
#include "base/subrou.h"
#include "records/reclist.h"

namespace {

const char *const TAG = "univoi:mkvoipcall,";

// Whole-text decimal numbers; surrounding blanks are allowed.
bool onlyblanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return *p == '\0';
}

// Reads into a long and checks the range before narrowing, so the cast to int32_t loses nothing
// while the limits given fit 32 bits. "12 " gives 12; "12x" is refused because of the rest "x". A
// refusal leaves *out as it was.
bool readint(const char *text, long minimum, long maximum, int32_t *out) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would refuse a
  // good number.
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || errno != 0 || !onlyblanks(end) || value < minimum || value > maximum) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool readcost(const char *text, float *out) {
  char *end = nullptr;
  errno = 0;
  float value = strtof(text, &end);
  // strtof also accepts the words "inf" and "nan", and a NaN is not below 0, so isfinite has to
  // refuse them.
  if (end == text || errno != 0 || !onlyblanks(end) || !std::isfinite(value) || value < 0) return false;
  *out = value;
  return true;
}

// Splits the line at ';' in place: at most VOIP_FIELDS fields, up to the
// first empty one. *extra tells whether text follows the last field read.
int splitfields(char *line, char **fields, bool *extra) {
  int n = 0;
  char *p = line;
  *extra = false;
  while (n < VOIP_FIELDS) {
    char *end = strchr(p, ';');
    if (end != nullptr) *end = '\0';
    // An empty field ends the reading even when more text follows: "a;b;;d" gives 2 and *extra
    // stays false. Every field counted is therefore non-empty.
    if (*p == '\0') return n;
    fields[n++] = p;
    if (end == nullptr) return n;
    // After the tenth field, p stands behind its ';'. A line that merely ends in that ';' leaves p
    // on the terminator and does not count as extra.
    p = end + 1;
  }
  *extra = *p != '\0';
  return n;
}

// The numeric fields 7 to 10 of a call; false (logged) on a bad one.
bool readnumbers(voipcall *call, char *const *fields, int n, const std::string &line) {
  struct numfield {
    int index;
    const char *name;
    bool ok;
  };
  // Each test on n comes first because entries of fields from n on are not set. All four readers
  // run before the loop, so the bad field logged is the first in field order, and the call may be
  // partly filled by then.
  numfield checks[] = {
      {6, "call_duration", n <= 6 || readint(fields[6], 0, INT32_MAX, &call->call_duration)},
      {7, "call_cost", n <= 7 || readcost(fields[7], &call->call_cost)},
      {8, "call_mcost", n <= 8 || readcost(fields[8], &call->call_mcost)},
      {9, "call_type", n <= 9 || readint(fields[9], 0, 2, &call->call_type)},
  };
  for (const numfield &f : checks) {
    if (f.ok) continue;
    logerr(LEVEL_ALWAYS, "%s bad %s '%s' in call line '%s', call refused", TAG, f.name, fields[f.index], line.c_str());
    return false;
  }
  return true;
}

// Indexed by the VOI_ values, so the order here must follow that enum.
const char *const voipwords[] = {"START_NOC", "STOP_OPL", "STOP_NOC"};

} // namespace

time_t voipdate(const char *text) {
  if (text == nullptr) return 0;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char *rest = strptime(text, "%Y-%m-%d %T", &tm);
  if (rest == nullptr || !onlyblanks(rest)) return 0;
  const struct tm asread = tm;
  // With -1 mktime finds out itself whether summer time applies; the 0 left by memset would put
  // summer times an hour off.
  tm.tm_isdst = -1;
  // mktime carries an impossible day over into the next month: 2004-02-31 becomes 2004-03-02,
  // which differs from the copy in asread. The hour is not compared.
  time_t instant = mktime(&tm);
  // A day the month does not have (2004-02-31) is not a date.
  if (instant == -1 || tm.tm_year != asread.tm_year || tm.tm_mon != asread.tm_mon || tm.tm_mday != asread.tm_mday)
    return 0;
  return instant;
}

voipcall *mkvoipcall(char *line) {
  if (line == nullptr) return nullptr;
  line[strcspn(line, "\r\n")] = '\0';
  // Copied before splitfields overwrites the separators, so that the log shows the whole line.
  const std::string original = line;
  char *fields[VOIP_FIELDS];
  bool extra = false;
  const int n = splitfields(line, fields, &extra);
  const time_t start = n > 0 ? voipdate(fields[0]) : 0;
  if (start == 0) {
    logerr(LEVEL_ALWAYS, "%s bad start time in call line '%s', call refused", TAG, original.c_str());
    return nullptr;
  }
  // Covers empty ids as well as missing ones, since splitting stops at an empty field: "2004-01-02
  // 10:00:00;;c1" gives n = 1.
  if (n < 3) {
    logerr(LEVEL_ALWAYS, "%s no user id or call id in call line '%s', call refused", TAG, original.c_str());
    return nullptr;
  }
  voipcall *call = newrec<voipcall>();
  call->start = start;
  char **strings[] = {&call->userid, &call->callid, &call->src_phone, &call->dst_phone, &call->dst_name};
  // Field i goes to strings[i - 1]. With n = 4 the user id, call id and source phone are set, and
  // the other two strings stay null.
  for (int i = 1; i < n && i <= 5; i++) *strings[i - 1] = setstr(nullptr, fields[i]);
  // freevoipcall gives null back, so this line both releases the half-filled call and reports the
  // refusal.
  if (!readnumbers(call, fields, n, original)) return freevoipcall(call);
  // Must follow readnumbers, which fills the duration; without a duration field stop equals start.
  call->stop = call->start + call->call_duration;
  if (n < VOIP_FIELDS)
    logmsg(LEVEL_ALWAYS, "%s call line '%s' ends after field %d of %d, the rest is left at 0", TAG, original.c_str(), n,
           VOIP_FIELDS);
  if (extra)
    logmsg(LEVEL_ALWAYS, "%s call line '%s' has more than %d fields, the rest is ignored", TAG, original.c_str(),
           VOIP_FIELDS);
  return call;
}

voipcall *freevoipcall(voipcall *call) {
  if (call == nullptr) return nullptr;
  free(call->userid);
  free(call->callid);
  free(call->src_phone);
  free(call->dst_phone);
  free(call->dst_name);
  free(call);
  return nullptr;
}

void voi_activate(int action, const char *data) {
  // Keeps the index into voipwords within its three entries.
  if (action < VOI_START_NOC || action > VOI_STOP_NOC) {
    logerrbuf(LEVEL_ALWAYS, "%s unknown action='%d' (bug?)", "univoi:voi_activate,", action);
    return;
  }
  const char *word = voipwords[action];
  if (spawnscript("kestrvoip.sh", word, data, 1, "univoi:voi_activate,") < 0) {
    logerrbuf(LEVEL_ALWAYS, "%s, Unable to fork <%s->%s> (error=<%s>)", "univoi:voi_activate,", word, orempty(data),
              strerror(errno));
    return;
  }
  usleep(10000);
}
