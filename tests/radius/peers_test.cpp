// Authenticators checked by real RADIUS peers on loopback: FreeRADIUS for
// Access-Request (1, a PAP password), Accounting-Request (4) and
// Disconnect-Request (40), with the shipped dictionary included into its
// own; a pyrad responder for the web accounting packet (21).
#include "base/subrou.h"
#include "radius/unirad.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// The client side of the channel is run against servers in child processes: FreeRADIUS with a
// configuration written here, and a pyrad responder. Each test starts its server, waits until it
// reports ready, sends packets and compares the answer codes, then stops the server and searches
// its log for what it understood. Both sides must hold this same key, which reaches FreeRADIUS
// through its configuration and the responder through its command line.
const std::string key = "a shared key well beyond thirty-one characters, as sites use them";
const std::string password = "sixteen-octets!!"; // one block of the password hiding

// One loopback listener serves each kind of request, all with the same virtual server. Only joe
// gets a password to compare with, and a disconnect for the user "refuse" is rejected, which gives
// the tests one positive and one negative answer of each kind. The log goes to stdout, where the
// test collects it.
std::string freeradiusconf(const std::string &dir, int authport, int acctport, int coaport) {
  return "prefix = /usr\n"
         "raddbdir = " +
         dir + "\nlogdir = " + dir + "\nrun_dir = " + dir +
         "\n"
         "libdir = /usr/lib/freeradius\npidfile = " +
         dir +
         "/radiusd.pid\nname = radiusd\n"
         "security {\n allow_core_dumps = no\n}\n"
         "log {\n destination = stdout\n}\n"
         "modules {\n always ok {\n  rcode = ok\n }\n always reject {\n  rcode = reject\n }\n pap {\n }\n}\n"
         "thread pool {\n start_servers = 1\n max_servers = 1\n min_spare_servers = 1\n max_spare_servers = 1\n}\n"
         "client local {\n ipaddr = 127.0.0.1\n secret = \"" +
         key +
         "\"\n}\n"
         "listen {\n type = auth\n ipaddr = 127.0.0.1\n port = " +
         std::to_string(authport) +
         "\n virtual_server = default\n}\n"
         "listen {\n type = acct\n ipaddr = 127.0.0.1\n port = " +
         std::to_string(acctport) +
         "\n virtual_server = default\n}\n"
         "listen {\n type = coa\n ipaddr = 127.0.0.1\n port = " +
         std::to_string(coaport) +
         "\n virtual_server = default\n}\n"
         "server default {\n"
         " authorize {\n  if (&User-Name == \"joe\") {\n   update control {\n"
         "    &Cleartext-Password := \"" +
         password +
         "\"\n   }\n  }\n  pap\n }\n"
         " authenticate {\n  Auth-Type PAP {\n   pap\n  }\n }\n"
         " preacct {\n  ok\n }\n accounting {\n  ok\n }\n"
         " recv-coa {\n  if (&User-Name == \"refuse\") {\n   reject\n  }\n  else {\n   ok\n  }\n }\n"
         " send-coa {\n  ok\n }\n}\n";
}

class PeersTest : public rt::ChannelTest {
 protected:
  kt::TempDir dir;

  // An Access-Request for joe with the password hidden as RFC 2865 says;
  // the code of its answer, or 0 when none came.
  int login(int port, const std::string &pass) {
    radpck **list = packets(RAD_ACCESS_REQUEST, port, {{"User-Name = \"joe\"", "User-Password = \"" + pass + "\""}});
    radpck *req = list[0];
    // Only the array is freed; the packet taken out of it is still needed and goes with freeradpck
    // below.
    free(list);
    uint8_t *packet = req->data;
    // The authenticator at octets 4 to 19 goes into the hiding of the password, so it must be set
    // first and not change afterwards, or the server would recover another text.
    randvector(packet + 4);
    // Attributes follow the header, each with a type, a length that counts its own two octets, and
    // the value. The password has length 18, so 16 octets are hidden in place, a full block that
    // needs no padding.
    for (size_t at = RADHDR; at + 2 <= size_t(req->length); at += packet[at + 1])
      if (packet[at] == 2) radcrypt(packet + at + 2, packet[at + 1] - 2u, key.c_str(), packet + 4);
    EXPECT_EQ(sendradpacket(set, req, key.c_str(), 0), 1);
    freeradpck(req);
    int code = 0;
    rt::waitfor(
        [&] {
          // Each round takes what has arrived, possibly nothing, and frees it; octet 0 of a packet
          // is its code.
          radpck **got = getradpackets(set, 0);
          if (got != nullptr && got[0] != nullptr) code = got[0]->data[0];
          freeradlist(got);
          return code != 0;
        },
        10000);
    return code;
  }
};

