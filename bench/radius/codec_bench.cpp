// Packets built from text lines, signed and decoded back per second, beside
// pyrad doing the same with the same packets in the same run.
#include "base/subrou.h"
#include "radius/unirad.h"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

double kestrolrate(raddict *dict, long count) {
  auto start = std::chrono::steady_clock::now();
  size_t octets = 0;
  for (long i = 0; i < count; i++) {
    char user[64];
    snprintf(user, sizeof user, "ORVA-USER-ID = \"joe%ld\"", i);
    const char *lines[] = {user, "ORVA-PAGE-HOME = \"/home/joe\"", "ORVA-PAGE-DATE = 1700000000",
                           "ORVA-PAGE-SIZE = 5120", "ORVA-PAGE-STATUS = \"200\"", "ORVA-WEB-SITE = \"site1\"",
                           nullptr};
    uint8_t *packet = texttorad(dict, const_cast<char *const *>(lines));
    packet[0] = RAD_WEB_REQUEST;
    packet[1] = uint8_t(i % 254 + 1);
    size_t length = (size_t(packet[2]) << 8) | packet[3];
    uint8_t digest[16];
    radmd5key(digest, packet, length, "benchmark-shared-key");
    memcpy(packet + 4, digest, 16);
    radpck pck{};
    pck.length = int(length);
    pck.data = packet;
    radlines text = radtotext(dict, &pck);
    octets += arrcount(text);
    arrfreestrs(text);
    free(packet);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (octets == 0) fprintf(stderr, "nothing decoded\n");
  return double(count) / seconds;
}

double pyradrate(const std::string &dictfile, long count) {
  std::string command = "/usr/bin/python3 " KESTROL_SOURCE_DIR "/bench/radius/pyrad_codec.py " + dictfile + " " +
                        std::to_string(count);
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  double rate = 0;
  if (fscanf(p, "%lf", &rate) != 1) rate = 0;
  pclose(p);
  return rate;
}

} // namespace

int main() {
  const std::string dir = KESTROL_SOURCE_DIR "/etc/kesrad";
  raddict *dict = mkdictionary(dir.c_str());
  const long count = 200000, pycount = 20000;
  double ours = kestrolrate(dict, count);
  double theirs = pyradrate(dir + "/dictionary", pycount);
  printf("codec: build+sign+decode of a 6-attribute web packet\n");
  printf("  kestrol  %10.0f packets/s (%ld packets)\n", ours, count);
  printf("  pyrad    %10.0f packets/s (%ld packets)\n", theirs, pycount);
  if (theirs > 0) printf("  ratio    %10.1f x pyrad\n", ours / theirs);
  freedictionary(dict);
  return 0;
}
