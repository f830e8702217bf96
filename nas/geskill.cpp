// Per-model disconnect commands (first version: declarations only).
#include "nas/gester.h"

#include "base/subrou.h"
#include "records/unises.h"

int discterm(naslink *, const sessrec *) { return 0; }
void termexit(naslink *) {}
#define STUB(name) int name(naslink *, const sessrec *) { return 0; }
STUB(killcomputone) STUB(killmax) STUB(killmaxtnt) STUB(killmaxtnt8) STUB(killericson)
STUB(killcicso) STUB(killcisco7xxx) STUB(killtotal) STUB(killtotalarc) STUB(killpm2er)
STUB(killportslave) STUB(killfinepoint) STUB(killshiva) STUB(killshivaln) STUB(killcycts2)
STUB(killstream)
const naskill naskilltab[] = {{0, nullptr, nullptr}};
const naskill *findnaskill(int) { return nullptr; }
