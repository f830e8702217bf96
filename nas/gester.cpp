// Telnet link and login dialogue (first version: declarations only).
#include "nas/gester.h"

#include "base/subrou.h"
#include "records/uniter.h"
#include "records/unises.h"

naswaits naswait = {30, 60, 10, 2000, 1000, 20};
void resetnaswaits() { naswait = {30, 60, 10, 2000, 1000, 20}; }

void cutchars(naslink *, size_t, size_t) {}
char *unescseq(const char *) { return nullptr; }
char **splitlines(const char *) { return nullptr; }
char **splitseq(const char *) { return nullptr; }
char *maskedtext(const naslink *, const char *, size_t) { return nullptr; }
void putnaschar(int, const char *, size_t) {}
void putlinkchar(const naslink *, const char *, size_t) {}
int findiac(naslink *) { return 0; }
int getnaschar(naslink *, struct timeval *) { return 0; }
void sendnaschar(naslink *, const char *) {}
int expectseq(naslink *, int, int) { return 0; }
int waitsynchro(naslink *, int) { return 0; }
int probeterm(naslink *) { return 0; }
int openlink(naslink *) { return 0; }
void closelink(naslink *) {}
naslink *freeterm(naslink *) { return nullptr; }
naslink *openterm(const termrec *) { return nullptr; }
naslink *closeterm(naslink *link) { return freeterm(link); }
int checkterm(naslink *) { return 1; }
int dodiscterm(naslink *, const sessrec *, int) { return 0; }

realmctx *openrealm(const termrec *) { return newrec<realmctx>(); }
realmctx *closerealm(realmctx *ctx) { return freeptr(ctx); }
int checkrealm(realmctx *) { return 1; }
