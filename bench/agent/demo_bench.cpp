// The simulated terminal servers at scale: the set-up of an automatic
// terminal of 5 000 to 20 000 users (its cost per user must stay flat), and
// 1 000 Accounting-Requests acknowledged by FreeRADIUS on loopback, sent by
// the simulator's send pass beside radclient sending the same requests.
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "agent/gesdem_demo.h"
#include "agent/modusr.h"
#include "base/bascnf.h"
#include "bench/radius/ratio.h"
#include "bench/support/child.h"
#include "radius/unirad.h"
#include "records/reclist.h"

namespace {

// Both workloads run inside one temporary directory, which main makes the base directory before
// anything else, because the later paths are derived from it. The set-up part fills automatic
// terminals of three sizes in repeated rounds and compares the cost per user. The accounting part
// then starts a FreeRADIUS child on a free loopback port and lets the two senders take turns
// against it. Set-up failures are thrown as exceptions up to main, which prints them, removes the
// directory and returns 1.
const char *key = "bench-demo-key";
// The simulator's channel is opened on this address and the server's client list names it. The two
// must agree, since FreeRADIUS ignores packets from a client it does not know.
const char *termaddr = "127.0.0.44";
constexpr int kRounds = 5;

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// figure.
double seconds(const std::function<void()> &work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writefile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  fputs(text.c_str(), f);
  fclose(f);
}

// A file that cannot be opened reads as empty text. startradius relies on this while the server
// has not yet created its log.
std::string readfile(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

// Runs a program without a shell, its input from a file; its status.
int run(const std::vector<std::string> &argv, const std::string &input) {
  return bench::runredirected(argv, {input, "/dev/null", ""});
}

// Set-up of an automatic terminal of n lines, then users added up to n.
void setups(const std::string &base) {
  std::vector<int> sizes = {5000, 10000, 20000};
  std::string seeds;
  // One seed file serves every size: 40 000 names, user0 to user39999, twice the largest terminal.
  for (int i = 0; i < 2 * sizes.back(); i++) seeds += "user" + std::to_string(i) + "\n";
  std::filesystem::create_directories(base + "/demo");
  writefile(base + "/demo/seeds", seeds);
  std::vector<std::vector<double>> peruser(sizes.size());
  for (int r = 0; r < kRounds; r++)
    for (size_t s = 0; s < sizes.size(); s++) {
      termrec *term = mktrm(1, 1, "auto", 0, "k", "automatic", "seeds,5,10.9", "Default", 1, sizes[s], 300);
      democtx *ctx = nullptr;
      // Only the opening and the filling are timed; making and freeing the terminal record stay
      // outside. The loop ends when addautouser reports that it added nobody.
      double t = seconds([&] {
        ctx = opendemo(term);
        while (addautouser(ctx, apptime())) {}
      });
      // The division below assumes a full terminal, so a loop that stopped early must not yield a
      // figure.
      if (int(ctx->nentries) != sizes[s]) throw std::runtime_error("set-up made too few users");
      // For example, 0.05 s for 5000 users is 10 us per user.
      peruser[s].push_back(t * 1e6 / sizes[s]);
      closedemo(ctx);
      freetrm(term);
    }
  printf("automatic terminal set-up, all lines filled (us per user)\n");
  for (size_t s = 0; s < sizes.size(); s++)
    printf("  %6d users: median %.2f\n", sizes[s], benchratio::median(peruser[s]));
  std::vector<double> growth;
  // Index 2 is 20 000 users and index 0 is 5000, taken from the same round. With four times the
  // users, a quadratic set-up takes 16 times as long in total, which is 4 times per user.
  for (int r = 0; r < kRounds; r++) growth.push_back(peruser[2][size_t(r)] / peruser[0][size_t(r)]);
  benchratio::print("growth", "the cost per user at 5000 for 20000 (1 is linear, 4 quadratic)", growth);
}

struct radiusd {
  pid_t pid = -1;
  int port = 0;
};

radiusd startradius(const std::string &dir, const std::string &base) {
  radiusd server;
  int sock = -1;
  radport probe = {0, INADDR_LOOPBACK};
  // Port 0 asks the system for a free port, whose number comes back in probe.port. The socket is
  // closed at once so that the server can bind that port itself.
  sock = bindradsock(probe.addr, &probe.port);
  close(sock);
  server.port = probe.port;
  std::string description = "acct 127.0.0.1 " + std::to_string(server.port) + "\nclient 127.0.0.1 benchterm " + key +
                            "\nclient " + termaddr + " benchterm " + key + "\n";
  writefile(dir + "/description", description);
  if (run({KESTROL_SOURCE_DIR "/scripts/radiusconf", dir + "/freeradius", base}, dir + "/description") != 0)
    throw std::runtime_error("scripts/radiusconf failed");
  server.pid = bench::startredirected({"/usr/sbin/freeradius", "-d", dir + "/freeradius", "-n", "radiusd", "-f"},
                                      {"", dir + "/radiusd.out", ""});
  // Waits at most 500 times 20 ms, about 10 s, for the log to say the server is ready. Timing
  // earlier would measure its start and the retransmissions.
  for (int i = 0; i < 500; i++) {
    if (readfile(dir + "/freeradius/log/radius.log").find("Ready to process requests") != std::string::npos)
      return server;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is stopped before the throw, because the caller never receives its pid.
  stopchild(server.pid, 10, "bench");
  throw std::runtime_error("FreeRADIUS did not start: " + readfile(dir + "/freeradius/log/radius.log"));
}

// The side, round and index make each Acct-Session-Id distinct, as in ours2-7 and radclient2-7, so
// no request repeats an earlier session. Ports run from 1 to 1000.
std::vector<std::string> requestlines(int round, int i, const char *side) {
  std::string id = std::string(side) + std::to_string(round) + "-" + std::to_string(i);
  return {"Acct-Status-Type = Start",
          "User-Name = \"u" + std::to_string(i) + "\"",
          "Acct-Session-Id = \"" + id + "\"",
          "NAS-Port = " + std::to_string(i + 1),
          "Framed-IP-Address = 10.9.0.1",
          "Acct-Input-Octets = 0",
          "Acct-Output-Octets = 0"};
}

// 1 000 Start entries of the simulator, sent and acknowledged; false when one was not.
bool oursend(termconn *tc, int round, double *t) {
  dement **list = nullptr;
  for (int i = 0; i < 1000; i++) {
    char **lines = nullptr;
    for (const std::string &l : requestlines(round, i, "ours")) lines = arraddstr(lines, l.c_str());
    sessrec *sess = linestorec(lines, 1);
    list = arradd(list, newdement(sess, nullptr, lines));
  }
  long acked = 0;
  // The count lives in this call's frame while the channel outlives it, so the pointer is set
  // again on each call, before demupdate runs.
  tc->chans->context = &acked;
  tc->chans->notify = [](void *context, const radresult *result) {
    if (result->answer == RAD_ACCT_RESPONSE) ++*static_cast<long *>(context);
  };
  *t = seconds([&] { demupdate(tc, list); });
  freedemlist(list);
  return acked == 1000;
}

// A blank line ends each packet in radclient's input file. The file is written before the clock
// starts, but the time does include starting the process and its reading of the file.
bool radclientsend(const std::string &dir, int port, int round, double *t) {
  std::string text;
  for (int i = 0; i < 1000; i++) {
    for (const std::string &l : requestlines(round, i, "radclient")) text += l + "\n";
    text += "\n";
  }
  std::string file = dir + "/packets" + std::to_string(round);
  writefile(file, text);
  int status = 0;
  *t = seconds([&] {
    status = run({"/usr/bin/radclient", "-q", "-p", "220", "-r", "3", "-t", "5", "-f", file,
                  "127.0.0.1:" + std::to_string(port), "acct", key},
                 "/dev/null");
  });
  // The exit status has a meaning only if the process ended normally, hence the first test.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void accounting(const std::string &dir, const std::string &base) {
  radiusd server = startradius(dir, base);
  // The dictionary is read under the base prefix, as the agent reads RADDIR.
  std::filesystem::create_directories(dir + "/etc/kesrad");
  for (const char *f : {"dictionary", "dictionary.kestrol"})
    std::filesystem::copy_file(std::string(KESTROL_SOURCE_DIR "/etc/kesrad/") + f, dir + "/etc/kesrad/" + f);
  termconn *tc = newrec<termconn>();
  radport port = {0, hostaddr(termaddr)};
  tc->chans = openradchan(1, &port);
  tc->dict = mkdictionary("/etc/kesrad");
  tc->key = dupstr(key);
  // These settings have to wait for startradius, which picks the port.
  setkesenv("RADHOST", "127.0.0.1");
  setkesenv("ACCTRADPORT", std::to_string(server.port).c_str());
  std::vector<double> ratios, ours, theirs;
  for (int r = 0; r < kRounds; r++) {
    double a = 0, b = 0;
    if (!oursend(tc, r, &a)) fprintf(stderr, "demo_bench: round %d, not every request acknowledged\n", r);
    if (!radclientsend(dir, server.port, r, &b)) fprintf(stderr, "demo_bench: round %d, radclient failed\n", r);
    ours.push_back(a * 1000);
    theirs.push_back(b * 1000);
    // Above 1 the simulator is faster: 60 ms against 40 ms gives 1.5.
    ratios.push_back(b / a);
  }
  printf("1000 Accounting-Requests acknowledged by FreeRADIUS: simulator median %.1f ms, radclient median %.1f ms\n",
         benchratio::median(ours), benchratio::median(theirs));
  benchratio::print("ratio", "radclient's time over the simulator's", ratios);
  closeradchan(tc->chans);
  freedictionary(tc->dict);
  free(tc->key);
  free(tc);
  stopchild(server.pid, 10, "bench");
}

} // namespace

int main() {
  char templ[] = "/tmp/kestrol-demobench-XXXXXX";
  std::string dir = mkdtemp(templ);
  try {
    setbasedir(APPDIR, dir.c_str());
    std::string base = getcurbase();
    std::filesystem::create_directories(base + "/radius");
    setups(base);
    accounting(dir, base);
  } catch (const std::exception &e) {
    fprintf(stderr, "demo_bench: %s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  clearbase();
  std::filesystem::remove_all(dir);
  return 0;
}
