// The telnet link against a scripted terminal server on loopback: the
// dialogue's text escapes, option refusal, the login, its failures, the
// keep-alive probe and the disconnect child.
#include "nas/gester.h"
#include "tests/nas/nastest.h"
#include "tests/nas/telpeer.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kt;

namespace {

std::vector<std::string> strings(char **list) {
  std::vector<std::string> out;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) out.push_back(list[i]);
  arrfreestrs(list);
  return out;
}

struct NasWaits : testing::Test {
  void SetUp() override {
    running = 1;
    resetnaswaits();
    naswait.forkpause_ms = 50;
    naswait.discpause_ms = 100;
  }
  void TearDown() override {
    resetnaswaits();
    running = 1;
  }
};

// A link on one end of a socket pair; the test plays the terminal server on
// the other end.
struct PairedLink : NasWaits {
  int peer = -1;
  naslink *link = nullptr;
  void SetUp() override {
    NasWaits::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    link = newrec<naslink>();
    link->sock = fds[0];
    link->pending = dupstr("");
    link->open = 1;
  }
  void TearDown() override {
    freeterm(link);
    close(peer);
    NasWaits::TearDown();
  }
  std::string feed(const std::string &bytes) {
    EXPECT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    struct timeval budget = {2, 0};
    getnaschar(link, &budget);
    return answers();
  }
  std::string answers() {
    std::string got;
    char data[64];
    ssize_t n;
    while ((n = recv(peer, data, sizeof data, MSG_DONTWAIT)) > 0) got.append(data, static_cast<size_t>(n));
    return got;
  }
};

} // namespace

TEST(DialogueText, TokensAndEscapes) {
  struct Case {
    const char *text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"login: bob Password: pw host>", {"login:", "bob", "Password:", "pw", "host>"}},
      {"   lead\tand  runs ", {"lead", "and", "runs", ""}}, // trailing blank: final empty token
      {"", {""}},
      {"\"quoted\"word", {"quotedword"}},
      {"end\\ end^", {"end", "end"}}, // escape characters at a token's end are dropped
      {"a\\^b ^M ^[x", {"a^b", "\r", "\x1bx"}},
  };
  for (const Case &c : cases) EXPECT_EQ(strings(splitseq(c.text)), c.tokens) << c.text;
  EXPECT_EQ(splitseq(nullptr), nullptr);
}

TEST(DialogueText, SecretsAreMaskedWhereverTheyOverlap) {
  naslink link = {};
  link.tokens = splitseq("login: ab Password: abc> host> bcd host>");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc>\n", "********\n"}, // the longer secret is not left half shown
      {"xabcdx", "x********x"}, // overlapping secrets: one mask
      {"ab ab", "******** ********"},
      {"login: host> x", "login: host> x"}, // expected texts are no secrets
      {std::string("x\0y", 3), "x y"},
      // An echo with a NUL (read as a blank), a line end or a backspace inside.
      {std::string("[a\0b\r\nc\b>]", 10), "[********]"},
      // Pieces at the edges: the start of a secret whose rest is still to
      // come, the end of one whose start was consumed or cut off.
      {"x> a", "x> ********"},
      {"x> ab", "x> ********"},
      {"c>\r\nx", "********\r\nx"},
      {"d x", "******** x"},
  };
  for (const Case &c : cases) {
    char *masked = maskedtext(&link, c.in.data(), c.in.size());
    EXPECT_EQ(masked, c.out) << testing::PrintToString(c.in);
    free(masked);
  }
  arrfreestrs(link.tokens);
}

