// roviri: the engine daemon. It reads its options and the configuration,
// goes to the background, takes the engine's lock (one engine per SQLPORT on
// a machine), starts the data-base supervisor ksmaster, opens the data base
// and then runs the restart loop: ksaction, a fresh counting context and the
// main cycle, again after each restart request, until a stop.
//
// Exit status: 0 after an orderly shutdown; 255 after the usage text, a
// setting that cannot work, a lock held by another engine, a supervisor that
// brings no data base up or a data base that cannot be opened (the reason on
// standard error while there is one, and in the journal; the supervisor it
// started is stopped first); 1 when the process cannot detach.
//
// The children (ksmaster, ksaction, the agents, the mail runner) run in
// process groups of their own: a terminal's Ctrl-C reaches roviri -f alone,
// which stops them in order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/subsys.h"
#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "control/levcnt.h"
#include "engine/engine.h"
#include "engine/roviri.h"
#include "engine/uniact.h"

extern char **environ;

// The test build shortens the bounded waits of the start-up and of the
// shutdown; an installed engine keeps these.
#ifndef ROVIRI_LOCKTRIES
#define ROVIRI_LOCKTRIES 20 // attempts at the lock, 1 s apart
#endif
#ifndef ROVIRI_MASTERTRIES
#define ROVIRI_MASTERTRIES 60 // connection attempts after ksmaster's start,
#endif
#ifndef ROVIRI_MASTERPAUSE
#define ROVIRI_MASTERPAUSE 2 // this many seconds apart
#endif
#ifndef ROVIRI_STOPWAIT
#define ROVIRI_STOPWAIT 60 // seconds ksmaster and ksaction get after SIGTERM
#endif

namespace {

const char usagetext[] = "usage:  roviri2 [-b basename] [-d debug] [-f ] [-h ] [-i ] [-k ] [-l ] [-m ] [-r ] [-s ] "
                         "[-v ] [-F ] [-H HH:MM:SS ] [-D DD/MM/YYYY ] [-S ] \n"
                         "\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
                         "\t\t-d debug     : debug level\n"
                         "\t\t-f           : stay in foreground\n"
                         "\t\t-h           : display usage\n"
                         "\t\t-i           : PostgreSQL daemon is listening on TCP/IP port\n"
                         "\t\t-k           : no user real disconnect\n"
                         "\t\t-l           : detecting memory leak\n"
                         "\t\t-m           : do not send mail\n"
                         "\t\t-r           : do not start ksaction nor ksmaster\n"
                         "\t\t-s           : do make kill but kesent think it is done\n"
                         "\t\t-v           : log via syslog too\n"
                         "\t\t-F           : Speed optimisation (reliable system)\n"
                         "\t\t-H HH:MM:SS  : offset application time\n"
                         "\t\t-D DD/MM/YYYY: offset application date\n"
                         "\t\t-S           : Speedy starting mode (debug only)\n";

// What the options leave for the start-up (-r clears startflag, engine.h).
int cleanflag = 1; // -S clears it for the first run
int mailoff = 0;   // -m
int leakflag = 0;  // -l

// -b -d -f -v -H -D are the shared options.
int ownopt(int opt, const char *) {
  switch (opt) {
  case 'i': tcp++; return 1;
  case 'k': enginenokill++; return 1;
  case 'F': dbfast++; return 1;
  case 's': enginesimkill = 1; return 1;
  case 'l': leakflag = 1; return 1;
  case 'm': mailoff = 1; return 1;
  case 'r': startflag = 0; return 1;
  case 'S': cleanflag = 0; return 1;
  case 'h': return 0;
  default: return -1;
  }
}

const progdef rovdef = {"roviri2", "roviri2", "D:FH:Sb:d:fhiklmrsv", usagetext, LOG_DAEMON, ownopt};

// Leaves the terminal: a new session and /dev/null on the three standard
// descriptors.
void detach() {
  if (forkdetach(appname, foreground) != 0) exit(1);
  int size = getdtablesize();
  if (setsid() < 0 || size < 0) {
    fprintf(stderr, "%s: (getdtablesize()='%d')", appname, size);
    perror("cannot disassociate from controlling TTY");
    exit(1);
  }
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return;
  dup2(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  if (fd > 2) close(fd);
}

// A stop signal that comes during a restart's shutdown must not be lost in
// the restart: the stop signals pass through here, which remembers them, to
// the shared handler.
volatile sig_atomic_t stopasked = 0;

extern "C" void rovstop(int sig) {
  stopasked = 1;
  rou_sigalrm(sig);
  signal(sig, rovstop); // the shared handler re-armed itself, not this
}

void installhandlers() {
  installsignals(roviri_signals);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPROF}) signal(sig, rovstop);
}

// One run of the restart loop; true when the engine must run again.
// 1 for another run (a restart), 0 for the stop, -1 when the run could not
// be made (no hunt group).
int onerun(KSconn *conn, int clean) {
  sighup = 0;
  running = 1;
  pid_t ksaction = startksaction(startflag);
  cntctx *ctx = newcntctx(conn, ksaction);
  ctx->mailoff = mailoff;
  int made = roviricycle(ctx, clean);
  // The processor the context names now; one that announced itself with -r
  // was not started here and is left alone (stopksaction tells them apart).
  stopksaction(ctx->kspid, ctx->conn);
  reapengine();
  freecntctx(ctx);
  if (made < 0) return -1;
  return sighup == 1 && stopasked == 0 ? 1 : 0;
}

