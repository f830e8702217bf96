// Per-model disconnect commands over telnet: the disconnect sequence and the
// procedure of each kind code (its row in the driver table, nas/gesdrv.cpp,
// holds it with the model's exit command).
//
// No text taken from a session reaches a terminal server unless it holds
// only the characters session ids and user names have there (letters,
// digits and -_.:@, not beginning with '-'); addresses must be canonical
// dotted quads. Anything else is refused with a log line and nothing sent.
#include "nas/gester.h"
#include "nas/gesdrv.h"

#include "base/subrou.h"
#include "records/reclist.h"
#include "records/unises.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The limit is inclusive: 97 characters and the newline still pass.
constexpr size_t MAXCOMMAND = 98;      // newline included
constexpr size_t MAXLONGCOMMAND = 298; // Video_Streamer, Cyclades_TS2000

// A session text as a log can show it: control bytes escaped.
std::string printable(const char *text) {
  const char *t = orempty(text);
  return escapebytes(t, strlen(t));
}

// The cast is needed because isalnum is undefined for negative char values. strchr also finds the
// terminating zero, so callers must test only characters before the end of the text.
bool idchar(char c) { return isalnum(static_cast<unsigned char>(c)) || strchr("-_.:@", c) != nullptr; }

// 1 when the value may go into a command; logs the refusal otherwise.
bool safeword(const char *proc, const char *field, const char *value) {
  bool ok = value != nullptr && value[0] != '\0' && value[0] != '-';
  for (const char *p = orempty(value); ok && *p != '\0'; p++) ok = idchar(*p);
  if (!ok)
    logerr(LEVEL_ALWAYS, "gester,%s: refused %s '%s' (unexpected characters), nothing sent", proc, field,
           printable(value).c_str());
  return ok;
}

// 1 when the address is four numbers 0-255 written without leading zeros.
bool canonicaladdr(const char *text) {
  // Each check covers what the one before lets through: the character set, the shape, then the
  // range and the spelling.
  if (text == nullptr) return false;
  unsigned a[4];
  char end;
  // %u would skip blanks and accept a sign, so these are ruled out before the scan.
  if (strspn(text, "0123456789.") != strlen(text)) return false;
  // The extra %c detects trailing text. For "1.2.3.4567" the last number takes 456 and %c takes
  // the 7, which makes 5 conversions and a refusal.
  if (sscanf(text, "%3u.%3u.%3u.%3u%c", &a[0], &a[1], &a[2], &a[3], &end) != 4) return false;
  char again[20];
  snprintf(again, sizeof again, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return a[0] < 256 && a[1] < 256 && a[2] < 256 && a[3] < 256 && strcmp(again, text) == 0;
}

// The command of a procedure, or empty (logged) when it would be longer than
// the kind's terminal server takes.
std::string command(const char *proc, size_t limit, const char *format, ...) KS_PRINTF(3, 4);
std::string command(const char *proc, size_t limit, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) > limit) {
    logerr(LEVEL_ALWAYS, "gester,%s: command longer than %zu characters refused, nothing sent", proc, limit);
    return "";
  }
  return text;
}

// Writes the command and logs it with the procedure's format; 1 when sent.
int sendcommand(naslink *link, const std::string &cmd, const char *logformat) {
  // The reason was logged when the command was refused; 0 tells discterm that nothing went out.
  if (cmd.empty()) return 0;
  putlinkchar(link, cmd.c_str(), cmd.size());
  logmsg(8, logformat, printable(cmd.c_str()).c_str());
  // 1 means the command was handed to the link. The answer of the terminal server is not examined.
  return 1;
}

} // namespace

// Only the port number goes into the command, so there is no session text to check.
int killcomputone(naslink *link, const sessrec *sess) {
  return sendcommand(link, command("killcomputone", MAXCOMMAND, "kill port %u\n", sess->port),
                     "gester,killcomputone: ask disconnect '%s'");
}

int killmax(naslink *link, const sessrec *sess) {
  if (!safeword("killmax", "session id", sess->uniqid)) return 0;
  return sendcommand(link, command("killmax", MAXCOMMAND, "kill %s\n", sess->uniqid),
                     "gester,killmax: ask disconnect '%s'");
}

