// roviri for the agent's tests: the 1-minute load of the machine that runs
// the tests must not hold back the agent starts, so this roviri reads its
// load from the file named by KESTROL_TEST_LOADAVG (the engine's own seam).
#include <cstdlib>

extern const char *loadavgfile;
int roviri_main(int argc, char **argv);

int main(int argc, char **argv) {
  loadavgfile = getenv("KESTROL_TEST_LOADAVG");
  return roviri_main(argc, argv);
}
