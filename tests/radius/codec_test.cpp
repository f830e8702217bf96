// Packet codec and authenticators.
#include "base/subrou.h"
#include "radius/unirad.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

using rt::bytes;

// Checks the packet codec in both directions and the authenticators that protect packets. Each
// CodecTest loads this small dictionary afresh; build() then turns attribute lines into packet
// octets through texttorad, and dump() turns octets back into lines through radtotext. Expected
// packets are spelled out octet by octet, so a change in layout shows at once. The later tests
// sign requests and answers themselves, because build() leaves code, identifier and authenticator
// at zero, and then pass them to checkvector, mergeradresp and makeradresp.
const char *testdict = "ATTRIBUTE User-Name 1 string\n"
                       "ATTRIBUTE User-Password 2 string\n"
                       "ATTRIBUTE NAS-IP-Address 4 ipaddr\n"
                       "ATTRIBUTE Class 25 octets\n"
                       "ATTRIBUTE Vendor-Specific 26 octets\n"
                       "ATTRIBUTE Acct-Status-Type 40 integer\n"
                       "VALUE Acct-Status-Type Start 1\n"
                       "VALUE Acct-Status-Type Stop 2\n"
                       "ATTRIBUTE Event-Timestamp 55 date\n"
                       "VENDOR Nine 9\n"
                       "BEGIN-VENDOR Nine\n"
                       "ATTRIBUTE Nine-Name 1 string\n"
                       "ATTRIBUTE Nine-Count 2 integer\n"
                       "END-VENDOR Nine\n"
                       "VALUE Values-Only Some 1\n";

// Fixture that owns the temporary dictionary file and the raddict read from it. Its helpers hide
// the C ownership rules, so the tests handle only vectors and strings.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foreground = 1;
    // Set again for each test because the value is global and a test below raises it without
    // putting it back.
    debug = LEVEL_ALWAYS;
    // The vendor's attributes reuse numbers 1 and 2 of the standard ones, so an encoder that mixed
    // up the two number spaces would be caught. Values-Only has a VALUE line but no ATTRIBUTE
    // line.
    kt::writefile(dir / "dictionary", testdict);
    dict = mkdictionary(dir.path().c_str());
  }
  void TearDown() override { freedictionary(dict); }

  // The packet of the lines, as bytes (length field's worth).
  bytes build(const std::vector<std::string> &lines, std::string *log = nullptr) {
    // The list starts as null and arraddstr returns its new start, hence the assignment in the
    // loop. Without lines it stays null, which texttorad must take as a packet with no attributes.
    radlines l = nullptr;
    for (const auto &s : lines) l = arraddstr(l, s.c_str());
    testing::internal::CaptureStderr();
    uint8_t *p = texttorad(dict, l);
    std::string out = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = out;
    arrfreestrs(l);
    // The length field is big-endian: octets 0 and 31 give 31. It is the only size known for the
    // returned buffer, so it decides how much is copied before the free.
    size_t length = (size_t(p[2]) << 8) | p[3];
    bytes b(p, p + length);
    free(p);
    return b;
  }
  // Renders a packet as lines, with check standing for the result of an earlier verification. The
  // radpck only borrows the vector's memory, which is why it lives on the stack and is not passed
  // to freeradpck. A null list from radtotext becomes an empty vector.
  std::vector<std::string> dump(const bytes &packet, int check = RAD_VERIFIED) {
    radpck pck{};
    pck.length = int(packet.size());
    pck.check = check;
    pck.data = const_cast<uint8_t *>(packet.data());
    radlines l = radtotext(dict, &pck);
    std::vector<std::string> out;
    for (size_t i = 0; l != nullptr && l[i] != nullptr; i++) out.push_back(l[i]);
    arrfreestrs(l);
    return out;
  }
  // Drops the 20-octet header. The packet must hold at least that much, which build() gives even
  // for no lines.
  static bytes attrs(const bytes &packet) { return bytes(packet.begin() + 20, packet.end()); }

  kt::TempDir dir;
  raddict *dict = nullptr;
};

TEST(Md5, Rfc1321Vectors) {
  const std::pair<const char *, const char *> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &v : vectors) {
    uint8_t digest[16];
    char hex[33];
    md5sum(digest, v.first, strlen(v.first));
    EXPECT_STREQ(bintohex(hex, 16, digest), v.second) << v.first;
  }
  uint8_t keyed[16], plain[16];
  // The key is hashed straight after the data: "mess" followed by "age digest" must give the
  // digest of the 14 octets "message digest".
  radmd5key(keyed, reinterpret_cast<const uint8_t *>("mess"), 4, "age digest");
  md5sum(plain, "message digest", 14);
  EXPECT_EQ(memcmp(keyed, plain, 16), 0);
}

