// The action processor on the private test servers of scripts/testdb:
// - draining queued rows: rows per second of the processor's read (SELECT,
//   set aside, DELETE once handed over) beside the bare SELECT+DELETE of
//   popact, interleaved over rounds at two queue sizes; the median ratio and
//   its spread;
// - 1 000 mail lines handed to a mail script that reads them: how long the
//   forced passes of a stop take (1 s apart), the parent's own time per
//   batch, and the bound that the unforced passes' pauses give.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "actions/ksaction.h"
#include "base/bascnf.h"
#include "tests/support/dbfixture.h"

namespace {

constexpr int kRounds = 5;
constexpr int kMails = 1000;

using clk = std::chrono::steady_clock;

double since(clk::time_point start) { return std::chrono::duration<double>(clk::now() - start).count(); }

void fill(KSconn *conn, int destin, int n) {
  KSaction(conn, "BEGIN");
  for (int i = 0; i < n; i++) postact(conn, 4242, destin, ACT_MAIL, "P-mail acctmng English new_counter bob");
  KSaction(conn, "COMMIT");
}

// Rows per second of one drain.
double drainrate(KSconn *conn, int destin, int n, bool ours) {
  fill(conn, destin, n);
  auto start = clk::now();
  int got = 0;
  for (;;) {
    actmsg *msg = ours ? takeact(conn, destin) : popact(conn, destin);
    if (msg == nullptr) break;
    if (ours) doneact(conn, msg);
    freeact(msg);
    got++;
  }
  double secs = since(start);
  if (got != n) throw std::runtime_error("drained " + std::to_string(got) + " of " + std::to_string(n));
  return n / secs;
}

void drains(KSconn *conn, const std::string &server) {
  for (int n : {1000, 10000}) {
    std::vector<double> ratios, rates;
    for (int r = 0; r < kRounds; r++) {
      // Alternate which side goes first, so that neither always meets a
      // freshly grown table.
      double bare, ours;
      if (r % 2 == 0) {
        bare = drainrate(conn, 77, n, false);
        ours = drainrate(conn, 77, n, true);
      } else {
        ours = drainrate(conn, 77, n, true);
        bare = drainrate(conn, 77, n, false);
      }
      ratios.push_back(ours / bare);
      rates.push_back(ours);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(rates.begin(), rates.end());
    printf("%-9s drain of %5d rows: %6.0f rows/s, %.2f of the bare SELECT+DELETE (median of %d, spread %.2f-%.2f)\n",
           server.c_str(), n, rates[kRounds / 2], ratios[kRounds / 2], kRounds, ratios.front(), ratios.back());
  }
}

void mails(KSconn *conn, const std::string &server, const std::string &base) {
  std::string script = base + "/shell/kestract.sh";
  kt::makedirs(base + "/shell");
  kt::writefile(script, "#!/bin/sh\ncat > /dev/null\n");
  chmod(script.c_str(), 0755);
  int self = static_cast<int>(getpid());
  fill(conn, self, kMails);
  while (readmessages(conn, apptime() + 1) == 1) {}
  auto start = clk::now();
  actdrain(conn);
  double secs = since(start);
  while (reapactions() > 0 || freemailslot() != 0) usleep(1000);
  // The parent's own time for one batch, without the passes' pauses.
  fill(conn, self, 110);
  while (readmessages(conn, apptime() + 1) == 1) {}
  auto one = clk::now();
  traitemail(conn, 1);
  double pass = since(one);
  for (int i = 0; i < 1000 && freemailslot() != 0; i++) {
    reapactions();
    usleep(1000);
  }
  int passes = (kMails + MAILSLOTS * static_cast<int>(MAILBATCH) - 1) / (MAILSLOTS * static_cast<int>(MAILBATCH));
  printf("%-9s %d mail lines: %.1f s in forced passes 1 s apart; %.1f ms of the parent per batch of 11; "
         "unforced passes: %d, %ld s apart when all slots are busy, at least %ld s\n",
         server.c_str(), kMails, secs, pass * 1000 / MAILSLOTS, passes, static_cast<long>(PASSGAP + 2),
         static_cast<long>((passes - 1) * (PASSGAP + 2)));
}

void bench(const std::string &server) {
  kt::TestDb db(server);
  db.loadschema();
  kt::TempDir dir;
  db.configure(dir.path());
  KSconn *conn = db.connect();
  debug = LEVEL_ALWAYS;
  actloadfile = (dir / "loadavg").c_str();
  kt::writefile(dir / "loadavg", "0.10 0.10 0.10 1/100 1\n");
  drains(conn, server);
  mails(conn, server, getcurbase());
  resetactions();
  actloadfile = nullptr;
  KSfinish(conn);
  freekesenv();
  clearbase();
}

} // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  try {
    bench("postgres");
    bench("mysql");
  } catch (const std::exception &e) {
    fprintf(stderr, "ksaction_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