TEST(DialogueText, Lines) {
  EXPECT_EQ(strings(splitlines("a\r\nb\n\nc")), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(strings(splitlines("one\r\n")), (std::vector<std::string>{"one"}));
  EXPECT_EQ(splitlines(""), nullptr);
}

TEST_F(PairedLink, OptionsAreRefusedAndSplitCommandsAnsweredWhenComplete) {
  struct Case {
    std::string in, answer, pending;
  } cases[] = {
      {"\xff\xfb\x01", "\xff\xfe\x01", ""},                       // WILL -> DONT
      {"\xff\xfd\x18text", "\xff\xfc\x18", "text"},               // DO -> WONT, text stays
      {"\xff\xfc\x01\xff\xfe\x03", "", "text"},                   // WONT, DONT: ignored
      {"\xff\xfa\x05", "", "text"},                               // unexpected: logged, removed
      {"\xff", "", "text\xff"},                                   // incomplete: waits
      {"\xfb\x03", "\xff\xfe\x03", "text"},                       // ... answered once complete
      {std::string("\xff\xfb\0 x", 5), "\xff\xfe\x20", "text x"}, // NUL read as a blank
  };
  for (const Case &c : cases) {
    LogCapture log(1);
    EXPECT_EQ(feed(c.in), c.answer) << testing::PrintToString(c.in);
    EXPECT_EQ(link->pending, c.pending) << testing::PrintToString(c.in);
    if (static_cast<unsigned char>(c.in[1]) == 0xfa) {
      EXPECT_NE(log.take().find("Unexpected IAC sequence"), std::string::npos);
    }
  }
}

TEST_F(PairedLink, EndlessTextKeepsOnlyItsLatestPart) {
  std::string chunk(4096, 'x');
  LogCapture log(0);
  for (int i = 0; i < 300; i++) {
    chunk[0] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(peer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    for (int reads = 0; reads < 20; reads++) {
      struct timeval budget = {0, 0};
      getnaschar(link, &budget);
    }
    ASSERT_LE(strlen(link->pending), size_t(1) << 20);
  }
  EXPECT_NE(log.take().find("bytes pending, the oldest dropped"), std::string::npos);
}

TEST_F(PairedLink, ClosedPeerSetsEofAndEndsWaits) {
  close(peer);
  peer = -1;
  link->synchro = dupstr("host>");
  LogCapture log(0);
  EXPECT_EQ(waitsynchro(link, 1), 0); // the read sees the end, the next pass stops
  EXPECT_EQ(link->eof, 1);
  std::string text = log.take();
  EXPECT_NE(text.find("Premature EOF"), std::string::npos);
  EXPECT_NE(text.find("gester:waitsynchro EOF  or QUIT detected"), std::string::npos);
  // Writing to a terminal server that hung up is logged, not fatal.
  link->eof = 0;
  LogCapture again(0);
  putlinkchar(link, "exit\n", 5);
  EXPECT_EQ(link->eof, 1);
  EXPECT_NE(again.take().find("gester:putnaschar, connection closed by the terminal server"), std::string::npos);
}

TEST_F(PairedLink, ClosedLinkDoesNotWaitItsBudget) {
  close(link->sock);
  link->sock = -1;
  struct timeval budget = {600, 0};
  EXPECT_EQ(getnaschar(link, &budget), 0);
  EXPECT_EQ(budget.tv_sec, 0);
}

TEST_F(PairedLink, SynchroAlreadyPendingIsFoundAtOnceAndConsumedInMode1) {
  link->synchro = dupstr("host>");
  link->pending = setstr(link->pending, "answer\r\nhost> rest");
  EXPECT_EQ(waitsynchro(link, 0), 1);
  EXPECT_STREQ(link->pending, "answer\r\nhost> rest");
  EXPECT_EQ(waitsynchro(link, 1), 1);
  EXPECT_STREQ(link->pending, " rest");
}

TEST_F(NasWaits, LoginDialogueRefusesOptionsSendsTokensAndKeepsSecretsOutOfTheLog) {
  TelnetPeer peer(standardscript());
  TermPtr term = mkterm("Computone", peer.port(), DIALOGUE);
  LogCapture log(LEVEL_SQL);
  naslink *link = openterm(term.get());
  std::string text = log.take();
  ASSERT_NE(link, nullptr) << text;
  EXPECT_STREQ(link->synchro, "router>");
  EXPECT_EQ(link->open, 0);
  ASSERT_TRUE(peer.waitfor([](auto &c) { return c.size() == 1 && c[0].ended; }));
  PeerConn conn = peer.conns()[0];
  EXPECT_NE(conn.raw().find("\xff\xfe\x01"), std::string::npos); // DONT ECHO
  EXPECT_NE(conn.raw().find("\xff\xfc\x03"), std::string::npos); // WONT SGA, sent once the split IAC completed
  ASSERT_EQ(conn.lines.size(), 3u);
  EXPECT_EQ(conn.lines[0].second, LOGINNAME);
  EXPECT_EQ(conn.lines[1].second, PASSWORD);
  EXPECT_EQ(conn.lines[2].second, "exit");
  // The level-10 dump shows what was sent, masked.
  EXPECT_NE(text.find("gester:putnaschar sent '********\\012'"), std::string::npos) << text;
  EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string("'") + LOGINNAME), std::string::npos) << text;
  freeterm(link);
}

