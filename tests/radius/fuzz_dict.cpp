// libFuzzer target: the dictionary and hints loaders on arbitrary files.
#include "base/subrou.h"
#include "radius/basdic.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Each input is written as a dictionary in a temporary directory and read twice, by readdict and
// by loadhints, then queried and freed. Start-up makes that directory with a second small file
// that an $INCLUDE in the input can reach, and an exit handler removes both.
static std::string dir;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  debug = -1; // silence: bad lines are logged one by one
  char templ[] = "/tmp/kestrol-fuzzdict-XXXXXX";
  if (mkdtemp(templ) == nullptr) abort();
  dir = templ;
  FILE *f = fopen((dir + "/other").c_str(), "w");
  if (f != nullptr) {
    fputs("VENDOR Other 7\nATTRIBUTE Other-A 1 string Other\n", f);
    fclose(f);
  }
  atexit([] {
    unlink((dir + "/dictionary").c_str());
    unlink((dir + "/other").c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  FILE *f = fopen((dir + "/dictionary").c_str(), "w");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  raddict *dict = newrec<raddict>();
  // The result is ignored on purpose: after a refused file the record must still stand the lookups
  // and the release below.
  readdict(dict, dir.c_str(), "dictionary", 0);
  dict->hints = loadhints(dict->hints, dir.c_str(), "dictionary");
  findattrname(dict->attrs, "User-Name");
  findattrcode(dict->attrs, 0, 1);
  // The list may still be null when the input defined no attribute.
  for (size_t i = 0; dict->attrs != nullptr && dict->attrs[i] != nullptr; i++) findvalue(dict->attrs[i], 1);
  char value[128] = "\"isp/joe@corp\"";
  applyhints(dict->hints, value);
  freedictionary(dict);
  return 0;
}