// This model wants the id in decimal. "1A2" becomes 1, then 26, then 418, and "userstat -k 418" is
// sent. Reading stops at the first character that is not a hexadecimal digit.
int killmaxtnt(naslink *link, const sessrec *sess) {
  const char *id = orempty(sess->uniqid);
  if (!isxdigit(static_cast<unsigned char>(id[0]))) {
    logmsg(LEVEL_ALWAYS, "gester,killmaxtnt: session id '%s' is not hexadecimal, nothing sent", printable(id).c_str());
    return 0;
  }
  long number = 0;
  for (const char *p = id; isxdigit(static_cast<unsigned char>(*p)); p++) {
    int digit = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10;
    // Tested before the multiplication, because signed overflow is undefined. 7fffffffffffffff is
    // still accepted, 8000000000000000 is refused.
    if (number > (INT64_MAX - digit) / 16) {
      logmsg(LEVEL_ALWAYS, "gester,killmaxtnt: session id '%s' out of range, nothing sent", printable(id).c_str());
      return 0;
    }
    number = number * 16 + digit;
  }
  return sendcommand(link, command("killmaxtnt", MAXCOMMAND, "userstat -k %ld\n", number),
                     "gester,killmaxtnt: ask disconnect '%s'");
}

// Sends the id as it stands, without the conversion to decimal done by killmaxtnt.
int killmaxtnt8(naslink *link, const sessrec *sess) {
  if (!safeword("killmaxtnt8", "session id", sess->uniqid)) return 0;
  return sendcommand(link, command("killmaxtnt8", MAXCOMMAND, "userstat -k %s\n", sess->uniqid),
                     "gester,killmaxtnt8: ask disconnect '%s'");
}

// The session is addressed by user name, not by id or port, so the name is what has to pass
// safeword.
int killericson(naslink *link, const sessrec *sess) {
  if (!safeword("killericson", "user name", sess->uname)) return 0;
  return sendcommand(link,
                     command("killericson", MAXCOMMAND, "set dial user call state %s disconnect%c", sess->uname, '\n'),
                     "gester,killericson: ask disconnect '%s'");
}

// Port type and port number are joined without a blank: type "Async" and port 12 give "clear
// interface Async12".
int killcicso(naslink *link, const sessrec *sess) {
  if (!safeword("killcicso", "port type", sess->ptype)) return 0;
  return sendcommand(link, command("killcicso", MAXCOMMAND, "clear interface %s%u\n", sess->ptype, sess->port),
                     "gester,killcicso: ask disconnect '%s'");
}

namespace {

// The user name as a fixed string for the router's include filter: the
// characters its expressions give a meaning to are escaped.
std::string ciscofixed(const char *name) {
  std::string out;
  for (const char *p = name; *p != '\0'; p++) {
    // The name has already passed safeword, so other pattern characters cannot occur. "a.b_c"
    // becomes "a\.b\_c", and the added backslashes count towards the command limit.
    if (*p == '.' || *p == '_') out += '\\';
    out += *p;
  }
  return out;
}

// 1 when one blank-separated field of the line is exactly the address.
bool hasfield(const char *line, const char *address) {
  std::string text = line;
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = text.find_first_of(" \t", at);
    if (text.compare(at, end == std::string::npos ? std::string::npos : end - at, address) == 0) return true;
    // After the last field end is npos; the next search then finds nothing and the loop ends.
    at = end;
  }
  return false;
}

// Interface names may hold a slash between their numbers, which idchar does not accept.
bool ifacechar(char c) { return idchar(c) || c == '/'; }

} // namespace

