// Starting the data-base server directly (the routines bin/ksmaster stands
// in for): finding a running server, waiting for one, unknown types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/bascnf.h"
#include "base/baspos.h"
#include "base/unisql.h"
#include "tests/support/dbfixture.h"

namespace {

// Each test gets its own base directory under a temporary one, with a dbm directory ready in it;
// the base is cleared in TearDown, before the member dir is destroyed.
class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    foreground = 1;
    debug = LEVEL_START;
    base = setbasedir(APPDIR, dir.path().c_str());
    kt::makedirs(base + "/dbm");
  }
  void TearDown() override { clearbase(); }
  kt::TempDir dir;
  std::string base;
};

TEST_F(Daemon, RunningPostmasterIsFound) {
  EXPECT_EQ(postpid((base + "/dbm").c_str()), -1);
  // The test's own pid stands in for the server's, since that process is sure to be alive during
  // the lookup.
  kt::writefile(base + "/dbm/postmaster.pid", std::to_string(getpid()) + "\n" + base + "/dbm\n");
  EXPECT_EQ(postpid((base + "/dbm").c_str()), getpid());
  kt::LogLines err;
  EXPECT_EQ(poststartdaemon(base.c_str(), "5432", "kestrol", 0, 0), getpid());
  char line[64];
  // The pid is padded to five digits, so 42 would read '00042'.
  snprintf(line, sizeof line, "Found postmaster '%05d' already running!", (int)getpid());
  EXPECT_NE(err.text().find(line), std::string::npos);
}

TEST_F(Daemon, WaitsForTheServerToAnswer) {
  const char *host = getenv("KESTROL_TEST_PGHOST");
  const char *port = getenv("KESTROL_TEST_PGPORT");
  ASSERT_TRUE(host != nullptr && port != nullptr) << "run scripts/testdb start first";
  // postwaitup receives a port but no host, so the host goes through PGHOST, which libpq reads
  // from the environment.
  setenv("PGHOST", host, 1);
  kt::LogLines err;
  EXPECT_EQ(postwaitup(port, "postgres", 2), 1);
  EXPECT_EQ(postwaitup("1", "postgres", 1), 0);
  unsetenv("PGHOST");
  std::string text = err.text();
  EXPECT_NE(text.find("PostgreSQL daemon confirmed up and running"), std::string::npos);
  EXPECT_NE(text.find("PostgreSQL daemon NOT confirmed up and running"), std::string::npos);
}

TEST_F(Daemon, UnknownTypeStartsNothing) {
  kt::makedirs(base + "/conf");
  kt::writefile(base + "/conf/kestrol.conf", "SQLBASE=oracle\n");
  // The order matters: the file must be loaded before KSsetbase can derive the type from SQLBASE.
  loadkesenv();
  KSsetbase();
  kt::LogLines err;
  EXPECT_EQ(KSstartdaemon(base.c_str()), 0);
  EXPECT_NE(err.text().find("unisql,KSstartdaemon, Unknown daemon to start"), std::string::npos);
  // The setting and the type are process-wide, so postgres is put back for tests that run later.
  setkesenv("SQLBASE", "postgres");
  KSsetbase();
}

} // namespace
