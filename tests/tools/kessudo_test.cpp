// kessudo installed for real: set-user-id root in a root-owned base directory,
// called by unprivileged users through forked children that drop their ids.
// Needs root; the cases take turns on a lock, since the base directory and
// the administrators' group are compiled into the tested program.
#include "tests/support/testsupport.h"

#include "base/bascnf.h"
#include "base/subrou.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <linux/capability.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string base = KESSUDO_BASE;
const std::string group = KESSUDO_GROUP;
const std::string kessudo = base + "/bin/kessudo";
const char *const cleanpath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The ids a forked child takes on before it starts kessudo; groups holds the supplementary ones,
// and an empty list clears them all.
struct Caller {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

struct Result {
  int status = -1;
  std::string out, err;
  // A death by signal maps to 1000 and up, SIGKILL to 1009 for example, so it cannot be mistaken
  // for an exit code between 0 and 255.
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }
};

// Ends each word with a NUL, the layout of /proc/<pid>/environ and of the probe's args file. An
// empty word still leaves its own NUL, so a lost empty argument shows.
std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const auto &w : words) s += w + '\0';
  return s;
}

// The ASSERT returns from this helper alone: the failure is recorded, but the caller runs on and
// has to check for itself whatever it needs.
void mustrun(const std::vector<std::string> &argv) {
  kt::Run r = kt::runprog(argv);
  ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << argv[0] << ": " << r.err;
}

