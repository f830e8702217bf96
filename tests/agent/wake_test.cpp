// The agent's cycle between two passes on both servers: a request appended
// to an accounting file while the agent waits is read at once where the
// system tells of file changes, and by the polling passes where it does not.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "tests/agent/agenttest.h"

namespace {

class Wake : public at::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char *term : {"wake0", "wake1"}) addterm(term, "Nortel_Shasta");
  }
  void TearDown() override {
    acctwatching = 1;
    passpause = 1;
    AgentTest::TearDown();
  }
  void append(const std::string &file, const std::string &status) {
    int fd = ::open((termdir() + "/" + file).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    ASSERT_GE(fd, 0);
    std::string request = "Mon Jan  4 01:00:00 2027\n\tAcct-Status-Type = " + status + "\n\tUser-Name = \"joe\"\n" +
                          "\tAcct-Session-Id = \"" + file + "\"\n\tNAS-Port = 3\n\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
    close(fd);
  }
};

// The cycle's passes run in a thread while the test appends an update to a
// file the agent already reported. Watched, the wait between passes is made
// far longer than the bounded wait for the row: only the notification can
// bring the row in time. Polled, the passes a second apart bring it.
TEST_P(Wake, AnUpdateAppendedWhileTheAgentWaitsIsRead) {
  struct Case {
    int watching, pause;
  } cases[] = {{1, 60}, {0, 1}};
  for (const Case &c : cases) {
    acctwatching = c.watching;
    passpause = c.pause;
    name = "wake" + std::to_string(c.watching); // a folder of its own
    ASSERT_NE(open(name), nullptr);
    kt::makedirs(termdir());
    pass(); // the first scan, on the empty folder
    const std::string id = "w" + std::to_string(c.watching);
    append(id, "Start");
    ready(id);
    pass();
    ASSERT_EQ(taken(), id + ":1");
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
      while (!stop) {
        waitnextpass(tc);
        pass();
      }
    });
    append(id, "Interim-Update");
    bool read = rt::waitfor([&] { return count("detected", "etat=2") == 1; }, 10000);
    stop = true;
    append("nudge", "Start"); // ends the wait of a watched agent
    cycle.join();
    EXPECT_TRUE(read) << "watching " << c.watching;
    tc = closeconnexion(tc);
    db->run("DELETE FROM detected");
  }
}

// A file written in the very second the watch begins, before it began, is
// told by no notification and lies outside that second's listing: the scan
// of the next second must still list it, not trust the notifications yet.
TEST_P(Wake, AFileWrittenBeforeTheWatchInItsFirstSecondIsListedNext) {
  name = "wake1";
  ASSERT_NE(open(name), nullptr);
  kt::makedirs(termdir());
  append("early", "Start");
  const time_t second = time(nullptr) + 100; // the scans' clock, the file's change in its current second
  const struct timeval stamp[2] = {{second, 0}, {second, 0}};
  ASSERT_EQ(utimes((termdir() + "/early").c_str(), stamp), 0);
  const std::string folder = base() + "/radius";
  auto listed = [&](time_t now) {
    char **names = scanradfiles(tc, folder.c_str(), now);
    bool found = false;
    for (size_t i = 0; names != nullptr && names[i] != nullptr; i++) found = found || std::string(names[i]) == "early";
    arrfreestrs(names);
    return found;
  };
  EXPECT_FALSE(listed(second)); // its second has not ended yet
  EXPECT_TRUE(listed(second + 1));
  tc = closeconnexion(tc);
}

INSTANTIATE_TEST_SUITE_P(Servers, Wake, KT_SERVERS, kt::servername);

} // namespace
