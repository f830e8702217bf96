// kesent: the terminal agent, one process per monitored terminal server.
#include <climits>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "agent/modusr.h"
#include "base/bascnf.h"
#include "base/subsys.h"
#include "base/unisql.h"

// Runs one agent from its command line to its exit. ownopt, reached through agentdef, stores the
// agent's own options in flags that main reads after progstart. main then loads the environment,
// checks the terminal name, takes the lock and looks up the terminal, in that order, because the
// lock name needs both SQLPORT and an accepted name. cycle does the monitoring and returns when
// the agent has to stop; marker link, terminal record, journal, lock and environment are then
// released.
extern char **environ;

namespace {

int startdelay = 0;
int leakflag = 0;

const char usagetext[] =
    "usage:  kesent [-b basename] [-d debug] [-f] [-k] [-l] [-s] [-t delay] [-v ] [-H HH:MM:SS ] [-D DD/MM/YYYY ] "
    "termname \n"
    "\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
    "\t\t-d debug     : debug level\n"
    "\t\t-f           : stay in foreground\n"
    "\t\t-k           : No user kill\n"
    "\t\t-l           : detecting memory leak\n"
    "\t\t-s           : Simulate user kill\n"
    "\t\t-t delay     : starting delay\n"
    "\t\t-v           : log via syslog too\n"
    "\t\t-H HH:MM:SS  : offset application time\n"
    "\t\t-D DD/MM/YYYY: offset application date\n"
    "\t\ttermname     : terminal server name to monitor\n";

int ownopt(int opt, const char *arg) {
  switch (opt) {
  case 'k': agentnokill = 1; return 1;
  case 'l': leakflag = 1; return 1;
  case 's': agentsimkill++; return 1;
  case 't': {
    char *end = nullptr;
    long delay = strtol(arg, &end, 10);
    if (end == arg || *end != '\0' || delay < 0 || delay > 3600) return 0;
    startdelay = int(delay);
    return 1;
  }
  case 'p': return 0;
  default: return -1;
  }
}

// A name that would leave the lock, link or journal folders, or not fit
// their names, is refused before anything is made from it.
bool usablename(const char *termname, const char *sqlport) {
  size_t length = strlen(termname);
  // The first bound is for appid, "termname-sqlport" and its terminator: nas1 with port 5432 needs
  // 4 + 1 + 4 characters and one more.
  return length > 0 && strchr(termname, '/') == nullptr && termname[0] != '.' &&
         length + 1 + strlen(sqlport) < sizeof appid && length + strlen(sqlport) + 8 < 180;
}

const progdef agentdef = {"kesent", "kesent", "D:H:b:d:fklpt:sv", usagetext, LOG_DAEMON, ownopt};

// The shared handler for the agent's signals; SIGCHLD is not caught.
void agentsignals() { installsignals(kesent_signals); }

} // namespace

int main(int argc, char **argv) {
  agentnokill = 0;
  agentparent = getppid();
  dbg_setprog(argv[0]);
  int first = progstart(&agentdef, argc, argv);
  if (first < 0) return 255;
  if (first >= argc) return progusage(&agentdef);
  const char *termname = argv[first];
  memleak = leakflag;
  char **keptenv = environ;
  char **privateenv = copyenv(environ);
  environ = privateenv;
  dbg_setbase(getappbase());
  if (startdelay > 0) sleep(unsigned(startdelay));
  openlog(appname, LOG_PID, LOG_DAEMON);
  running = 1;
  loadkesenv();
  setdbgext(getkesenv("DBGEXT"));
  // A kind without a complete driver row is told now, not at its first order.
  checkagentdrivers();
  const char *sqlport = getkesenv("SQLPORT");
  if (sqlport == nullptr) sqlport = "";
  if (!usablename(termname, sqlport)) {
    logerr(LEVEL_ALWAYS, "kesent: terminal name '%s' refused (empty, too long, or not a plain name)", termname);
    exit(255);
  }
  std::string lockname = std::string(appname) + "-" + termname + "-" + sqlport;
  if (applock(APPDIR, lockname.c_str(), 1, 20) != 1) {
    logerr(LEVEL_ALWAYS, "Unable to lock, process terminated");
    exit(255);
  }
  agentsignals();
  KSsetbase();
  kslostwait = KSWAITEVER; // a daemon keeps its state through an outage of any length
  termrec *term = findmyterm(termname);
  int status = 0;
  if (term == nullptr) {
    logerr(LEVEL_ALWAYS, "Unable to find terminal '%s' definitions", termname);
  } else {
    snprintf(appid, sizeof appid, "%s-%s", termname, sqlport);
    if (jrlopen(getcurbase(), "Kesent Starting") != 0) { // the reason is logged
      applock(APPDIR, lockname.c_str(), 0, 1);
      exit(255);
    }
    marketrm(APPDIR, lockname.c_str(), termname, 1);
    status = kesentcycle(term);
    marketrm(APPDIR, lockname.c_str(), termname, 0);
    freetrm(term);
    jrlclose(status == 0 ? "Kesent normal shutdown" : "Kesent stopped: no data-base");
  }
  applock(APPDIR, lockname.c_str(), 0, 1);
  freekesenv();
  environ = keptenv;
  arrfreestrs(privateenv);
  dbg_dumpmem(appname, "");
  memleak = 0;
  progend();
  return status;
}
