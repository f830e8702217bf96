#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "base/subsys.h"
#include "tests/support/testsupport.h"

namespace {

// Captures what the process writes on standard error while fn runs.
template <class F> std::string stderrof(F fn) {
  kt::Capture capture;
  fn();
  return capture.text();
}

class Logging : public ::testing::Test {
 protected:
  void SetUp() override {
    foreground = 1;
    verbose = 0;
    debug = LEVEL_ALWAYS;
  }
};

TEST_F(Logging, LevelsDecideWhatIsWritten) {
  int evaluated = 0;
  std::string err = stderrof([&] {
    logmsg(LEVEL_START, "hidden %d", ++evaluated);
    logmsg(LEVEL_ALWAYS, "shown %s", "text");
  });
  EXPECT_EQ(evaluated, 0); // below the level nothing is even evaluated
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  // An eight-character prefix and a blank make 9, the text with its newline 11.
  ASSERT_EQ(err.size(), 9u + 11u);
  EXPECT_EQ(err.substr(8), " shown text\n");
  debug = 3;
  // A message whose level equals debug is written, and the percent sign arrives as an argument, so
  // it is not read as a conversion.
  err = stderrof([] { logmsg(3, "%s", "100% kept"); });
  EXPECT_NE(err.find(" 100% kept\n"), std::string::npos);
}

TEST_F(Logging, BufferedVectorAndBytes) {
  std::string err = stderrof([] {
    // Of the 12000 characters 9999 are kept, and the newline still follows the cut.
    logmsgbuf(LEVEL_ALWAYS, "%s", std::string(12000, 'x').c_str());
    char a[] = "prog", b[] = "-b", c[] = "/opt/k";
    char *argv[] = {a, b, c, nullptr};
    // Each argument is followed by a blank, the last one too.
    logargv(LEVEL_ALWAYS, "Starting execv <%s>", argv);
    // Control and non-ASCII bytes come out as a backslash and three octal digits: 13 as 015, 10 as
    // 012 and 0xE9 as 351.
    const unsigned char bytes[] = {'A', '\r', '\n', 0xE9};
    logbytes(LEVEL_ALWAYS, "got [%s]", bytes, sizeof bytes);
  });
  EXPECT_NE(err.find(std::string(9999, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(err.find(std::string(10000, 'x')), std::string::npos);
  EXPECT_NE(err.find("Starting execv <prog -b /opt/k >"), std::string::npos);
  EXPECT_NE(err.find("got [A\\015\\012\\351]"), std::string::npos);
}

// A text argument cannot drive the operator's terminal or start a line of its
// own; the format's line ends, numbers and UTF-8 stay as they are.
TEST_F(Logging, ControlCharactersOfTextArgumentsAreEscaped) {
  struct Case {
    const char *argument, *shown;
  };
  const Case cases[] = {
      {"bob", "bob"},
      {"\x1b[2Jroot", "\\033[2Jroot"},
      {"a\nLogin mallory", "a\\012Login mallory"},
      {"tab\there\r", "tab\\011here\\015"},
      {"del\x7f", "del\\177"},
      {"Ren\xc3\xa9\xe2\x82\xac", "Ren\xc3\xa9\xe2\x82\xac"}, // UTF-8 kept
      {"csi\xc2\x9b"
       "2J",
       "csi\\302\\2332J"},              // a C1 control
      {"latin\xe9", "latin\\351"},      // not UTF-8
      {"cut\xe2\x82", "cut\\342\\202"}, // a sequence cut short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    std::string err = stderrof([&] { logmsg(LEVEL_ALWAYS, "user %s|%5.2d|%s\nnext", c.argument, 7, "x"); });
    EXPECT_EQ(err.substr(err.find(" user ") + 1), std::string("user ") + c.shown + "|   07|x\nnext\n");
  }
  std::string err =
      stderrof([] { logmsgbuf(LEVEL_ALWAYS, "%*d %.*s %ld %zu %c %%", 4, 5, 2, "abc", -3L, size_t{9}, 'q'); });
  EXPECT_NE(err.find("    5 ab -3 9 q %\n"), std::string::npos) << err;
  err = stderrof([] { logmsgbuf(LEVEL_ALWAYS, "in %s", "\x1b"); });
  EXPECT_NE(err.find("in \\033\n"), std::string::npos) << err;
}

TEST_F(Logging, FacilityNames) {
  dbgext = 0;
  setdbgext("OURAN");
  EXPECT_EQ(dbgext, LOG_LOCAL1);
  setdbgext("chimp");
  EXPECT_EQ(dbgext, LOG_LOCAL0);
  setdbgext("Babouin");
  EXPECT_EQ(dbgext, LOG_LOCAL2);
  // An unknown name and a null pointer leave the facility set before.
  setdbgext("other");
  setdbgext(nullptr);
  EXPECT_EQ(dbgext, LOG_LOCAL2);
}

// What syslog gets from a daemon: the line of a failure at LOG_ERR, a routine
// event at LOG_INFO, both at the facility -e chose and with their texts as
// they are. The failure lines are a library's own (the configuration loader
// that cannot open its file) as well as logerr's.
std::vector<std::pair<int, std::string>> syslogged;
void tosyslogged(int priority, const char *line) { syslogged.emplace_back(priority, line); }

TEST_F(Logging, FailuresGoToSyslogAtErrorPriority) {
  foreground = 0;
  syslogwrite = tosyslogged;
  const std::string missing = std::string("/nonexistent/") + kesconf;
  char program[] = "ksmaster", option[] = "-f";
  char *argv[] = {program, option, nullptr};
  struct Case {
    const char *what;
    std::function<void()> write;
    int severity;
    std::string line;
  } cases[] = {
      {"routine", [] { logmsg(LEVEL_ALWAYS, "Kestrol %s", "Starting"); }, LOG_INFO, "Kestrol Starting"},
      {"failure", [] { logerr(LEVEL_ALWAYS, "Unable to %s", "go on"); }, LOG_ERR, "Unable to go on"},
      {"routine command line", [&] { logargv(LEVEL_ALWAYS, "Starting execv <%s>", argv); }, LOG_INFO,
       "Starting execv <ksmaster -f >"},
      {"failed command line", [&] { logerrargv(LEVEL_ALWAYS, "Unable to execv <%s>", argv); }, LOG_ERR,
       "Unable to execv <ksmaster -f >"},
      {"failed buffer", [] { logerrbuf(LEVEL_ALWAYS, "Unable to convert <%s>", "x"); }, LOG_ERR,
       "Unable to convert <x>"},
      {"library failure", [] { freekesenv(), loadkesenvfrom("/nonexistent"); }, LOG_ERR,
       "bascnf,loadkesenv, Unable to open '" + missing + "'"},
  };
  for (int facility : {0, LOG_LOCAL1}) {
    dbgext = facility;
    for (const Case &c : cases) {
      syslogged.clear();
      c.write();
      ASSERT_FALSE(syslogged.empty()) << c.what;
      EXPECT_EQ(syslogged[0].first, facility | c.severity) << c.what;
      EXPECT_EQ(syslogged[0].second, c.line) << c.what;
    }
  }
  freekesenv();
}

TEST_F(Logging, VersionIsCached) {
  const char *v = getversion();
  EXPECT_STREQ(v, KESTROL_VERSION_TEXT);
  EXPECT_EQ(getversion(), v);
}

TEST_F(Logging, DebugFileIsPrivateAndNeverFollowsALink) {
  appname = "logtest";
  char name[64];
  snprintf(name, sizeof name, "/var/tmp/logtest-dbg.%05d", (int)getpid());
  // symlink fails on an existing name, so a leftover from an earlier process with the same number
  // is removed first.
  unlink(name);
  kt::TempDir tmp;
  std::string target = tmp / "target";
  kt::writefile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), name), 0);
  debug = LEVEL_TRACE;
  stderrof([] { logmsg(LEVEL_TRACE, "secret statement"); });
  EXPECT_EQ(kt::readfile(target), "keep");
  struct stat st; // the link gave way to the private file
  ASSERT_EQ(lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(kt::readfile(name).find(" secret statement\n"), std::string::npos);
  debug = LEVEL_ALWAYS;
  // With debug lowered, this message makes the logger close the file, and must not be written into
  // it.
  stderrof([] { logmsg(LEVEL_ALWAYS, "closes it"); });
  EXPECT_EQ(kt::readfile(name).find("closes it"), std::string::npos);
  unlink(name);
}

// A file planted where the debug file or the leak report will be written
// (its name is known in advance) is never written: the path becomes a new
// file of the effective user, mode 0600, with one link.
TEST_F(Logging, PlantedFilesAreNeverWritten) {
  kt::TempDir tmp;
  kt::makedirs(tmp / "var/tmp");
  char pid[16];
  snprintf(pid, sizeof pid, ".%05d", (int)getpid());
  struct Writer {
    const char *what;
    std::string path;
    std::function<void()> write;
  };
  const Writer writers[] = {
      {"debug file", std::string("/var/tmp/logtest-dbg") + pid,
       [] {
         appname = "logtest";
         debug = LEVEL_TRACE;
         stderrof([] { logmsg(LEVEL_TRACE, "secret statement"); });
         // Closing the file here makes the next round open the path again; a file still open would
         // hide what happens to the planted one.
         debug = LEVEL_ALWAYS;
         stderrof([] { logmsg(LEVEL_ALWAYS, "closes it"); });
         appname = nullptr;
       }},
      {"leak report", tmp.path() + "/var/tmp/roviri2" + pid,
       [&] {
         dbg_setbase(tmp.path().c_str());
         // The report clears memleak, so each round has to set it again.
         memleak = 1;
         dbg_dumpmem("roviri2", "");
       }},
  };
  struct passwd *nobody = getpwnam("nobody");
  for (const Writer &w : writers) {
    for (bool hardlink : {false, true}) {
      SCOPED_TRACE(std::string(w.what) + (hardlink ? ", hard link" : ", regular file of another user"));
      // The planted inode lies beside the path, so that a hard link is possible.
      const std::string planted = w.path + ".planted";
      unlink(w.path.c_str());
      kt::writefile(planted, "planted");
      chmod(planted.c_str(), 0644);
      if (nobody != nullptr && geteuid() == 0) {
        ASSERT_EQ(chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
      int planting = hardlink ? link(planted.c_str(), w.path.c_str()) : rename(planted.c_str(), w.path.c_str());
      ASSERT_EQ(planting, 0) << strerror(errno);
      struct stat before;
      ASSERT_EQ(stat(w.path.c_str(), &before), 0);
      // Being open also keeps the inode in use during the write, so its number cannot be reused
      // for the new file and the st_ino comparison below holds.
      int keep = open(w.path.c_str(), O_RDONLY); // the planted inode, whatever becomes of the name
      ASSERT_GE(keep, 0);
      w.write();
      char buffer[64] = {};
      // 7 is the length of the planted text; a longer or shorter read would mean it was changed.
      EXPECT_EQ(pread(keep, buffer, sizeof buffer - 1, 0), 7);
      EXPECT_STREQ(buffer, "planted");
      close(keep);
      struct stat after;
      ASSERT_EQ(lstat(w.path.c_str(), &after), 0);
      if (geteuid() == 0 || hardlink) { // a stranger's file in a sticky folder stays, unwritten
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_uid, geteuid());
        EXPECT_EQ(after.st_mode & 0777, 0600u);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_NE(kt::readfile(w.path), "planted");
      }
      unlink(w.path.c_str());
      unlink(planted.c_str());
    }
  }
}

// billrun sets no program name: its debug file is billrun2's.
TEST_F(Logging, DebugFileWithoutAProgramNameIsBillrun2s) {
  appname = nullptr;
  char name[64];
  snprintf(name, sizeof name, "/var/tmp/billrun2-dbg.%05d", (int)getpid());
  unlink(name);
  debug = LEVEL_TRACE;
  stderrof([] { logmsg(LEVEL_TRACE, "load statement"); });
  debug = LEVEL_ALWAYS;
  stderrof([] { logmsg(LEVEL_ALWAYS, "closes it"); });
  EXPECT_NE(kt::readfile(name).find(" load statement\n"), std::string::npos);
  unlink(name);
}

namespace {
std::string safeformat(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  SafeText text;
  text.addv(format, ap);
  va_end(ap);
  // The text is copied into the returned string before SafeText goes out of scope.
  return text.c_str();
}
} // namespace

// The memory-fault path's own formatting gives what printf would for the
// conversions it knows, copies the others, and cuts what does not fit.
TEST(SafeText, FormatsLikePrintf) {
  // The smallest int and long are written as a subtraction because their magnitude does not fit
  // the type; for the same reason they cannot be formatted by simply negating them.
  EXPECT_EQ(safeformat("<%s> %d|%ld|%c 100%%", "seg", -2147483647 - 1, -9223372036854775807L - 1, 'x'),
            "<seg> -2147483648|-9223372036854775808|x 100%");
  EXPECT_EQ(safeformat("%d %ld", 0, 1234567890123L), "0 1234567890123");
  // The unknown %x is copied and takes no argument, so the null pointer goes to %s, which prints
  // nothing for it.
  EXPECT_EQ(safeformat("%x %s|", nullptr), "%x |");
  SafeText line;
  const std::string word(1000, 'w');
  // Two thousand letters are cut at 1199, and the 7 that follows finds no room.
  line.add(word.c_str()).add(word.c_str()).add(7L);
  EXPECT_EQ(std::string(line.c_str()), std::string(1199, 'w'));
}

TEST_F(Logging, FatalCoreWithoutDirectoryGoesToTmp) {
  kt::Child child([] {
    appname = "coretest";
    fatalcore(nullptr, "bad %s", "thing");
    return 0;
  });
  int status = child.finish();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::string text = child.out();
  EXPECT_EQ(text.rfind("Fatal error: <bad thing>\nTrying to CORE DUMP 'coretest' (in /tmp/core.", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), ")\n\n");
}

TEST_F(Logging, CrashWithoutJournalExitsBySignal) {
  int status = kt::inchild([] {
    crashnow("no journal %d%%", 5);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(LeakReport, NoteOrNothing) {
  kt::TempDir tmp;
  kt::makedirs(tmp / "var/tmp");
  dbg_setbase(tmp.path().c_str());
  char file[64];
  snprintf(file, sizeof file, "/var/tmp/roviri2.%05d", (int)getpid());
  memleak = 0;
  dbg_dumpmem("roviri2", "");
  EXPECT_FALSE(kt::exists(tmp.path() + file));
  memleak = 1;
  dbg_dumpmem("roviri2", "");
  EXPECT_EQ(kt::readfile(tmp.path() + file),
            "No memory leak detector\n(comment in '#define DEBUGMEM' within dbgmem)\n");
  EXPECT_EQ(memleak, 0);
  memleak = 1;
  // A second name that is not empty is joined to the first with a hyphen, as in kesent-nas1.
  dbg_dumpmem("kesent", "nas1");
  snprintf(file, sizeof file, "/var/tmp/kesent-nas1.%05d", (int)getpid());
  EXPECT_TRUE(kt::exists(tmp.path() + file));
  EXPECT_EQ(dbg_count(), 0u);
  EXPECT_EQ(dbg_totalsize(), 0u);
}

} // namespace
