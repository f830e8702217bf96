// A small program on the shared runtime for the signal and start-up tests:
// it loops like a daemon's main cycle until a stop signal, crashes on
// request ("crash" as positional argument; "fault": a memory fault with its
// journal open), or prints the host's domain ("domain").
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <syslog.h>
#include <string_view>
#include <unistd.h>

#include "base/subrou.h"

static progdef sigprog = {
    "sigprog",     "sigprog",
    "b:d:fvH:D:x", "usage: sigprog [-b base] [-d level] [-f] [-v] [-H hh:mm:ss] [-D dd/mm/yyyy] [crash]\n",
    LOG_DAEMON,    [](int opt, const char *) { return opt == 'x' ? 1 : -1; },
};

int main(int argc, char **argv) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (getenv("SIGPROG_USER") != nullptr) sigprog.facility = LOG_USER; // the default facility
  int first = progstart(&sigprog, argc, argv);
  if (first < 0) return 255;
  installsignals(roviri_signals);
  if (first < argc && std::string_view(argv[first]) == "crash") crashnow("test crash");
  if (first < argc && std::string_view(argv[first]) == "fault") { // a memory fault with the journal open
    jrlopen(getcurbase(), "sigprog starting");
    kill(getpid(), SIGSEGV);
  }
  if (first < argc && std::string_view(argv[first]) == "domain") {
    printf("%s\n", getdomain());
    return getdomain() == getdomain() ? 0 : 1; // one buffer, kept
  }
  time_t now = apptime();
  printf("ready %d %s %lu\n", (int)getpid(), strtime(now), (unsigned long)localdate(now));
  fflush(stdout);
  running = 1;
  while (running) {
    flushsignals();
    usleep(10000);
  }
  flushsignals();
  logmsg(LEVEL_ALWAYS, "stopped sighup=%d debug=%d", (int)sighup, (int)debug);
  progend();
  return 0;
}
