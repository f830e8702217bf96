// Channels: identifiers, retransmission and the matching of answers, against
// a raw UDP peer on loopback that drops, delays, reorders and forges.
#include "base/subrou.h"
#include "radius/kesrad.h"
#include "radius/unirad.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using rt::bytes;
const std::string key = "s3cret-of-the-test";

class ChanTest : public rt::ChannelTest {
 protected:
  void SetUp() override {
    rt::ChannelTest::SetUp();
    set->notify = [](void *context, const radresult *r) { static_cast<ChanTest *>(context)->results.push_back(*r); };
    set->context = this;
  }
  // A packet of the code for the peer.
  radpck *packet(int code, const rt::Peer &to, long tag = 0) {
    radpck **list = packets(code, to.port(), {{"User-Name = \"joe\""}});
    radpck *pck = list[0];
    free(list);
    pck->tag = tag;
    return pck;
  }
  int queue(int code, const rt::Peer &to, long tag = 0) {
    radpck *pck = packet(code, to, tag);
    int ok = sendradpacket(set, pck, key.c_str(), 0);
    freeradpck(pck);
    return ok;
  }
  // Runs receive passes until nothing more comes within a short wait.
  std::string pass(int rounds = 1) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < rounds; i++) {
      radpck **got = getradpackets(set, 0);
      handed += int(arrcount(got));
      freeradlist(got);
      usleep(20000);
    }
    return testing::internal::GetCapturedStderr();
  }
  bool request(rt::Peer &peer, bytes &req, struct sockaddr_in &from) { return peer.receive(req, from, 2000); }

  std::vector<radresult> results;
  int handed = 0;
};

TEST_F(ChanTest, EveryRequestGetsItsOwnIdentifier) {
  rt::Peer peer;
  bytes req;
  struct sockaddr_in from;
  int ids[] = {0, 0, 0, 0};
  int codes[] = {4, 21, 40, 4};
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(queue(codes[i], peer), 1);
    ASSERT_TRUE(request(peer, req, from));
    EXPECT_EQ(req[0], codes[i]);
    ids[i] = req[1];
  }
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(ids[3], 4);
  // Identifiers wrap from 254 to 1, skipping those still queued (1 to 4 here).
  set->chans[0]->lastid = 253;
  uint8_t p[20] = {4};
  EXPECT_EQ(newradid(p, set->chans[0]), 254);
  EXPECT_EQ(newradid(p, set->chans[0]), 5);
  p[0] = 5;
  p[1] = 77;
  EXPECT_EQ(newradid(p, set->chans[0]), 77); // a response keeps its request's identifier
}

TEST_F(ChanTest, RetransmitsThenGivesUpLoudly) {
  rt::Peer peer;
  set->interval = 40;
  set->maxtries = 3;
  ASSERT_EQ(queue(21, peer, 7), 1);
  bytes req, first;
  struct sockaddr_in from;
  int copies = 0;
  std::string log;
  for (int i = 0; i < 100 && radqueuelen(set, 0) > 0; i++) {
    log += pass();
    while (peer.receive(req, from, 0)) {
      if (copies++ == 0) first = req;
      EXPECT_EQ(req, first); // the same octets each time
    }
  }
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(radqueuelen(set, 0), 0);
  EXPECT_NE(log.find("No acknowledge received for packet (canal='0', ID='1', code='21')"), std::string::npos) << log;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].tag, 7);
  EXPECT_EQ(results[0].answer, RAD_NOANSWER);
}

TEST_F(ChanTest, OnlyVerifiedAnswersFromThePeerCount) {
  rt::Peer peer, stranger;
  set->interval = 30;
  set->logwindow = 0; // every line, for this test
  debug = 99;         // above every level: the key is still never logged
  ASSERT_EQ(queue(4, peer), 1);
  bytes req;
  struct sockaddr_in from;
  ASSERT_TRUE(request(peer, req, from));

  bytes forged = rt::answer(req, 5, "wrong key");
  bytes zeroed = rt::answer(req, 5, key);
  memset(zeroed.data() + 4, 0, 16);
  bytes unknownid = rt::answer(req, 5, key);
  unknownid[1] ^= 0x40; // a valid answer to a packet never sent
  std::string log;
  peer.sendto(forged, from);
  peer.sendto(zeroed, from);
  stranger.sendto(rt::answer(req, 5, key), from); // right key, wrong sender
  peer.sendto(unknownid, from);
  usleep(50000);
  log = pass();
  EXPECT_EQ(radqueuelen(set, 0), 1) << log;
  EXPECT_NE(log.find("Acknowledge packet with wrong vector(origin=7f000001/" + std::to_string(peer.port())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("not from the request's peer"), std::string::npos) << log;
  EXPECT_NE(log.find("Vector calculated"), std::string::npos); // the highest levels were written
  EXPECT_EQ(log.find(key), std::string::npos);
  debug = LEVEL_ALWAYS;
  EXPECT_TRUE(results.empty());

  // Still queued, so it is sent again; the genuine answer then clears it.
  ASSERT_TRUE(rt::waitfor(
      [&] {
        pass();
        return peer.receive(req, from, 0);
      },
      3000));
  peer.sendto(rt::answer(req, 5, key), from);
  usleep(20000);
  pass();
  EXPECT_EQ(radqueuelen(set, 0), 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].answer, 5);
  EXPECT_EQ(handed, 0); // acknowledgements are consumed
}

