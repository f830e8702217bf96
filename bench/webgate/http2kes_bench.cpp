// http2kes lines per second end to end against a local responder, beside
// radclient sending the same packets (as Accounting-Requests, which it
// knows) to the same responder: interleaved rounds at several input sizes,
// since radclient slows down on long inputs and one size flatters the ratio.
#include "base/subrou.h"
#include "bench/radius/ratio.h"
#include "bench/support/child.h"
#include "radius/unirad.h"
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs http2kes and radclient in turn against an in-process UDP server and prints the microseconds
// per line of each and the ratio of their times. main fills a temporary directory with
// dictionaries, a clients file and a pair of inputs per size, then calls round for both programs
// at each size, three times over. Each round has its own responder, whose count of answers decides
// whether the pair of runs yields a ratio. The clients file, radclient's command line and the
// responder must all hold the key below.
const char *key = "benchmark-shared-key";

// Verifies each request and answers it (4 -> 5, 21 -> 22) until told to stop.
struct responder {
  int sock = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::thread worker;

  responder() {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one; getsockname then reads it back for
    // the command lines.
    bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(sock, reinterpret_cast<struct sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Asks for 4 MiB (4 << 20 = 4194304 bytes) so that a burst of requests waits in the socket
    // instead of being dropped while the one worker computes digests.
    int size = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Started last, because loop uses sock at once.
    worker = std::thread([this] { loop(); });
  }
  ~responder() {
    // The order matters: the worker leaves its loop within one poll timeout of seeing stop, and
    // the socket may be closed only once nothing polls it.
    stop = true;
    worker.join();
    close(sock);
  }
  void loop() {
    uint8_t buf[4096];
    while (!stop) {
      struct pollfd p = {sock, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      struct sockaddr_in from {};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
      // A RADIUS header is 20 bytes: code, identifier, two of length and 16 of authenticator.
      // Anything shorter has no authenticator to check.
      if (n < 20) continue;
      uint8_t auth[16], check[16];
      memcpy(auth, buf + 4, 16);
      // The sender computed its digest with these 16 bytes at zero, so they are cleared before
      // recomputing it. A mismatch gets no answer, and the round then comes up short.
      memset(buf + 4, 0, 16);
      radmd5key(check, buf, size_t(n), key);
      if (memcmp(check, auth, 16) != 0) continue;
      uint8_t reply[20];
      reply[0] = uint8_t(buf[0] + 1);
      reply[1] = buf[1];
      reply[2] = 0;
      reply[3] = 20;
      // The reply's digest covers the request's authenticator, so that goes in first and is
      // overwritten by the result.
      memcpy(reply + 4, auth, 16);
      radmd5key(check, reply, 20, key);
      memcpy(reply + 4, check, 16);
      sendto(sock, reply, 20, 0, reinterpret_cast<struct sockaddr *>(&from), len);
      // Counts replies, not distinct requests: a retransmitted packet that is answered twice adds
      // two.
      answered++;
    }
  }
};

// Wall time of the whole child process, start-up included. A failed run is reported but still
// returns its time; the caller judges by the answers.
double timed(const std::vector<std::string> &argv, const std::string &input) {
  auto start = std::chrono::steady_clock::now();
  int status = bench::runredirected(argv, {input, "/dev/null", "/dev/null"});
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writefile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
}

// One input size: the inputs of both programs, written once.
struct sized {
  long lines;
  std::string web, packets;
  // ours and theirs take a time from each run, complete or not; ratios grows only when both
  // programs had every line answered.
  std::vector<double> ours, theirs, ratios; // seconds a round; radclient's time / ours
};

void writeinputs(const std::string &dir, sized &size) {
  std::string weblines, radpackets;
  for (long i = 0; i < size.lines; i++) {
    // Both inputs carry the same values: for i = 7, the user joe7, page /home/joe, 5120 bytes and
    // status 200 at site1. The blank line ends a packet for radclient.
    weblines += "site1 joe" + std::to_string(i) + " /home/joe 1700000000 5120 0 200\n";
    radpackets += "ORVA-USER-ID = \"joe" + std::to_string(i) +
                  "\"\nORVA-PAGE-HOME = \"/home/joe\"\nORVA-PAGE-DATE = 1700000000\nORVA-PAGE-SIZE = 5120\n"
                  "ORVA-PAGE-STATUS = \"200\"\nORVA-WEB-SITE = \"site1\"\n\n";
  }
  size.web = dir + "/web" + std::to_string(size.lines) + ".txt";
  size.packets = dir + "/packets" + std::to_string(size.lines) + ".txt";
  writefile(size.web, weblines);
  writefile(size.packets, radpackets);
}

// Seconds for one program to have every line answered; false when some were not.
bool round(const std::string &dir, sized &size, bool ours) {
  // A new responder per run starts the count at zero, so late packets of an earlier run cannot be
  // added to it.
  responder r;
  double seconds;
  if (ours)
    seconds =
        timed({KESTROL_BINARY_DIR "/webgate/http2kes", "-b", dir, "-p", std::to_string(r.port), "localhost"}, size.web);
  else
    seconds = timed({"/usr/bin/radclient", "-q", "-d", dir + "/raddb", "-D", "/usr/share/freeradius", "-p", "220", "-r",
                     "3", "-t", "5", "-f", size.packets, "127.0.0.1:" + std::to_string(r.port), "acct", key},
                    "/dev/null");
  (ours ? size.ours : size.theirs).push_back(seconds);
  // The test is for equality, so an extra answer to a retransmission spoils the run as a missing
  // one does.
  if (r.answered != size.lines)
    fprintf(stderr, "%s: %ld of %ld answered\n", ours ? "http2kes" : "radclient", long(r.answered), size.lines);
  return r.answered == size.lines;
}

} // namespace

int main() {
  char templ[] = "/tmp/kestrol-bench-XXXXXX";
  std::string dir = mkdtemp(templ);
  std::filesystem::create_directories(dir + "/etc/kesrad");
  for (const char *f : {"dictionary", "dictionary.kestrol"})
    std::filesystem::copy_file(std::string(KESTROL_SOURCE_DIR "/etc/kesrad/") + f, dir + "/etc/kesrad/" + f);
  writefile(dir + "/etc/kesrad/clients", std::string("localhost ") + key + "\n");
  std::filesystem::create_directories(dir + "/raddb");
  writefile(dir + "/raddb/dictionary", "$INCLUDE " KESTROL_SOURCE_DIR "/etc/kesrad/dictionary.kestrol\n");

  std::vector<sized> sizes;
  for (long lines : {1000L, 4000L, 16000L, 64000L}) sizes.push_back({lines, "", "", {}, {}, {}});
  for (sized &size : sizes) writeinputs(dir, size);
  const int rounds = 3;
  for (int r = 0; r < rounds; r++) {
    for (sized &size : sizes) {
      // radclient is not run when http2kes fell short. When both succeed, the two back() values
      // belong to this same round.
      bool ok = round(dir, size, true) && round(dir, size, false);
      if (ok) size.ratios.push_back(size.theirs.back() / size.ours.back());
    }
  }
  std::filesystem::remove_all(dir);

  printf("http2kes: web-access lines end to end, each acknowledged, beside radclient (220 in flight)\n");
  printf("  %8s %14s %14s\n", "lines", "http2kes us/l", "radclient us/l");
  // radclient counts as linear while its time per line stays within a third
  // of its time per line on the smallest input.
  double base = benchratio::median(sizes[0].theirs) / double(sizes[0].lines);
  const sized *linear = &sizes[0];
  bool stilllinear = true;
  for (const sized &size : sizes) {
    double ourper = benchratio::median(size.ours) / double(size.lines) * 1e6;
    double theirper = benchratio::median(size.theirs) / double(size.lines) * 1e6;
    printf("  %8ld %14.2f %14.2f", size.lines, ourper, theirper);
    benchratio::print("", "radclient", size.ratios);
    // base is in seconds, hence the division by 1e6. With a base of 30 us the limit is 40 us; once
    // a size exceeds it, larger sizes no longer count, even if one falls below it again.
    stilllinear = stilllinear && theirper / 1e6 <= base * 4 / 3;
    if (stilllinear) linear = &size;
  }
  printf("  where radclient is linear (up to %ld lines):\n", linear->lines);
  benchratio::print("ratio", "radclient", linear->ratios);
  return 0;
}