TEST_F(PeersTest, FreeRadiusWithTheShippedDictionary) {
  // The site's dictionary includes the shipped files as they stand.
  kt::writefile(dir / "dictionary", "$INCLUDE " + rt::dictdir() + "/dictionary\n");
  std::string out = dir / "radiusd.out";
  int auth = 0, acct = 0, coa = 0;
  std::unique_ptr<kt::Child> radiusd;
  kt::PortPeer server;
  // This may run more than once, so everything that depends on the ports, the configuration
  // included, is made anew in here.
  server.start = [&] {
    auth = rt::freeport(), acct = rt::freeport(), coa = rt::freeport();
    kt::writefile(dir / "radiusd.conf", freeradiusconf(dir.path(), auth, acct, coa));
    kt::ChildSetup setup;
    setup.outfile = out;
    setup.joined = true;
    setup.env = {"TZ=UTC"}; // the server prints dates in its own zone
    // The earlier server goes before its output is removed; otherwise its "Ready" line could be
    // taken for that of the new one.
    radiusd.reset();
    unlink(out.c_str());
    radiusd = std::make_unique<kt::Child>(
        std::vector<std::string>{"/usr/sbin/freeradius", "-X", "-d", dir.path(), "-n", "radiusd"}, setup);
    return radiusd.get();
  };
  server.ready = [&] { return kt::readfile(out).find("Ready to process requests") != std::string::npos; };
  ASSERT_TRUE(kt::startonfreeport(server)) << kt::readfile(out);

  EXPECT_EQ(login(auth, password), RAD_ACCESS_ACCEPT) << kt::readfile(out);
  // The wrong password is 16 octets long too, so it is refused for its content and not for a bad
  // length.
  EXPECT_EQ(login(auth, "not-the-password"), RAD_ACCESS_REJECT);

  // The value -9 is none of the expected results, so an entry that was never filled in shows up.
  int answers[3] = {-9, -9, -9};
  // The dates come in both accepted forms, a number and a text. 1700000000 is 22:13:20 UTC and the
  // text says 22:13:21, so the server's log can tell the two packets apart.
  radpck **list = packets(
      4, acct,
      {{"User-Name = \"joe\"", "Acct-Status-Type = Start", "Acct-Session-Id = \"0001\"", "NAS-IP-Address = 127.0.0.1",
        "Event-Timestamp = 1700000000", "ORVA-USER-ID = \"joe-web\"", "ORVA-PAGE-SIZE = 5120"},
       {"User-Name = \"ann\"", "Acct-Status-Type = Stop", "Acct-Session-Id = \"0002\"", "Acct-Input-Octets = 1234",
        "Event-Timestamp = \"Nov 14 2023 22:13:21 UTC\""}});
  sendmultirad(set, list, key.c_str(), answers);
  EXPECT_EQ(answers[0], RAD_ACCT_RESPONSE);
  EXPECT_EQ(answers[1], RAD_ACCT_RESPONSE);

  list = packets(40, coa, {{"User-Name = \"joe\"", "Acct-Session-Id = \"0001\""}, {"User-Name = \"refuse\""}});
  sendmultirad(set, list, key.c_str(), answers);
  // Answers stand in the order of the requests, so the refused user is the second.
  EXPECT_EQ(answers[0], RAD_DISCONNECT_ACK);
  EXPECT_EQ(answers[1], RAD_DISCONNECT_NAK);

  // With a wrong key the server drops the request: it is never answered.
  set->interval = 200;
  // The limits are lowered only now, so that the test gives up soon here while the exchanges above
  // kept the usual ones.
  set->maxtries = 2;
  list = packets(4, acct, {{"User-Name = \"eve\"", "Acct-Status-Type = Start"}});
  kt::LogLines capture;
  sendmultirad(set, list, "not the key", answers);
  std::string log = capture.text();
  EXPECT_EQ(answers[0], RAD_NOANSWER);
  EXPECT_NE(log.find("No acknowledge received"), std::string::npos);
  // The server is stopped before its output is read, so that the text is complete.
  radiusd->stop();
  std::string seen = kt::readfile(out);
  EXPECT_NE(seen.find("Acct-Session-Id = \"0002\""), std::string::npos);
  EXPECT_NE(seen.find("Event-Timestamp = \"Nov 14 2023 22:13:20 UTC\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("Event-Timestamp = \"Nov 14 2023 22:13:21 UTC\""), std::string::npos);
  EXPECT_NE(seen.find("ORVA-USER-ID = \"joe-web\""), std::string::npos); // vendor names decode
  EXPECT_NE(seen.find("ORVA-PAGE-SIZE = 5120"), std::string::npos);
  // This name would appear if the server had met a vendor attribute that it could not decode with
  // the shipped dictionary.
  EXPECT_EQ(seen.find("Vendor-Specific"), std::string::npos);
  EXPECT_NE(seen.find("Sent Access-Accept"), std::string::npos);
  EXPECT_NE(seen.find("Sent Disconnect-NAK"), std::string::npos);
}