void writescript(const std::string &path, const std::string &body, mode_t mode = 0755) {
  kt::writefile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  // Setting the mode explicitly keeps the test's own umask out of the result.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void own(const std::string &path, uid_t uid, gid_t gid) {
  if (chown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "chown " << path << ": " << strerror(errno);
}

// Missing parents are created too, but owner and mode are set on the last directory alone; an
// existing directory is accepted and gets the same owner and mode.
void makedir(const std::string &path, mode_t mode = 0755) {
  fs::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Why the directories above the base directory do not suit the test, or "".
std::string unsuitableparents() {
  fs::path p = fs::path(base).parent_path();
  for (;;) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return p.string() + " is missing";
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return p.string() + " is not root's alone";
    if (!(st.st_mode & S_IXOTH)) return p.string() + " cannot be crossed by other users";
    if (p == p.root_path()) return "";
    p = p.parent_path();
  }
}

// Looks at the bounding set because that is what limits the capabilities a set-user-id root
// program gains on exec. The label with its tab takes 8 characters, 16 hex digits follow, and bit
// number cap answers the question; CAP_SYS_RESOURCE, for instance, is bit 24.
bool hascapability(int cap) {
  std::string status = kt::readfile("/proc/self/status");
  size_t at = status.find("CapBnd:\t");
  if (at == std::string::npos) return false;
  unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (mask >> cap) & 1;
}

class KessudoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "kessudo tests need root";
    // The lock belongs to the open file, so a program that inherited the descriptor would hold the
    // lock as well; close-on-exec prevents that.
    lockfd_ = open(KESSUDO_LOCK, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lockfd_, 0);
    ASSERT_EQ(flock(lockfd_, LOCK_EX), 0);
    struct passwd *pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody";
    // getpwnam answers in static storage that a later lookup may overwrite, so both ids are copied
    // at once.
    nobody_ = pw->pw_uid;
    nogroup_ = pw->pw_gid;
    std::string why = unsuitableparents();
    if (!why.empty()) GTEST_SKIP() << "cannot install kessudo under " << base << ": " << why;

    // The group is private to this build tree: one left by a broken run is
    // taken over and removed as well.
    if (!getgrnam(group.c_str())) mustrun({"/usr/sbin/groupadd", group});
    addedgroup_ = true;
    struct group *gr = getgrnam(group.c_str());
    ASSERT_NE(gr, nullptr);
    admins_ = gr->gr_gid;

    // A run that was broken off leaves its tree behind; starting from nothing keeps its scripts
    // and links out of this case.
    fs::remove_all(base);
    makedir(base);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(base.c_str(), &vfs), 0);
    // On a file system mounted nosuid the kernel ignores the set-user-id bit, so each case would
    // fail for a reason outside kessudo.
    if (vfs.f_flag & ST_NOSUID) GTEST_SKIP() << base << " is on a file system without set-user-id";
    for (const char *dir : {"/bin", "/shell", "/conf", "/conf/shell", "/out"}) makedir(base + dir);
    fs::copy_file(KESSUDO_BIN, kessudo);
    // The owner has to be set before the mode: on Linux chown clears the set-user-id bit of an
    // executable, even for root. Mode 04750 then lets root and the administrators' group start the
    // program and keeps others out.
    ASSERT_EQ(chown(kessudo.c_str(), 0, admins_), 0);
    ASSERT_EQ(chmod(kessudo.c_str(), 04750), 0);

    // No script is installed yet, so a kessudo that got its root identity and accepted the caller
    // must answer that it finds none. This tells an environment that blocks set-user-id, which
    // skips the case, from a real failure.
    Result probe = run(member(), {"kesaddweb"});
    if (probe.err.find("Unable to take the root identity") != std::string::npos)
      GTEST_SKIP() << "set-user-id is not honoured here: " << probe.err;
    ASSERT_NE(probe.err.find("Unable to find"), std::string::npos) << probe.err;
  }

  // GoogleTest calls this after a skipped or failed SetUp too, hence the guards. The tree goes
  // only if the lock was opened, and the lock is released last, so that the next process finds
  // neither tree nor group left over.
  void TearDown() override {
    std::error_code ec;
    if (lockfd_ >= 0) fs::remove_all(base, ec);
    if (addedgroup_) mustrun({"/usr/sbin/groupdel", group});
    if (lockfd_ >= 0) close(lockfd_);
  }

  // The administrators' group is a supplementary one here, not the primary group; outsider()
  // differs in nothing but its absence.
  Caller member() const { return {nobody_, nogroup_, {admins_}}; }
  Caller outsider() const { return {nobody_, nogroup_, {}}; }
  Caller root() const { return {0, 0, {}}; }
  // Climbs from 61000 to the first uid without a passwd entry. The caller does hold the
  // administrators' group, so a refusal comes from the missing entry.
  Caller unknown() const {
    uid_t uid = 61000;
    while (getpwuid(uid)) uid++;
    return {uid, nogroup_, {admins_}};
  }

  // Runs kessudo with the caller's ids; before that, tamper sets up the
  // caller's own process state (still as root), env is its environment.
  Result run(const Caller &caller, const std::vector<std::string> &args, const std::function<void()> &tamper = {},
             std::vector<std::string> env = {}) {
    for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (getenv(pass)) env.push_back(std::string(pass) + "=" + getenv(pass));
    std::vector<std::string> argv = {kessudo};
    argv.insert(argv.end(), args.begin(), args.end());
    kt::ChildSetup setup;
    setup.env = env;
    setup.onlyenv = true;
    setup.prepare = [&] {
      if (tamper) tamper();
      if (setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
          setresgid(caller.gid, caller.gid, caller.gid) != 0 || setresuid(caller.uid, caller.uid, caller.uid) != 0)
        _exit(125);
    };
    kt::Child child(argv, setup);
    Result r;
    r.status = child.finish();
    r.out = child.out();
    r.err = child.err();
    return r;
  }

  // A script that records what it was started with into out/.
  void writeprobe(const std::string &path) {
    // The shell's $$ keeps its own pid even inside the commands it starts, so each /proc file
    // describes the script's process and not cat or ls. The output directory comes from the base
    // variable in the script's environment, so the right value there is part of what is tested.
    writescript(path, "o=\"$base/out\"\n"
                      // read by the shell itself: a forked command would
                      // see it with its signals blocked around the fork
                      "while IFS= read -r l; do printf '%s\\n' \"$l\"; done </proc/$$/status >\"$o/status\"\n"
                      "cat /proc/$$/limits >\"$o/limits\"\n"
                      "cat /proc/$$/environ >\"$o/environ\"\n"
                      "readlink /proc/$$/cwd >\"$o/cwd\"\n"
                      "ls -l /proc/$$/fd/ >\"$o/fds\"\n"
                      "printf '%s\\0' \"$@\" >\"$o/args\"\n"
                      "printf '%s' \"$0\" >\"$o/zero\"\n"
                      "echo probe-ran\n");
  }
  // The args file is written even for a call without arguments, so its presence shows that the
  // script ran. A test that runs several cases must empty out/ in between.
  bool proberan() const { return kt::exists(base + "/out/args"); }
  std::string probed(const std::string &name) const { return kt::readfile(base + "/out/" + name); }

  uid_t nobody_ = 0;
  gid_t nogroup_ = 0, admins_ = 0;
  int lockfd_ = -1;
  bool addedgroup_ = false;
};

