// The shared signal handler of roviri, kesent and ksaction. It only changes
// flags and records the delivery; the log lines are written later, outside
// the handler, except on a memory fault, which ends the process there.
#include "base/subrou.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

volatile sig_atomic_t running = 0;
volatile sig_atomic_t sighup = 0;
volatile sig_atomic_t keswakeup = 0;

const int roviri_signals[] = {SIGSEGV, SIGBUS,  SIGPIPE, SIGINT,  SIGQUIT, SIGHUP,
                              SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, 0};
const int kesent_signals[] = {SIGSEGV, SIGBUS, SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, 0};
const int ksaction_signals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, 0};

namespace {

// A ring of deliveries: the signal and the debug level it left behind.
constexpr int RING = 64;
volatile sig_atomic_t ringsig[RING];
volatile sig_atomic_t ringlevel[RING];
volatile sig_atomic_t ringhead = 0; // written by the handler only
sig_atomic_t ringtail = 0;          // written by flushsignals only

const char *describe(int sig) {
  const char *text = sigdescr_np(sig);
  return text != nullptr ? text : "Unknown signal";
}

void record(int sig) {
  int head = ringhead;
  if ((head + 1) % RING == ringtail) return; // full: drop the line, keep the flags
  ringsig[head] = sig;
  ringlevel[head] = debug;
  ringhead = (head + 1) % RING;
}

} // namespace

extern "C" void rou_sigalrm(int sig) {
  int saved = errno;
  if (sig == SIGSEGV || sig == SIGBUS) {
    static SafeText line;
    line.clear().add("sigalrm signal <").add(describe(sig)).add("> received (by pid='");
    logatonce(line.add(static_cast<long>(getpid())).add("')").c_str());
    fatalcore(curbase, "Program memory fault");
  }
  switch (sig) {
  case SIGHUP:
    sighup = 1;
    running = 0;
    break;
  case SIGINT:
  case SIGQUIT:
  case SIGPROF:
  case SIGTERM: running = 0; break;
  case SIGUSR1: debug = debug + 1; break;
  case SIGUSR2:
    if (debug > 0) debug = debug - 1;
    break;
  case SIGALRM: keswakeup = 1; break;
  default: break;
  }
  if (sig != SIGALRM) record(sig);
  signal(sig, rou_sigalrm);
  errno = saved;
}

void installsignals(const int *signals) {
  for (const int *s = signals; *s != 0; s++) signal(*s, rou_sigalrm);
}

void flushsignals() {
  // Its own lines go through logmsg, which flushes first: without this guard
  // the later deliveries would be written before the rest of the current one.
  static bool flushing = false;
  if (flushing) return;
  flushing = true;
  while (ringtail != ringhead) {
    int sig = ringsig[ringtail];
    int level = ringlevel[ringtail];
    ringtail = (ringtail + 1) % RING;
    int pid = (int)getpid();
    logmsgf(LEVEL_ALWAYS, "sigalrm signal <%s> received (by pid='%d')", describe(sig), pid);
    switch (sig) {
    case SIGTERM: logmsgf(LEVEL_ALWAYS, "Signal to stop processing received (wait for proceeding)"); break;
    case SIGUSR1: logmsgf(LEVEL_ALWAYS, "Increasing debug Level, now '%d'", level); break;
    case SIGUSR2: logmsgf(LEVEL_ALWAYS, "Decreasing debug Level, now '%d'", level); break;
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGPROF: break;
    default: logmsgf(LEVEL_ALWAYS, "Signal [%d] received", sig); break;
    }
    logmsgf(LEVEL_ALWAYS, "sigalrm signal <%s> now catched  (by pid='%d')", describe(sig), pid);
  }
  flushing = false;
}
