/*
 * Builds terminal and session records for the driver tests from a few values and hands them out in
 * pointers that free them.
 */
#include "tests/nas/nastest.h"

namespace kt {

TermPtr mkterm(const char *kind, int port, const char *probecode) {
  return TermPtr(mktrm(MON_ON, 1, "127.0.0.1", port, "", kind, probecode, "", 0, 1, 60));
}

SessPtr mksess(const SessFields &f) {
  sessrec *s = newsess();
  s->mesure = M_DIAL;
  s->uname = dupstr(f.uname);
  s->uniqid = dupstr(f.uniqid);
  s->port = f.port;
  s->ptype = dupstr(f.ptype);
  s->ipnum = dupstr(f.ipnum);
  s->CLI = dupstr(f.home);
  return SessPtr(s);
}

} // namespace kt
