// Fixture of the engine's tests: a fresh data base, its configuration file
// (so that the stand-in agents and action processor that roviri's routines
// start can reach it), the stand-ins installed as <base>/bin/kesent and
// <base>/bin/ksaction, and a counting context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "control/levcnt.h"
#include "engine/engine.h"
#include "engine/modtrm.h"
#include "tests/support/dbfixture.h"

namespace kt {

// The calls that reached the stand-ins of the update queue's routines.
extern std::vector<std::string> queuecalls;

class EngineTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string q(const std::string &text) { return KSquote(conn, text.c_str()); }
  // A terminal row (hunt "Default" unless given).
  void terminal(const std::string &name, int monitoring, int missing = 300, const std::string &hunt = "Default",
                int mxlines = 4);
  // Loads the terminals into the context.
  void load();
  termrec *term(const std::string &name);
  bool online(const std::string &name);
  // Runs receiver until the condition holds or a bound of passes (about
  // 10 s); true when it held.
  template <class F> bool receiveuntil(F condition) {
    for (int i = 0; i < 500; i++) {
      receiver(ctx, apptime());
      if (condition()) return true;
      usleep(20000);
    }
    return false;
  }
  // What a stand-in wrote (its arguments, its replies); "" for none yet.
  std::string standin(const std::string &name, const std::string &kind) {
    return exists(out / (name + "." + kind)) ? readfile(out / (name + "." + kind)) : "";
  }
  // Starts the installed stand-in agent by hand (not recorded by roviri).
  pid_t byhand(const std::string &termname);
  // The journal's lines so far.
  std::string journal();
  // Waits (bounded) for a child of the test to end; its raw status, or -1.
  int reaped(pid_t pid);

  cntctx *ctx = nullptr;
  TempDir out;                                  // what the stand-ins write
  std::vector<std::unique_ptr<Child>> children; // started by hand
  std::string jrlbase;                          // the journal keeps a pointer to it
  std::string loadfile;                         // what loadavgfile reads
};

} // namespace kt
