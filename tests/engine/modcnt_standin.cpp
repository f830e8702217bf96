// Weak stand-ins of the update-queue routines the terminal supervision and
// the VOIP step call; the engine's own modcnt replaces them once it is
// linked. They record their calls for the tests.
#include "tests/engine/enginetest.h"

#include "control/levcnt.h"

namespace kt {
std::vector<std::string> queuecalls;
}

__attribute__((weak)) void gesdata(cntctx *, sessrec *rec) {
  kt::queuecalls.push_back("gesdata " + std::to_string(rec->etat) + " " + std::to_string(rec->mesure) + " " +
                           std::to_string(rec->termnum) + " " + (rec->uname ? rec->uname : "") + " " +
                           (rec->uniqid ? rec->uniqid : "") + " " + (rec->ipnum ? rec->ipnum : ""));
}

__attribute__((weak)) void dropusr(cntctx *, const char *text, int termnum, const char *uniqid) {
  kt::queuecalls.push_back("dropusr " + std::string(text) + " " + std::to_string(termnum) + " " + uniqid);
}

__attribute__((weak)) void termuphook(int, termrec *term) {
  kt::queuecalls.push_back(std::string("termuphook ") + term->termname);
}
