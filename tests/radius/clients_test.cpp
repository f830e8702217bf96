// Clients file.
#include "base/subrou.h"
#include "radius/unirad.h"
#include "tests/support/testsupport.h"
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// Writes small clients files into a temporary directory and reads them back, checking the
// resulting list, the log and the outcome on bad input. Both readers take a directory and a file
// name, but they differ on a file that cannot be used: mklstclient is expected to end its process,
// so it runs in a child there, while readclients clears its ok argument and returns. The lines
// hold keys, so the log is also searched to prove that long keys stay out of it.
class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foreground = 1;
    debug = LEVEL_ALWAYS;
  }
  kt::TempDir dir;
};

TEST_F(ClientsTest, EntriesKindsAndIncludes) {
  std::string longkey(200, 'K');
  kt::writefile(dir / "clients", "# the peers\n"
                                 "\n"
                                 "localhost plainkey\n"
                                 "gw.example " +
                                     longkey +
                                     " realm corp 7\n"
                                     "px1 pkey proxy 3\n"
                                     "px2 pkey PROXY\n"
                                     "lonely\n"
                                     "   \n"
                                     "include sub\n"
                                     "include " +
                                     dir.path() +
                                     "/abs\n"
                                     "last lastkey\n");
  kt::writefile(dir / "sub", "subhost subkey\n");
  kt::writefile(dir / "abs", "abshost abskey\n");
  testing::internal::CaptureStderr();
  radclient **list = mklstclient(dir.path().c_str(), "clients", LEVEL_START);
  std::string log = testing::internal::GetCapturedStderr();
  // The four entries before "lonely", one from each included file and "last" make 7. Included
  // entries stand where their include line stood, and the two lines that cannot be scanned add
  // nothing.
  ASSERT_EQ(arrcount(list), 7u);
  EXPECT_STREQ(list[0]->shortname, "localhost");
  EXPECT_STREQ(list[0]->secret, "plainkey");
  EXPECT_EQ(list[0]->addr, 0x7f000001u);
  // A line without a number gets 15, and its short name is the host name itself.
  EXPECT_EQ(list[0]->number, 15);
  EXPECT_STREQ(list[1]->host, "gw.example");
  EXPECT_STREQ(list[1]->shortname, "corp");
  EXPECT_EQ(list[1]->secret, longkey); // keys are not cut
  EXPECT_EQ(list[1]->realm, 1);
  EXPECT_EQ(list[1]->number, 7);
  // The word proxy is matched in either case, and its number is 0 when left out.
  EXPECT_EQ(list[2]->proxy, 1);
  EXPECT_EQ(list[2]->proxynum, 3);
  EXPECT_EQ(list[3]->proxy, 1);
  EXPECT_EQ(list[3]->proxynum, 0);
  EXPECT_STREQ(list[4]->host, "subhost");
  EXPECT_STREQ(list[5]->host, "abshost");
  EXPECT_STREQ(list[6]->host, "last");
  EXPECT_NE(log.find("unirad,mklstclient is not able to scan 'lonely'"), std::string::npos);
  EXPECT_NE(log.find("unirad,mklstclient is not able to scan '   '"), std::string::npos);
  EXPECT_EQ(log.find(longkey), std::string::npos);
  freeclients(list);
}

TEST_F(ClientsTest, BadFiles) {
  kt::writefile(dir / "empty", "# nothing\n");
  EXPECT_EQ(mklstclient(dir.path().c_str(), "empty", LEVEL_START), nullptr);

  // An over-long word refuses its line without showing it (it holds a key).
  std::string hugekey(300, 'z');
  // A word of 300 characters is refused, while the 200 of the other test are accepted.
  kt::writefile(dir / "long", "host " + hugekey + "\nok okkey\n");
  testing::internal::CaptureStderr();
  radclient **list = mklstclient(dir.path().c_str(), "long", LEVEL_START);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(arrcount(list), 1u);
  EXPECT_NE(log.find("refusing line 1"), std::string::npos);
  EXPECT_EQ(log.find(hugekey), std::string::npos);
  freeclients(list);

  kt::writefile(dir / "loop", "include loop\n");
  kt::writefile(dir / "missing", "include nothere\n");
  for (const char *file : {"loop", "missing", "absent"}) {
    // The child reports 0 only if mklstclient came back; a signal or any other exit status passes.
    int status = kt::inchild([&] {
      freeclients(mklstclient(dir.path().c_str(), file, LEVEL_START));
      return 0;
    });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file;
    // The reporting reader says so, with the path, and the program goes on.
    kt::LogLines lines;
    // Starts at the opposite of the expected value, so the check fails if readclients leaves it
    // alone.
    int ok = 1;
    freeclients(readclients(dir.path().c_str(), file, &ok));
    EXPECT_EQ(ok, 0) << file;
    EXPECT_NE(lines.text().find(std::string("unirad,mklstclient")), std::string::npos) << lines.text();
  }
  int ok = 0;
  // A refused line is no failure of the file: ok is 1 and the good line is kept.
  list = readclients(dir.path().c_str(), "long", &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(arrcount(list), 1u);
  freeclients(list);
}

} // namespace