// Only the answer codes of the request's code acknowledge it; the others are
// logged and ignored, and the request stays queued.
TEST_F(ChanTest, AnswersArePairedWithTheRequestCode) {
  const struct {
    int request;
    std::vector<int> wrong;
    int right;
  } cases[] = {
      {RAD_ACCT_REQUEST, {RAD_DISCONNECT_ACK, RAD_WEB_RESPONSE, RAD_ACCESS_ACCEPT}, RAD_ACCT_RESPONSE},
      {RAD_DISCONNECT_REQUEST, {RAD_ACCT_RESPONSE, RAD_WEB_RESPONSE}, RAD_DISCONNECT_NAK},
      {RAD_WEB_REQUEST, {RAD_ACCT_RESPONSE, RAD_DISCONNECT_ACK}, RAD_WEB_RESPONSE},
      {RAD_ACCESS_REQUEST, {RAD_ACCT_RESPONSE, RAD_DISCONNECT_NAK}, RAD_ACCESS_REJECT},
  };
  set->logwindow = 0;
  set->interval = 600000;
  for (const auto &c : cases) {
    rt::Peer peer;
    results.clear();
    ASSERT_EQ(queue(c.request, peer, c.request), 1);
    bytes req;
    struct sockaddr_in from;
    ASSERT_TRUE(request(peer, req, from));
    for (int code : c.wrong) peer.sendto(rt::answer(req, code, key), from);
    usleep(30000);
    std::string log = pass();
    EXPECT_EQ(radqueuelen(set, 0), 1) << c.request << "\n" << log;
    EXPECT_TRUE(results.empty()) << c.request;
    for (int code : c.wrong)
      EXPECT_NE(log.find("code='" + std::to_string(code) + "') does not answer a request of code '" +
                         std::to_string(c.request) + "', ignored"),
                std::string::npos)
          << c.request << " " << code << "\n"
          << log;
    peer.sendto(rt::answer(req, c.right, key), from);
    usleep(30000);
    pass();
    EXPECT_EQ(radqueuelen(set, 0), 0) << c.request;
    ASSERT_EQ(results.size(), 1u) << c.request;
    EXPECT_EQ(results[0].answer, c.right);
  }
}

// A flood of bad answers gets one line per peer and window, then the count.
TEST_F(ChanTest, FloodsOfBadAnswersAreLoggedOncePerPeer) {
  rt::Peer peer, other;
  set->interval = 600000;
  set->logwindow = 600000; // the whole test is one window
  ASSERT_EQ(queue(4, peer), 1);
  bytes req;
  struct sockaddr_in from;
  ASSERT_TRUE(request(peer, req, from));
  bytes forged = rt::answer(req, 5, "wrong key"), junk(7, 1);
  for (int i = 0; i < 40; i++) {
    peer.sendto(forged, from);
    peer.sendto(junk, from);
    other.sendto(forged, from);
  }
  std::string log;
  for (int i = 0; i < 5; i++) log += pass(); // the datagrams may come over several passes
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
  };
  // Datagrams are read before answers are matched: the junk takes the peer's line.
  EXPECT_EQ(count(log, "wrong vector(origin=7f000001/" + std::to_string(peer.port())), 0u) << log;
  EXPECT_EQ(count(log, "dropping a datagram of 7 octets from 127.0.0.1/" + std::to_string(peer.port())), 1u);
  EXPECT_EQ(count(log, "from 127.0.0.1/" + std::to_string(other.port()) + ", not from the request's peer"), 1u) << log;
  EXPECT_EQ(count(log, "(empty)") + count(log, "more from this peer"), 0u);
  // Once the window has passed, the next line tells how many were left out.
  set->logwindow = 0;
  peer.sendto(forged, from);
  usleep(20000);
  log = pass();
  EXPECT_NE(
      log.find("wrong vector(origin=7f000001/" + std::to_string(peer.port()) + " (79 more from this peer not logged)"),
      std::string::npos)
      << log;
  EXPECT_EQ(radqueuelen(set, 0), 1);
}

