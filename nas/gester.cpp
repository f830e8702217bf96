// Telnet link and login dialogue: the link record, telnet input and output
// that refuses every option, the waits for expected text, the login dialogue
// and the hooks of the telnet and realm groups.
#include "nas/gester.h"

#include "base/subrou.h"
#include "records/reclist.h"
#include "records/uniter.h"
#include "records/unises.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <unistd.h>

namespace {

constexpr naswaits defaultwaits = {30, 60, 10, 2000, 1000, 20, 1000, 30, naspause};
constexpr int64_t PROBEBACKOFF = 30, PROBEBACKOFFMAX = 300;
constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr size_t WRITECHUNK = 2048;
constexpr size_t READCHUNK = 299;
// The most of the pending text a log line shows (its end, where the prompt is).
constexpr size_t DUMPTAIL = 512;
const char *const SECRETMASK = "********";
// A peer that talks without end cannot grow the pending text without bound:
// past PENDINGMAX only the last PENDINGKEEP bytes (longer than any prompt or
// answer line) are kept.
constexpr size_t PENDINGMAX = 1 << 20;
// 65536 bytes, against a limit of 1048576, so a trim frees most of the buffer and is not needed
// again at the next read.
constexpr size_t PENDINGKEEP = 64 << 10;

bool blankchar(char c) { return c == ' ' || c == '\t'; }

void (*waithook)(void *) = nullptr;
void *waithookarg = nullptr;
// Zero means that the hook has not been called since it was set, which lets the first slice call
// it at once.
long lasthookus = 0; // monotonic time of the hook's last call

bool budgetleft(const struct timeval *budget) {
  return budget->tv_sec > 0 || (budget->tv_sec == 0 && budget->tv_usec > 0);
}

long monotonicus() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

// One slice of a long wait is over: the hook hears of it, once per hook_ms.
void waitgoeson() {
  if (waithook == nullptr) return;
  long now = monotonicus();
  // With hook_ms at 1000, a call at 5.0 s holds back further calls until 6.0 s, however many short
  // polls end in between.
  if (lasthookus != 0 && now - lasthookus < naswait.hook_ms * 1000L) return;
  lasthookus = now;
  waithook(waithookarg);
}

// At least 1 ms, so a zero or negative hook_ms cannot produce a slice that makes no progress in
// the loops that use it.
long slicems() { return naswait.hook_ms > 0 ? naswait.hook_ms : 1; }

// poll on one descriptor for up to waitms, in slices so that the wait hook
// is called while it lasts; a stop signal (running cleared) ends it early.
int pollslices(struct pollfd *watch, long waitms) {
  long start = monotonicus();
  for (;;) {
    // The time left is worked out again from the start on each turn, so time spent in the hook
    // counts against the wait.
    long left = waitms - (monotonicus() - start) / 1000;
    if (left < 0) left = 0;
    // With slices of 1000 ms, a wait of 2500 ms becomes polls of 1000, 1000 and 500.
    int ready = poll(watch, 1, static_cast<int>(std::min(left, slicems())));
    waitgoeson();
    // A descriptor that is ready and a poll error both end the wait. A slice that was the last one
    // returns 0, which the caller reads as a timeout.
    if (ready != 0 || left <= slicems() || running == 0) return ready;
  }
}

// Takes the elapsed microseconds off the budget and stops at zero: 5 s less 1250000 leaves 3 s and
// 750000 us, while 2 s less 2300000 leaves nothing. The result is never negative, as budgetleft
// and the conversion to milliseconds expect.
void spendbudget(struct timeval *budget, long spentus) {
  long left = budget->tv_sec * 1000000L + budget->tv_usec - spentus;
  if (left < 0) left = 0;
  budget->tv_sec = left / 1000000L;
  budget->tv_usec = left % 1000000L;
}

// Writes every byte; the dump shows the link's secrets masked. A peer that
// has gone (EPIPE, ECONNRESET) ends the write with a log line instead of
// stopping the process: a terminal server may restart at any moment.
// Returns false when the peer has gone.
bool writeall(const naslink *link, int sock, const char *data, size_t length) {
  if (data == nullptr) return true;
  while (length > 0) {
    size_t chunk = length < WRITECHUNK ? length : WRITECHUNK;
    ssize_t n = send(sock, data, chunk, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      usleep(10000);
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      logmsg(LEVEL_ALWAYS, "gester:putnaschar, connection closed by the terminal server '%s'", strerror(errno));
      return false;
    }
    if (n < 0) {
      logerr(LEVEL_ALWAYS, "gester:putnaschar, fatal error on write '%s'", strerror(errno));
      return false;
    }
    if (debug >= LEVEL_SQL) {
      char *shown = maskedtext(link, data, static_cast<size_t>(n));
      logbytes(LEVEL_SQL, "gester:putnaschar sent '%s'", shown, strlen(shown));
      free(shown);
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A line of link traffic for a log: its last DUMPTAIL bytes (a babbling
// peer's text is not logged again at every read), secrets masked, escaped.
std::string shown(const naslink *link, const char *text) {
  if (text == nullptr) return "";
  size_t length = strlen(text);
  if (length > DUMPTAIL) {
    text += length - DUMPTAIL;
    length = DUMPTAIL;
  }
  char *masked = maskedtext(link, text, length);
  std::string out = escapebytes(masked, strlen(masked));
  free(masked);
  return out;
}

void appendpending(naslink *link, const char *data, size_t length) {
  size_t have = link->pending != nullptr ? strlen(link->pending) : 0;
  char *grown = static_cast<char *>(realloc(link->pending, have + length + 1));
  if (grown == nullptr) crashnow("gester:getnaschar, out of memory");
  memcpy(grown + have, data, length);
  grown[have + length] = '\0';
  link->pending = grown;
  if (have + length > PENDINGMAX) {
    logerr(LEVEL_ALWAYS, "gester:getnaschar, more than %zu bytes pending, the oldest dropped", PENDINGMAX);
    cutchars(link, 0, have + length - PENDINGKEEP);
  }
}

// Removes the pending text up to the end of the first occurrence of found.
void consumethrough(naslink *link, const char *found, size_t length) {
  cutchars(link, 0, static_cast<size_t>(found - link->pending) + length);
}

void emptypending(naslink *link) { link->pending = setstr(link->pending, ""); }

void closesocket(naslink *link) {
  if (link->sock >= 0) close(link->sock);
  // The -1 makes a second call harmless and tells getnaschar and closelink that there is no
  // socket.
  link->sock = -1;
}

// Common stop test of the waiting loops: the peer has closed, or the process has been told to
// stop.
bool stopwait(const naslink *link) { return link->eof != 0 || running == 0; }

// Gives strstr a valid string even before probeterm has set the synchro.
const char *synchroof(const naslink *link) { return link->synchro != nullptr ? link->synchro : ""; }

} // namespace

naswaits naswait = defaultwaits;
void resetnaswaits() { naswait = defaultwaits; }

void setnaswaithook(void (*hook)(void *arg), void *arg) {
  waithook = hook;
  waithookarg = arg;
  // A newly set hook owes nothing to the calls of the one before, so it may be called at the end
  // of the next slice.
  lasthookus = 0;
}

// ---------------------------------------------------------------- text routines

void cutchars(naslink *link, size_t position, size_t count) {
  // Positions past the end change nothing and a count that is too large is cut to what remains, so
  // callers need not check either.
  if (link == nullptr || link->pending == nullptr) return;
  size_t length = strlen(link->pending);
  if (position >= length) return;
  if (count > length - position) count = length - position;
  // The extra byte carries the terminating NUL along. Cutting 2 characters at position 1 of
  // "abcdef" moves the four bytes of "def" and its NUL, leaving "adef".
  memmove(link->pending + position, link->pending + position + count, length - position - count + 1);
}

// Decodes one token of a login sequence into a new string. A backslash keeps the next character as
// it is, a caret makes a control character, and plain double quotes are dropped. An escape sign
// with nothing after it ends the token.
char *unescseq(const char *token) {
  if (token == nullptr) return nullptr;
  std::string out;
  for (const char *p = token; *p != '\0'; p++) {
    if (*p == '\\') {
      if (p[1] == '\0') break;
      out += *++p;
    } else if (*p == '^') {
      if (p[1] == '\0') break;
      // "^M" becomes 77 - 64 = 13, a carriage return. The letter must be a capital for this to
      // give a control character.
      out += static_cast<char>(static_cast<unsigned char>(*++p) - 64);
    } else if (*p != '"') {
      out += *p;
    }
  }
  return dupstr(out.c_str());
}

// Returns a null-terminated array of lines without their line ends, or null for null or empty
// text. Empty lines in the middle are kept and a final newline adds no extra line: "a\r\n\nb\n"
// gives "a", "" and "b".
char **splitlines(const char *text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  char **lines = nullptr;
  const char *start = text;
  for (const char *nl = strchr(start, '\n'); nl != nullptr; nl = strchr(start, '\n')) {
    size_t length = static_cast<size_t>(nl - start);
    if (length > 0 && start[length - 1] == '\r') length--;
    lines = arraddstr(lines, std::string(start, length).c_str());
    start = nl + 1;
  }
  if (*start != '\0') lines = arraddstr(lines, start);
  return lines;
}

// Splits at runs of blanks and tabs, then decodes each token. As the split comes first, a
// backslash does not protect a blank; a control character such as "^I" can be written instead.
// Blanks at the end produce a last, empty token, which counts in the alternation that probeterm
// relies on.
char **splitseq(const char *text) {
  if (text == nullptr) return nullptr;
  char **tokens = nullptr;
  const char *p = text;
  while (blankchar(*p)) p++;
  for (;;) {
    const char *end = p;
    while (*end != '\0' && !blankchar(*end)) end++;
    char *token = unescseq(std::string(p, static_cast<size_t>(end - p)).c_str());
    tokens = arradd(tokens, token);
    if (*end == '\0') break;
    p = end;
    while (blankchar(*p)) p++;
  }
  return tokens;
}

namespace {

// Blanks and control characters a peer may slip into its echo of a secret:
// a NUL read as a blank, a line end, a backspace.
bool insideecho(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || u < 32 || u == 127;
}

// The end of the match of want at text[from], the echo's blanks and controls
// skipped; npos when want is not there. A match that runs into the text's end
// counts when partial is set (the rest of it not received, or cut off).
size_t echoedat(const std::string &text, size_t from, const std::string &want, bool partial) {
  size_t i = from, k = 0;
  while (i < text.size() && k < want.size()) {
    if (text[i] == want[k]) {
      i++;
      k++;
    } else if (k > 0 && insideecho(text[i])) {
      i++;
    } else {
      return std::string::npos;
    }
  }
  return k == want.size() || (partial && k > 0) ? i : std::string::npos;
}

void cover(std::vector<bool> &covered, size_t from, size_t to) {
  std::fill(covered.begin() + static_cast<long>(from), covered.begin() + static_cast<long>(to), true);
}

// Covers every occurrence of secret, and its pieces at the text's edges: a
// start of it that ends the text (the rest comes in a later read) and an end
// of it that starts the text (its start consumed or cut off a bounded dump).
void coversecret(const std::string &text, const std::string &secret, std::vector<bool> &covered) {
  for (size_t at = 0; at < text.size(); at++) {
    size_t end = echoedat(text, at, secret, true);
    if (end != std::string::npos) cover(covered, at, end);
  }
  for (size_t skip = 1; skip < secret.size(); skip++) {
    size_t end = echoedat(text, 0, secret.substr(skip), false);
    if (end == std::string::npos) continue;
    cover(covered, 0, end);
    break;
  }
}

} // namespace

char *maskedtext(const naslink *link, const char *text, size_t length) {
  std::string in(text != nullptr ? text : "", text != nullptr ? length : 0);
  // Every byte inside an occurrence of a secret is covered, overlaps
  // included; each run of covered bytes becomes one mask.
  std::vector<bool> covered(in.size(), false);
  for (size_t i = 1;
       link != nullptr && link->tokens != nullptr && link->tokens[i - 1] != nullptr && link->tokens[i] != nullptr;
       i += 2) {
    std::string secret = link->tokens[i];
    if (!secret.empty()) coversecret(in, secret, covered);
  }
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    if (!covered[i]) {
      // Bytes after a NUL would be lost in a C string: show NULs as blanks.
      out += in[i] == '\0' ? ' ' : in[i];
    } else if (i == 0 || !covered[i - 1]) {
      out += SECRETMASK;
    }
  }
  return dupstr(out.c_str());
}

// ---------------------------------------------------------------- input and output

void putnaschar(int sock, const char *data, size_t length) { writeall(nullptr, sock, data, length); }

void putlinkchar(const naslink *link, const char *data, size_t length) {
  // A lost peer is recorded as end of file, so callers need not test the write: the next wait sees
  // it through stopwait and gives up.
  if (!writeall(link, link->sock, data, length)) const_cast<naslink *>(link)->eof = 1;
}

int findiac(naslink *link) {
  for (;;) {
    char *at = strchr(link->pending, static_cast<char>(IAC));
    if (at == nullptr || at[1] == '\0' || at[2] == '\0') break;
    unsigned char seq[3] = {IAC, static_cast<unsigned char>(at[1]), static_cast<unsigned char>(at[2])};
    logbytes(LEVEL_SQL, "findiac IAC sequence '%s'", seq, 3);
    cutchars(link, static_cast<size_t>(at - link->pending), 3);
    unsigned char answer[3] = {IAC, 0, seq[2]};
    switch (seq[1]) {
    case WILL: answer[1] = DONT; break;
    case DO: answer[1] = WONT; break;
    case WONT:
    case DONT: continue;
    default: logbytes(LEVEL_START, "Unexpected IAC sequence '%s'", seq, 3); continue;
    }
    putlinkchar(link, reinterpret_cast<const char *>(answer), 3);
  }
  return link->pending[0] != '\0' ? 1 : 0;
}

int getnaschar(naslink *link, struct timeval *budget) {
  const char *tag = "gester:getnaschar,";
  if (link->sock < 0) { // nothing to wait for on a closed link
    budget->tv_sec = 0;
    budget->tv_usec = 0;
    return 0;
  }
  sigset_t alarm, saved;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, &saved);
  int result = 0;
  struct pollfd watch = {link->sock, POLLIN, 0};
  long waitms = budget->tv_sec * 1000L + (budget->tv_usec + 999) / 1000;
  long before = monotonicus();
  if (link->deadlineus != 0) waitms = std::max(0L, std::min(waitms, (link->deadlineus - before + 999) / 1000));
  int ready = pollslices(&watch, waitms);
  spendbudget(budget, monotonicus() - before);
  if (link->deadlineus != 0 && monotonicus() >= link->deadlineus) {
    budget->tv_sec = 0; // the link's own bound has passed: every wait ends
    budget->tv_usec = 0;
  }
  if (ready < 0) {
    logerr(LEVEL_ALWAYS, "%s select error '%s' (bug?)", tag, strerror(errno));
  } else if (ready == 0) {
    budget->tv_sec = 0;
    budget->tv_usec = 0;
  } else {
    char data[READCHUNK];
    ssize_t n = read(link->sock, data, sizeof data);
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      logerr(LEVEL_ALWAYS, "%s reading error '%s' (bug?)", tag, strerror(errno));
    } else if (n == 0) {
      link->eof = 1;
      logmsg(LEVEL_ALWAYS, "%s Premature EOF", tag);
    } else if (n > 0) {
      for (ssize_t i = 0; i < n; i++)
        if (data[i] == '\0') data[i] = ' ';
      // What a read holds may be a piece of a secret's echo: the pending
      // text, where the pieces are whole again, is what the dumps show.
      logmsg(LEVEL_SQL, "gester:getnaschar, got %zd bytes", n);
      appendpending(link, data, static_cast<size_t>(n));
      result = findiac(link);
    }
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return result;
}

// Sends text, then reads until the synchro shows up in the pending text, the time is over or the
// link stops. The answer is left pending for the caller, synchro included, and nothing tells the
// caller which of these ended the wait.
void sendnaschar(naslink *link, const char *text) {
  putlinkchar(link, text, strlen(text));
  struct timeval budget = {naswait.send, 0};
  time_t start = apptime();
  // Two limits apply: the budget counts the time spent waiting for input, and apptime counts the
  // whole loop, including the work between reads.
  while (!stopwait(link) && budgetleft(&budget) && apptime() - start <= naswait.send - 1) {
    if (getnaschar(link, &budget) == 1 && strstr(link->pending, synchroof(link)) != nullptr) {
      logmsg(LEVEL_SQL, "gester,sendnaschar: found synchro sequence '%s'", shown(link, link->synchro).c_str());
      return;
    }
  }
}

// Waits up to 5 * unit seconds for the token at this index. On a match everything up to its end is
// removed, so the next call cannot match the same text again; what follows the token stays
// pending. Returns 0 on timeout, end of file or stop.
int expectseq(naslink *link, int index, int unit) {
  const char *token = link->tokens[index];
  struct timeval budget = {5L * unit, 0};
  while (!stopwait(link) && budgetleft(&budget)) {
    if (getnaschar(link, &budget) != 1) continue;
    logmsg(LEVEL_SQL, "gester:expectseq expect <%s>, pending <%s>", shown(link, token).c_str(),
           shown(link, link->pending).c_str());
    const char *found = strstr(link->pending, token);
    if (found != nullptr) {
      consumethrough(link, found, strlen(token));
      logmsg(8, "gester:expectseq found '%s'", shown(link, token).c_str());
      return 1;
    }
  }
  return 0;
}

int waitsynchro(naslink *link, int mode) {
  const char *tag = "gester:waitsynchro";
  struct timeval budget = {naswait.synchro, 0};
  time_t start = apptime();
  for (;;) {
    const char *found = strstr(link->pending, synchroof(link));
    if (found != nullptr) {
      logmsg(LEVEL_SQL, "%s found synchro sequence '%s'", tag, shown(link, link->synchro).c_str());
      if (mode == 1) consumethrough(link, found, strlen(synchroof(link)));
      return 1;
    }
    if (stopwait(link)) {
      logmsg(LEVEL_ALWAYS, "%s EOF  or QUIT detected", tag);
      return 0;
    }
    if (apptime() - start > naswait.synchro) {
      logerr(LEVEL_ALWAYS, "%s timeout reached", tag);
      return 0;
    }
    if (!budgetleft(&budget)) return 0;
    getnaschar(link, &budget);
  }
}

// Plays the login dialogue from the token list: tokens at even positions are awaited, those at odd
// positions are sent with a newline. With the tokens "login:", "bob", "word:", "pw" and ">", it
// waits, sends, waits, sends, then waits for ">". The first token that fails to come ends the
// dialogue with 0.
int probeterm(naslink *link) {
  if (link->tokens == nullptr || link->tokens[0] == nullptr) return 0;
  int found = 1;
  size_t last = 0;
  for (size_t i = 0; found && link->tokens[i] != nullptr; i++) {
    last = i;
    if (i % 2 == 0) {
      found = expectseq(link, static_cast<int>(i), naswait.unit);
    } else {
      std::string line = std::string(link->tokens[i]) + "\n";
      putlinkchar(link, line.c_str(), line.size());
    }
  }
  // The last token reached becomes the synchro. After a complete dialogue ending in an awaited
  // token, this is the prompt that sendnaschar and waitsynchro look for.
  link->synchro = setstr(link->synchro, link->tokens[last]);
  if (!found)
    logmsg(3, "expected <%s> NOT found pending=<%s> EOF='%d'", shown(link, link->tokens[last]).c_str(),
           shown(link, link->pending).c_str(), link->eof);
  return found;
}

int openlink(naslink *link) {
  const char *tag = "gester:openlink,";
  struct addrinfo hints, *found = nullptr;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (link->host == nullptr || getaddrinfo(link->host, nullptr, &hints, &found) != 0 || found == nullptr) {
    logerr(LEVEL_ALWAYS, "%s is unable to locate '%s'", tag, orempty(link->host));
    return 0;
  }
  struct sockaddr_in peer;
  memcpy(&peer, found->ai_addr, sizeof peer);
  freeaddrinfo(found);
  peer.sin_port = htons(static_cast<uint16_t>(link->port));
  if (link->open == 1) {
    logerr(LEVEL_ALWAYS, "%s channel to '%s' already open! (bug?)", tag, link->host);
    return 0;
  }
  link->eof = 0;
  emptypending(link);
  link->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link->sock < 0) {
    logerr(LEVEL_ALWAYS, "%s terminal <%s> Fatal socket error '%s'", tag, link->host, strerror(errno));
    return 0;
  }
  // Each line of the dialogue goes out at once, not held back for an ack.
  int nodelay = 1;
  setsockopt(link->sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  if (connect(link->sock, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0) {
    logerr(LEVEL_ALWAYS, "%s is unable to connect '%s' on port '%d' (error=<%s>)", tag, link->host, link->port,
           strerror(errno));
    closesocket(link);
    return 0;
  }
  link->open = 1;
  if (!probeterm(link)) {
    logerr(LEVEL_ALWAYS, "%s is unable to establish contact with '%s'", tag, link->host);
    closesocket(link);
    link->open = 0;
    return 0;
  }
  return 1;
}

// Ends the session but keeps the record: host, port, tokens and synchro remain, so openlink can
// use the link again.
void closelink(naslink *link) {
  if (link == nullptr) return;
  if (link->sock >= 0) termexit(link);
  emptypending(link);
  link->open = 0;
}

// Releases the link with all it owns and returns null, so a caller can clear its pointer in the
// same statement.
naslink *freeterm(naslink *link) {
  if (link == nullptr) return nullptr;
  closesocket(link);
  free(link->host);
  arrfreestrs(link->tokens);
  free(link->synchro);
  free(link->pending);
  free(link);
  return nullptr;
}

// ---------------------------------------------------------------- telnet group hooks

naslink *openterm(const termrec *term) {
  const char *tag = "gester:openterm,";
  naslink *link = newrec<naslink>();
  link->specy = nasspecy(term->termtype);
  link->sock = -1;
  link->host = dupstr(term->termname);
  link->port = term->port;
  link->pending = dupstr("");
  link->tokens = splitseq(term->probecode);
  if (link->tokens == nullptr) {
    logerr(LEVEL_ALWAYS, "%s Terminal <%s> unable to split the sequence '%s'", tag, orempty(term->termname), "(null)");
    return freeterm(link);
  }
  if (!openlink(link)) {
    logerr(LEVEL_ALWAYS, "%s Terminal <%s> unable to make initial contact (config trouble?)", tag,
           orempty(term->termname));
    return freeterm(link);
  }
  closelink(link);
  return link;
}

naslink *closeterm(naslink *link) { return freeterm(link); }

namespace {

// One keep-alive probe, bounded as a whole: a silent or babbling terminal
// server cannot hold the agent's passes for the dialogue's own waits.
bool probeonce(naslink *link) {
  link->deadlineus = monotonicus() + naswait.probe * 1000000L;
  bool alive = openlink(link) != 0;
  if (alive) {
    putlinkchar(link, "\r\n", 2);
    alive = waitsynchro(link, 1) != 0;
    closelink(link);
  }
  link->deadlineus = 0;
  return alive;
}

} // namespace

int checkterm(naslink *link) {
  if (link == nullptr) return 1;
  time_t now = apptime();
  if (link->lastkeep > now - 30 || link->nextprobe > now) return 1;
  if (probeonce(link)) {
    link->lastkeep = now;
    link->probefailures = 0;
    link->nextprobe = 0;
    return 1;
  }
  link->probefailures++;
  int64_t wait = PROBEBACKOFF << std::min(link->probefailures - 1, 4);
  link->nextprobe = now + std::min(wait, PROBEBACKOFFMAX);
  logmsg(LEVEL_ALWAYS, "gester:checkterm, no answer from '%s' (%d in a row), next probe in %lld s", orempty(link->host),
         link->probefailures, static_cast<long long>(link->nextprobe - now));
  return 1;
}

namespace {

// Sleeps ms milliseconds, in slices between which the wait hook is called;
// a stop signal ends the pause early.
void pausems(long ms) {
  for (long done = 0; done < ms;) {
    long slice = std::min(ms - done, slicems());
    struct timespec left = {slice / 1000, (slice % 1000) * 1000000L};
    // nanosleep writes the time still to sleep back into left, so a signal that does not stop the
    // process leads to a sleep of the remainder only.
    while (nanosleep(&left, &left) != 0)
      if (errno != EINTR || !running) return;
    done += slice;
    // Tested before the hook, so a pause that fits in one slice does not call it.
    if (done >= ms || !running) return;
    waitgoeson();
  }
}

} // namespace

int dodiscterm(naslink *link, const sessrec *sess, int action) {
  const char *tag = "gester:dodiscterm,";
  if (action != 1) {
    logerr(LEVEL_ALWAYS, "%s unknown action '%d' (BUG?)", tag, action);
    return 0;
  }
  pid_t pid = forkproc(); // flushes the journal and every stream first
  if (pid < 0) {
    logerr(LEVEL_ALWAYS, "%s Unable to fork disconnect request (errno=<%s>)", tag, strerror(errno));
    return 0;
  }
  if (pid == 0) {
    // The child's copy of the link is its own; it touches neither the
    // parent's journal nor its data-base connection (nor the hook that uses
    // them), and ends with _exit.
    setnaswaithook(nullptr, nullptr);
    if (discterm(link, sess) == 0) logmsg(LEVEL_ALWAYS, "%s Disconnect not reported by routine (config?)", tag);
    fflush(nullptr);
    _exit(0);
  }
  naswait.pause(naswait.forkpause_ms);
  return 1;
}

void naspause(long ms) { pausems(ms); }

// ---------------------------------------------------------------- realm group hooks

realmctx *openrealm(const termrec *) { return newrec<realmctx>(); }
// Returns what freeptr gives back, so the caller can store it over its old pointer.
realmctx *closerealm(realmctx *ctx) { return freeptr(ctx); }
int checkrealm(realmctx *) { return 1; }
