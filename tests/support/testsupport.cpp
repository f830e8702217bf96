/*
 * Most of the classes here take over a piece of process-wide state in their constructor and give
 * it back in their destructor: standard error, the log sink or the system clock. The log and clock
 * hooks are plain function pointers without a context argument, so they reach their data through
 * variables of this file. Objects of one kind that are nested must therefore end innermost first.
 */
#include "tests/support/testsupport.h"

#include "base/subrou.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kt {

TempDir::TempDir() {
  char templ[] = "/tmp/kestrol-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so templ has to be a writable array.
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readfile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void makedirs(const std::string &path) { std::filesystem::create_directories(path); }

bool tofile(int fd, const std::string &path) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return false;
  bool done = dup2(file, fd) >= 0;
  // If fd was closed beforehand, open may return that very number; closing it then would undo the
  // work.
  if (file != fd) close(file);
  return done;
}

Capture::Capture() {
  // Text buffered so far is flushed to the old standard error before the switch; text() flushes
  // again so that the captured part reaches the file before it is read.
  fflush(stderr);
  saved_ = dup(2);
  tofile(2, dir_ / "stderr");
}

std::string Capture::text() {
  if (!done_) {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    got_ = readfile(dir_ / "stderr");
    done_ = true;
  }
  return got_;
}

Capture::~Capture() { text(); }

namespace {
LogLines *collecting = nullptr; // the innermost LogLines
} // namespace

// saved_ and outer_ take the old values before the body replaces them. While a nested object lives
// it alone receives the lines, and the outer one goes on when it ends.
LogLines::LogLines() : saved_(logsink), outer_(collecting) {
  collecting = this;
  logsink = take;
}

void LogLines::take(int, const char *line) {
  if (collecting == nullptr) return;
  collecting->got_ += line;
  collecting->got_ += '\n';
}

std::string LogLines::text() {
  if (!done_) {
    done_ = true;
    collecting = outer_;
    logsink = saved_;
  }
  return got_;
}

LogLines::~LogLines() { text(); }

time_t localat(int year, int month, int day, int hour, int minute, int second) {
  // The fields count years from 1900 and months from 0, so March 2024 becomes 124 and 2. mktime
  // carries values out of range over: 32 January is 1 February.
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::string binpath(const std::string &relative) { return std::string(KESTROL_BINARY_DIR) + "/" + relative; }
std::string srcpath(const std::string &relative) { return std::string(KESTROL_SOURCE_DIR) + "/" + relative; }

} // namespace kt

// The crash tests end children by SIGSEGV and SIGABRT on purpose: the
// sanitizers must leave those signals to the process.
extern "C" const char *__asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_abort=0"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace kt {

PrivateDevLog::PrivateDevLog() {
  // mkdtemp makes the folder for its owner alone; this mode and the socket's 0666 let a program
  // running as another user reach the log.
  chmod(dir_.path().c_str(), 0755);
  writefile(dir_ / "null", "");
  sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir_ / "log").c_str());
  if (sock_ < 0 || bind(sock_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0)
    ADD_FAILURE() << "private /dev/log: " << strerror(errno);
  chmod((dir_ / "log").c_str(), 0666);
}

PrivateDevLog::~PrivateDevLog() {
  if (sock_ >= 0) close(sock_);
}

bool PrivateDevLog::enter() const {
  // The mounts are made private first, so that the binds that follow do not spread to the parent's
  // namespace.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("/dev/null", (dir_ / "null").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(dir_.path().c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0;
}

std::string PrivateDevLog::lines() {
  std::string text;
  char packet[4096];
  ssize_t n;
  // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. Datagrams are
  // consumed as they are read, so a later call gives just the newer ones.
  while ((n = recv(sock_, packet, sizeof packet, MSG_DONTWAIT)) > 0)
    text += std::string(packet, static_cast<size_t>(n)) + "\n";
  return text;
}

namespace {
time_t stoppedat = 0;
time_t stoppedclock() { return stoppedat; }
} // namespace

// The instant is set before the hook goes in, so the clock does not show one left by an earlier
// object.
StoppedClock::StoppedClock(time_t at) : saved_(systemclock) {
  set(at);
  systemclock = stoppedclock;
}
StoppedClock::~StoppedClock() { systemclock = saved_; }
void StoppedClock::set(time_t at) { stoppedat = at; }

} // namespace kt
