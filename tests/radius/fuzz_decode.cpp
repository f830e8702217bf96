// libFuzzer target: the decoding side of the codec (dump, answer check,
// merge) on arbitrary datagrams, and the encoder on arbitrary text lines.
#include "base/subrou.h"
#include "radius/unirad.h"
#include <cstdlib>
#include <cstring>
#include <string>

static raddict *dict = nullptr;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  debug = -1; // silence: the decoder logs every malformed packet
  const char *src = getenv("KESTROL_SOURCE_DIR");
  std::string dir = std::string(src != nullptr ? src : ".") + "/etc/kesrad";
  dict = mkdictionary(dir.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  // The record holds exactly the octets received, as getmultirad makes it.
  uint8_t *copy = static_cast<uint8_t *>(malloc(size + 2));
  memcpy(copy, data, size);
  copy[size] = copy[size + 1] = 0;
  radpck pck{};
  pck.length = int(size);
  pck.data = copy;
  radlines lines = radtotext(dict, &pck);
  arrfreestrs(lines);
  uint8_t auth[16] = {0};
  checkvector(&pck, auth, "key");
  if (size >= RADHDR && ((size_t(copy[2]) << 8 | copy[3]) <= size)) {
    uint8_t request[RADHDR + 5] = {4, 1, 0, 25, 0};
    memcpy(request + RADHDR, "\x01\x05joe", 5);
    uint8_t *resp = static_cast<uint8_t *>(malloc(size));
    memcpy(resp, data, size);
    free(mergeradresp(resp, request, "key"));
  }
  radpck *answer = makeradresp(&pck, 1, nullptr);
  freeradpck(answer);
  free(copy);

  // The same octets as text lines for the encoder.
  std::string text(reinterpret_cast<const char *>(data), size);
  radlines in = nullptr;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    in = arraddstr(in, text.substr(at, nl - at).c_str());
    at = nl + 1;
  }
  free(texttorad(dict, in));
  arrfreestrs(in);
  return 0;
}
