// Helpers shared by the tests: temporary directories, files and child processes.
#pragma once

#include <ctime>
#include <functional>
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

// Runs fn in a forked child (which ends with _exit of fn's result) and returns
// the raw wait status.
int inchild(const std::function<int()> &fn);

// In a child: descriptor fd becomes a fresh file at path (false when it cannot
// be made); and the program of argv replaces the child (_exit(127) if not).
bool tofile(int fd, const std::string &path);
[[noreturn]] void execprog(const std::vector<std::string> &argv);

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
// one a line. A child's output is read with Capture or runprog instead.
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

struct Run {
  int status = -1; // raw wait status
  std::string out, err;
};
// Runs a program (no shell) and collects its outputs.
Run runprog(const std::vector<std::string> &argv, const std::string &input = "",
            const std::vector<std::string> &env = {});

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
