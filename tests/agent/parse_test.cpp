// Attribute lines, accounting record files and their lock, and the
// Disconnect-Request packet.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/gesdem.h"
#include "agent/modusr.h"
#include "radius/unirad.h"
#include "tests/support/testsupport.h"

namespace {

// A value that starts with a quote loses its last character once the line end is gone, whatever
// that character is: "abc gives ab, and a lone quote gives an empty value. Unquoted values keep
// their inner and trailing blanks. A line without a name, a value or an = sign is refused.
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

// Quoted values decoded as the RADIUS server escapes them; what it never
// writes is kept as it stands.
TEST(RadLine, EscapesOfAQuotedValue) {
  struct Case {
    const char *line;
    std::string value;
  } cases[] = {
      {"User-Name = \"q\\\"uote\"\n", "q\"uote"},
      {"User-Name = \"back\\\\slash\"\n", "back\\slash"},
      {"User-Name = \"a\\tb\\nc\\rd\"\n", "a\tb\nc\rd"},
      {"User-Name = \"ctl\\001\\037\\177\\377\"\n", "ctl\001\037\177\377"},
      {"User-Name = \"end\\\\\"\n", "end\\"},
      {"User-Name = \"nul\\000 \\q \\8 \\12\"\n", "nul\\000 \\q \\8 \\12"},
      {"User-Name = plain\\\"\n", "plain\\\""}, // unquoted: as written
  };
  for (const Case &c : cases) {
    char name[100] = "", value[100] = "";
    ASSERT_TRUE(splitradline(c.line, name, sizeof name, value, sizeof value)) << c.line;
    EXPECT_EQ(std::string(value), c.value) << c.line;
  }
}

// Names and values match whatever their case. Alive and Interim-Update both give etat 2, and
// Callback leaves srvtype at 0.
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
  // The null pointer ends the array. The 7 passed to linestorec is the terminal number, as the
  // termnum check shows, not the count of lines, which is seven as well.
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
  // 4294967299 is 2^32 + 3, so 3 remains.
  EXPECT_EQ(s->port, 3u); // kept in 32 bits
  EXPECT_EQ(s->acctdelay, 12u);
  // No line gave a port type, and linestorec leaves it null; the UKNW default checked further down
  // comes with radtodem.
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
  // Returns null when the file cannot be read or is locked; otherwise the caller must release the
  // record with freesess. The 3 becomes its termnum.
  sessrec *read(const std::string &file) { return radtodem(dir.path().c_str(), "t1", file.c_str(), 3, apptime()); }
  kt::TempDir dir;
};

TEST_F(RadFile, RecordOfAFile) {
  std::string longname(RADLINEMAX, 'u'); // with its line's other characters, longer than a line may be
  write("s1", "User-Name = header-is-not-read\n"
              "\tAcct-Status-Type = Start\n\tUser-Name = \"joe\"\n\tAcct-Input-Gigawords = 1\n"
              "\tAcct-Input-Octets = 5\n\tAcct-Output-Octets = 4294967297\n\tNAS-Port-Type = Async\n"
              "\tCalling-Station-Id = \"\n\tAcct-Session-Id = \"s1\"\n\n"
              "Sat Dec 19 05:41:53 2026\n\tAcct-Status-Type = Interim-Update\n"
              "\tNAS-Port-Id = \"" +
                  longname + "User-Name = frank@\"\n\tNAS-Port = 3\n");
  kt::LogLines err;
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
  // A line too long is dropped whole: no part of it is read as a line.
  EXPECT_EQ(s->nptid, nullptr);
  EXPECT_EQ(s->port, 3u);
  EXPECT_NE(err.text().find("gesdem,radtodem: 1 line(s) of <" + dir.path() + "/t1/s1> longer than"), std::string::npos)
      << err.text();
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
  // The target is a readable file, so the refusal can only come from the link itself.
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
    // The lock must not outlive a failed open either, or the file would be skipped from then on.
    EXPECT_FALSE(kt::exists(dir / ("t1/" + std::string(c.file) + ".lock"))) << c.file;
  }
}

