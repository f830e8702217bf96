// http2kes end to end against pyrad responders on loopback.
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// The two keys differ, so a packet made with the wrong server's key is not logged as verified and
// does not count in received().
const std::string mainkey = "key-of-the-main-server-with-more-than-31-characters";
const std::string sitekey = "key-of-the-site-server";

class Http2kesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kt::makedirs(prefix / "etc/kesrad");
    for (const char *f : {"dictionary", "dictionary.kestrol"})
      kt::writefile(prefix / ("etc/kesrad/" + std::string(f)), kt::readfile(rt::dictdir() + "/" + f));
    clients("localhost " + mainkey + "\n127.0.0.1 " + sitekey + "\n");
  }
  void clients(const std::string &text) { kt::writefile(prefix / "etc/kesrad/clients", text); }
  // A responder with its own log on a port it chooses; returns the port.
  int responder(const std::string &name, const std::string &key, const std::string &mode = "ok") {
    // The responder writes its port into this file once it is listening, so the file serves both
    // as the start signal and as the answer.
    std::string ready = prefix / (name + ".ready");
    peers.push_back(std::make_unique<rt::Child>(
        std::vector<std::string>{rt::responder(), "--secret", key, "--dict", rt::dictdir() + "/dictionary", "--mode",
                                 mode, "--log", prefix / (name + ".log"), "--ready", ready, "--release",
                                 prefix / (name + ".release"), "--lifetime", "200"},
        prefix / (name + ".out")));
    // EXPECT is used because ASSERT cannot return from a function with a result; a responder that
    // does not come up within 20 seconds gives port 0.
    EXPECT_TRUE(rt::waitfor([&] { return kt::exists(ready); }, 20000)) << kt::readfile(prefix / (name + ".out"));
    return kt::exists(ready) ? std::stoi(kt::readfile(ready)) : 0;
  }
  kt::Run run(const std::vector<std::string> &args, const std::string &input, const std::string &level = "1") {
    // The test's own arguments come last, since the server name has to follow the options.
    std::vector<std::string> argv = {kt::binpath("webgate/http2kes"), "-b", prefix.path(), "-d", level};
    argv.insert(argv.end(), args.begin(), args.end());
    return kt::runprog(argv, input);
  }
  // The responder's log lines for verified web packets.
  std::vector<std::string> received(const std::string &name) {
    std::vector<std::string> lines;
    std::istringstream in(kt::readfile(prefix / (name + ".log")));
    // The match must be at the start of the line, and the blank after 21 keeps out longer codes.
    // Packets sent again have lines of their own here.
    for (std::string l; std::getline(in, l);)
      if (l.find("code=21 ") == 0 && l.find("verified=1") != std::string::npos) lines.push_back(l);
    return lines;
  }
  static int status(const kt::Run &r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }
  // The distinct user ids among the verified web packets a responder got.
  std::set<std::string> users(const std::string &name) {
    // The set folds repeated sends of a packet into one entry. Each entry keeps the attribute name
    // in front, as in "ORVA-USER-ID=joe", which does not matter for counting.
    std::set<std::string> seen;
    for (const std::string &l : received(name)) {
      size_t at = l.find("ORVA-USER-ID=");
      seen.insert(l.substr(at, l.find(' ', at) - at));
    }
    return seen;
  }

  kt::TempDir prefix;
  // Declared after prefix and so destroyed before it: the responders go while the directory with
  // their logs still exists.
  std::vector<std::unique_ptr<rt::Child>> peers;
};