TEST_F(PeersTest, PyradAcceptsWebPacketsInBulk) {
  std::string log = dir / "responder.log", ready = dir / "ready";
  // It binds a port of its own choosing and tells it in the ready file.
  rt::Child responder({rt::responder(), "--secret", key, "--dict", rt::dictdir() + "/dictionary", "--log", log,
                       "--ready", ready, "--lifetime", "120"},
                      dir / "responder.out");
  // The port is known only once the ready file exists, so nothing can be sent before that.
  ASSERT_TRUE(rt::waitfor([&] { return kt::exists(ready); }, 20000)) << kt::readfile(dir / "responder.out");
  int port = std::stoi(kt::readfile(ready));

  // More than a queue holds, so the bulk send waits for room on the way.
  const int count = 230;
  std::vector<std::vector<std::string>> each;
  for (int i = 0; i < count; i++)
    each.push_back({"ORVA-USER-ID = \"joe" + std::to_string(i) + "\"", "ORVA-PAGE-HOME = \"/home/joe\"",
                    "ORVA-PAGE-DATE = 1700000000", "ORVA-PAGE-SIZE = 5120", "ORVA-PAGE-STATUS = \"200\"",
                    "ORVA-WEB-SITE = \"site1\""});
  std::vector<int> answers(count, -9);
  // All 230 packets go in one call, and each must get its own answer, at the index of its request.
  sendmultirad(set, packets(21, port, each), key.c_str(), answers.data());
  for (int i = 0; i < count; i++) EXPECT_EQ(answers[size_t(i)], RAD_WEB_RESPONSE) << i;
  responder.stop();
  std::string got = kt::readfile(log);
  EXPECT_EQ(got.find("verified=0"), std::string::npos);
  // An empty log would pass the check above, so this one proves that packets were logged and
  // verified.
  EXPECT_NE(got.find("code=21 id=1 verified=1"), std::string::npos) << got.substr(0, 400);
  // The users run from joe0 to joe229, so this is the last packet of the bulk.
  EXPECT_NE(got.find("ORVA-USER-ID=joe229"), std::string::npos);
  EXPECT_NE(got.find("ORVA-PAGE-SIZE=5120"), std::string::npos);
}

} // namespace
