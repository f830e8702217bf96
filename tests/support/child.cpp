// kt::Child and the helpers built on it: the tests' one way to run a child.
#include "tests/support/testsupport.h"

#include "base/proctool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace kt {

namespace {

const char *const tag = "test child";

// The key of a NAME=value entry, with its '='.
std::string keyof(const std::string &entry) { return entry.substr(0, entry.find('=') + 1); }

// In the child after a failed exec: only plain writes, no allocation.
void execfailed(char *const *, int error) {
  const char *parts[] = {"exec: ", strerror(error), "\n"};
  for (const char *part : parts) (void)!write(2, part, strlen(part));
}

} // namespace

// Runs a program: startprog calls prepare in the child, and a failed exec ends it with 127, the
// status shells use for a command not found.
Child::Child(const std::vector<std::string> &argv, ChildSetup setup) : setup_(std::move(setup)) {
  parentside();
  childexec how;
  how.prepare = [this] { prepare(); };
  how.failed = execfailed;
  how.failstatus = 127;
  pid_ = startprog(argv, how);
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
  // With the read end still open here, writing to a child that had died would fill the pipe and
  // block instead of failing.
  if (feed_[0] >= 0) close(feed_[0]);
  feed_[0] = -1;
}

// Runs a function in a forked copy of the test, its result becoming the exit status. _exit skips
// the exit handlers and the stdio flush, so fn must flush whatever it prints through stdio.
Child::Child(const std::function<int()> &fn, ChildSetup setup) : setup_(std::move(setup)) {
  parentside();
  pid_ = forkproc();
  if (pid_ == 0) {
    prepare();
    _exit(fn());
  }
  if (pid_ < 0) throw std::runtime_error("fork: " + std::string(strerror(errno)));
  if (feed_[0] >= 0) close(feed_[0]);
  feed_[0] = -1;
}