int killcisco7xxx(naslink *link, const sessrec *sess) {
  const char *tag = "gester:killcisco7xxx,";
  logmsg(5, "%s, user <%s> disconnect requested", tag, printable(sess->uname).c_str());
  if (!safeword("killcisco7xxx", "user name", sess->uname)) return 0;
  sendnaschar(link, "terminal length 0\n");
  waitsynchro(link, 1);
  std::string show = command("killcisco7xxx", MAXCOMMAND, "show user | include %s\n", ciscofixed(sess->uname).c_str());
  if (show.empty()) return 0;
  sendnaschar(link, show.c_str());
  waitsynchro(link, 0);
  // The blank left after the prompt the first command consumed is no answer.
  bool answered = strspn(link->pending, " \t\r\n") != strlen(link->pending);
  char **lines = answered ? splitlines(link->pending) : nullptr;
  link->pending = setstr(link->pending, "");
  if (lines == nullptr) {
    logmsg(LEVEL_ALWAYS, "%s no answer from cisco", tag);
    return 0;
  }
  const char *matched = nullptr;
  for (size_t i = 0; lines[i] != nullptr && matched == nullptr; i++) {
    if (strncmp(lines[i], "  Vi", 4) != 0) continue;
    if (sess->ipnum != nullptr && sess->ipnum[0] != '\0' && hasfield(lines[i], sess->ipnum))
      matched = lines[i];
    else
      logmsg(LEVEL_ALWAYS, "%s, Entry <%s> not the right one", tag, printable(lines[i]).c_str());
  }
  int result = 0;
  if (matched != nullptr) {
    logmsg(LEVEL_TRACE, "%s found ptr=<%s> user->uniqid=<%s>", tag, printable(matched).c_str(),
           printable(sess->uniqid).c_str());
    const char *blank = strchr(matched + (strlen(matched) >= 4 ? 4 : strlen(matched)), ' ');
    std::string iface(matched, blank != nullptr ? static_cast<size_t>(blank - matched) : strlen(matched));
    bool ok = true;
    for (size_t i = 2; i < iface.size(); i++) ok = ok && ifacechar(iface[i]);
    if (!ok) {
      logerr(LEVEL_ALWAYS, "%s, interface <%s> refused (unexpected characters)", tag, printable(iface.c_str()).c_str());
    } else {
      std::string clear = command("killcisco7xxx", MAXCOMMAND, "clear interface %s\n", iface.c_str());
      if (!clear.empty()) {
        logmsg(5, "%s, sending user <%s> disconnect command <%s>", tag, sess->uname, printable(clear.c_str()).c_str());
        sendnaschar(link, clear.c_str());
        result = 1;
      }
    }
  }
  arrfreestrs(lines);
  return result;
}

int killtotal(naslink *link, const sessrec *sess) {
  char letter = sess->ptype != nullptr && (sess->ptype[0] == 'I' || sess->ptype[0] == 'i') ? 'i' : 's';
  return sendcommand(link, command("killtotal", MAXCOMMAND, "reset %c%u\n", letter, sess->port),
                     "gester,killtotal: ask disconnect sequence '%s'");
}

int killtotalarc(naslink *link, const sessrec *sess) {
  // The port packs two numbers: the high part is the slot counted from 0, the low byte the module.
  // Port 515 is 2 * 256 + 3, which gives slot:3/mod:3.
  int slot = static_cast<int>(sess->port >> 8) + 1;
  int module = static_cast<int>(sess->port % 256);
  return sendcommand(link, command("killtotalarc", MAXCOMMAND, "reset modems slot:%d/mod:%d\n", slot, module),
                     "gester,killtotal: ask disconnect sequence '%s'");
}

int killpm2er(naslink *link, const sessrec *sess) {
  return sendcommand(link, command("killpm2er", MAXCOMMAND, "reset s%u\n", sess->port),
                     "gester,killpm2er: ask disconnect '%s'");
}

int killportslave(naslink *link, const sessrec *sess) {
  // The id is taken as a time in seconds followed by a process id. The digits of the present time
  // tell how many to skip: with 10 of them, "17000000004321" leaves 4321.
  size_t digits = std::to_string(static_cast<long long>(apptime())).size();
  const char *id = orempty(sess->uniqid);
  size_t length = strlen(id);
  // The offset is capped at the length, so a short id yields an empty pid and not a pointer past
  // its end.
  const char *pid = id + (length > digits ? digits : length);
  if (length <= digits || strspn(pid, "0123456789") != strlen(pid)) {
    logmsg(LEVEL_ALWAYS, "gester,killportslave: no process id in session id '%s', nothing sent", printable(id).c_str());
    return 0;
  }
  return sendcommand(link, command("killportslave", MAXCOMMAND, "kill -TERM %s\n", pid),
                     "gester,killportslave: ask disconnect '%s'");
}