// An answer that matches no queued request gets no line at level 0, and so
// takes no share of its peer's one line a window: a forged answer to the
// queued request right behind it is still told.
TEST_F(ChanTest, AnAnswerToNothingLeavesThePeersLineToAForgedOne) {
  rt::Peer peer;
  set->interval = 600000;
  set->logwindow = 600000;
  ASSERT_EQ(queue(4, peer), 1);
  bytes req;
  struct sockaddr_in from;
  ASSERT_TRUE(request(peer, req, from));
  bytes other = req;
  other[1] = uint8_t(req[1] + 1); // an identifier no request has
  peer.sendto(rt::answer(other, 5, "wrong key"), from);
  peer.sendto(rt::answer(req, 5, "wrong key"), from);
  std::string log;
  for (int i = 0; i < 3; i++) log += pass();
  EXPECT_NE(log.find("wrong vector(origin=7f000001/" + std::to_string(peer.port())), std::string::npos) << log;
  EXPECT_EQ(radqueuelen(set, 0), 1);
}

// Stray datagrams that never stop do not hold a batch once it is answered.
TEST_F(ChanTest, BatchReturnsWhileStrayDatagramsKeepComing) {
  rt::Peer peer, stray;
  struct sockaddr_in self;
  socklen_t len = sizeof self;
  getsockname(set->chans[0]->sock, reinterpret_cast<struct sockaddr *>(&self), &len);
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<bool> done{false};
  std::atomic<int> strays{0};
  const int maxstrays = 400; // a bound for the test, far beyond the batch's answers
  std::thread answering([&] {
    bytes req;
    struct sockaddr_in from;
    for (int i = 0; i < 2 && peer.receive(req, from, 5000); i++) peer.sendto(rt::answer(req, 5, key), from);
  });
  std::thread straying([&] {
    bytes junk = {5, 200, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    while (!done && strays < maxstrays) {
      stray.sendto(junk, self);
      strays++;
      usleep(50000); // well inside the 0.5-s quiet wait
    }
  });
  int answers[2] = {-9, -9};
  kt::LogLines capture;
  sendmultirad(set, packets(4, peer.port(), {{"User-Name = \"a\""}, {"User-Name = \"b\""}}), key.c_str(), answers);
  int sentbefore = strays;
  done = true;
  answering.join();
  straying.join();
  capture.text();
  EXPECT_EQ(answers[0], RAD_ACCT_RESPONSE);
  EXPECT_EQ(answers[1], RAD_ACCT_RESPONSE);
  EXPECT_LT(sentbefore, maxstrays); // it returned while the strays still came
}

TEST_F(ChanTest, DelayedAndReorderedAnswersAreMatched) {
  rt::Peer peer;
  set->interval = 30;
  bytes reqs[3];
  struct sockaddr_in from;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(queue(40, peer, i + 1), 1);
    ASSERT_TRUE(request(peer, reqs[i], from));
  }
  pass(3); // every request is sent again meanwhile; answers come late, last first
  peer.sendto(rt::answer(reqs[2], 41, key), from);
  peer.sendto(rt::answer(reqs[0], 42, key), from);
  peer.sendto(rt::answer(reqs[1], 41, key), from);
  usleep(30000);
  pass();
  EXPECT_EQ(radqueuelen(set, 0), 0);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].tag, 3);
  EXPECT_EQ(results[0].answer, RAD_DISCONNECT_ACK);
  EXPECT_EQ(results[1].tag, 1);
  EXPECT_EQ(results[1].answer, RAD_DISCONNECT_NAK);
}

TEST_F(ChanTest, BatchTellsEachOutcomeAndKeepsTheCallersTags) {
  rt::Peer peer;
  set->interval = 10;
  set->maxtries = 1;
  radpck **list = packets(40, peer.port(), {{"User-Name = \"a\""}, {"User-Name = \"b\""}});
  list[0]->tag = 11;
  list[1]->tag = 12;
  radpck *stray = packet(40, peer, 13);
  stray->chan = 5; // refused: no such channel
  list = arradd(list, stray);
  int answers[3] = {-9, -9, -9};
  testing::internal::CaptureStderr();
  sendmultirad(set, list, key.c_str(), answers);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers[0], RAD_NOANSWER);
  EXPECT_EQ(answers[1], RAD_NOANSWER);
  EXPECT_EQ(answers[2], RAD_REFUSED);
  ASSERT_EQ(results.size(), 3u);
  std::set<long> tags;
  for (const radresult &r : results) tags.insert(r.tag);
  EXPECT_EQ(tags, (std::set<long>{11, 12, 13}));
  EXPECT_EQ(set->context, this); // the caller's notify routine is back
}

