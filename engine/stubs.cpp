// Placeholders of the routines still being written; each keeps its final
// signature.
#include "engine/engine.h"
#include "engine/levvoi.h"
#include "engine/modtrm.h"
#include "engine/uniact.h"

time_t lastvoipimport = 0;
time_t lastvoipcheck = 0;
// The same default as in engine/uniact.cpp. A program may hold one definition of a name, so a
// placeholder has to go when its real routine is linked.
int ksactionstopwait = 60;

// The loaders give null lists and leave the context as it is, so code linked with them must cope
// with having no terminals.
huntrec **gethunt(KSconn *) { return nullptr; }
termrec **getterm(KSconn *, huntrec *const *) { return nullptr; }
void loadterms(cntctx *) {}
void freeterms(cntctx *) {}
int receiver(cntctx *, time_t) { return 0; }
int termup(cntctx *, const char *, int) { return 0; }
int termdown(cntctx *, const char *) { return 0; }
void waketrm(cntctx *, const actmsg *, time_t) {}
void sendstatus(KSconn *, int, int, int, const char *) {}
void watchterms(cntctx *, time_t) {}
void trmstillalive(cntctx *, time_t) {}
void waittermsdown(cntctx *, int) {}
void resetwatch() {}
void monitoring(cntctx *, int) {}
// Answers -1, what the real routine gives when the fork fails, so callers take their failure path.
pid_t startagent(const char *, int, int) { return -1; }
void stopagent(const char *, pid_t) {}
void killagent(const char *, pid_t) {}
void settermon(cntctx *, termrec *) {}
void settermoff(cntctx *, termrec *) {}
void addtrmonline(KSconn *, huntrec *const *, const termrec *) {}
void deltrmonline(KSconn *, const char *) {}
void updtrmonline(cntctx *) {}
void purgetrmonline(KSconn *) {}
void mailtrmmissing(cntctx *, const char *, int, int) {}
huntrec **reloadterms(cntctx *) { return nullptr; }
void voi_feeddb(KSconn *) {}
int extract(KSconn *, const char *, const char *) { return 0; }
voipcall **loadallvoips(KSconn *) { return nullptr; }
voipcall **freevoipcalls(voipcall **) { return nullptr; }
int checkvoip(cntctx *) { return 0; }
sessrec *voiptousr(const voipcall *, const termrec *, int) { return nullptr; }
// 0 is the documented answer for no processor started, and the real stopksaction ignores that pid.
pid_t startksaction(int) { return 0; }
void stopksaction(pid_t) {}
// 0 stands for an empty list, not for a failed fork, which would be -1.
pid_t pipemails(char *const *) { return 0; }
