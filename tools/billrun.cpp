// billrun: loads the billing chain of every user id read on its standard
// input, one a line, as the engine does for a new session, then discards it,
// and reports how many records a second it loads. It only reads the data
// base: nothing is rotated, saved or written. The rate is counted on the
// application clock. A PostgreSQL server that stays away past the layer's
// wait ends the run, with the cause and status 255.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "records/unidia.h"
#include "records/unises.h"

namespace {

constexpr int PROGRESSEVERY = 10; // seconds between progress lines
constexpr int IDPIECE = 100;      // a user id is at most 99 characters

const char usagetext[] = "usage:  billrun2 [-b basename] [-d debug] [-f ] \n"
                         "  -b basename  : prefix of the base directory <basename>/var/lib/kestrol2\n"
                         "  -d debug     : Debug mode\n"
                         "  -f\t      : Foreground  mode\n";

// -b, -d and -f are the shared options; P, c and every other letter give
// the usage text.
int ownopt(int opt, const char *) { return opt == 'b' || opt == 'd' || opt == 'f' ? -1 : 0; }

const progdef billrundef = {"billrun2", "billrun2", "P:b:c:d:f", usagetext, -1, ownopt};

// What became of one user id.
enum loadoutcome {
  LOAD_FAILED = -1, // a read failed: the data base could not say
  LOAD_NONE = 0,    // no billing chain (no user row, no payer)
  LOAD_DONE = 1,    // loaded and freed
};

// One user id: its catalogue and billing chain loaded and freed.
loadoutcome loadbillinfo(KSconn *conn, const char *userid) {
  const long failed = KSfailedreads(conn);
  installproducts(conn); // the catalogue of this user id replaces the previous one
  sessrec *sess = newsess();
  sess->uname = setstr(nullptr, userid);
  billrec *bill = getbillinfo(conn, sess);
  loadoutcome outcome = KSfailedreads(conn) != failed ? LOAD_FAILED : bill != nullptr ? LOAD_DONE : LOAD_NONE;
  freeuserbill(bill);
  if (outcome != LOAD_DONE) fprintf(stderr, "Unable to load billing info for user '%s'", userid);
  freesess(sess);
  return outcome;
}

// The next user id, or false at the end of the input. A longer line comes
// in pieces of 99 characters, each a user id; the newline that ends a line
// of exactly a piece's length is not an id of its own.
bool nextuserid(char *buffer, bool *cut) {
  for (;;) {
    if (fgets(buffer, IDPIECE, stdin) == nullptr) return false;
    size_t length = strlen(buffer);
    bool ended = length > 0 && buffer[length - 1] == '\n';
    if (ended) buffer[--length] = '\0';
    bool wascut = *cut;
    *cut = !ended;
    if (ended && length == 0 && wascut) continue;
    return true;
  }
}

// True when the server stayed away past the wait and its back end says a
// program stops then (PostgreSQL): the cause goes to the log and to standard
// error, and the run ends. On MySQL the next user id tries the server again.
bool serverleft(KSconn *conn) {
  const char *why = KSgaveup(conn);
  if (why == nullptr) return false;
  logerr(LEVEL_ALWAYS, "%s", why);
  if (!foreground) fprintf(stderr, "%s\n", why);
  return true;
}

#ifdef BILLRUN_CLOCK_FROM_ENV
// The test build's system clock: the instant written in the file that
// BILLRUN_CLOCK names, read at each call (0 when it cannot be read).
time_t fileclock() {
  FILE *in = fopen(getenv("BILLRUN_CLOCK"), "r");
  long long instant = 0;
  if (in != nullptr) {
    if (fscanf(in, "%lld", &instant) != 1) instant = 0;
    fclose(in);
  }
  return static_cast<time_t>(instant);
}
#endif

} // namespace

int main(int argc, char **argv) {
#ifdef BILLRUN_CLOCK_FROM_ENV
  if (getenv("BILLRUN_CLOCK") != nullptr) systemclock = fileclock;
  if (getenv("BILLRUN_LOSTWAIT") != nullptr) kslostwait = atoi(getenv("BILLRUN_LOSTWAIT"));
#endif
  time_t start = apptime();
  if (progstart(&billrundef, argc, argv) < 0) return 255;
  loadkesenv();
  KSsetbase();
  KSconn *conn = KSconnect(0);
  if (conn == nullptr) {
    const char *name = getkesenv("SQLNAME");
    fprintf(stderr, "Unable to open data-base '%s'\n", name != nullptr ? name : "");
    freekesenv();
    progend();
    return 255;
  }
  char userid[IDPIECE];
  bool cut = false;
  long count = 0;
  time_t lastline = start;
  int status = 0;
  while (nextuserid(userid, &cut)) {
    if (loadbillinfo(conn, userid) == LOAD_FAILED && serverleft(conn)) {
      status = 255;
      break;
    }
    count++;
    time_t now = apptime();
    if (now - lastline > PROGRESSEVERY) {
      printf("%09ld, speed %03ld record/sec\n", count, count / static_cast<long>(now - start));
      fflush(stdout);
      lastline = now;
    }
  }
  freecatalogue();
  KSfinish(conn);
  freekesenv();
  progend();
  return status;
}
