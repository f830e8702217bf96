// Process-wide state of the engine: the children it started and who may
// speak for them, the load seam and the lock folder.
#include "engine/engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/proctool.h"
#include "base/subrou.h"

// Keeps two tables, one of agents by terminal name and one of pid variables that live elsewhere,
// and clears a pid from both once its child is reaped. Control enters at reapengine or waitengine
// and passes through childended, which must name the child while its records still exist, to
// childreaped. The other functions look up or mark agent rows, start a child, or ask /proc whose
// process a pid is. The tables have no lock.
int startflag = 1;
int enginenokill = 0;
int enginesimkill = 0;
pid_t ksactionpid = 0;
const char *loadavgfile = nullptr;
int loadhigh = 0;

namespace {

struct agentrow {
  std::string termname;
  pid_t pid;
  bool closed; // its closing was accepted
};

// Start order; a terminal has at most one row.
std::vector<agentrow> &agents() {
  static std::vector<agentrow> rows;
  return rows;
}

struct trackedslot {
  pid_t *slot;
  const char *name;
};

std::vector<trackedslot> &tracked() {
  // Built on the first call, so a trackchild that runs during static initialisation already finds
  // the table, with ksactionpid in it.
  static std::vector<trackedslot> slots{{&ksactionpid, "ksaction"}};
  return slots;
}

// uid of a process from its /proc entry; -1 when it is gone.
long processuid(pid_t pid) {
  if (pid <= 0) return -1;
  struct stat st;
  std::string path = "/proc/" + std::to_string(pid);
  if (stat(path.c_str(), &st) != 0) return -1;
  // The owner of /proc/<pid> is the effective uid of the process; procfs shows root for one that
  // is not dumpable.
  return static_cast<long>(st.st_uid);
}

bool samefile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

void trackchild(pid_t *slot, const char *name) {
  auto &slots = tracked();
  // Registering a slot again changes nothing: the first name stays.
  for (const auto &t : slots)
    if (t.slot == slot) return;
  slots.push_back({slot, name != nullptr ? name : "child"});
}

void untrackchild(pid_t *slot) {
  auto &slots = tracked();
  // Needed before the variable's storage ends, because childname and childreaped dereference each
  // slot in the table.
  slots.erase(std::remove_if(slots.begin(), slots.end(), [slot](const trackedslot &t) { return t.slot == slot; }),
              slots.end());
}

namespace {

// How the engine names one of its children, empty for another process.
std::string childname(pid_t pid) {
  if (const char *term = agentterminal(pid)) return std::string("kesent '") + term + "'";
  for (const auto &t : tracked())
    if (*t.slot == pid) return t.name;
  return "";
}

// For example, exit(3) gives "with status 3" and a SIGKILL gives "by signal 9 (Killed)".
std::string howended(int status) {
  if (WIFSIGNALED(status)) {
    const char *text = sigdescr_np(WTERMSIG(status));
    return "by signal " + std::to_string(WTERMSIG(status)) + " (" + (text != nullptr ? text : "unknown") + ")" +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  return "with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace

void childended(pid_t pid, int status) {
  if (pid <= 0) return;
  bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string name = childname(pid);
  if (!clean && !name.empty() && jrlisopen())
    jrlprintf("Child %s (pid='%d') ended %s", name.c_str(), static_cast<int>(pid), howended(status).c_str());
  childreaped(pid);
}

void childreaped(pid_t pid) {
  if (pid <= 0) return;
  // No early return: several variables may hold the same pid, and each must drop to 0.
  for (const auto &t : tracked())
    if (*t.slot == pid) *t.slot = 0;
  auto &rows = agents();
  rows.erase(std::remove_if(rows.begin(), rows.end(), [pid](const agentrow &r) { return r.pid == pid; }), rows.end());
}

int reapengine() {
  int count = 0;
  for (;;) {
    int status;
    // With WNOHANG, 0 means children are still running and -1 with ECHILD that none are left; both
    // end the loop, while EINTR repeats the call.
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      childended(pid, status);
      count++;
      continue;
    }
    if (pid < 0 && errno == EINTR) continue;
    return count;
  }
}

int waitengine(pid_t pid, int seconds, const char *tag) {
  // The caller gets 0 here as well as on a timeout, so 0 does not prove that a child is still
  // running.
  if (pid <= 0) return 0;
  int status = 0;
  if (!waitchildfor(pid, seconds, tag, &status)) return 0;
  childended(pid, status);
  return 1;
}

pid_t startniced(char *const *argv) {
  childexec how;
  how.owngroup = true;
  how.prepare = [] {
    // nice adds to the current value and returns the result: from -20 it returns -1 on success, so
    // only errno, cleared beforehand, tells an error.
    errno = 0;
    if (nice(19) == -1 && errno != 0) logerr(LEVEL_ALWAYS, "Unable to lower the priority (%s)", strerror(errno));
  };
  how.failed = [](char *const *vector, int error) {
    logerrargv(LEVEL_ALWAYS, "Alarm! Unable to execv <%s>", vector);
    jrlchildprintf("Alarm! Unable to execv <%s> (%s)", vector[0], strerror(error));
  };
  return startprog(argv, how);
}

void recordagent(const char *termname, pid_t pid) {
  if (termname == nullptr || pid <= 0) return;
  auto &rows = agents();
  for (auto &row : rows)
    if (row.termname == termname) {
      // The row keeps its place in the start order. The previous pid is forgotten, so its later
      // end no longer touches this row.
      row.pid = pid;
      row.closed = false;
      return;
    }
  rows.push_back({termname, pid, false});
}

void markclosed(pid_t pid) {
  if (pid <= 0) return;
  for (auto &row : agents())
    if (row.pid == pid) row.closed = true;
}

int hasclosed(pid_t pid) {
  if (pid <= 0) return 0;
  for (const auto &row : agents())
    if (row.pid == pid) return row.closed ? 1 : 0;
  return 0;
}

pid_t startedagent(const char *termname) {
  if (termname == nullptr) return 0;
  for (const auto &row : agents())
    if (row.termname == termname) return row.pid;
  return 0;
}

const char *agentterminal(pid_t pid) {
  if (pid <= 0) return nullptr;
  // The pointer belongs to the row: copy the name before anything records, reaps or clears agents.
  for (const auto &row : agents())
    if (row.pid == pid) return row.termname.c_str();
  return nullptr;
}

void foreachagent(int (*fn)(const char *termname, pid_t pid, void *data), void *data) {
  // A copy: fn may reap and so change the table.
  std::vector<agentrow> rows = agents();
  // A row removed by fn is still visited with its old pid, and one added meanwhile is not.
  for (const auto &row : rows)
    if (fn(row.termname.c_str(), row.pid, data) != 0) return;
}

void clearagents() { agents().clear(); }

int isownprocess(pid_t pid) {
  long uid = processuid(pid);
  // The sign is tested first, since the cast would turn -1 into the largest uid_t.
  return uid >= 0 && static_cast<uid_t>(uid) == geteuid() ? 1 : 0;
}

int iskesent(pid_t pid) {
  long uid = processuid(pid);
  if (uid < 0 || (uid != 0 && static_cast<uid_t>(uid) != geteuid())) return 0;
  // /proc/<pid>/exe opens the program the process runs, so the comparison
  // holds for a link to the agent too.
  std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  std::string agent = std::string(getcurbase()) + "/bin/kesent";
  return samefile(exe, agent) ? 1 : 0;
}

float engineload() {
  if (loadavgfile == nullptr || loadavgfile[0] == '\0') return readloadavg();
  return readloadavg(loadavgfile);
}
