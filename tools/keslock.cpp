// keslock: prints the path of the engine's lock file for the configuration
// of a base directory, built by the runtime's own configuration reader, so
// that the administration scripts never read the configuration a second way.
//
// Usage: keslock base_directory. Exit status 0, or 255 for the usage text.
#include "base/bascnf.h"
#include "base/subrou.h"

#include <climits>

int main(int argc, char **argv) {
  if (argc != 2 || argv[1][0] != '/') {
    fprintf(stderr, "usage: keslock base_directory\n");
    return 255;
  }
  foreground = 1; // a missing configuration is told on standard error
  appname = "keslock";
  loadkesenvfrom(argv[1]);
  char name[200], path[PATH_MAX];
  printf("%s\n", baselockpath(path, sizeof path, argv[1], englockname(name, sizeof name)));
  freekesenv();
  return 0;
}