// The newline in front of the key ties the match to the start of a line, so the very first line of
// the file cannot be found. The result leaves out the closing newline.
std::string statusline(const std::string &status, const std::string &key) {
  size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  size_t end = status.find('\n', at + 1);
  return status.substr(at + 1, end - at - 1);
}

// Soft limit as /proc/<pid>/limits shows it.
std::string softlimit(const std::string &limits, const std::string &name) {
  // A row holds the name, padding, the soft limit, the hard limit and the unit; the first word
  // behind the name is the soft limit.
  size_t at = limits.find(name);
  if (at == std::string::npos) return "";
  std::string rest = limits.substr(at + name.size());
  size_t start = rest.find_first_not_of(' ');
  return rest.substr(start, rest.find(' ', start) - start);
}

TEST_F(KessudoTest, RefusesCallersOutsideTheAdministratorsGroup) {
  writeprobe(base + "/shell/kesadduser.sh");
  // Installed 4750, the system itself keeps others out.
  Result r = run(outsider(), {"kesadduser"});
  // Here the exec itself fails, so the code and the message come from the forked child and not
  // from kessudo.
  EXPECT_EQ(r.code(), 127);
  EXPECT_EQ(r.err, "exec: Permission denied\n");

  // Should the mode be lost, kessudo still checks its caller.
  ASSERT_EQ(chmod(kessudo.c_str(), 04755), 0);
  struct Case {
    const char *who;
    Caller caller;
    const char *shown;
  };
  for (const Case &c : {Case{"outsider", outsider(), "User nobody unauthorised"},
                        Case{"user without an entry", unknown(), "User Unknown user unauthorised"}}) {
    SCOPED_TRACE(c.who);
    r = run(c.caller, {"kesadduser", "x"});
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kessudo2: " + std::string(c.shown) + " to execute 'kesadduser' as root\n");
    EXPECT_FALSE(proberan());
  }
}

TEST_F(KessudoTest, RefusesNamesOutsideTheTable) {
  writeprobe(base + "/shell/kesadduser.sh");
  // Gives "../bin/rm" a real target: joined to the shell directory, the name would lead to this
  // script if it were used as a path.
  writeprobe(base + "/bin/rm.sh");
  struct Case {
    std::string name, shown;
  };
  // Each name has to match a table entry exactly, in case and length. In the message a newline
  // becomes '?', so that a name cannot forge a line of its own, and 5000 characters are cut to 64
  // and "...".
  const Case cases[] = {
      {"rm", "'rm'"},
      {"../bin/rm", "'../bin/rm'"},
      {"kesadduser/../kesadduser", "'kesadduser/../kesadduser'"},
      {"/shell/kesadduser", "'/shell/kesadduser'"},
      {"KESADDUSER", "'KESADDUSER'"},
      {"kesadduser.sh", "'kesadduser.sh'"},
      {"kesadduser ", "'kesadduser '"},
      {"kesadduser\nUser root executing", "'kesadduser?User root executing'"},
      {"", "''"},
      {std::string(5000, 'k'), "'" + std::string(64, 'k') + "...'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    Result r = run(member(), {c.name});
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, "kessudo2: User nobody unauthorised to execute " + c.shown + " as root\n");
    EXPECT_FALSE(proberan());
  }
}

// No name, or -h: the usage, from a member as from root (not a refusal).
TEST_F(KessudoTest, WithoutANameShowsTheUsage) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    for (bool asroot : {false, true}) {
      Result r = run(asroot ? root() : member(), args);
      EXPECT_EQ(r.code(), 255) << args.size() << asroot;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "kessudo2  " KESTROL_VERSION_FULL "\nusage: kessudo2 program_name\n"
                       "\t\tprogram_name  : Kestrol utility to be run under root ID\n");
    }
  }
}

