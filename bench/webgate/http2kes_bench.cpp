// http2kes lines per second end to end against a local responder, beside
// radclient sending the same packets (as Accounting-Requests, which it
// knows) to the same responder.
#include "base/subrou.h"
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
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(sock, reinterpret_cast<struct sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    int size = 4 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    worker = std::thread([this] { loop(); });
  }
  ~responder() {
    stop = true;
    worker.join();
    close(sock);
  }
  void loop() {
    uint8_t buf[4096];
    while (!stop) {
      struct pollfd p = {sock, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      struct sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
      if (n < 20) continue;
      uint8_t auth[16], check[16];
      memcpy(auth, buf + 4, 16);
      memset(buf + 4, 0, 16);
      radmd5key(check, buf, size_t(n), key);
      if (memcmp(check, auth, 16) != 0) continue;
      uint8_t reply[20];
      reply[0] = uint8_t(buf[0] + 1);
      reply[1] = buf[1];
      reply[2] = 0;
      reply[3] = 20;
      memcpy(reply + 4, auth, 16);
      radmd5key(check, reply, 20, key);
      memcpy(reply + 4, check, 16);
      sendto(sock, reply, 20, 0, reinterpret_cast<struct sockaddr *>(&from), len);
      answered++;
    }
  }
};

double timed(const std::vector<std::string> &argv, const std::string &input) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writefile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
}

} // namespace

int main() {
  const long lines = 20000;
  char templ[] = "/tmp/kestrol-bench-XXXXXX";
  std::string dir = mkdtemp(templ);
  std::filesystem::create_directories(dir + "/etc/kesrad");
  for (const char *f : {"dictionary", "dictionary.kestrol"})
    std::filesystem::copy_file(std::string(KESTROL_SOURCE_DIR "/etc/kesrad/") + f, dir + "/etc/kesrad/" + f);
  writefile(dir + "/etc/kesrad/clients", std::string("localhost ") + key + "\n");
  writefile(dir + "/raddb-dictionary", "$INCLUDE " KESTROL_SOURCE_DIR "/etc/kesrad/dictionary.kestrol\n");
  std::filesystem::create_directories(dir + "/raddb");
  std::filesystem::rename(dir + "/raddb-dictionary", dir + "/raddb/dictionary");

  std::string weblines, radpackets;
  for (long i = 0; i < lines; i++) {
    weblines += "site1 joe" + std::to_string(i) + " /home/joe 1700000000 5120 0 200\n";
    radpackets += "ORVA-USER-ID = \"joe" + std::to_string(i) +
                  "\"\nORVA-PAGE-HOME = \"/home/joe\"\nORVA-PAGE-DATE = 1700000000\nORVA-PAGE-SIZE = 5120\n"
                  "ORVA-PAGE-STATUS = \"200\"\nORVA-WEB-SITE = \"site1\"\n\n";
  }
  writefile(dir + "/web.txt", weblines);
  writefile(dir + "/packets.txt", radpackets);

  double ours, theirs;
  long ouranswers, theiranswers;
  {
    responder r;
    ours = timed({KESTROL_BINARY_DIR "/webgate/http2kes", "-b", dir, "-p", std::to_string(r.port), "localhost"},
                 dir + "/web.txt");
    ouranswers = r.answered;
  }
  {
    responder r;
    theirs = timed({"/usr/bin/radclient", "-q", "-d", dir + "/raddb", "-D", "/usr/share/freeradius", "-p", "220",
                    "-r", "3", "-t", "5", "-f", dir + "/packets.txt", "127.0.0.1:" + std::to_string(r.port), "acct",
                    key},
                   "/dev/null");
    theiranswers = r.answered;
  }
  std::filesystem::remove_all(dir);
  printf("http2kes: %ld web-access lines end to end, each acknowledged\n", lines);
  printf("  http2kes  %9.0f lines/s   (%ld answered)\n", double(lines) / ours, ouranswers);
  printf("  radclient %9.0f packets/s (%ld answered, 220 in flight)\n", double(lines) / theirs, theiranswers);
  printf("  ratio     %9.2f x radclient\n", theirs / ours);
  return 0;
}