int killfinepoint(naslink *link, const sessrec *sess) {
  // The whole pid, however many digits it has: the first field of ps.
  std::string cmd = command("killfinepoint", MAXCOMMAND,
                            "kill -TERM `ps axwwww | grep pppd | grep \"unit %u$\" | awk '{print $1}'`\n", sess->port);
  // This procedure writes with sendnaschar and not through sendcommand, so it has to test for a
  // refused command itself. The $ in the pattern keeps unit 1 from matching unit 12.
  if (cmd.empty()) return 0;
  sendnaschar(link, cmd.c_str());
  logmsg(8, "gester,killfinepoint: ask disconnect '%s'", printable(cmd.c_str()).c_str());
  return 1;
}

int killshiva(naslink *link, const sessrec *sess) {
  return sendcommand(link, command("killshiva", MAXCOMMAND, "clear call-interface %u\n", sess->port),
                     "gester,killshiva: ask disconnect '%s'");
}

int killshivaln(naslink *link, const sessrec *sess) {
  unsigned line = (sess->port / 100) % 100;
  if (!sendcommand(link, command("killshivaln", MAXCOMMAND, "clear line %u\n", line),
                   "gester,killshivaln: ask disconnect '%s'"))
    return 0;
  // The server asks for a confirmation, so the "y" is held back for a moment and sent as a second
  // write.
  naswait.pause(naswait.confirm_ms);
  putlinkchar(link, "y\n", 2);
  logmsg(8, "gester,killshivaln: confirmation acknowledge '%s'", "y\\012");
  return 1;
}

int killcycts2(naslink *link, const sessrec *sess) {
  // The address is placed inside a shell command line, so only a plain dotted quad may get there.
  if (!canonicaladdr(sess->ipnum)) {
    logmsg(LEVEL_ALWAYS, "gester,killcycts2: address '%s' is not a dotted address, nothing sent",
           printable(sess->ipnum).c_str());
    return 0;
  }
  // Whole-word fixed-string match: 10.0.0.5 never picks the pppd of 10.0.0.51;
  // the pid is ps's first field, however ps pads it.
  return sendcommand(link,
                     command("killcycts2", MAXLONGCOMMAND,
                             "kill -TERM `ps ax | grep pppd | grep -w -F \"%s\" | awk '{print $1}'`\n", sess->ipnum),
                     "gester,killcycts2: ask disconnect \"%s\"");
}

// The session is ended by touching a file named after its id, so the id has to pass safeword
// first.
int killstream(naslink *link, const sessrec *sess) {
  if (!safeword("killstream", "session id", sess->uniqid)) return 0;
  return sendcommand(link, command("killstream", MAXLONGCOMMAND, "touch %s\n", sess->uniqid),
                     "gester,killstream: ask disconnect '%s'");
}

int discterm(naslink *link, const sessrec *sess) {
  if (!openlink(link)) return 0;
  const nasdriver *row = findnasdriver(link->specy);
  int result = 0;
  if (row == nullptr || row->telkill == nullptr)
    logerr(LEVEL_ALWAYS, "gester:disconnect terminal '%s' don't know how to disconnect user (Bug?)",
           orempty(link->host));
  else
    result = row->telkill(link, sess);
  if (result == 1) naswait.pause(naswait.discpause_ms);
  closelink(link);
  return result;
}

void termexit(naslink *link) {
  const nasdriver *row = findnasdriver(link->specy);
  if (row == nullptr || row->exitcmd == nullptr)
    logerr(LEVEL_ALWAYS, "gester:termexit terminal '%s' don't know how to exit telnet session (Bug?)",
           orempty(link->host));
  else if (!link->eof) // a terminal server that has hung up gets no exit command
    putlinkchar(link, row->exitcmd, strlen(row->exitcmd));
  if (link->sock >= 0) {
    shutdown(link->sock, SHUT_RDWR);
    close(link->sock);
  }
  link->sock = -1;
}
