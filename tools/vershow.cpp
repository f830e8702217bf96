// Prints the version text for installation tools.
#include "base/subrou.h"

int main() {
  printf("%s\n", getversion());
  return 0;
}