// A terminal server that echoes the password in pieces, one read each, with
// a telnet command and a NUL inside: no piece of it reaches the log, at the
// deepest level either. A babbling one: no dump line grows with its text.
TEST_F(NasWaits, NoPieceOfAnEchoedSecretAndNoEndlessDumpReachTheLog) {
  const std::string password = "Qz7Jx9";
  const std::string babble(60000, 'A');
  PeerScript s;
  s.steps = {{PeerStep::Send, babble},
             {PeerStep::Send, "\r\nlogin: "},
             {PeerStep::ReadLine, ""},
             {PeerStep::Send, "Password: "},
             {PeerStep::ReadLine, ""}};
  for (std::string piece :
       {std::string("Q"), std::string("z7\xff\xfc\x01J"), std::string("x\0", 2), std::string("9\r\n")}) {
    s.steps.push_back({PeerStep::Send, piece});
    s.steps.push_back({PeerStep::Pause, "150"});
  }
  s.steps.push_back({PeerStep::Send, "\r\nrouter> "});
  TelnetPeer peer(s);
  TermPtr term = mkterm("Computone", peer.port(), ("login: user1 Password: " + password + " router>").c_str());
  LogCapture log(20);
  naslink *link = openterm(term.get());
  std::string text = log.take();
  ASSERT_NE(link, nullptr) << text;
  for (size_t from = 0; from + 2 <= password.size(); from++)
    EXPECT_EQ(text.find(password.substr(from, 2)), std::string::npos) << password.substr(from, 2) << "\n" << text;
  for (size_t at = text.find("pending <"); at != std::string::npos; at = text.find("pending <", at + 1)) {
    std::string dump = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(dump.find_first_of(password), std::string::npos) << dump;
  }
  size_t longest = 0;
  for (size_t from = 0, end; from < text.size(); from = end + 1) {
    end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - from);
  }
  EXPECT_LT(longest, 4000u); // a bounded tail, escaped, never the whole babble
  freeterm(link);
}

TEST_F(NasWaits, FailedLoginsGiveNoLink) {
  struct Case {
    const char *what;
    PeerScript script;
    const char *probecode;
    std::string expected;
  } cases[] = {
      {"close after login:", closeafterlogin(), DIALOGUE, "gester:getnaschar, Premature EOF"},
      {"null dialogue", standardscript(), nullptr,
       "gester:openterm, Terminal <127.0.0.1> unable to split the sequence '(null)'"},
  };
  for (Case &c : cases) {
    TelnetPeer peer(c.script);
    TermPtr term = mkterm("Computone", peer.port(), DIALOGUE);
    if (c.probecode == nullptr) term->probecode = freeptr(term->probecode);
    LogCapture log(3);
    EXPECT_EQ(openterm(term.get()), nullptr) << c.what;
    std::string text = log.take();
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
  }
  TermPtr nohost(mktrm(MON_ON, 1, "no-such-host.invalid", 23, "", "Computone", DIALOGUE, "", 0, 1, 60));
  LogCapture log(0);
  EXPECT_EQ(openterm(nohost.get()), nullptr);
  EXPECT_NE(log.take().find("gester:openlink, is unable to locate 'no-such-host.invalid'"), std::string::npos);
}

