// Helpers shared by the tests: temporary directories, files, child processes,
// captured output and log lines, clocks.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kt {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &text);
bool exists(const std::string &path);
void makedirs(const std::string &path);

// Temporarily sends standard error into a file; text() gives what came.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  std::string text(); // stops capturing (once) and returns the text
 private:
  int saved_ = -1;
  TempDir dir_;
  std::string got_;
  bool done_ = false;
};

// Collects the program's own log lines through the log sink while it lives,
// whatever -f and -v say (the debug file still gets them); text() gives them,
// one a line. A child's output is read with Child or runprog instead.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines &) = delete;
  LogLines &operator=(const LogLines &) = delete;
  std::string text(); // stops collecting (once) and returns the lines
 private:
  static void take(int level, const char *line);
  void (*saved_)(int, const char *) = nullptr;
  LogLines *outer_ = nullptr;
  std::string got_;
  bool done_ = false;
};

// The one way a test starts a child process: a program (an argument vector,
// never a shell) or a function, its standard descriptors set up, a wait with
// a bound that kills on timeout, its status and output. Built on the process
// toolkit (startprog, waitchildfor, stopchild); the tests of those routines
// call them directly.
//
// Contracts:
// - By default the child's standard output and error go to files of the
//   Child's own (out() and err() read them, also while it runs) and its
//   standard input is /dev/null; ChildSetup says otherwise.
// - A function child ends with _exit of the function's result. No child
//   leaves a core image behind (crash tests end children by signals on
//   purpose).
// - A failed exec writes "exec: <reason>" on the child's standard error and
//   ends it with status 127.
// - The Child owns its process: a child still running when the object goes
//   is stopped (SIGTERM, a bounded wait, SIGKILL) and reaped.

struct ChildSetup {
  std::vector<std::string> env; // NAME=value entries, over the test's environment
  bool onlyenv = false;         // env is the child's whole environment
  std::string dir;              // the child's working folder (empty: the test's)
  std::string input;            // the text of the standard input
  std::string infile;           // or the file it is read from
  bool feed = false;            // or a pipe the test writes with send()
  std::string outfile, errfile; // files of the test's for the outputs
  bool joined = false;          // standard error goes where standard output goes
  bool keepio = false;          // what is not named above stays the test's own
  // Runs in the child last, just before the program's exec or the function;
  // may end the child with _exit.
  std::function<void()> prepare;
};

class Child {
 public:
  explicit Child(const std::vector<std::string> &argv, ChildSetup setup = {});
  explicit Child(const std::function<int()> &fn, ChildSetup setup = {});
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  // Not ended yet; a child that has ended is reaped here.
  bool running();
  // Waits at most seconds for the end; true when the child was reaped.
  bool wait(int seconds);
  // Closes the fed input, waits at most seconds, then kills the child;
  // returns the raw wait status.
  int finish(int seconds = 900);
  // SIGTERM, at most seconds for the end, then SIGKILL; the raw wait status.
  int stop(int seconds = 2);
  void signal(int sig);

  int status() const { return status_; } // raw wait status; -1 until reaped
  int code() const;                      // the exit status; -1 unless it exited
  std::string out() const;
  std::string err() const;
  // Polls out() (or err()) until it holds text, for at most seconds.
  bool waitfor(const std::string &text, int seconds = 10, bool onerr = false) const;

  void send(const std::string &text); // to a fed standard input
  void closeinput();

 private:
  void prepare(); // in the child: descriptors, folder, environment
  void parentside();

  std::string ownfile(const char *name); // in a folder of the Child's, made once

  ChildSetup setup_;
  std::unique_ptr<TempDir> dir_;
  std::string in_, out_, err_;       // the paths the descriptors come from or go to
  std::vector<std::string> envtext_; // the environment of the child, made before the fork
  std::vector<char *> envp_;
  int feed_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

struct Run {
  int status = -1; // raw wait status
  std::string out, err;
};
// Runs a program to its end (bounded) and collects its outputs.
Run runprog(const std::vector<std::string> &argv, const std::string &input = "",
            const std::vector<std::string> &env = {});

// Runs fn in a child that keeps the test's descriptors; the raw wait status.
int inchild(const std::function<int()> &fn);

// Waits at most seconds for a child the test did not start as a Child (one
// that the code under test started, or an orphan the test adopted); its raw
// wait status, or -1 when it did not end.
int reaped(pid_t pid, int seconds);

// The pid of a child that has already ended and been reaped: it names no
// live process (until the system hands it out again).
pid_t deadpid();

// Polls cond every 20 ms for at most ms milliseconds.
bool waitfor(const std::function<bool()> &cond, int ms);

// A UDP socket bound on 127.0.0.1 to a port the kernel chose, which *port
// receives; -1 when none can be had. What a peer of the test's own binds.
int boundudp(int *port);

// A loopback UDP port that was free a moment ago (from the kernel's
// ephemeral range, away from the ports the channels search from 1025), for a
// peer program that must be told its port.
int freeport();

// A peer program started on ports chosen with freeport. Such a port may be
// taken by another process before the peer binds it; the peer then stops
// with "Address already in use" in its output, and is started again on
// fresh ports.
struct PortPeer {
  std::function<Child *()> start;      // chooses its ports, starts the peer (null: it could not)
  std::function<bool()> ready;         // the peer serves
  std::function<std::string()> output; // where it reports a failed bind (empty: the child's out());
                                       // start removes what an earlier start wrote there
  int seconds = 20;                    // the bound of each start
};
// True once the peer is ready; a start that fails otherwise is not repeated.
bool startonfreeport(const PortPeer &peer, int tries = 3);

// In a child: descriptor fd becomes a fresh file at path (false when it cannot
// be made).
bool tofile(int fd, const std::string &path);

// The instant of a local date and time (daylight saving decided by the zone).
time_t localat(int year, int month, int day, int hour, int minute, int second);

// A /dev/log of the test's own: a datagram socket in a private folder,
// which a child (as root) mounts over /dev, with /dev/null, in a mount
// namespace of its own before it execs the program under test. lines()
// gives every datagram received so far, one a line.
class PrivateDevLog {
 public:
  PrivateDevLog();
  ~PrivateDevLog();
  PrivateDevLog(const PrivateDevLog &) = delete;
  PrivateDevLog &operator=(const PrivateDevLog &) = delete;
  bool enter() const; // in the child; false when no mount namespace can be had
  std::string lines();

 private:
  TempDir dir_;
  int sock_ = -1;
};

// The system clock behind the application clock stands still at the given
// instant while the object lives (the -H and -D offsets are left alone).
class StoppedClock {
 public:
  explicit StoppedClock(time_t at);
  ~StoppedClock();
  StoppedClock(const StoppedClock &) = delete;
  StoppedClock &operator=(const StoppedClock &) = delete;
  void set(time_t at);

 private:
  time_t (*saved_)();
};

// Path of a file of this build, e.g. binpath("tools/vershow"), or of the sources.
std::string binpath(const std::string &relative);
std::string srcpath(const std::string &relative);

} // namespace kt
