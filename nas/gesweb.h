// The web-monitoring pseudo-terminal: pending web records merged into the
// agent's session list, the rules that end silent web sessions and collapse
// duplicates, pseudo port numbers, and the ban script for orders.
//
// Ownership: the context owns its pending records; a record merged into a
// session list belongs to that list (or is freed by the merge).
#pragma once

#include <cstdint>
#include <ctime>

struct termrec;
struct sessrec;

struct webctx {
  int64_t lastmerge; // application time of the last merge, 0 at creation
  sessrec **pending; // web records waiting for the next merge
};

webctx *openweb(const termrec *term);
webctx *closeweb(webctx *ctx);
// The periodic work; the caller stores the returned list back.
sessrec **expweblst(webctx *ctx, sessrec **list, time_t now);
// Queues a web record (mesure 2) for the next merge; 1 when queued, 0 (the
// caller keeps the record) otherwise.
int gesweblst(webctx *ctx, sessrec *rec);
sessrec **addwebmon(const char *tag, sessrec **list, sessrec *rec, int newport);
int newwebport(sessrec *const *list);
int findweb(sessrec *const *list, const char *uname, const char *home, const char *ptype);
int findnextweb(sessrec *const *list, int index);
// Starts keswebban.sh for the session's home: mode 1 bans, else recalls.
// 1 when the script was started; 0 (logged) when it is missing or no child
// could be started, so the caller keeps the session.
int webbanni(const char *termname, const char *base, webctx *ctx, const sessrec *sess, int mode);

// Forgets the pseudo port counter (as a fresh agent starts).
void resetwebport();