TEST_F(NasWaits, StopSignalEndsAWaitForAPromptThatNeverComes) {
  struct sigaction quiet = {}, saved;
  quiet.sa_handler = [](int) {};
  sigaction(SIGUSR1, &quiet, &saved); // no SA_RESTART: the wait sees EINTR
  TelnetPeer peer(neverprompt());
  TermPtr term = mkterm("Computone", peer.port(), DIALOGUE);
  pthread_t self = pthread_self();
  std::thread stopper([&] {
    peer.waitfor([](auto &c) { return !c.empty() && c[0].lines.size() == 2; });
    running = 0;
    pthread_kill(self, SIGUSR1);
  });
  LogCapture log(0);
  EXPECT_EQ(openterm(term.get()), nullptr);
  stopper.join();
  EXPECT_EQ(log.take().find(PASSWORD), std::string::npos);
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(PairedLink, SignalDuringAWaitIsLoggedAsASelectError) {
  struct sigaction quiet = {}, saved;
  quiet.sa_handler = [](int) {};
  sigaction(SIGUSR1, &quiet, &saved);
  std::atomic<bool> returned{false};
  pthread_t self = pthread_self();
  // Signals until one finds the wait under way.
  std::thread signaller([&] {
    while (!returned) {
      pthread_kill(self, SIGUSR1);
      usleep(5000);
    }
  });
  struct timeval budget = {10, 0};
  LogCapture log(0);
  EXPECT_EQ(getnaschar(link, &budget), 0);
  returned = true;
  signaller.join();
  EXPECT_NE(log.take().find("gester:getnaschar, select error"), std::string::npos);
  EXPECT_GT(budget.tv_sec, 0); // the rest of the budget is left for the next call
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(NasWaits, KeepAliveProbesAtMostEvery30Seconds) {
  TelnetPeer peer(standardscript());
  TermPtr term = mkterm("Ascend_max", peer.port(), DIALOGUE);
  naslink *link = openterm(term.get());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(checkterm(link), 1);
  ASSERT_TRUE(peer.waitfor([](auto &c) { return c.size() == 2 && c[1].ended; }));
  PeerConn probe = peer.conns()[1];
  ASSERT_EQ(probe.lines.size(), 4u);
  EXPECT_EQ(probe.lines[2].second, "");     // carriage return and line feed
  EXPECT_EQ(probe.lines[3].second, "quit"); // the kind's exit command
  EXPECT_GT(link->lastkeep, 0);
  EXPECT_EQ(checkterm(link), 1); // within 30 s: nothing
  link->lastkeep -= 31;
  EXPECT_EQ(checkterm(link), 1);
  ASSERT_TRUE(peer.waitfor([](auto &c) { return c.size() == 3 && c[2].ended; }));
  EXPECT_EQ(peer.conns().size(), 3u);
  freeterm(link);
}

namespace {

naslink *unopenedlink(int port) {
  naslink *link = newrec<naslink>();
  link->sock = -1;
  link->specy = 4;
  link->host = dupstr("127.0.0.1");
  link->port = port;
  link->pending = dupstr("");
  link->tokens = splitseq(DIALOGUE);
  return link;
}

} // namespace

// A failed probe keeps the keep-alive time, and the next ones come later and
// later (30 s, doubling, at most 300 s) instead of at every pass.
TEST_F(NasWaits, FailedProbesKeepTheKeepAliveTimeAndBackOff) {
  TelnetPeer peer(closeafterlogin());
  naslink *link = unopenedlink(peer.port());
  kt::StoppedClock clock(1700000000);
  const struct {
    time_t at;
    size_t connections; // the peer's, after the check at that time
  } steps[] = {{1700000000, 1}, {1700000001, 1}, {1700000029, 1}, {1700000030, 2}, {1700000089, 2}, {1700000090, 3},
               {1700000210, 4}, {1700000450, 5}, {1700000749, 5}, {1700000750, 6}, {1700001049, 6}, {1700001050, 7}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.at - 1700000000);
    clock.set(step.at);
    LogCapture log(0);
    EXPECT_EQ(checkterm(link), 1);
    EXPECT_EQ(link->lastkeep, 0);
    size_t want = step.connections;
    ASSERT_TRUE(peer.waitfor([&](auto &c) { return c.size() == want && c.back().ended; }));
  }
  EXPECT_EQ(peer.conns().size(), 7u);
  freeterm(link);
}

// A terminal server that takes the login and never gives its prompt holds a
// probe for the probe's bound, not for the dialogue's waits (150 s a token).
TEST_F(NasWaits, AProbeIsBoundedAsAWhole) {
  TelnetPeer peer(neverprompt());
  naslink *link = unopenedlink(peer.port());
  naswait.probe = 1;
  std::atomic<bool> returned{false};
  std::thread probe([&] {
    LogCapture log(0);
    checkterm(link);
    returned = true;
  });
  for (int i = 0; i < 600 && !returned; i++) usleep(50000); // bounded: 30 s
  EXPECT_TRUE(returned);
  if (!returned) running = 0; // ends the waits of a broken bound
  probe.join();
  EXPECT_EQ(link->probefailures, 1);
  freeterm(link);
}

namespace {

// A Livingston PM3 reached through the peer, its first contact made.
naslink *openpm3(const TelnetPeer &peer) {
  TermPtr term = mkterm("Livingston", peer.port(), DIALOGUE);
  return openterm(term.get());
}

} // namespace

TEST_F(NasWaits, DisconnectRunsInAChildThatEndsOnItsOwn) {
  TelnetPeer peer(standardscript());
  naslink *link = openpm3(peer);
  ASSERT_NE(link, nullptr);
  SessPtr sess = mksess({.port = 9});
  debug = LEVEL_ALWAYS;
  foreground = 1; // the children's lines, on the standard error they inherit
  kt::Capture log;
  EXPECT_EQ(dodiscterm(link, sess.get(), 1), 1);
  int status = 0;
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(peer.waitfor([](auto &c) { return c.size() == 2 && c[1].ended; }));
  std::vector<std::string> lines;
  PeerConn conn = peer.conns()[1];
  for (auto &l : conn.lines) lines.push_back(l.second);
  EXPECT_EQ(lines, (std::vector<std::string>{LOGINNAME, PASSWORD, "reset s9", "exit"}));
  EXPECT_EQ(link->open, 0); // the agent's link is untouched by the child
  EXPECT_EQ(dodiscterm(link, sess.get(), 2), 0);
  // A child whose login fails says so.
  TelnetPeer bad(closeafterlogin());
  link->port = bad.port();
  EXPECT_EQ(dodiscterm(link, sess.get(), 1), 1);
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  std::string text = log.text();
  EXPECT_NE(text.find("gester:dodiscterm, unknown action '2' (BUG?)"), std::string::npos);
  EXPECT_NE(text.find("gester:dodiscterm, Disconnect not reported by routine (config?)"), std::string::npos);
  freeterm(link);
}

namespace {

// The wait hook of the tests: counts its calls in the process that set it,
// leaves a file behind when a child calls it, and clears running (ending the
// wait) once stopafter calls were made.
struct HookRecord {
  pid_t owner = getpid();
  int calls = 0;
  int stopafter = 0;
  std::string childmark;
};

void recordhook(void *arg) {
  HookRecord *r = static_cast<HookRecord *>(arg);
  if (getpid() != r->owner) {
    FILE *f = fopen(r->childmark.c_str(), "w");
    if (f != nullptr) fclose(f);
    return;
  }
  if (++r->calls == r->stopafter) running = 0;
}

struct WaitHook : NasWaits {
  HookRecord record;
  kt::TempDir tmp;
  void SetUp() override {
    NasWaits::SetUp();
    naswait.hook_ms = 20;
    naswait.unit = 1; // a stuck test ends after 5 s
    record.childmark = tmp / "child-called";
    setnaswaithook(recordhook, &record);
  }
  void TearDown() override {
    setnaswaithook(nullptr, nullptr);
    NasWaits::TearDown();
  }
};

} // namespace

TEST_F(WaitHook, IsCalledWhileTheDialogueWaitsForAPromptThatNeverComes) {
  TelnetPeer peer(neverprompt());
  TermPtr term = mkterm("Computone", peer.port(), DIALOGUE);
  record.stopafter = 3;
  LogCapture log(0);
  // Only the hook's third call, made during the wait, ends it.
  EXPECT_EQ(openterm(term.get()), nullptr);
  EXPECT_EQ(record.calls, 3);
  EXPECT_TRUE(peer.waitfor([](auto &c) { return !c.empty() && c[0].lines.size() == 2; }));
}

TEST_F(WaitHook, IsCalledInThePausesOfItsProcessButNeverInTheDisconnectChild) {
  TelnetPeer peer(standardscript());
  naslink *link = openpm3(peer);
  ASSERT_NE(link, nullptr);
  SessPtr sess = mksess({.port = 9});
  naswait.forkpause_ms = 200;
  naswait.discpause_ms = 200; // the child's pause, long enough for a call
  record.calls = 0;
  EXPECT_EQ(dodiscterm(link, sess.get(), 1), 1);
  EXPECT_GE(record.calls, 1); // during the pause after the fork
  int status = 0;
  ASSERT_GT(waitpid(-1, &status, 0), 0);
  ASSERT_TRUE(peer.waitfor([](auto &c) { return c.size() == 2 && c[1].ended; }));
  EXPECT_NE(peer.conns()[1].raw().find("reset s9\n"), std::string::npos);
  EXPECT_FALSE(kt::exists(record.childmark));
  freeterm(link);
}

TEST(Realm, HooksHaveNothingToDo) {
  realmctx *ctx = openrealm(nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(checkrealm(ctx), 1);
  EXPECT_EQ(closerealm(ctx), nullptr);
  EXPECT_EQ(closerealm(nullptr), nullptr);
}