TEST_F(ChanTest, BadDatagramsAreDroppedAndReadingGoesOn) {
  rt::Peer peer;
  set->logwindow = 0; // a line for each
  ASSERT_EQ(queue(4, peer), 1);
  bytes req;
  struct sockaddr_in from;
  ASSERT_TRUE(request(peer, req, from));
  bytes good = rt::answer(req, 5, key);
  bytes truncated = good;
  truncated[3] = 40; // claims more than it holds
  bytes tooshort(good.begin(), good.begin() + 12);
  bytes oversized(5000, 0);
  oversized[0] = 5;
  oversized[2] = 0x13;
  oversized[3] = 0x88;
  bytes badlength = good;
  badlength[3] = 3;
  peer.sendto({}, from); // an empty datagram first
  for (const bytes &b : {truncated, tooshort, oversized, badlength}) peer.sendto(b, from);
  peer.sendto(good, from);
  usleep(50000);
  std::string log = pass();
  EXPECT_EQ(radqueuelen(set, 0), 0) << log;
  EXPECT_NE(log.find("(empty)"), std::string::npos) << log;
  EXPECT_NE(log.find("(truncated)"), std::string::npos);
  EXPECT_NE(log.find("(shorter than a header)"), std::string::npos);
  EXPECT_NE(log.find("(longer than 4096 octets)"), std::string::npos);
  EXPECT_NE(log.find("(length field below 20)"), std::string::npos);
}

TEST_F(ChanTest, AccessAcceptComesBackMergedWithItsRequest) {
  rt::Peer peer;
  ASSERT_EQ(queue(1, peer), 1);
  bytes req;
  struct sockaddr_in from;
  ASSERT_TRUE(request(peer, req, from));
  EXPECT_EQ(req[1], 1);
  peer.sendto(rt::answer(req, 2, key, {18, 4, 'o', 'k'}), from);
  radpck **got = nullptr;
  ASSERT_TRUE(rt::waitfor([&] { return (got = getradpackets(set, 0)) != nullptr; }, 2000));
  ASSERT_EQ(arrcount(got), 1u);
  radpck *accept = got[0];
  EXPECT_EQ(accept->length, 29);
  EXPECT_EQ(accept->check, RAD_VERIFIED);
  EXPECT_EQ(bytes(accept->data + 20, accept->data + 29), (bytes{1, 5, 'j', 'o', 'e', 18, 4, 'o', 'k'}));
  freeradlist(got);
  EXPECT_EQ(radqueuelen(set, 0), 0);
}

TEST_F(ChanTest, QueueLimitsAndRefusals) {
  rt::Peer peer;
  set->interval = 600000; // no resends during the test
  for (int i = 0; i < RAD_QUEUEMAX; i++) ASSERT_EQ(queue(4, peer), 1) << i;
  debug = 8;
  testing::internal::CaptureStderr();
  EXPECT_EQ(queue(4, peer, 99), 0);
  std::string log = testing::internal::GetCapturedStderr();
  debug = LEVEL_ALWAYS;
  // Only the queuing line is logged; the caller learns of the refusal.
  EXPECT_NE(log.find("Queuing packet (canal='0', ID="), std::string::npos);
  EXPECT_NE(log.find("/CODE='4') prepared"), std::string::npos);
  EXPECT_EQ(log.find("No acknowledge"), std::string::npos);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().tag, 99);
  EXPECT_EQ(results.back().answer, RAD_REFUSED);
  EXPECT_EQ(queue(40, peer), 1); // Disconnect-Requests have a higher limit
  radpck *stray = packet(4, peer);
  stray->chan = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sendradpacket(set, stray, key.c_str(), 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unexpected canal number '3'"), std::string::npos);
  freeradpck(stray);
}

TEST_F(ChanTest, BindingFixedAndSearchedPorts) {
  int first = 0, second = 0;
  int a = bindradsock(INADDR_LOOPBACK, &first);
  int b = bindradsock(INADDR_LOOPBACK, &second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_GE(first, RAD_FIRSTPORT);
  EXPECT_NE(first, second);
  int taken = first;
  testing::internal::CaptureStderr();
  EXPECT_EQ(bindradsock(INADDR_LOOPBACK, &taken), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Binding, unable to bind"), std::string::npos);
  close(a);
  close(b);
}

} // namespace
