// Web-monitoring pseudo-terminal (first version: declarations only).
#include "nas/gesweb.h"

#include "base/subrou.h"
#include "records/unises.h"

webctx *openweb(const termrec *) { return newrec<webctx>(); }
webctx *closeweb(webctx *ctx) { return freeptr(ctx); }
sessrec **expweblst(webctx *, sessrec **list, time_t) { return list; }
int gesweblst(webctx *, sessrec *) { return 0; }
sessrec **addwebmon(const char *, sessrec **list, sessrec *, int) { return list; }
int newwebport(sessrec *const *) { return 1; }
int findweb(sessrec *const *, const char *, const char *, const char *) { return -1; }
int findnextweb(sessrec *const *, int) { return -1; }
int webbanni(const char *, const char *, webctx *, const sessrec *, int) { return 0; }
void resetwebport() {}
