// The engine's list of terminals on line.
#include "records/unitrm.h"

#include <cstring>

#include "base/subrou.h"
#include "records/reclist.h"

termrec **addtrm(termrec **online, termrec *term) {
  online = arradd(online, term);
  term->lastawake = apptime();
  term->lastread = 1;
  return online;
}

termrec **rmterm(termrec **online, const char *termname) {
  for (size_t i = 0; termname != nullptr && online != nullptr && online[i] != nullptr; i++) {
    if (strcmp(online[i]->termname, termname) != 0) continue;
    logmsg(LEVEL_START, "uniter,rmterm: removed terminal <%s>", termname);
    return arrremove(online, i);
  }
  logerr(LEVEL_ALWAYS, "unitrm,rmterm: unable to remove name='%s'", orempty(termname));
  if (online != nullptr && online[0] == nullptr) online = freeptr(online);
  return online;
}
