/*
 * Prepares the directories, load file and shell scripts that the action tests run with, and clears
 * them up afterwards. The scripts leave one file per run in rec, which the tests read back and
 * compare. Waiting is done by polling: recorded and slotsfree each give up after 500 rounds of 10
 * ms, about 5 seconds plus the work of each round. SetUp has to run first, as it fills the paths
 * the helpers use.
 */
#include "tests/actions/actfix.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kt {

void ActTest::SetUp() {
  DbTest::SetUp();
  signal(SIGPIPE, SIG_IGN); // a script that stops reading must not end the test
  rec = dir / "rec";
  makedirs(rec);
  makedirs(base() + "/conf/shell");
  makedirs(base() + "/shell");
  loadfile = dir / "loadavg";
  setload("0.50");
  actloadfile = loadfile.c_str();
  resetactions();
}

void ActTest::TearDown() {
  slotsfree();
  while (reapactions() > 0) {}
  resetactions();
  // The pointer leads into the text of loadfile, which ends with the fixture, so it must not stay
  // set.
  actloadfile = nullptr;
  DbTest::TearDown();
}

void ActTest::recorder(const char *name) {
  std::string path = base() + "/conf/shell/" + name;
  writefile(path, "#!/bin/sh\nf=" + rec + "/" + name +
                      ".$$\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > $f.tmp\n"
                      "echo -- >> $f.tmp\ncat >> $f.tmp\nmv $f.tmp $f\n");
  chmod(path.c_str(), 0755);
}

void ActTest::contractscript(const std::string &text) {
  std::string path = base() + "/conf/shell/getcontract.sh";
  writefile(dir / "contract.line", text);
  writefile(path, "#!/bin/sh\ncat " + (dir / "contract.line") + "\n");
  chmod(path.c_str(), 0755);
}

void ActTest::setload(const char *load) { writefile(loadfile, std::string(load) + " 0.40 0.30 1/100 1\n"); }

std::vector<std::string> ActTest::records(const char *name) {
  std::vector<std::string> got;
  std::string prefix = std::string(name) + ".";
  for (const auto &entry : std::filesystem::directory_iterator(rec)) {
    std::string file = entry.path().filename();
    // The recorder writes to a .tmp file and renames it when complete. Skipping .tmp names keeps a
    // half-written record from being read or counted.
    if (file.rfind(prefix, 0) == 0 && file.find(".tmp") == std::string::npos) got.push_back(readfile(entry.path()));
  }
  // Directory order is not defined; sorting lets tests compare with a fixed list.
  std::sort(got.begin(), got.end());
  return got;
}

bool ActTest::recorded(const char *name, size_t n) {
  for (int i = 0; i < 500; i++) {
    if (records(name).size() >= n) return true;
    usleep(10000);
  }
  return false;
}

void ActTest::post(int destin, int action, const std::string &text) {
  postact(conn, 4242, destin, action, text.c_str());
}

bool ActTest::slotsfree() {
  for (int i = 0; i < 500; i++) {
    reapactions();
    if (std::all_of(std::begin(mailslots), std::end(mailslots), [](pid_t p) { return p == 0; })) return true;
    usleep(10000);
  }
  return false;
}

} // namespace kt