// The supervisor this process started, if it still runs; nothing is
// signalled without one (-r, or reaped already).
void stopmaster() {
  if (masterpid <= 0) return;
  logmsg(LEVEL_START, "Stopping SQL daemon (pid='%d')", static_cast<int>(masterpid));
  KSstopmaster(masterpid);
  masterpid = 0;
}

bool journalfolder() {
  struct stat st;
  std::string data = std::string(getcurbase()) + "/data";
  return stat(data.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(data.c_str(), W_OK) == 0;
}

// A start that cannot go on: the reason on standard error (the terminal's
// until the engine detaches; -f or -v have logmsg write it there), in the
// log and in the journal; the supervisor this process started goes, and so
// does the lock (when taken), so that no later process of the same number
// holds it by accident.
[[noreturn]] void refuse(const char *lockname, const std::string &why) {
  logmsg(LEVEL_ALWAYS, "%s", why.c_str());
  if (!foreground && !verbose) fprintf(stderr, "%s: %s\n", appname, why.c_str());
  // The journal's name holds SQLPORT: one that would leave data/ opens none.
  if (!jrlisopen() && journalfolder() && strchr(appid, '/') == nullptr) jrlopen(getcurbase(), "Kestrol Starting");
  if (jrlisopen()) {
    jrlprintf("Kestrol refused to start: %s", why.c_str());
    jrlclose("Kestrol start refused");
  }
  stopmaster();
  if (lockname != nullptr) applock(APPDIR, lockname, 0, 0);
  exit(255);
}

// A setting that cannot work, checked before anything is started.
std::string settingfault() {
  if (cnffault()[0] != '\0') return cnffault();
  std::string fault = KSsettingfault();
  if (!fault.empty()) return fault;
  if (!journalfolder())
    return "No journal folder '" + std::string(getcurbase()) +
           "/data' (-b names the prefix under which var/lib/kestrol2 lies)";
  return "";
}

[[noreturn]] void noconnect(const char *lockname) {
  const char *name = getkesenv("SQLNAME");
  logerr(LEVEL_ALWAYS, "Roviri is unable to open its data-base (%s)\n", name != nullptr ? name : "");
  logerr(LEVEL_ALWAYS, "Fatal error\n");
  refuse(lockname, std::string("Roviri is unable to open its data-base (") + (name != nullptr ? name : "") +
                       "): SQLNAME, SQLHOST and SQLPORT in '" + getcurbase() + "/" + kesconf + "'");
}

} // namespace

int main(int argc, char **argv) {
#ifdef ROVIRI_LOADAVG_FROM_ENV
  // The test build reads the load average from a file the test names, so
  // that the load of the machine does not hold the agent starts back.
  loadavgfile = getenv("ROVIRI_LOADAVG");
#endif
  ksmastertries = ROVIRI_MASTERTRIES;
  ksmasterpause = ROVIRI_MASTERPAUSE;
  ksmasterstopwait = ROVIRI_STOPWAIT;
  ksactionstopwait = ROVIRI_STOPWAIT;
  dbg_setprog(argv[0]);
  int first = progstart(&rovdef, argc, argv);
  if (first < 0) return 255;
  memleak = leakflag;
  char **savedenv = environ;
  char **ownenv = copyenv(environ);
  environ = ownenv;
  dbg_setbase(getappbase());
  if (first < argc) return progusage(&rovdef);

  loadkesenv();
  setdbgext(getkesenv("DBGEXT"));
  KSsetbase();
  kslostwait = KSWAITEVER; // a daemon keeps its state through an outage of any length
  if (getenv("WRKLNG") != nullptr && getkesenv("WRKLNG") != nullptr) wrklng = getkesenv("WRKLNG");
  const char *port = getkesenv("SQLPORT");
  snprintf(appid, sizeof appid, "%s", port != nullptr ? port : "");
  std::string fault = settingfault();
  if (!fault.empty()) refuse(nullptr, fault);

  if (!foreground) detach();
  if (int why = jrlopen(getcurbase(), "Kestrol Starting"); why != 0)
    refuse(nullptr, std::string("Unable to open the journal in '") + getcurbase() + "/data' (" + strerror(why) + ")");
  char *lockname = joinname(appname, port);
  if (applock(APPDIR, lockname, 1, ROVIRI_LOCKTRIES) != 1) refuse(nullptr, "Unable to lock, process terminated");
  trackchild(&masterpid, "ksmaster");
  if (startflag == 1) {
    masterpid = KSmaster();
    if (masterpid < 0) {
      masterpid = 0;
      refuse(lockname, std::string("SQL daemon missing: ") + getcurbase() +
                           "/bin/ksmaster brought no data base up (SQLBASE, SQLPORT, SQLHOST in '" + getcurbase() +
                           "/" + kesconf + "'; its own lines in the log)");
    }
  }
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) noconnect(lockname);
  dbd_addkeys(conn); // an older data base gets the keys its tables lack
  installhandlers();

  int clean = cleanflag;
  int again = 0;
  while ((again = onerun(conn, clean)) == 1) clean = 0;
  if (again < 0) {
    KSfinish(conn);
    refuse(lockname, NOHUNTGROUP);
  }

  KSfinish(conn);
  sleep(2);
  stopmaster();
  jrlclose("Kestrol normal shutdown");
  applock(APPDIR, lockname, 0, 0);
  free(lockname);
  freekesenv();
  environ = savedenv;
  arrfreestrs(ownenv);
  dbg_dumpmem(appname, "");
  memleak = 0;
  clearbase();
  closelog();
  return 0;
}