// The requests of a file in order: the states from the index asked for,
// each with what the requests before it gave, ended from the first stop on.
TEST_F(RadFile, RequestsOfAFileInOrderAndAStopEndsWhateverFollows) {
  write("s1", "Sun Jan  3 10:00:00 2027\n\tAcct-Status-Type = Start\n\tUser-Name = \"joe\"\n\tTimestamp = 1000\n\n"
              "Sun Jan  3 10:01:00 2027\n\tAcct-Status-Type = Stop\n\tAcct-Output-Octets = 700\n\tTimestamp = 1060\n\n"
              "Sun Jan  3 10:02:00 2027\n\tAcct-Status-Type = Interim-Update\n\tAcct-Input-Octets = 5\n\n");
  for (size_t from : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
    radread *r = radtodems(dir.path().c_str(), "t1", "s1", 3, apptime(), from);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->requests, 3u);
    EXPECT_EQ(r->firstat, 1000);
    std::vector<int> etats;
    for (size_t i = 0; r->states != nullptr && r->states[i] != nullptr; i++) {
      etats.push_back(r->states[i]->etat);
      EXPECT_STREQ(r->states[i]->uname, "joe");
    }
    std::vector<int> all = {c_nouveau, c_fini, c_fini};
    EXPECT_EQ(etats, std::vector<int>(all.begin() + long(from), all.end())) << from;
    EXPECT_EQ(r->last->etat, c_fini);
    EXPECT_EQ(r->last->carout, 700u);
    EXPECT_EQ(r->last->carin, 5u);
    freeradread(r);
  }
  // The stop written before its start (retries that came in that order).
  write("s2", "h\n\tAcct-Status-Type = Stop\n\tUser-Name = ann\n\nh\n\tAcct-Status-Type = Start\n\n");
  sessrec *s = read("s2");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->etat, c_fini);
  freesess(s);
}

// A stop the RADIUS server wrote late (its retries landed after an outage)
// ends the session at its first request's instant and its own session time,
// not when it was written; one written in time is its own instant.
TEST_F(RadFile, ALateStopEndsAtItsSessionsTimeNotWhenItWasWritten) {
  off_time = off_date = 0;
  struct Case {
    long stopat, sesstime, evtime;
  } cases[] = {{1130, 30, 1030}, {1031, 30, 1030}, {1029, 30, 1029}};
  for (const Case &c : cases) {
    write("s1", "h\n\tAcct-Status-Type = Start\n\tUser-Name = \"joe\"\n\tTimestamp = 1000\n\n"
                "h\n\tAcct-Status-Type = Stop\n\tAcct-Session-Time = " +
                    std::to_string(c.sesstime) + "\n\tTimestamp = " + std::to_string(c.stopat) + "\n\n");
    sessrec *s = read("s1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->evtime, c.evtime) << c.stopat;
    EXPECT_EQ(s->sessstart, c.evtime - c.sesstime) << c.stopat;
    freesess(s);
  }
}

// A companion lock left over (an agent killed while it held it, older than
// any read) is cleared, with a line; a fresh one is not.
TEST_F(RadFile, ALeftOverCompanionLockIsCleared) {
  write("s1", "h\nUser-Name = joe\n");
  std::string lock = dir / "t1/s1.lock";
  struct Case {
    int age;
    bool cleared;
  } cases[] = {{600, true}, {0, false}};
  for (const Case &c : cases) {
    kt::writefile(lock, "");
    struct timespec times[2] = {{time(nullptr) - c.age, 0}, {time(nullptr) - c.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    kt::LogLines err;
    sessrec *s = read("s1");
    EXPECT_EQ(s != nullptr, c.cleared) << c.age;
    freesess(s);
    EXPECT_EQ(err.text().find("gesdem:demlock, lock <" + lock + "> left over") != std::string::npos, c.cleared)
        << c.age << err.text();
    EXPECT_EQ(kt::exists(lock), !c.cleared) << c.age;
    unlink(lock.c_str());
  }
}

// The RADIUS server's own lock on the file (fcntl, while it appends a
// request): the file waits for a later pass, stamped ahead.
TEST_F(RadFile, AFileTheServerHoldsIsReadAtALaterPass) {
  write("s1", "h\nUser-Name = joe\n");
  std::string path = dir / "t1/s1";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  kt::Child holder([&] {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lk) != 0) return 1;
    if (::write(ready[1], "x", 1) != 1) return 1;
    pause();
    return 0;
  });
  close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  close(ready[0]);
  time_t before = time(nullptr);
  EXPECT_EQ(read("s1"), nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before + 1);
  EXPECT_FALSE(kt::exists(path + ".lock"));
  holder.stop();
  sessrec *s = read("s1");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->uname, "joe");
  freesess(s);
}

TEST_F(RadFile, ALockedFileIsSkippedAndStampedAheadInSystemTime) {
  write("s1", "h\nUser-Name = joe\n");
  std::string path = dir / "t1/s1";
  EXPECT_EQ(demlock(path.c_str(), 1), 1);
  // Two hours between the clocks tell them apart: a stamp in application time would fall about
  // 7200 s below the range checked here.
  off_time = -7200;
  kt::LogLines err;
  // The second may change during the read, so the expected stamp is bracketed by the clock before
  // and after it.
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
