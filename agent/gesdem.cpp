// The simulated terminal servers (group demo): the hook the connection
// context calls. Until the simulator is built here, a demo terminal has no
// connection and says so.
#include "agent/gesdem.h"

#include "agent/modusr.h"
#include "base/subrou.h"

democtx *opendemo(const termrec *term) {
  logmsg(LEVEL_ALWAYS, "gesdem:opendemo, simulated terminal server '%s' not available", term->termname);
  return nullptr;
}

int mngdemo(termconn *) { return 0; }

int actdemo(democtx *, sessrec *, int) { return 0; }

democtx *closedemo(democtx *) { return nullptr; }
