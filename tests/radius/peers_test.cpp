// Authenticators checked by real RADIUS peers on loopback: FreeRADIUS for
// Accounting-Request (4) and Disconnect-Request (40), a pyrad responder for
// the web accounting packet (21).
#include "base/subrou.h"
#include "radius/unirad.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <gtest/gtest.h>

namespace {

const std::string key = "a shared key well beyond thirty-one characters, as sites use them";

std::string freeradiusconf(const std::string &dir, int acctport, int coaport) {
  return "prefix = /usr\n"
         "raddbdir = " + dir + "\nlogdir = " + dir + "\nrun_dir = " + dir + "\n"
         "libdir = /usr/lib/freeradius\npidfile = " + dir + "/radiusd.pid\nname = radiusd\n"
         "security {\n allow_core_dumps = no\n}\n"
         "log {\n destination = stdout\n}\n"
         "modules {\n always ok {\n  rcode = ok\n }\n always reject {\n  rcode = reject\n }\n}\n"
         "thread pool {\n start_servers = 1\n max_servers = 1\n min_spare_servers = 1\n max_spare_servers = 1\n}\n"
         "client local {\n ipaddr = 127.0.0.1\n secret = \"" + key + "\"\n}\n"
         "listen {\n type = acct\n ipaddr = 127.0.0.1\n port = " + std::to_string(acctport) +
         "\n virtual_server = default\n}\n"
         "listen {\n type = coa\n ipaddr = 127.0.0.1\n port = " + std::to_string(coaport) +
         "\n virtual_server = default\n}\n"
         "server default {\n preacct {\n  ok\n }\n accounting {\n  ok\n }\n"
         " recv-coa {\n  if (&User-Name == \"refuse\") {\n   reject\n  }\n  else {\n   ok\n  }\n }\n"
         " send-coa {\n  ok\n }\n}\n";
}

class PeersTest : public rt::ChannelTest {
protected:
  kt::TempDir dir;
};

TEST_F(PeersTest, FreeRadiusAcceptsAccountingAndDisconnects) {
  int acct = rt::freeport(), coa = rt::freeport();
  kt::writefile(dir / "radiusd.conf", freeradiusconf(dir.path(), acct, coa));
  kt::writefile(dir / "dictionary", "");
  std::string out = dir / "radiusd.out";
  rt::Child radiusd({"/usr/sbin/freeradius", "-X", "-d", dir.path(), "-n", "radiusd"}, out);
  ASSERT_TRUE(rt::waitfor([&] { return kt::readfile(out).find("Ready to process requests") != std::string::npos; },
                          20000))
      << kt::readfile(out);

  int answers[3] = {-9, -9, -9};
  radpck **list = packets(4, acct,
                          {{"User-Name = \"joe\"", "Acct-Status-Type = Start", "Acct-Session-Id = \"0001\"",
                            "NAS-IP-Address = 127.0.0.1", "Event-Timestamp = 1700000000"},
                           {"User-Name = \"ann\"", "Acct-Status-Type = Stop", "Acct-Session-Id = \"0002\"",
                            "Acct-Input-Octets = 1234"}});
  sendmultirad(set, list, key.c_str(), answers);
  EXPECT_EQ(answers[0], RAD_ACCT_RESPONSE);
  EXPECT_EQ(answers[1], RAD_ACCT_RESPONSE);

  list = packets(40, coa, {{"User-Name = \"joe\"", "Acct-Session-Id = \"0001\""}, {"User-Name = \"refuse\""}});
  sendmultirad(set, list, key.c_str(), answers);
  EXPECT_EQ(answers[0], RAD_DISCONNECT_ACK);
  EXPECT_EQ(answers[1], RAD_DISCONNECT_NAK);

  // With a wrong key the server drops the request: it is never answered.
  set->interval = 200;
  set->maxtries = 2;
  list = packets(4, acct, {{"User-Name = \"eve\"", "Acct-Status-Type = Start"}});
  testing::internal::CaptureStderr();
  sendmultirad(set, list, "not the key", answers);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers[0], RAD_NOANSWER);
  EXPECT_NE(log.find("No acknowledge received"), std::string::npos);
  radiusd.stop();
  std::string seen = kt::readfile(out);
  EXPECT_NE(seen.find("Acct-Session-Id = \"0002\""), std::string::npos);
  EXPECT_NE(seen.find("Event-Timestamp = "), std::string::npos);
  EXPECT_NE(seen.find("Sent Disconnect-NAK"), std::string::npos);
}

TEST_F(PeersTest, PyradAcceptsWebPacketsInBulk) {
  int port = rt::freeport();
  std::string log = dir / "responder.log", ready = dir / "ready";
  rt::Child responder({rt::responder(), "--port", std::to_string(port), "--secret", key, "--dict",
                       rt::dictdir() + "/dictionary", "--log", log, "--ready", ready, "--lifetime", "120"},
                      dir / "responder.out");
  ASSERT_TRUE(rt::waitfor([&] { return kt::exists(ready); }, 20000)) << kt::readfile(dir / "responder.out");

  // More than a queue holds, so the bulk send waits for room on the way.
  const int count = 230;
  std::vector<std::vector<std::string>> each;
  for (int i = 0; i < count; i++)
    each.push_back({"ORVA-USER-ID = \"joe" + std::to_string(i) + "\"", "ORVA-PAGE-HOME = \"/home/joe\"",
                    "ORVA-PAGE-DATE = 1700000000", "ORVA-PAGE-SIZE = 5120", "ORVA-PAGE-STATUS = \"200\"",
                    "ORVA-WEB-SITE = \"site1\""});
  std::vector<int> answers(count, -9);
  sendmultirad(set, packets(21, port, each), key.c_str(), answers.data());
  for (int i = 0; i < count; i++) EXPECT_EQ(answers[size_t(i)], RAD_WEB_RESPONSE) << i;
  responder.stop();
  std::string got = kt::readfile(log);
  EXPECT_EQ(got.find("verified=0"), std::string::npos);
  EXPECT_NE(got.find("code=21 id=1 verified=1"), std::string::npos) << got.substr(0, 400);
  EXPECT_NE(got.find("ORVA-USER-ID=joe229"), std::string::npos);
  EXPECT_NE(got.find("ORVA-PAGE-SIZE=5120"), std::string::npos);
}

} // namespace