TEST_F(Http2kesTest, LinesBecomePacketsAndBadLinesAreRefused) {
  int port = responder("main", mainkey);
  std::string longword(91, 'w');
  // A line needs seven words. The second has six; the empty one gives -1, scanf's end of input;
  // the x where a number belongs stops the scan after five. Next come a word of 91 characters and
  // a line of 1200, both over the limit. Only joe, ann and bob are left, and ann's extra words are
  // ignored.
  kt::Run r = run({"-p", std::to_string(port), "localhost"},
                  "site1 joe /home/joe 1700000000 5120 0 200\n"
                  "site1 joe /home/joe D S 0\n"
                  "\n"
                  "site1 joe /home/joe D S x 200\n"
                  "site1 " +
                      longword + " /home/joe D S 0 200\n" + std::string(1200, 'L') +
                      "\n"
                      "site2 ann /home/ann 1700000001 77 0 404 extra words\n"
                      "site3 bob /b 1 2 3 500",
                  "99"); // above every level: the key is still never logged
  EXPECT_EQ(status(r), 0) << r.err;
  EXPECT_NE(r.err.find("httpd2kes,scanner: found only '6' component while scanning 'site1 joe /home/joe D S 0'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("found only '-1' component"), std::string::npos);
  EXPECT_NE(r.err.find("found only '5' component"), std::string::npos);
  EXPECT_NE(r.err.find("word 2 longer than 90 characters"), std::string::npos);
  EXPECT_NE(r.err.find("line longer than 996 characters refused"), std::string::npos);
  EXPECT_NE(r.err.find("Sending Packet (Canal='0'"), std::string::npos); // the highest levels were written
  EXPECT_EQ(r.err.find(mainkey), std::string::npos);
  std::vector<std::string> got = received("main");
  ASSERT_EQ(got.size(), 3u) << kt::readfile(prefix / "main.log");
  EXPECT_NE(got[0].find("ORVA-PAGE-DATE=1700000000 ORVA-PAGE-HOME=/home/joe ORVA-PAGE-SIZE=5120 "
                        "ORVA-PAGE-STATUS=200 ORVA-USER-ID=joe ORVA-WEB-SITE=site1"),
            std::string::npos)
      << got[0];
  EXPECT_NE(got[1].find("ORVA-USER-ID=ann"), std::string::npos);
  EXPECT_NE(got[2].find("ORVA-USER-ID=bob"), std::string::npos); // the last line needs no newline
  // Every packet carries its own identifier.
  EXPECT_NE(got[0].find(" id=1 "), std::string::npos);
  // Refused lines use up no identifier: ann is on the seventh line of the input but goes out as
  // number 2.
  EXPECT_NE(got[1].find(" id=2 "), std::string::npos);
}

TEST_F(Http2kesTest, DestinationFileSendsSitesElsewhere) {
  int mainport = responder("main", mainkey);
  int siteport = responder("site", sitekey, "drop:1"); // its first packet is sent again
  std::string dests = prefix / "dests";
  // The file says SITE1 while the input says site1 and Site1, so the match must ignore case. A
  // comment may follow an entry, and the broken line is reported without ending the run.
  kt::writefile(dests, "# site destinations\n"
                       "SITE1 " +
                           std::to_string(siteport) +
                           " 127.0.0.1   # the site's own server\n"
                           "broken line\n");
  kt::Run r = run({"-c", dests, "-p", std::to_string(mainport), "localhost"},
                  "site1 joe /home/joe 1 2 0 200\nother ann /home/ann 1 2 0 200\nSite1 bob /b 1 2 0 200\n");
  EXPECT_EQ(status(r), 0) << r.err;
  EXPECT_NE(r.err.find("http2kes,mkdest, Unable to scan line 'broken line' inf file '" + dests + "'"),
            std::string::npos)
      << r.err;
  std::vector<std::string> site = received("site"), main = received("main");
  // The site called other has no entry in the file, so its line goes to the server named on the
  // command line.
  ASSERT_EQ(main.size(), 1u);
  EXPECT_NE(main[0].find("ORVA-USER-ID=ann"), std::string::npos);
  // joe, bob, then joe again: joe's first copy was not answered.
  ASSERT_EQ(site.size(), 3u);
  EXPECT_NE(site[0].find("ORVA-USER-ID=joe"), std::string::npos);
  EXPECT_NE(site[1].find("ORVA-USER-ID=bob"), std::string::npos);
  EXPECT_NE(site[2].find("ORVA-USER-ID=joe"), std::string::npos);
  // Up to the peer field the two log lines must be equal: a repeated packet keeps its identifier
  // and contents, so the server can recognise it.
  EXPECT_EQ(site[0].substr(0, site[0].find(" peer=")), site[2].substr(0, site[2].find(" peer=")));
}

TEST_F(Http2kesTest, ConfigurationErrorsStopBeforeAnyInput) {
  int port = rt::freeport();
  std::string dests = prefix / "dests";
  kt::writefile(dests, "site1 1645 alpha\n");
  // Replaces the key file of SetUp: localhost now has no key, and neither has alpha. One run must
  // report both, so that the user can mend them together.
  clients("127.0.0.1 " + sitekey + "\nnowhere.invalid somekey\n");
  kt::Run r = run({"-c", dests, "-p", std::to_string(port), "localhost"}, "site1 joe /home/joe 1 2 0 200\n");
  EXPECT_EQ(status(r), 1);
  EXPECT_NE(r.err.find("Unable to get (at least) 'localhost' secret radius code for /etc/kesrad/clients"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no shared key for 'alpha' (destination of site 'site1')"), std::string::npos);

  // This server has a key but no address, as names under .invalid are reserved and do not resolve.
  r = run({"-p", std::to_string(port), "nowhere.invalid"}, "site1 joe /home/joe 1 2 0 200\n");
  EXPECT_EQ(status(r), 1);
  EXPECT_NE(r.err.find("RADIUS server 'nowhere.invalid' does not resolve"), std::string::npos) << r.err;
}

TEST_F(Http2kesTest, FullQueueHoldsTheInputInsteadOfDroppingLines) {
  // The responder answers nothing until a whole queue (220) waits, then everything.
  int port = responder("main", mainkey, "hold:220");
  // With 300 lines and a queue of 220, the program must stop reading when the queue is full and go
  // on once answers make room; the responder releases nothing earlier.
  const int lines = 300;
  std::string input;
  for (int i = 0; i < lines; i++) input += "site1 user" + std::to_string(i) + " /home 1 2 0 200\n";
  kt::Run r = run({"-p", std::to_string(port), "localhost"}, input);
  EXPECT_EQ(status(r), 0) << r.err.substr(0, 2000);
  EXPECT_EQ(r.err.find("Can't send the web info"), std::string::npos);
  // Distinct users are counted because a packet held back for long may have been sent more than
  // once.
  EXPECT_EQ(users("main").size(), size_t(lines));
}

// A site server that answers nothing for a while fills only its own queue:
// the main server gets every line of its own meanwhile, and no line is lost.
TEST_F(Http2kesTest, ASilentDestinationHoldsBackOnlyItsOwnLines) {
  int mainport = responder("main", mainkey);
  // In this mode the responder stays silent until its release file appears, which the test writes
  // further down.
  int siteport = responder("site", sitekey, "wait");
  std::string dests = prefix / "dests";
  kt::writefile(dests, "site2 " + std::to_string(siteport) + " 127.0.0.1\n");
  const int lines = 300; // of each site: more than one queue holds
  std::string input;
  for (int i = 0; i < lines; i++)
    input += "site2 late" + std::to_string(i) + " /h 1 2 0 200\nsite1 user" + std::to_string(i) + " /h 1 2 0 200\n";
  kt::writefile(prefix / "input", input);
  int raw = -1;
  // The gateway runs in a thread of its own because the test has to read the logs while it is
  // still at work. raw is read only after the join, so the two threads do not touch it at once.
  std::thread gateway([&] {
    raw = rt::runwait({kt::binpath("webgate/http2kes"), "-b", prefix.path(), "-c", dests, "-p",
                       std::to_string(mainport), "localhost"},
                      prefix / "input", prefix / "run.out", 120);
  });
  // All 300 lines of the main server must arrive although each has a line for the silent site in
  // front of it in the input.
  bool mainfirst = rt::waitfor([&] { return users("main").size() == size_t(lines); }, 20000);
  // Both counts are taken before the release; afterwards the site's number would grow and prove
  // nothing.
  size_t mainbefore = users("main").size(), sitewaiting = users("site").size();
  kt::writefile(prefix / "site.release", "go\n");
  // Nothing before this line may leave the test, since destroying a thread that has not been
  // joined ends the whole program; the checks therefore come later.
  gateway.join();
  EXPECT_TRUE(mainfirst) << mainbefore << " lines of the main server before the site answered";
  EXPECT_EQ(sitewaiting, size_t(RAD_QUEUEMAX)); // the site's queue was full meanwhile
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << kt::readfile(prefix / "run.out").substr(0, 2000);
  EXPECT_EQ(users("main").size(), size_t(lines));
  EXPECT_EQ(users("site").size(), size_t(lines));
}

// The wait at the end is bounded by the retry schedule: each packet is sent
// RAD_MAXTRIES times, an interval apart, then counted lost. The test build
// takes the interval from HTTP2KES_INTERVAL; the sends are read from the
// program's own lines, stamped by its clock.
TEST_F(Http2kesTest, UnacknowledgedPacketsMakeAFailingExit) {
  int port = responder("main", mainkey, "silent");
  // Longer than the half second a receive pass waits at most, so that sends
  // an interval apart are told from sends a pass apart.
  const long interval = 1000; // ms
  kt::writefile(prefix / "input", "site1 joe /home/joe 1 2 0 200\nsite1 ann /a 1 2 0 200\n");
  kt::ChildSetup setup;
  setup.env = {"HTTP2KES_INTERVAL=" + std::to_string(interval)};
  setup.infile = prefix / "input";
  setup.joined = true;
  kt::Child gateway({HTTP2KES_BIN, "-b", prefix.path(), "-d", "11", "-p", std::to_string(port), "localhost"}, setup);
  ASSERT_TRUE(gateway.wait(120)) << gateway.out().substr(0, 2000);
  std::string err = gateway.out();
  EXPECT_EQ(gateway.code(), 1) << gateway.status();
  EXPECT_NE(err.find("http2kes: 2 of 2 packets were never acknowledged"), std::string::npos) << err;
  EXPECT_EQ(received("main").size(), 2 * size_t(RAD_MAXTRIES));
  for (int id : {1, 2}) {
    SCOPED_TRACE("ID " + std::to_string(id));
    // The seconds of the program's clock at each send of the packet, in order.
    const std::string send = "Sending Packet (Canal='0', ID='" + std::to_string(id) + "', type='21') (trying='";
    std::vector<long> stamps;
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);) {
      size_t at = l.find(send);
      if (at == std::string::npos) continue;
      EXPECT_EQ(atoi(l.c_str() + at + send.size()), int(stamps.size()) + 1) << l;
      int h = 0, m = 0, s = 0;
      EXPECT_EQ(sscanf(l.c_str(), "%d:%d:%d", &h, &m, &s), 3) << l;
      long second = h * 3600L + m * 60 + s;
      if (!stamps.empty() && second < stamps.front()) second += 86400; // past midnight
      // At least an interval after the send before it (whole seconds).
      if (!stamps.empty()) {
        EXPECT_GE(second - stamps.back(), interval / 1000) << l;
      }
      stamps.push_back(second);
    }
    ASSERT_EQ(stamps.size(), size_t(RAD_MAXTRIES)) << err.substr(0, 4000);
    EXPECT_NE(err.find("No acknowledge received for packet (canal='0', ID='" + std::to_string(id) + "', code='21')"),
              std::string::npos);
  }
}

// A missing clients file or dictionary: one line naming the file, status 1,
// without -d as with it (no crash, no memory-fault text).
TEST_F(Http2kesTest, MissingFilesAreOneClearLine) {
  struct {
    const char *file, *said;
  } cases[] = {{"clients", "unable to read the clients file '"},
               {"dictionary", "unable to read the RADIUS dictionary '"}};
  for (const auto &c : cases) {
    SetUp();
    std::string path = prefix / ("etc/kesrad/" + std::string(c.file));
    unlink(path.c_str());
    for (bool quiet : {true, false}) {
      std::vector<std::string> argv = {kt::binpath("webgate/http2kes"), "-b", prefix.path()};
      if (!quiet) argv.insert(argv.end(), {"-d", "1"});
      argv.push_back("localhost");
      kt::Run r = kt::runprog(argv, "site1 joe /home/joe 1 2 0 200\n");
      EXPECT_EQ(status(r), 1) << c.file << " " << r.status;
      EXPECT_NE(r.err.find(c.said + path + "'"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Crashed"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("memory fault"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Http2kesTest, UsageText) {
  // No server at all, an unknown option, and a port that is not a number: each must end with the
  // usage text instead of a run.
  const std::vector<std::string> bad[] = {{}, {"-x", "localhost"}, {"-p", "none", "localhost"}};
  for (const auto &args : bad) {
    std::vector<std::string> argv = {kt::binpath("webgate/http2kes")};
    argv.insert(argv.end(), args.begin(), args.end());
    kt::Run r = kt::runprog(argv);
    EXPECT_EQ(status(r), 255);
    EXPECT_NE(r.err.find(" Version "), std::string::npos);
    EXPECT_NE(r.err.find(" [-c file] [-b basename] [-d debug] [-p port] radius_server\n"), std::string::npos);
    EXPECT_NE(r.err.find("\t\tradius_server: The radius server to connect to\n"), std::string::npos);
  }
}

} // namespace
