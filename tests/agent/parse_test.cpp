// Attribute lines, accounting record files and their lock, and the
// Disconnect-Request packet.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/gesdem.h"
#include "agent/modusr.h"
#include "radius/unirad.h"
#include "tests/support/testsupport.h"

namespace {

TEST(RadLine, FormsOfAnAttributeLine) {
  struct Case {
    const char *line;
    bool ok;
    const char *name, *value;
  } cases[] = {
      {"\tUser-Name = \"joe\"\n", true, "User-Name", "joe"},
      {"User-Name=joe", true, "User-Name", "joe"},
      {"  NAS-Port =7\r\n", true, "NAS-Port", "7"},
      {"User-Name = \"\n", true, "User-Name", ""},
      {"User-Name = \"abc\n", true, "User-Name", "ab"},
      {"User-Name = a b c \n", true, "User-Name", "a b c "},
      {"User-Name =\n", false, "", ""},
      {"= value\n", false, "", ""},
      {"Sat Dec 19 05:41:53 2026\n", false, "", ""},
      {"\n", false, "", ""},
  };
  for (const Case &c : cases) {
    char name[100] = "", value[100] = "";
    EXPECT_EQ(splitradline(c.line, name, sizeof name, value, sizeof value), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_STREQ(name, c.name) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

TEST(RadLine, ValuesOfTheKnownAttributes) {
  struct Case {
    const char *name, *value;
    int etat, srvtype;
  } states[] = {
      {"Acct-Status-Type", "Start", 1, 0},          {"acct-status-type", "ALIVE", 2, 0},
      {"Acct-Status-Type", "Interim-Update", 2, 0}, {"Acct-Status-Type", "Stop", 0, 0},
      {"Acct-Status-Type", "Accounting-On", 0, 0},  {"Service-Type", "login-user", 0, 1},
      {"Service-Type", "Framed-User", 0, 2},        {"Service-Type", "Callback", 0, 0},
  };
  for (const Case &c : states) {
    sessrec *s = newsess();
    setradattr(s, c.name, c.value);
    EXPECT_EQ(s->etat, c.etat) << c.name << " " << c.value;
    EXPECT_EQ(s->srvtype, c.srvtype) << c.name << " " << c.value;
    freesess(s);
  }
  char *lines[] = {const_cast<char *>("User-Name = \"ann\"\n"),  const_cast<char *>("Acct-Session-Id = s1\n"),
                   const_cast<char *>("user-name = bob\n"),      const_cast<char *>("NAS-Port = 4294967299\n"),
                   const_cast<char *>("Password = \"pw\"\n"),    const_cast<char *>("Unknown-Attr = 1\n"),
                   const_cast<char *>("Acct-Delay-Time = 12\n"), nullptr};
  sessrec *s = linestorec(lines, 7);
  EXPECT_EQ(s->termnum, 7);
  EXPECT_EQ(s->etat, 0);
  EXPECT_STREQ(s->uname, "bob"); // the last value wins
  EXPECT_STREQ(s->uniqid, "s1");
  EXPECT_STREQ(s->passwd, "pw");
  EXPECT_EQ(s->port, 3u); // kept in 32 bits
  EXPECT_EQ(s->acctdelay, 12u);
  EXPECT_EQ(s->ptype, nullptr);
  freesess(s);
}

class RadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::makedirs(dir / "t1");
    foreground = 1;
  }
  void write(const std::string &file, const std::string &text) { kt::writefile(dir / ("t1/" + file), text); }
  sessrec *read(const std::string &file) { return radtodem(dir.path().c_str(), "t1", file.c_str(), 3, apptime()); }
  kt::TempDir dir;
};

TEST_F(RadFile, RecordOfAFile) {
  std::string longname(1200, 'u');
  write("s1", "User-Name = header-is-not-read\n"
              "\tAcct-Status-Type = Start\n\tUser-Name = \"joe\"\n\tAcct-Input-Gigawords = 1\n"
              "\tAcct-Input-Octets = 5\n\tAcct-Output-Octets = 4294967297\n\tNAS-Port-Type = Async\n"
              "\tCalling-Station-Id = \"\n\tAcct-Session-Id = \"s1\"\n\n"
              "Sat Dec 19 05:41:53 2026\n\tAcct-Status-Type = Interim-Update\n"
              "\tNAS-Port-Id = " +
                  longname + "\n");
  sessrec *s = read("s1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->etat, 2);
  EXPECT_STREQ(s->uname, "joe");
  EXPECT_STREQ(s->acctfile, "s1");
  EXPECT_EQ(s->termnum, 3);
  EXPECT_EQ(s->carin, 4294967301ull);
  EXPECT_EQ(s->carout, 1ull);
  EXPECT_STREQ(s->ptype, "Async");
  EXPECT_STREQ(s->CLI, "");
  EXPECT_EQ(strlen(s->nptid), RADLINEMAX - strlen("\tNAS-Port-Id = ")); // a long line is cut in lines
  EXPECT_FALSE(kt::exists(dir / "t1/s1.lock"));
  freesess(s);
  write("s2", "header\n");
  s = read("s2");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->ptype, "UKNW");
  EXPECT_EQ(s->uname, nullptr);
  freesess(s);
}

TEST_F(RadFile, WhatCannotBeReadGivesNoRecord) {
  kt::makedirs(dir / "t1/adir");
  write("target", "h\nUser-Name = x\n");
  ASSERT_EQ(symlink((dir / "t1/target").c_str(), (dir / "t1/link").c_str()), 0);
  struct Case {
    const char *file, *error;
  } cases[] = {{"adir", "Is a directory"}, {"link", "Too many levels of symbolic links"}, {"missing", "No such file"}};
  for (const Case &c : cases) {
    kt::LogLines err;
    EXPECT_EQ(read(c.file), nullptr) << c.file;
    std::string text = err.text();
    EXPECT_NE(
        text.find("gesdem,radtodem: Unable to open file <" + dir.path() + "/t1/" + c.file + "> (error=<" + c.error),
        std::string::npos)
        << text;
    EXPECT_FALSE(kt::exists(dir / ("t1/" + std::string(c.file) + ".lock"))) << c.file;
  }
}

TEST_F(RadFile, ALockedFileIsSkippedAndStampedAheadInSystemTime) {
  write("s1", "h\nUser-Name = joe\n");
  std::string path = dir / "t1/s1";
  EXPECT_EQ(demlock(path.c_str(), 1), 1);
  off_time = -7200;
  kt::LogLines err;
  time_t before = time(nullptr);
  EXPECT_EQ(read("s1"), nullptr);
  time_t after = time(nullptr);
  EXPECT_NE(err.text().find("gesdem:demlock, Unable to lock file <" + path + ".lock>"), std::string::npos);
  // One second after the read's clock, in system time.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before + 1);
  EXPECT_LE(st.st_mtime, after + 1);
  EXPECT_EQ(demlock(path.c_str(), 0), 1);
  sessrec *s = read("s1");
  ASSERT_NE(s, nullptr);
  freesess(s);
}

TEST(DiscPacket, BytesOfTheDisconnectRequest) {
  sessrec *s = newsess();
  s->uniqid = dupstr("abc-1");
  s->ipnum = dupstr("010.1.2.003");
  uint8_t **raws = mkdiscpkt(nullptr, s);
  ASSERT_NE(raws, nullptr);
  const uint8_t want[] = {40, 0, 0, 33, 0, 0,  0, 0, 0, 0,  0, 0,   0,   0,   0,   0,  0,
                          0,  0, 0, 8,  6, 10, 1, 2, 3, 44, 7, 'a', 'b', 'c', '-', '1'};
  EXPECT_EQ(memcmp(raws[0], want, sizeof want), 0);
  free(s->uniqid);
  s->uniqid = dupstr(std::string(254, 'i').c_str());
  raws = mkdiscpkt(raws, s); // does not fit an attribute
  EXPECT_EQ(raws[1], nullptr);
  arrfree(raws);
  // An address that does not read is left out, never sent as another one.
  for (const char *bad : {"10.0.0.300", "", "host"}) {
    SCOPED_TRACE(bad);
    free(s->ipnum);
    s->ipnum = dupstr(bad);
    free(s->uniqid);
    s->uniqid = dupstr("abc-1");
    kt::LogLines log;
    raws = mkdiscpkt(nullptr, s);
    ASSERT_NE(raws, nullptr);
    const uint8_t idonly[] = {40, 0, 0, 27, 44, 7, 'a', 'b', 'c', '-', '1'};
    EXPECT_EQ(memcmp(raws[0], idonly, 4), 0);
    EXPECT_EQ(memcmp(raws[0] + 20, idonly + 4, 7), 0);
    EXPECT_EQ(log.text().find("is not an IPv4 address, left out") != std::string::npos, bad[0] != '\0');
    arrfree(raws);
  }
  freesess(s);
}

} // namespace