// Everything the child needs is made here, before the fork, so that the child
// itself only opens, duplicates and assigns.
void Child::parentside() {
  // The first input source set wins: pipe, named file, given text, inherited input, then
  // /dev/null.
  const ChildSetup &s = setup_;
  if (s.feed) {
    // Close-on-exec keeps both pipe ends out of the program, while the copy dup2 makes on
    // descriptor 0 lacks the flag and survives.
    if (pipe2(feed_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  } else if (!s.infile.empty()) {
    in_ = s.infile;
  } else if (!s.input.empty()) {
    in_ = ownfile("in");
    // Going through a file means the parent cannot block on a child that is slow to read.
    writefile(in_, s.input);
  } else if (!s.keepio) {
    in_ = "/dev/null";
  }
  // An empty path means the stream is inherited. err_ also stays empty when the streams are
  // joined, and err() then answers with out().
  out_ = !s.outfile.empty() ? s.outfile : s.keepio ? "" : ownfile("out");
  if (!s.joined) err_ = !s.errfile.empty() ? s.errfile : s.keepio ? "" : ownfile("err");
  if (s.env.empty() && !s.onlyenv) return;
  if (!s.onlyenv)
    for (char **entry = environ; *entry != nullptr; entry++) {
      const std::string key = keyof(*entry);
      bool replaced = false;
      // Keys are compared with their '=', so "PATH=" does not replace "PATHEXT=".
      for (const std::string &mine : s.env) replaced = replaced || keyof(mine) == key;
      if (!replaced) envtext_.push_back(*entry);
    }
  envtext_.insert(envtext_.end(), s.env.begin(), s.env.end());
  // Pointers are taken only once envtext_ is complete, because a growing vector moves its strings.
  for (std::string &entry : envtext_) envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

std::string Child::ownfile(const char *name) {
  if (dir_ == nullptr) dir_ = std::make_unique<TempDir>();
  return *dir_ / name;
}

// Runs in the child. Setup failures exit with 126, which keeps them apart from the 127 of a failed
// exec.
void Child::prepare() {
  struct rlimit core;            // crash tests must leave no core image behind; the
  getrlimit(RLIMIT_CORE, &core); // hard limit stays, as kessudo checks it
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  if (!in_.empty()) {
    int fd = open(in_.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
    close(fd);
  } else if (feed_[0] >= 0) {
    if (dup2(feed_[0], 0) < 0) _exit(126);
    close(feed_[0]);
    close(feed_[1]); // or the child would never see the end of its input
  }
  if (!out_.empty() && !tofile(1, out_)) _exit(126);
  // Standard output must be in place first: joined errors then share its file offset, and the two
  // streams interleave without overwriting each other.
  if (setup_.joined ? dup2(1, 2) < 0 : !err_.empty() && !tofile(2, err_)) _exit(126);
  // The directory changes after the files are opened, so relative file names are resolved from the
  // parent's directory.
  if (!setup_.dir.empty() && chdir(setup_.dir.c_str()) != 0) _exit(126);
  if (!envp_.empty()) environ = envp_.data();
  if (setup_.prepare) setup_.prepare();
}

Child::~Child() {
  if (!ended_) stop();
  closeinput();
}

bool Child::running() { return !wait(0); }

bool Child::wait(int seconds) {
  if (ended_) return true;
  // Cleared so that an old ECHILD is not mistaken for a child that is already gone.
  errno = 0;
  if (waitchildfor(pid_, seconds, tag, &status_) == 1 || errno == ECHILD) ended_ = true; // reaped elsewhere
  return ended_;
}

int Child::finish(int seconds) {
  // Closing the input first lets a child that reads to the end of its input finish by itself. One
  // killed at the limit ends by a signal, so code() gives -1.
  closeinput();
  if (!wait(seconds)) {
    kill(pid_, SIGKILL);
    waitchild(pid_, tag, &status_);
    ended_ = true;
  }
  return status_;
}

int Child::stop(int seconds) {
  closeinput();
  if (!ended_) stopchild(pid_, seconds, tag, &status_);
  ended_ = true;
  return status_;
}

void Child::signal(int sig) {
  // Once reaped, the process id may belong to another process, so nothing is sent to it.
  if (!ended_) kill(pid_, sig);
}

int Child::code() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

std::string Child::out() const { return out_.empty() ? "" : readfile(out_); }

std::string Child::err() const {
  if (setup_.joined) return out();
  return err_.empty() ? "" : readfile(err_);
}

bool Child::waitfor(const std::string &text, int seconds, bool onerr) const {
  return kt::waitfor([&] { return (onerr ? err() : out()).find(text) != std::string::npos; }, seconds * 1000);
}

void Child::send(const std::string &text) {
  // A pipe may take only part of the text per write. A child started without feed has no pipe, and
  // any non-empty text then throws.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = feed_[1] >= 0 ? write(feed_[1], text.data() + done, text.size() - done) : -1;
    if (n <= 0) throw std::runtime_error("write to the child's input");
    done += static_cast<size_t>(n);
  }
}

void Child::closeinput() {
  if (feed_[1] >= 0) close(feed_[1]);
  feed_[1] = -1;
}

Run runprog(const std::vector<std::string> &argv, const std::string &input, const std::vector<std::string> &env) {
  ChildSetup setup;
  setup.input = input;
  setup.env = env;
  Child child(argv, setup);
  Run run;
  // The child must have ended before its output files are read, or they could be incomplete.
  run.status = child.finish();
  run.out = child.out();
  run.err = child.err();
  return run;
}

int inchild(const std::function<int()> &fn) {
  ChildSetup setup;
  setup.keepio = true;
  return Child(fn, setup).finish();
}

int reaped(pid_t pid, int seconds) {
  int status = -1;
  return waitchildfor(pid, seconds, tag, &status) == 1 ? status : -1;
}

// The child is already reaped, so its id names no process until the system uses it again.
pid_t deadpid() {
  Child child([] { return 0; });
  child.finish();
  return child.pid();
}

bool waitfor(const std::function<bool()> &cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so even a limit of 0 ms gives it one chance.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The zeroed port lets the system choose a free one, and getsockname reads it back. The caller
// owns the descriptor.
int boundudp(int *port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Another process can take the port once it is closed here, which is why startonfreeport tries
// again.
int freeport() {
  int port = 0;
  int fd = boundudp(&port);
  if (fd < 0) throw std::runtime_error("no free UDP port on loopback");
  close(fd);
  return port;
}

bool startonfreeport(const PortPeer &peer, int tries) {
  const std::string inuse = strerror(EADDRINUSE);
  for (int attempt = 0; attempt < tries; attempt++) {
    Child *child = peer.start();
    if (child == nullptr) return false;
    // Only the system's own text for an address in use leads to another try, so the peer has to
    // print it. Other failures give up at once.
    auto taken = [&] { return (peer.output ? peer.output() : child->out()).find(inuse) != std::string::npos; };
    bool ready = false;
    waitfor([&] { return (ready = peer.ready()) || taken() || !child->running(); }, peer.seconds * 1000);
    // Asked once more, since the peer may have become ready just after the last look.
    if (ready || peer.ready()) return true;
    if (!taken()) return false;
  }
  return false;
}

} // namespace kt