TEST_F(KessudoTest, WithoutSetUserIdRunsNothing) {
  writeprobe(base + "/shell/kesadduser.sh");
  // Without the bit the process keeps nobody's ids, although the caller is in the right group and
  // the script exists.
  ASSERT_EQ(chmod(kessudo.c_str(), 0755), 0);
  Result r = run(member(), {"kesadduser"});
  EXPECT_EQ(r.code(), 255);
  EXPECT_NE(r.err.find("kessudo2: Unable to take the root identity"), std::string::npos) << r.err;
  EXPECT_FALSE(proberan());
}

TEST_F(KessudoTest, RunsTheScriptAsRootWithItsArgumentsInACleanProcess) {
  writeprobe(base + "/shell/kesadduser.sh");
  const std::vector<std::string> args = {"plain", "with blank", "it's \"quoted\"", "line\nbreak", "-rf",
                                         "--",    "",           "$(id)",           "*",           "; rm -rf /"};
  std::vector<std::string> argv = {"kesadduser"};
  argv.insert(argv.end(), args.begin(), args.end());
  kt::TempDir elsewhere;
  std::string marker = elsewhere / "marker";
  kt::writefile(marker, "");
  auto tamper = [&] {
    umask(077);
    if (chdir(elsewhere.path().c_str()) != 0) _exit(124);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGTERM, SIG_IGN);
    struct rlimit small = {1 << 20, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &small);
    struct rlimit files = {64, 2048};
    setrlimit(RLIMIT_NOFILE, &files);
    int fd = open(marker.c_str(), O_RDONLY);
    if (fd >= 0) dup2(fd, 9);
  };
  Result r = run(member(), argv, tamper,
                 {"base=/tmp/elsewhere", "PATH=/tmp/elsewhere", "LD_PRELOAD=/tmp/x.so", "IFS=x", "FOO=bar"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "probe-ran\n");
  EXPECT_EQ(probed("args"), joined(args));
  EXPECT_EQ(probed("zero"), base + "/shell/kesadduser.sh"); // its real path, not /dev/fd/N
  EXPECT_EQ(probed("environ"), joined({"base=" + base, cleanpath}));
  std::string status = probed("status");
  EXPECT_EQ(statusline(status, "Uid"), "Uid:\t0\t0\t0\t0");
  EXPECT_EQ(statusline(status, "Gid"), "Gid:\t0\t0\t0\t0");
  EXPECT_EQ(statusline(status, "Groups").find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(statusline(status, "Umask"), "Umask:\t0022");
  EXPECT_EQ(statusline(status, "SigBlk"), "SigBlk:\t0000000000000000");
  unsigned long long ignored = std::stoull(statusline(status, "SigIgn").substr(8), nullptr, 16);
  EXPECT_EQ((ignored >> (SIGTERM - 1)) & 1, 0u);
  EXPECT_EQ(probed("cwd"), "/\n");
  std::string limits = probed("limits");
  EXPECT_EQ(softlimit(limits, "Max file size"), "unlimited");
  EXPECT_EQ(softlimit(limits, "Max open files"), "1024");
  EXPECT_EQ(probed("fds").find(marker), std::string::npos) << probed("fds");
}

TEST_F(KessudoTest, PrefersTheConfScriptAndFallsBackToShell) {
  writescript(base + "/shell/keshtpass.sh", "echo shell \"$@\"\n");
  Result r = run(member(), {"keshtpass", "-a"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "shell -a\n");

  writescript(base + "/conf/shell/keshtpass.sh", "echo conf \"$@\"\n");
  // Root is let through without belonging to the administrators' group; root() carries no
  // supplementary groups.
  r = run(root(), {"keshtpass", "-b"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "conf -b\n");

  // A name from the table that has no script in either directory ends with 255, while a refused
  // name or script ends with 1.
  r = run(member(), {"keswebban"});
  EXPECT_EQ(r.code(), 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kessudo2: Unable to find a 'keswebban' as trusted shell to execute\n");
}

TEST_F(KessudoTest, FollowsADirectoryLinkThatRootAloneControls) {
  makedir(base + "/real/shell");
  writescript(base + "/real/shell/kesaddweb.sh", "echo linked\n");
  fs::remove(base + "/shell");
  // The link target is relative and is resolved from the base directory. Link, target and script
  // all belong to root, which is what makes this link acceptable.
  fs::create_directory_symlink("real/shell", base + "/shell");
  Result r = run(member(), {"kesaddweb"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "linked\n");
}

TEST_F(KessudoTest, RefusesScriptsThatOthersCouldChange) {
  const std::string conf = base + "/conf/shell/kesadduser.sh";
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *reason;
  };
  const Case cases[] = {
      {"script writable by others",
       [&] {
         writeprobe(conf);
         chmod(conf.c_str(), 0757);
       },
       "kesadduser.sh' is writable by group or others"},
      {"script writable by its group",
       [&] {
         writeprobe(conf);
         chmod(conf.c_str(), 0775);
       },
       "kesadduser.sh' is writable by group or others"},
      {"script of another user",
       [&] {
         writeprobe(conf);
         own(conf, nobody_, 0);
       },
       "kesadduser.sh' is owned by uid"},
      {"script is a link",
       [&] {
         writeprobe(base + "/bin/safe.sh");
         fs::create_symlink(base + "/bin/safe.sh", conf);
       },
       "kesadduser.sh' is a symbolic link"},
      {"script is a directory", [&] { makedir(conf); }, "kesadduser.sh' is not a regular file"},
      {"directory writable by others",
       [&] {
         writeprobe(conf);
         chmod((base + "/conf").c_str(), 0777);
       },
       "/conf' is writable by group or others"},
      {"directory of another user",
       [&] {
         writeprobe(conf);
         own(base + "/conf/shell", nobody_, 0);
       },
       "/conf/shell' is owned by uid"},
      {"directory linked into another user's directory",
       [&] {
         makedir(base + "/bin/theirs", 0755);
         own(base + "/bin/theirs", nobody_, nogroup_);
         makedir(base + "/bin/theirs/shell");
         writeprobe(base + "/bin/theirs/shell/kesadduser.sh");
         fs::remove(base + "/conf/shell");
         fs::create_directory_symlink(base + "/bin/theirs/shell", base + "/conf/shell");
       },
       "/bin/theirs' is owned by uid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base + "/conf");
    fs::remove_all(base + "/out");
    makedir(base + "/conf/shell");
    makedir(base + "/out");
    writeprobe(base + "/shell/kesadduser.sh"); // a sound fallback that must not be taken
    c.make();
    Result r = run(member(), {"kesadduser"});
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kessudo2: Refusing to execute '" + conf + "': "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(proberan());
    fs::remove_all(base + "/bin/theirs");
    fs::remove(base + "/bin/safe.sh");
  }
}

// The kernel's boot value of the process and pending-signal limits.
std::string bootthreadlimit() { return std::to_string(std::stoull(kt::readfile("/proc/sys/kernel/threads-max")) / 2); }

TEST_F(KessudoTest, AHardLimitLoweredByTheCallerIsUndoneOrRefused) {
  struct Case {
    int resource;
    rlim_t lowered;
    const char *shown; // the line of /proc/<pid>/limits
    std::string reset; // its soft limit for the script
    const char *name;  // in the refusal
  };
  const Case cases[] = {
      {RLIMIT_FSIZE, 1 << 20, "Max file size", "unlimited", "file size"},
      {RLIMIT_NPROC, 200, "Max processes", bootthreadlimit(), "processes"},
      {RLIMIT_SIGPENDING, 100, "Max pending signals", bootthreadlimit(), "pending signals"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove_all(base + "/out");
    makedir(base + "/out");
    writeprobe(base + "/shell/kesadduser.sh");
    auto tamper = [&] {
      struct rlimit small = {c.lowered, c.lowered};
      setrlimit(c.resource, &small);
    };
    Result r = run(member(), {"kesadduser"}, tamper);
    if (hascapability(CAP_SYS_RESOURCE)) {
      ASSERT_EQ(r.code(), 0) << r.err;
      EXPECT_EQ(softlimit(probed("limits"), c.shown), c.reset);
    } else {
      EXPECT_EQ(r.code(), 1);
      EXPECT_EQ(r.err, std::string("kessudo2: Refusing to run with the ") + c.name + " limit lowered by the caller\n");
      EXPECT_FALSE(proberan());
    }
  }
}

// The audit trail goes to the user facility: the test gives kessudo a
// private /dev/log (a mount namespace of its own) and reads the lines there.
TEST_F(KessudoTest, LogsAtTheUserFacility) {
  writeprobe(base + "/shell/kesadduser.sh");
  kt::PrivateDevLog devlog;
  Result r = run(member(), {"kesadduser"}, [&] {
    if (!devlog.enter()) _exit(123);
  });
  if (r.code() == 123) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(r.code(), 0) << r.err;
  std::string lines = devlog.lines();
  // <15>: the user facility (8) at the debug priority (7).
  EXPECT_NE(lines.find("<15>"), std::string::npos) << lines;
  EXPECT_NE(lines.find("kessudo2["), std::string::npos) << lines;
  EXPECT_NE(lines.find("User nobody executing '" + base + "/shell/kesadduser.sh' as 'root'"), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("<7>"), std::string::npos) << lines;
}

// ---------------------------------------------------------------- stand-in scripts

class StandInTest : public KessudoTest {
 protected:
  void SetUp() override {
    KessudoTest::SetUp();
    // A skip or failure in the base SetUp returns here all the same; going on would copy files
    // into a tree that may not exist or is not locked.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char *name : {"kesadduser", "keshtpass", "kesaddweb", "keswebban", "stopkestrol"}) {
      std::string to = base + "/shell/" + name + ".sh";
      fs::copy_file(std::string(KESSUDO_SCRIPTS) + "/" + name + ".sh", to);
      ASSERT_EQ(chmod(to.c_str(), 0755), 0);
    }
    fs::copy_file(KESLOCK_BIN, base + "/bin/keslock");
    ASSERT_EQ(chmod((base + "/bin/keslock").c_str(), 0755), 0);
  }

  // A child running a copy of sleep under the given name.
  std::unique_ptr<kt::Child> startnamed(const std::string &name) {
    // The kernel names a process after the file it executes, so a copy of sleep called roviri
    // passes for the engine by name. It ends by itself after 60 seconds if nothing stops it.
    std::string path = base + "/bin/" + name;
    if (!kt::exists(path)) fs::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
    auto child = std::make_unique<kt::Child>(std::vector<std::string>{path, "60"});
    // Until the exec is done the child still has the test's name.
    const std::string comm = "/proc/" + std::to_string(child->pid()) + "/comm";
    kt::waitfor([&] { return kt::readfile(comm) == name + "\n"; }, 5000);
    return child;
  }
};

TEST_F(StandInTest, RequestScriptsRecordTheirArgumentsQuoted) {
  for (const char *name : {"kesadduser", "keshtpass", "kesaddweb", "keswebban"}) {
    SCOPED_TRACE(name);
    Result r = run(member(), {name, "-rf", "a b", "x\ny", "$(id)"});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "");
    // The script quotes each argument as shell input: a blank gets a backslash and a newline is
    // written as $'x\ny', which keeps the request on one line.
    EXPECT_EQ(r.err, std::string(name) + " request: -rf a\\ b $'x\\ny' \\$\\(id\\)\n");
  }
}

// The engine's lock file for the configuration now in the base directory,
// as the runtime names it.
std::string enginelock() {
  freekesenv();
  loadkesenvfrom(base.c_str());
  char name[200], path[400];
  baselockpath(path, sizeof path, base.c_str(), englockname(name, sizeof name));
  freekesenv();
  return path;
}

TEST_F(StandInTest, StopkestrolSignalsTheEngineOfItsLockFileOnly) {
  const std::string port = std::to_string(70000 + getpid());
  kt::writefile(base + "/conf/kestrol.conf", "# engine\nSQLPORT = " + port + "\n");
  const std::string lockdir = base + "/run/lock";
  bool madedir = !kt::exists(lockdir);
  fs::create_directories(lockdir);
  const std::string lock = enginelock();
  ASSERT_EQ(lock, lockdir + "/LCK.roviri2-" + port);

  auto other = startnamed("sleep");
  char text[32];
  snprintf(text, sizeof text, "%06d\n", other->pid());
  kt::writefile(lock, text);
  Result r = run(member(), {"stopkestrol"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("not the engine: nothing stopped"), std::string::npos) << r.err;
  EXPECT_TRUE(other->running());
  other.reset();

  // The lock name is the engine's own reading of SQLPORT: a blank before a
  // comment and a CR stay in the value; a tab in the key hides the key, so
  // the built-in port serves.
  const std::string confs[] = {
      "SQLPORT = " + port + "\n",
      "SQLPORT = " + port + "  \n",
      "# engine\nSQLPORT=" + port + " # the port\n",
      "SQLPORT=" + port + "\r\nSQLNAME=k\r\n",
      "SQLPORT\t= " + port + "\n",
  };
  for (const std::string &conf : confs) {
    SCOPED_TRACE(conf);
    kt::writefile(base + "/conf/kestrol.conf", conf);
    const std::string named = enginelock();
    auto engine = startnamed("roviri");
    snprintf(text, sizeof text, "%06d\n", engine->pid());
    kt::writefile(named, text);
    r = run(member(), {"stopkestrol"});
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err, "stopkestrol: SIGTERM sent to the engine, process " + std::to_string(engine->pid()) + "\n");
    int status = engine->finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    fs::remove(named);
  }

  kt::writefile(base + "/conf/kestrol.conf", "SQLPORT = " + port + "\n");
  r = run(member(), {"stopkestrol"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "stopkestrol: no engine lock file " + lock + ": nothing stopped\n");
  if (madedir) rmdir(lockdir.c_str());
}

// stopkestrol runs bin/keslock as root: only when that program, reached
// through any link, and every folder above it are root's and writable by
// root alone. A planted one must not run.
TEST_F(StandInTest, StopkestrolRunsNoKeslockThatAnotherUserMayChange) {
  const std::string keslock = base + "/bin/keslock", bin = base + "/bin";
  const std::string marker = base + "/planted-ran";
  kt::TempDir elsewhere;
  chmod(elsewhere.path().c_str(), 0755);
  const std::string planted = elsewhere / "keslock";
  const std::string body = "#!/bin/sh\ntouch " + marker + "\necho " + base + "/run/lock/LCK.none\n";
  struct Case {
    const char *what;
    std::function<void()> make; // from a copy of the planted program in bin/
    std::function<void()> undo;
    std::string refused; // the folder or file named in the refusal
  };
  const Case cases[] = {
      {"owned by another user", [&] { own(keslock, nobody_, nogroup_); }, [] {}, keslock},
      {"writable by its group", [&] { chmod(keslock.c_str(), 0775); }, [] {}, keslock},
      {"in a folder its group may write", [&] { chmod(bin.c_str(), 0775); }, [&] { chmod(bin.c_str(), 0755); }, bin},
      {"a link to a folder of another user",
       [&] {
         kt::writefile(planted, body);
         chmod(planted.c_str(), 0755);
         own(elsewhere.path(), nobody_, nogroup_);
         fs::remove(keslock);
         fs::create_symlink(planted, keslock);
       },
       [&] { own(elsewhere.path(), 0, 0); }, elsewhere.path()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(keslock);
    kt::writefile(keslock, body);
    own(keslock, 0, 0);
    chmod(keslock.c_str(), 0755);
    c.make();
    Result r = run(member(), {"stopkestrol"});
    c.undo();
    EXPECT_EQ(r.code(), 1);
    EXPECT_NE(r.err.find("stopkestrol: refusing to run " + keslock + " as root (" + c.refused), std::string::npos)
        << r.err;
    EXPECT_FALSE(kt::exists(marker));
    fs::remove(marker);
  }
  // root's alone, the same program runs.
  fs::remove(keslock);
  kt::writefile(keslock, body);
  own(keslock, 0, 0);
  chmod(keslock.c_str(), 0755);
  Result r = run(member(), {"stopkestrol"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "stopkestrol: no engine lock file " + base + "/run/lock/LCK.none: nothing stopped\n");
  EXPECT_TRUE(kt::exists(marker));
  fs::remove(marker);
}

} // namespace
