// Start-up shared by the programs: base directory, syslog and the common
// options -b -d -f -v -H -D.
#include "base/subrou.h"

#include <getopt.h>
#include <syslog.h>

int progusage(const progdef *def) {
  fprintf(stderr, "%s Version %s\n", def->usagename, getversion());
  if (def->usage != nullptr) fputs(def->usage, stderr);
  return 255;
}

namespace {

int commonopt(int opt, const char *arg) {
  switch (opt) {
  case 'b': setbasedir(APPDIR, arg); return 1;
  case 'd': {
    char *end = nullptr;
    long level = strtol(arg, &end, 10);
    // Rejects an empty argument, trailing text as in "5x", and overflow, which strtol turns into a
    // value outside 0 to 99.
    if (end == arg || *end != '\0' || level < 0 || level > 99) return 0;
    debug = static_cast<int>(level);
    return 1;
  }
  case 'f': foreground = 1; return 1;
  case 'v': verbose = 1; return 1;
  case 'H': setapptime(arg); return 1;
  case 'D': setappdate(arg); return 1;
  default: return 0;
  }
}

} // namespace

int progstart(const progdef *def, int argc, char **argv) {
  if (def->appname != nullptr) appname = def->appname;
  setbasedir(APPDIR, nullptr);
  if (def->facility >= 0) {
    openlog(appname, LOG_PID, def->facility);
    logfacility = def->facility != 0 ? def->facility : LOG_USER; // 0: the system's default
  }
  opterr = 0;
  optind = 1;
  int opt;
  while ((opt = getopt(argc, argv, def->options)) != -1) {
    int taken = 0;
    if (opt != '?' && opt != ':') {
      taken = def->ownopt != nullptr ? def->ownopt(opt, optarg) : -1;
      if (taken < 0) taken = commonopt(opt, optarg);
    }
    if (taken == 0) {
      progusage(def);
      return -1;
    }
  }
  return optind;
}

void progend() {
  closedbgfile();
  closelog();
  clearbase();
}