TEST_F(CodecTest, PacketsByteForByte) {
  // 20 octets of header, 6 for the integer and 5 for the name make 31. The blanks before the
  // second name are skipped.
  bytes p = build({"Acct-Status-Type = Start", "  User-Name = \"joe\""});
  EXPECT_EQ(p.size(), 31u);
  EXPECT_EQ(attrs(p), (bytes{40, 6, 0, 0, 0, 1, 1, 5, 'j', 'o', 'e'}));
  // Only the length is filled in; code, identifier and authenticator are left at zero for the
  // caller.
  EXPECT_EQ(bytes(p.begin(), p.begin() + 20), (bytes{0, 0, 0, 31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A vendor attribute is wrapped in type 26: 2 octets of outer header, 4 of vendor number and the
  // inner attribute of 5 make the outer length 11.
  EXPECT_EQ(attrs(build({"Nine-Name = \"abc\""})), (bytes{26, 11, 0, 0, 0, 9, 1, 5, 'a', 'b', 'c'}));
  EXPECT_EQ(attrs(build({"Nine-Count = 258"})), (bytes{26, 12, 0, 0, 0, 9, 2, 6, 0, 0, 1, 2}));
  EXPECT_EQ(attrs(build({"NAS-IP-Address = 10.1.2.3"})), (bytes{4, 6, 10, 1, 2, 3}));
  EXPECT_EQ(attrs(build({"NAS-IP-Address = 10.1.2.3 \t"})), (bytes{4, 6, 10, 1, 2, 3}));
  // Leading zeros do not mean octal: 010 is 10, not 8.
  EXPECT_EQ(attrs(build({"NAS-IP-Address = 010.001.002.009"})), (bytes{4, 6, 10, 1, 2, 9})); // decimal
  // A string loses its first and last character, quotes or not, so abc leaves the single octet b.
  EXPECT_EQ(attrs(build({"User-Name = abc"})), (bytes{1, 3, 'b'}));
  // Only the first line is encoded. Tabs and blanks around the equals sign are accepted, but the
  // line with none there and the one with no value add nothing.
  EXPECT_EQ(attrs(build({"\tUser-Name  =\t\"jo\"", "User-Name=\"x\"", "User-Name =  "})), (bytes{1, 4, 'j', 'o'}));
  EXPECT_EQ(attrs(build({"Class = 0x0a0b"})), (bytes{25, 4, 0x0a, 0x0b}));
  // The odd last digit is dropped, as half an octet cannot be sent.
  EXPECT_EQ(attrs(build({"Class = 0x0a0bc"})), (bytes{25, 4, 0x0a, 0x0b}));
  // Value names are matched without regard to case; the next line shows that a name not in the
  // dictionary is encoded as 0.
  EXPECT_EQ(attrs(build({"Acct-Status-Type = stop"})), (bytes{40, 6, 0, 0, 0, 2}));
  EXPECT_EQ(attrs(build({"Acct-Status-Type = nonsense"})), (bytes{40, 6, 0, 0, 0, 0}));
  // A date is 4 octets of seconds since the epoch.
  EXPECT_EQ(attrs(build({"Event-Timestamp = 1700000000"})), (bytes{55, 6, 0x65, 0x53, 0xf1, 0x00}));
  EXPECT_EQ(build({}).size(), 20u);
  radlines none = nullptr;
  uint8_t *empty = texttorad(dict, none);
  EXPECT_EQ(empty[3], 20);
  free(empty);
}

// Integers and dates are sent as written or refused with a message: never
// wrapped, never 0 for a text the codec cannot read.
TEST_F(CodecTest, IntegersAndDatesAreExactOrRefused) {
  // CET-1 means one hour east of UTC, so 23:13:20 CET is 22:13:20 UTC, or 1700000000. The fixed
  // rule keeps the results independent of the machine's own zone, and tzset makes the C library
  // take it up.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // a local zone with two names
  tzset();
  const struct {
    const char *line;
    bytes value; // empty: refused
  } cases[] = {
      {"Acct-Status-Type = 4294967295", {0xff, 0xff, 0xff, 0xff}},
      {"Acct-Status-Type = 4294967296", {}},
      {"Acct-Status-Type = 5000000000", {}},
      {"Acct-Status-Type = 12abc", {0, 0, 0, 12}},
      {"Event-Timestamp = 1700000000", {0x65, 0x53, 0xf1, 0x00}},
      {"Event-Timestamp = \"1700000000\"", {0x65, 0x53, 0xf1, 0x00}},
      {"Event-Timestamp = \"Nov 14 2023 22:13:20 UTC\"", {0x65, 0x53, 0xf1, 0x00}},
      {"Event-Timestamp = Nov 14 2023 22:13:20 GMT", {0x65, 0x53, 0xf1, 0x00}},
      {"Event-Timestamp = \"Nov 14 2023 23:13:20 CET\"", {0x65, 0x53, 0xf1, 0x00}},
      {"Event-Timestamp = \"Jul  1 2023 12:00:00 CEST\"", {0x64, 0x9f, 0xf9, 0x20}},
      {"Event-Timestamp = \"Nov 14 2023 23:13:20\"", {0x65, 0x53, 0xf1, 0x00}}, // local time
      {"Event-Timestamp = \"Nov 14 2023 22:13:20 EST\"", {}},                   // a zone not known here
      {"Event-Timestamp = \"Nov 14 2023 22:13:20 UTC trailing\"", {}},
      {"Event-Timestamp = \"Nov 14 2023\"", {}},
      {"Event-Timestamp = yesterday", {}},
      {"Event-Timestamp = 4294967296", {}},
      {"Event-Timestamp = \"Feb  7 2106 06:28:16 UTC\"", {}}, // past 32 bits
      {"Event-Timestamp = \"Dec 31 1969 23:59:59 UTC\"", {}},
  };
  // An empty expected value means that the attribute must be missing and the log must say
  // "refused". The limit is 32 bits unsigned: 4294967295 is sent as four octets of 0xff, and one
  // more is refused, written as a number or as the date Feb 7 2106 06:28:16 UTC.
  for (const auto &c : cases) {
    std::string log;
    bytes got = attrs(build({c.line}, &log));
    if (c.value.empty()) {
      EXPECT_TRUE(got.empty()) << c.line;
      EXPECT_NE(log.find("refused"), std::string::npos) << c.line;
    } else {
      EXPECT_EQ(got.size(), 6u) << c.line << "\n" << log;
      // EXPECT_EQ does not stop the test, so this guards the iterator arithmetic when the
      // attribute is missing.
      if (got.size() == 6) {
        EXPECT_EQ(bytes(got.begin() + 2, got.end()), c.value) << c.line;
      }
    }
  }
  // The zone belongs to the whole process, so it is put back for the tests that follow.
  unsetenv("TZ");
  tzset();
}

TEST_F(CodecTest, LinesThatCannotBeEncodedAreLeftOut) {
  std::string log;
  // Three of the four lines fail for different reasons, and the good one between them must still
  // be sent.
  bytes p = build({"Nobody = \"x\"", "User-Name = \"joe\"", "no separator", "Class = 0xzz"}, &log);
  EXPECT_EQ(attrs(p), (bytes{1, 5, 'j', 'o', 'e'}));
  EXPECT_NE(log.find("'Nobody' is missing alltogether from the radius dictionary"), std::string::npos);
  EXPECT_NE(log.find("is not hexadecimal"), std::string::npos);
  // An attribute known only from VALUE lines has no code: it is never sent as type 0.
  EXPECT_EQ(attrs(build({"Values-Only = Some", "User-Name = \"joe\""}, &log)), (bytes{1, 5, 'j', 'o', 'e'}));
  EXPECT_NE(log.find("'Values-Only' is missing alltogether from the radius dictionary"), std::string::npos) << log;

  // 253 value octets fit one attribute, 254 do not; a vendor string has 6 octets less.
  std::string v253(253, 'v'), v254(254, 'v'), v247(247, 'v'), v248(248, 'v');
  // An attribute's length is one octet that counts its own 2-octet header, so 253 + 2 = 255 is the
  // most it can say. For the vendor string the wrapping takes 8 octets: 247 + 8 = 255.
  EXPECT_EQ(build({"User-Name = \"" + v253 + "\""}).size(), 20u + 255);
  EXPECT_EQ(build({"User-Name = \"" + v254 + "\""}, &log).size(), 20u);
  EXPECT_NE(log.find("longer than 253 octets refused"), std::string::npos);
  EXPECT_EQ(build({"Nine-Name = \"" + v247 + "\""}).size(), 20u + 255);
  EXPECT_EQ(build({"Nine-Name = \"" + v248 + "\""}).size(), 20u);

  // The packet never grows past 4096 octets: the line that would not fit is refused.
  std::vector<std::string> many(20, "User-Name = \"" + v253 + "\"");
  bytes full = build(many, &log);
  // 15 attributes of 255 octets and the header make 3845; a sixteenth would make 4100, past the
  // limit of 4096.
  EXPECT_EQ(full.size(), 20u + 15 * 255);
  EXPECT_NE(log.find("no room left in the packet"), std::string::npos);
}

// What no peer can take is refused with a message rather than sent as
// something else: an address that does not read, an empty value, raw
// Vendor-Specific octets without a vendor.
TEST_F(CodecTest, ValuesAPeerCannotTakeAreRefused) {
  const struct {
    const char *line, *logged;
  } cases[] = {
      {"NAS-IP-Address = ten", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 127.0.0.1/32", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 10.0.0.300", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 10.1.2.3.4", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 1.2.3", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 1..2.3", "is not an IPv4 address, refused"},
      {"NAS-IP-Address = 0001.2.3.4", "is not an IPv4 address, refused"},
      {"User-Name = \"\"", "is empty, left out"},
      {"Class = 0x", "is empty, left out"},
      {"Vendor-Specific = 0x0000000901037878", "'Vendor-Specific' given as raw octets, refused"},
  };
  debug = LEVEL_START;
  for (const auto &c : cases) {
    std::string log;
    // The valid line after each bad one proves that a refusal skips one line and not the rest of
    // the list.
    EXPECT_EQ(attrs(build({c.line, "User-Name = \"joe\""}, &log)), (bytes{1, 5, 'j', 'o', 'e'})) << c.line;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.line << "\n" << log;
  }
  uint32_t addr = 7;
  EXPECT_TRUE(readipv4("192.168.10.255 ", &addr));
  EXPECT_EQ(addr, 0xc0a80affu);
  EXPECT_FALSE(readipv4(nullptr, &addr));
  EXPECT_FALSE(readipv4("", &addr));
  EXPECT_EQ(addr, 0xc0a80affu); // untouched by a refusal
}

TEST_F(CodecTest, DumpReadsBack) {
  bytes p = build({"User-Name = \"joe\"", "Acct-Status-Type = Start", "Nine-Name = \"abc\"", "Class = 0x0a0b",
                   "NAS-IP-Address = 10.1.2.3", "User-Password = \"ab\"", "Event-Timestamp = 7"});
  // The code decides whether a packet is dumped at all, as the acknowledgement at the end of this
  // test shows, so it must be set before the dump.
  p[0] = 4;
  p[1] = 7;
  std::vector<std::string> lines = dump(p);
  // One header line, seven attributes and two status lines. The size in the header line is
  // decimal: 20 + 5 + 6 + 11 + 4 + 6 + 4 + 6 = 62.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines[0].find(" (Code=04, Id=07, size=0062)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "\tUser-Name = \"joe\"");
  EXPECT_EQ(lines[2], "\tAcct-Status-Type = Start");
  EXPECT_EQ(lines[3], "\tNine-Name = \"abc\"");
  EXPECT_EQ(lines[4], "\tClass = \"0x0a0b\"");
  EXPECT_EQ(lines[5], "\tNAS-IP-Address = 10.1.2.3");
  EXPECT_EQ(lines[6], "\tUser-Password = \"6162\"");
  EXPECT_EQ(lines[7], "\tEvent-Timestamp = 7");
  EXPECT_EQ(lines[8].rfind("\tTimestamp = ", 0), 0u);
  EXPECT_EQ(lines[9], "\tRequest-Authenticator = Verified");
  EXPECT_EQ(dump(p, RAD_UNVERIFIED)[9], "\tRequest-Authenticator = Unverified");

  // The dump's lines build the same packet again (its status lines are skipped).
  // User-Password is dumped in hexadecimal, so it reads back two octets longer.
  bytes again = build(std::vector<std::string>(lines.begin() + 1, lines.end()));
  // The password "ab" was dumped as the four characters 6162, so 62 octets become 64. The quoted
  // hexadecimal of Class is read as octets again and keeps its size.
  EXPECT_EQ(again.size(), p.size() + 2);

  // Code 5, an accounting answer, gives no dump.
  bytes ack = p;
  ack[0] = 5;
  EXPECT_TRUE(dump(ack).empty());
}

TEST_F(CodecTest, DumpSurvivesMalformedAttributes) {
  // Well formed, but vendor 77 is not in the dictionary, so the attribute gets no line. The length
  // octet is filled in afterwards from the real size, 29.
  bytes unknownvsa = {4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 26, 9, 0, 0, 0, 77, 1, 3, 'x'};
  unknownvsa[3] = uint8_t(unknownvsa.size());
  EXPECT_EQ(dump(unknownvsa).size(), 3u); // header and the two status lines
  const bytes bodies[] = {
      {1, 40, 'x'},                   // runs past the end
      {1, 1},                         // length below 2
      {0, 3, 'x'},                    // type 0
      {26, 7, 0, 0, 0, 9, 1},         // Vendor-Specific without room for its sub-attribute
      {26, 9, 0, 0, 0, 9, 1, 9, 'x'}, // sub-attribute longer than its attribute
      {26, 8, 0, 0, 0, 9, 2, 3},      // integer of one octet... cut short
      {1},                            // a lone type octet
  };
  for (const bytes &body : bodies) {
    bytes p(20, 0);
    p[0] = 4;
    p.insert(p.end(), body.begin(), body.end());
    std::vector<std::string> lines = dump(p);
    // How many attributes are shown is left open. What counts is that the header line is there and
    // that the dump still reaches its last status line.
    EXPECT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back().rfind("\tRequest-Authenticator", 0), 0u);
  }
}

TEST_F(CodecTest, AnswersAreVerifiedAgainstTheRequest) {
  const std::string key(200, 'k'); // keys are not cut
  bytes request = build({"User-Name = \"joe\""});
  request[0] = 4;
  request[1] = 9;
  uint8_t digest[16];
  // A request is signed with the MD5 of the packet, its authenticator still zero, followed by the
  // key. The digest must therefore be taken before it is copied in.
  radmd5key(digest, request.data(), request.size(), key.c_str());
  memcpy(request.data() + 4, digest, 16);

  bytes good = rt::answer(request, 5, key, {18, 4, 'o', 'k'});
  radpck pck{};
  // The packet is taken by value, so pck.data points into the parameter and is valid only during
  // the call.
  auto check = [&](bytes b) {
    pck.data = b.data();
    pck.length = int(b.size());
    return checkvector(&pck, request.data() + 4, key.c_str());
  };
  EXPECT_EQ(check(good), RAD_VERIFIED);
  bytes forged = good;
  // Octet 21 is the length of the first attribute, turned from 4 into 5; no key or authenticator
  // is touched.
  forged[21] ^= 1;
  EXPECT_EQ(check(forged), RAD_UNVERIFIED);
  // Signed with the first 31 characters of the key, so it would pass only if the check cut its own
  // key there too.
  EXPECT_EQ(check(rt::answer(request, 5, key.substr(0, 31))), RAD_UNVERIFIED);
  bytes zero = good;
  memset(zero.data() + 4, 0, 16);
  EXPECT_EQ(check(zero), RAD_UNVERIFIED); // an empty authenticator proves nothing
  // One octet short of a header.
  EXPECT_EQ(check(bytes(good.begin(), good.begin() + 19)), RAD_UNVERIFIED);
  bytes truncated = good;
  // The length field still says 24 while 23 octets are left.
  truncated.pop_back();
  EXPECT_EQ(check(truncated), RAD_UNVERIFIED);
  bytes padded = good;
  padded.push_back(0); // octets past the length field are padding
  EXPECT_EQ(check(padded), RAD_VERIFIED);

  // An Access-Accept merged with its request: request attributes first.
  bytes accept = rt::answer(request, 2, key, {18, 4, 'o', 'k'});
  // mergeradresp gets a malloc'd copy, and from then on the test uses and frees only the pointer
  // it returns.
  uint8_t *copy = static_cast<uint8_t *>(malloc(accept.size()));
  memcpy(copy, accept.data(), accept.size());
  uint8_t *merged = mergeradresp(copy, request.data(), key.c_str());
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged[0], 2);
  EXPECT_EQ(merged[3], 20 + 5 + 4);
  EXPECT_EQ(bytes(merged + 20, merged + 29), (bytes{1, 5, 'j', 'o', 'e', 18, 4, 'o', 'k'}));
  // The merged packet is signed like a request, over a zeroed authenticator, and not like an
  // answer, over the authenticator of its request. The check repeats that sum on a copy.
  bytes m(merged, merged + 29);
  memset(m.data() + 4, 0, 16);
  radmd5key(digest, m.data(), m.size(), key.c_str());
  EXPECT_EQ(memcmp(digest, merged + 4, 16), 0);
  free(merged);
}

// An answer that carries a Message-Authenticator counts only when it holds,
// as radclient decides: HMAC-MD5 under the key over the answer with the
// request's authenticator and the value zeroed.
TEST_F(CodecTest, AnAnswersMessageAuthenticatorMustHold) {
  const std::string key = "ma-key";
  bytes request = build({"User-Name = \"joe\""});
  request[0] = 40;
  request[1] = 3;
  uint8_t digest[16];
  radmd5key(digest, request.data(), request.size(), key.c_str());
  memcpy(request.data() + 4, digest, 16);
  // Builds a signed answer of 42 octets: header, a 4-octet attribute, then the
  // Message-Authenticator at 24 with its value from 26 to 41. A nonzero flip changes one bit of
  // that value, so flip 5 hits octet 31. The order matters: the HMAC needs its own value still
  // zero and the request's authenticator in place, and the MD5 is taken last, over the finished
  // attributes. It thus holds even when the HMAC is wrong, so only the Message-Authenticator can
  // fail the answer.
  auto answer = [&](const std::string &makey, size_t flip) {
    bytes out(20, 0);
    out[0] = 41;
    out[1] = request[1];
    bytes attrs = {18, 4, 'o', 'k', 80, 18};
    attrs.resize(attrs.size() + 16, 0);
    out.insert(out.end(), attrs.begin(), attrs.end());
    out[3] = uint8_t(out.size());
    memcpy(out.data() + 4, request.data() + 4, 16);
    unsigned char mac[16];
    size_t maclen = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, makey.data(), makey.size(), out.data(), out.size(), mac,
              sizeof mac, &maclen);
    memcpy(out.data() + 26, mac, 16);
    out[26 + flip % 16] ^= uint8_t(flip != 0);
    radmd5key(digest, out.data(), out.size(), key.c_str());
    memcpy(out.data() + 4, digest, 16);
    return out;
  };
  radpck pck{};
  auto check = [&](bytes b) {
    pck.data = b.data();
    pck.length = int(b.size());
    return checkvector(&pck, request.data() + 4, key.c_str());
  };
  EXPECT_EQ(check(answer(key, 0)), RAD_VERIFIED);
  EXPECT_EQ(check(answer("other", 0)), RAD_UNVERIFIED);
  EXPECT_EQ(check(answer(key, 5)), RAD_UNVERIFIED);
  bytes twice = answer(key, 0);
  twice.insert(twice.end(), twice.begin() + 24, twice.end()); // a second one
  twice[3] = uint8_t(twice.size());
  radmd5key(digest, bytes(twice).data(), twice.size(), key.c_str());
  EXPECT_EQ(check(twice), RAD_UNVERIFIED);
}

TEST_F(CodecTest, ServerSideHelpers) {
  // One block of User-Password hiding: value XOR MD5(key + vector).
  uint8_t vector[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t value[5] = {'s', 'e', 'c', 'r', 't'}, pad[16];
  std::string keyed = std::string("key") + std::string(reinterpret_cast<char *>(vector), 16);
  md5sum(pad, keyed.data(), keyed.size());
  // Works in place and keeps the length: only the first 5 of the 16 pad octets are used, without
  // filling up the block.
  radcrypt(value, 5, "key", vector);
  for (int i = 0; i < 5; i++) EXPECT_EQ(value[i], uint8_t("secrt"[i] ^ pad[i]));

  bytes request = build({"User-Name = \"joe\""});
  request[0] = 21;
  request[1] = 3;
  radpck req{};
  // The radpck borrows the vector's octets, so the later change of request[0] is seen through req
  // as well.
  req.data = request.data();
  req.length = int(request.size());
  radpck *resp = makeradresp(&req, 0, nullptr);
  ASSERT_NE(resp, nullptr);
  // The answer to code 21 is code 22 with the same identifier and a bare header. It is a separate
  // packet that the test must free.
  EXPECT_EQ(resp->length, 20);
  EXPECT_EQ(resp->data[0], 22);
  EXPECT_EQ(resp->data[1], 3);
  freeradpck(resp);
  request[0] = 2;
  // Code 2 is itself an answer, so no response is made for it.
  EXPECT_EQ(makeradresp(&req, 0, nullptr), nullptr);
}

} // namespace
