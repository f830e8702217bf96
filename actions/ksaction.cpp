// ksaction: the action processor that roviri starts at each run of its
// restart loop (it stays roviri's child). It announces itself, works off the
// action and mail requests addressed to it, and at SIGHUP, SIGINT, SIGQUIT,
// SIGTERM or when its parent has gone executes its queued actions and hands
// over its queued mail before it ends.
//
// Exit status: 0 after the cycle (also when the data base cannot be opened);
// 255 after the usage text.
#include <cstdlib>
#include <unistd.h>

#include "actions/ksaction.h"
#include "base/bascnf.h"
#include "base/subrou.h"
#include "billing/gesdbd.h"

namespace {

const char usagetext[] = "usage:  ksaction2 [-b basename] [-d debug] [-f] [-H HH:MM:SS ] [-D DD/MM/YYYY ] \n"
                         "\t\t-b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
                         "\t\t-d debug     : debug level\n"
                         "\t\t-f           : debug messages in foreground\n"
                         "\t\t-H HH:MM:SS  : offset application time\n"
                         "\t\t-D DD/MM/YYYY: offset application date\n";

const progdef actdef = {"ksaction2", "ksaction2", "D:H:b:d:f", usagetext, 0, nullptr};

void actsignals() { installsignals(ksaction_signals); }

} // namespace

int main(int argc, char **argv) {
#ifdef KSACTION_LOADAVG_FROM_ENV
  // The test build reads the load average from a file the test names.
  actloadfile = getenv("KSACTION_LOADAVG");
#endif
  actparent = getppid();
  int first = progstart(&actdef, argc, argv);
  if (first < 0) return 255;
  if (first < argc) return progusage(&actdef);
  loadkesenv();
  setenv("racine", getappbase(), 1);
  KSsetbase();
  kslostwait = KSWAITEVER; // a daemon keeps its state through an outage of any length
  running = 1;
  actsignals();
  ksactioncycle();
  freekesenv();
  progend();
  return 0;
}
