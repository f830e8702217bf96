// http2kes: turns web-access lines read on standard input into RADIUS web
// accounting packets.
#include "base/subrou.h"
#include "webgate/webgate.h"
#include <cstdlib>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// Both settings are filled in by ownopt while progstart reads the command line, so main may pass
// them to mkweb only after that; without -c, destfile stays null.
const char *destfile = nullptr;
int port = 1813;

int ownopt(int opt, const char *arg) {
  switch (opt) {
  case 'c': destfile = arg; return 1;
  case 'd': foreground = 1; return -1; // the level itself is read by the shared options
  case 'p': {
    char *end = nullptr;
    long value = strtol(arg, &end, 10);
    if (end == arg || *end != '\0' || value <= 0 || value > 65535) return 0;
    port = int(value);
    return 1;
  }
  default: return -1;
  }
}

// A configuration error: told, a pause against quick restarts, non-zero exit.
[[noreturn]] void configstop(webgate *web) {
  sleep(5);
  freeweb(web);
  progend();
  exit(1);
}

} // namespace

int main(int argc, char **argv) {
  std::string usage = std::string("usage:  ") + argv[0] +
                      " [-c file] [-b basename] [-d debug] [-p port] radius_server\n"
                      "\t\t-c file      : configuration file\n"
                      "\t\t-b basename  : prefix of etc/kesrad (the dictionary, the clients file)\n"
                      "\t\t-d debug     : debug level\n"
                      "\t\t-p port      : the WEB accounting port\n"
                      "\t\tradius_server: The radius server to connect to\n";
  progdef def = {"httpd2kes", argv[0], "c:b:d:p:", usage.c_str(), LOG_USER, ownopt};
  int first = progstart(&def, argc, argv);
  if (first < 0) return 255;
  if (first >= argc) return progusage(&def);

  webgate *web = mkweb(argv[first], port, destfile);
#ifdef HTTP2KES_INTERVAL_FROM_ENV
  // The test build sends again after the milliseconds HTTP2KES_INTERVAL says.
  if (web->chans != nullptr && getenv("HTTP2KES_INTERVAL") != nullptr)
    web->chans->interval = atol(getenv("HTTP2KES_INTERVAL"));
#endif
  if (web->dict == nullptr) {
    logerr(LEVEL_ALWAYS, "http2kes, unable to read the RADIUS dictionary '%s%s/dictionary'", getappbase(), WEBRADDIR);
    if (!foreground)
      fprintf(stderr, "%s: unable to read the RADIUS dictionary '%s%s/dictionary'\n", appname, getappbase(), WEBRADDIR);
    configstop(web);
  }
  if (web->chans == nullptr) {
    logerr(LEVEL_ALWAYS, "Unable to open WEB! channel");
    configstop(web);
  }
  if (!getwebkeys(web)) configstop(web);
  scanner(web, 0);
  long lost = web->lost, sent = web->sent;
  freeweb(web);
  if (lost > 0) {
    logmsg(LEVEL_ALWAYS, "http2kes: %ld of %ld packets were never acknowledged", lost, sent);
    if (!foreground) fprintf(stderr, "http2kes: %ld of %ld packets were never acknowledged\n", lost, sent);
  }
  progend();
  return lost > 0 ? 1 : 0;
}
