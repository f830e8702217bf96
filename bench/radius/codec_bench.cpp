// Packets built from text lines, signed and decoded back per second, beside
// pyrad doing the same with the same packets, in interleaved rounds.
#include "base/subrou.h"
#include "bench/radius/ratio.h"
#include "radius/unirad.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds, signs and decodes packets in process, while pyradrate runs a Python script and reads the
// rate it prints. main alternates the two for five rounds and forms one ratio per round. Both
// return packets per second, so their packet counts may differ.
double kestrolrate(raddict *dict, long count) {
  auto start = std::chrono::steady_clock::now();
  size_t octets = 0;
  for (long i = 0; i < count; i++) {
    char user[64];
    snprintf(user, sizeof user, "ORVA-USER-ID = \"joe%ld\"", i);
    const char *lines[] = {user,
                           "ORVA-PAGE-HOME = \"/home/joe\"",
                           "ORVA-PAGE-DATE = 1700000000",
                           "ORVA-PAGE-SIZE = 5120",
                           "ORVA-PAGE-STATUS = \"200\"",
                           "ORVA-WEB-SITE = \"site1\"",
                           nullptr};
    uint8_t *packet = texttorad(dict, const_cast<char *const *>(lines));
    // Code and identifier are set before signing because the digest is taken over the packet.
    packet[0] = RAD_WEB_REQUEST;
    // Cycles through 1 to 254: i = 253 gives 254 and i = 254 gives 1 again.
    packet[1] = uint8_t(i % 254 + 1);
    // The length is stored high octet first: 1 and 44 mean 300.
    size_t length = (size_t(packet[2]) << 8) | packet[3];
    uint8_t digest[16];
    radmd5key(digest, packet, length, "benchmark-shared-key");
    // Fills octets 4 to 19, the authenticator, once the digest is complete.
    memcpy(packet + 4, digest, 16);
    radpck pck{};
    pck.length = int(length);
    pck.data = packet;
    radlines text = radtotext(dict, &pck);
    // Adds up decoded lines, not octets; a total of zero after the loop means that no packet gave
    // any text.
    octets += arrcount(text);
    arrfreestrs(text);
    // Freed last, since pck only points into this buffer.
    free(packet);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (octets == 0) fprintf(stderr, "nothing decoded\n");
  return double(count) / seconds;
}

double pyradrate(const std::string &dictfile, long count) {
  std::string command =
      "/usr/bin/python3 " KESTROL_SOURCE_DIR "/bench/radius/pyrad_codec.py " + dictfile + " " + std::to_string(count);
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  double rate = 0;
  // Output that is not a number counts as rate 0, and main leaves such a round out of the ratios.
  if (fscanf(p, "%lf", &rate) != 1) rate = 0;
  pclose(p);
  return rate;
}

} // namespace

int main() {
  const std::string dir = KESTROL_SOURCE_DIR "/etc/kesrad";
  raddict *dict = mkdictionary(dir.c_str());
  const long count = 200000, pycount = 20000;
  const int rounds = 5;
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < rounds; round++) {
    ours.push_back(kestrolrate(dict, count));
    theirs.push_back(pyradrate(dir + "/dictionary", pycount));
    if (theirs.back() > 0) ratios.push_back(ours.back() / theirs.back());
  }
  printf("codec: build+sign+decode of a 6-attribute web packet (median of %d rounds)\n", rounds);
  printf("  kestrol  %10.0f packets/s (%ld packets a round)\n", benchratio::median(ours), count);
  printf("  pyrad    %10.0f packets/s (%ld packets a round)\n", benchratio::median(theirs), pycount);
  benchratio::print("ratio", "pyrad", ratios);
  freedictionary(dict);
  return 0;
}
