#include "tests/engine/enginetest.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/bascnf.h"
#include "engine/engine.h"
#include "engine/levvoi.h"
#include "engine/modtrm.h"
#include "engine/uniact.h"

namespace kt {

void EngineTest::SetUp() {
  DbTest::SetUp();
  if (HasFatalFailure()) return;
  std::string conf = "SQLBASE=" + db->server() + "\nSQLNAME=" + db->name() + "\n";
  if (pg())
    conf +=
        std::string("SQLHOST=") + getenv("KESTROL_TEST_PGHOST") + "\nSQLPORT=" + getenv("KESTROL_TEST_PGPORT") + "\n";
  writefile(base() + "/conf/kestrol.conf", conf);
  makedirs(base() + "/bin");
  makedirs(base() + "/voip");
  makedirs(base() + "/data");
  jrlbase = base();
  jrlopen(jrlbase.c_str(), "Kestrol Starting");
  for (const char *name : {"kesent", "ksaction"})
    ASSERT_EQ(symlink(binpath("tests/engine/kesent_standin").c_str(), (base() + "/bin/" + name).c_str()), 0);
  setenv("KT_STANDIN_DIR", out.path().c_str(), 1);
  setenv("KT_STANDIN_MODE", "normal", 1);
  queuecalls.clear();
  clearagents();
  resetwatch();
  loadhigh = 0;
  // The machine's own load must not hold the agent starts back.
  loadfile = out / "loadavg";
  writefile(loadfile, "0.50 0.40 0.30 1/100 4242\n");
  loadavgfile = loadfile.c_str();
  startflag = 1;
  enginenokill = enginesimkill = 0;
  waitroundms = 50;
  ksactionstopwait = 5;
  ctx = newcntctx(conn, 0);
}

void EngineTest::TearDown() {
  if (ctx != nullptr) {
    // A terminal may carry the test's own pid, and killing that would end the test run. Zero is
    // left out too, since kill would take it as the whole process group.
    for (size_t i = 0; ctx->terms != nullptr && ctx->terms[i] != nullptr; i++)
      if (ctx->terms[i]->agentpid > 0 && ctx->terms[i]->agentpid != getpid()) kill(ctx->terms[i]->agentpid, SIGKILL);
    freeterms(ctx);
    ctx = freecntctx(ctx);
  }
  // Every child still there: the agents, ksaction, the ones started by hand.
  foreachagent([](const char *, pid_t pid, void *) { return kill(pid, SIGKILL), 0; }, nullptr);
  if (ksactionpid > 0) kill(ksactionpid, SIGKILL);
  for (auto &child : children) child->signal(SIGKILL);
  // Waits at most about 5 s (250 rounds of 20 ms). A result of 0 means children are still running,
  // a positive one is a child reaped here, which the engine has to be told about.
  for (int i = 0; i < 250; i++) {
    reapengine();
    int status;
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r < 0) break; // no child left
    if (r > 0) childreaped(r);
    usleep(20000);
  }
  children.clear();
  clearagents();
  ksactionpid = 0;
  loadavgfile = nullptr;
  unsetenv("KT_STANDIN_MODE");
  if (jrlisopen()) jrlclose("Kestrol normal shutdown");
  DbTest::TearDown();
}

void EngineTest::terminal(const std::string &name, int monitoring, int missing, const std::string &hunt, int mxlines) {
  db->run("INSERT INTO terminal (termname,monitoring,missing,hunt,mxlines) VALUES (" + q(name) + "," +
          std::to_string(monitoring) + "," + std::to_string(missing) + "," + q(hunt) + "," + std::to_string(mxlines) +
          ")");
}

void EngineTest::load() { loadterms(ctx); }

termrec *EngineTest::term(const std::string &name) { return findtrmname(ctx->terms, name.c_str()); }

bool EngineTest::online(const std::string &name) { return findtrmname(ctx->onterms, name.c_str()) != nullptr; }

// The Child object stays in children, so the process lives on after the return and TearDown can
// still signal it.
pid_t EngineTest::byhand(const std::string &termname) {
  std::string program = base() + "/bin/kesent";
  std::string prefix = dir.path();
  ChildSetup keep;
  keep.keepio = true;
  children.push_back(std::make_unique<Child>(std::vector<std::string>{program, "-b", prefix, "-t0", termname}, keep));
  return children.back()->pid();
}

// Joins the .jrl files in the order readdir gives them, which is not sorted, so search the text
// for lines but don't rely on the order between files. A missing data folder gives "".
std::string EngineTest::journal() {
  std::string text;
  DIR *d = opendir((jrlbase + "/data").c_str());
  if (d == nullptr) return text;
  while (struct dirent *entry = readdir(d))
    if (strstr(entry->d_name, ".jrl") != nullptr) text += readfile(jrlbase + "/data/" + entry->d_name);
  closedir(d);
  return text;
}

int EngineTest::reaped(pid_t pid) {
  // The qualified name picks the helper; a plain reaped would call this method again without end.
  int status = kt::reaped(pid, 10);
  // The wait has consumed the exit status, so the engine must be told here; on -1 the child did
  // not end and nothing is reported.
  if (status != -1) childreaped(pid);
  return status;
}

} // namespace kt
