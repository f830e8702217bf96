// A stand-in for the agent kesent and the action processor ksaction in the
// engine's tests: it speaks their side of acttable. Installed as
// <base>/bin/kesent it opens the channel of the terminal named last, sends
// awake messages and closes at SIGTERM; installed as <base>/bin/ksaction it
// announces itself and waits for SIGTERM.
//
// KT_STANDIN_DIR: folder where it writes <name>.args (its arguments and its
// nice value, one a line), <name>.reply (each status reply it got), and at
// its end <name>.stop: its pid and the signal that stopped it (0: none).
// KT_STANDIN_MODE: normal, never (never opens), silent (opens, then no awake
// message), stubborn (ignores SIGTERM; so does never). It always ends within 60 s, and when
// its parent has gone. KT_STANDIN_REPLYWAIT: milliseconds it lets pass
// between its closing and reading the reply (0).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/unisql.h"
#include "billing/gesdbd.h"
#include "engine/modtrm.h"

namespace {

volatile sig_atomic_t stop = 0;
extern "C" void onterm(int sig) { stop = sig; }

std::string env(const char *name, const char *fallback) {
  const char *value = getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

void append(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "a");
  if (f == nullptr) return;
  fputs(text.c_str(), f);
  fclose(f);
}

// The first status reply for us within the bound, or "".
std::string waitreply(KSconn *conn, int rounds) {
  for (int i = 0; i < rounds; i++) {
    actmsg *msg = popact(conn, getpid());
    if (msg != nullptr) {
      std::string text = msg->msg != nullptr ? msg->msg : "";
      freeact(msg);
      return text;
    }
    usleep(50000);
  }
  return "";
}

bool parentgone(pid_t parent) { return getppid() != parent; }

} // namespace

int main(int argc, char **argv) {
  pid_t parent = getppid();
  std::string self = strrchr(argv[0], '/') != nullptr ? strrchr(argv[0], '/') + 1 : argv[0];
  std::string prefix;
  for (int i = 1; i + 1 < argc; i++)
    if (strcmp(argv[i], "-b") == 0) prefix = argv[i + 1];
  std::string name = self == "ksaction" ? "ksaction" : argv[argc - 1];
  std::string dir = env("KT_STANDIN_DIR", "/tmp");
  std::string mode = env("KT_STANDIN_MODE", "normal");
  // Before the arguments are written: a test that saw them may signal.
  // A real agent also lets SIGTERM wait while it waits for its opening reply.
  signal(SIGTERM, mode == "stubborn" || mode == "never" ? SIG_IGN : onterm);
  signal(SIGINT, onterm);
  struct Stopline { // written however main returns
    std::string path;
    ~Stopline() { append(path, std::to_string(getpid()) + " " + std::to_string(stop) + "\n"); }
  } stopline{dir + "/" + name + ".stop"};
  std::string args;
  for (int i = 0; i < argc; i++) args += std::string(argv[i]) + "\n";
  args += "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";
  append(dir + "/" + name + ".args", args);

  debug = LEVEL_ALWAYS;
  setbasedir(APPDIR, prefix.c_str());
  loadkesenv();
  KSsetbase();
  KSconn *conn = KSconnect(1);
  if (conn == nullptr) return 2;
  long deadline = msclock() + 60000;
  int pid = getpid();

  if (self == "ksaction") {
    postact(conn, pid, 1, ACT_REQUEST, "OK ksaction up and running");
    while (!stop && msclock() < deadline && !parentgone(parent)) usleep(20000);
    KSfinish(conn);
    return 0;
  }

  int termnum = 0;
  huntrec **hunts = gethunt(conn);
  termrec **terms = getterm(conn, hunts);
  if (termrec *term = findtrmname(terms, name.c_str())) termnum = term->termnum;
  freetrms(terms);
  freehunts(hunts);
  std::string words = std::to_string(pid) + " " + std::to_string(termnum) + " " + name;

  if (mode != "never") {
    postact(conn, pid, 1, ACT_OPEN, ("1 " + words + " opening channel").c_str());
    std::string reply = waitreply(conn, 400);
    append(dir + "/" + name + ".reply", reply + "\n");
    if (reply.empty() || reply[0] != '1') {
      KSfinish(conn);
      return 0;
    }
  }
  int awakems = atoi(env("KT_STANDIN_AWAKE", "200").c_str());
  long nextawake = 0;
  while (!stop && msclock() < deadline && !parentgone(parent)) {
    if (mode == "normal" && msclock() >= nextawake) {
      sendstatus(conn, pid, 1, 5, (words + " awake").c_str());
      nextawake = msclock() + awakems;
    }
    usleep(20000);
  }
  if (mode != "never" && stop) {
    postact(conn, pid, 1, ACT_CLOSE, ("1 " + words + " closing channel").c_str());
    usleep(static_cast<useconds_t>(atoi(env("KT_STANDIN_REPLYWAIT", "0").c_str())) * 1000);
    append(dir + "/" + name + ".reply", waitreply(conn, 100) + "\n");
  }
  KSfinish(conn);
  return 0;
}
