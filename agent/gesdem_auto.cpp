// The automatic traffic generator: users drawn from a seed file keep their
// number near a share of the lines that follows the hour of the day, get
// traffic, end after a random number of tuning steps and answer disconnect
// orders. Every draw comes from random() in a fixed order, so that a seed
// replays the same population.
#include "agent/gesdem_demo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "records/reclist.h"

long sesscounter = 0;

namespace {

// readprobecode scans one character more than these two limits allow, so a field that is too long
// shows by its length and is refused instead of being cut silently.
constexpr size_t SEEDNAMEMAX = 303;
constexpr size_t PREFIXMAX = 43;
constexpr size_t SEEDLINEMAX = 126;
constexpr const char *CLIPREFIX = "555017";

const float hourly[24] = {0.70f, 0.75f, 0.80f, 0.70f, 0.20f, 0.20f, 0.25f, 0.30f, 0.90f, 0.95f, 0.95f, 0.95f,
                          0.95f, 0.95f, 0.95f, 0.95f, 0.98f, 0.98f, 0.98f, 0.95f, 0.95f, 1.00f, 1.00f, 0.98f};

// A draw from 2000 to 6699, counted in tuning steps and not in seconds: at 31 s or more a step,
// even 2000 steps last over 17 hours.
int onlineduration() { return int(random() % 4700 + 2000); }

// The probecode's three fields; false (logged) when it has not the form or a
// field is too long, or the seed file would not be a file of the demo folder.
bool readprobecode(const termrec *term, std::string *file, int *seed, std::string *prefix) {
  const char *code = orempty(term->probecode);
  char name[SEEDNAMEMAX + 2] = "", ip[PREFIXMAX + 2] = "";
  if (sscanf(code, "%304[^,\n\r],%d,%44[^\n\r]", name, seed, ip) < 3) {
    logmsg(LEVEL_ALWAYS, "gesdem:setautomatique, probecode of terminal '%s' is not 'seed file,seed,IP prefix'",
           term->termname);
    return false;
  }
  if (strlen(name) > SEEDNAMEMAX || strlen(ip) > PREFIXMAX) {
    logerr(LEVEL_ALWAYS, "gesdem:setautomatique, seed file name or IP prefix of terminal '%s' too long",
           term->termname);
    return false;
  }
  if (strchr(name, '/') != nullptr || strstr(name, "..") != nullptr) {
    logerr(LEVEL_ALWAYS,
           "gesdem:setautomatique, seed file '%s' of terminal '%s' refused: not a file of the demo folder", name,
           term->termname);
    return false;
  }
  *file = name;
  *prefix = ip;
  return true;
}

// Which seeds share a text: every seed points at the first of its text, and
// the count of entries holding each text starts at 0.
void indexseeds(democtx *ctx) {
  size_t n = size_t(ctx->nseeds);
  ctx->seedfirst = static_cast<int *>(calloc(n + 1, sizeof(int)));
  ctx->seedusers = static_cast<int *>(calloc(n + 1, sizeof(int)));
  if (ctx->seedfirst == nullptr || ctx->seedusers == nullptr) crashnow("gesdem:setautomatique, out of memory");
  std::unordered_map<std::string, int> first;
  ctx->freeseeds = 0;
  for (int i = 0; i < ctx->nseeds; i++) {
    // emplace keeps the entry already there, so a repeated text yields its first index: seeds a,
    // b, a give seedfirst 0, 1, 0 and freeseeds 2.
    auto [at, added] = first.emplace(ctx->seeds[i], i);
    ctx->seedfirst[i] = at->second;
    if (added) ctx->freeseeds++;
  }
}

// The entry takes or gives back its user name.
void holdseed(democtx *ctx, const dement *entry, int change) {
  if (entry->seed < 0 || ctx->seedusers == nullptr) return;
  // Only a count leaving or reaching 0 changes freeseeds, which newautouser relies on to know that
  // its draw can end.
  int &users = ctx->seedusers[entry->seed];
  if (users == 0 && change > 0) ctx->freeseeds--;
  users += change;
  if (users == 0 && change < 0) ctx->freeseeds++;
}

void appenduser(democtx *ctx, dement *entry) {
  appenddement(ctx, entry);
  holdseed(ctx, entry, 1);
}

std::string formatted(const char *format, ...) KS_PRINTF(1, 2);
std::string formatted(const char *format, ...) {
  char buffer[600];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

} // namespace

int takeport(portqueue *queue) {
  if (queue->count <= 0 || queue->size <= 0) return 0;
  int port = queue->slots[queue->head];
  queue->head = (queue->head + 1) % queue->size;
  queue->count--;
  return port;
}

void giveport(portqueue *queue, int port) {
  if (queue->count >= queue->size || port <= 0) return;
  // Steps back one slot; adding size first keeps the operand of % from going negative. With size 4
  // and head 0 the port goes to slot 3.
  queue->head = (queue->head + queue->size - 1) % queue->size;
  queue->slots[queue->head] = port;
  queue->count++;
}

float hourlyshare(time_t now) { return hourly[(secofday(now) / 3600) % 24]; }

long nextsessnum() {
  // The clock value itself is not handed out: started at 1000, the first number is 1001.
  if (sesscounter == 0) sesscounter = long(apptime());
  return ++sesscounter;
}

char **loadseedlist(const char *name, int *count) {
  std::string path = std::string(getcurbase()) + "/demo/" + name;
  FILE *in = fopen(path.c_str(), "re");
  if (in == nullptr) {
    logerr(LEVEL_ALWAYS, "%s unable to load <%s>", "gesdem:loadseedlist,", path.c_str());
    return nullptr;
  }
  char buffer[SEEDLINEMAX + 2]; // a longest line and its line end
  char **seeds = nullptr;
  uint32_t n = 0;
  while (readcnfline(in, buffer, sizeof buffer, 0, '#') != nullptr) {
    if (strlen(buffer) > SEEDLINEMAX) { // the rest of a longer line is no seed of its own
      logmsg(LEVEL_ALWAYS, "%s seed longer than %zu characters in <%s> cut", "gesdem:loadseedlist,", SEEDLINEMAX,
             path.c_str());
      buffer[SEEDLINEMAX] = '\0';
      for (int c = 0; (c = getc(in)) != EOF && c != '\n';) {}
    }
    seeds = arraddcnt(seeds, &n, dupstr(buffer));
  }
  fclose(in);
  if (n == 0) {
    logmsg(LEVEL_ALWAYS, "%s file <%s> is emptyp", "gesdem:loadseedlist,", path.c_str());
    return nullptr;
  }
  *count = int(n);
  return seeds;
}

// The order matters: the seeds are indexed and maxusr is bounded before fillautolist uses them,
// and the generator is seeded before the first draw. A refused probecode returns before any user
// is made.
void setautomatique(democtx *ctx, const termrec *term) {
  std::string file, prefix;
  int seed = 0;
  if (!readprobecode(term, &file, &seed, &prefix)) return;
  ctx->seeds = loadseedlist(file.c_str(), &ctx->nseeds);
  if (ctx->seeds == nullptr) ctx->nseeds = 0;
  if (ctx->maxusr > DEMO_MAXUSR) {
    logmsg(LEVEL_ALWAYS, "gesdem:setautomatique, maxusr is %d (conf!)", DEMO_MAXUSR);
    ctx->maxusr = DEMO_MAXUSR;
  }
  indexseeds(ctx);
  ctx->prefix = dupstr(prefix.c_str());
  srandom(unsigned(seed));
  // Seeds again with the first draw of the given seed. The result still depends on that seed
  // alone, but dropping the step would give another population for it.
  srandom(unsigned(random()));
  logmsg(LEVEL_START, "seedfile='%s', maxusr='%d'", file.c_str(), ctx->maxusr);
  fillautolist(ctx);
  dumpdemlist(12, "Initial list", ctx->entries);
}

// The entry comes back with its port taken but not yet listed, and its name not yet counted: the
// caller must pass it to appenduser. purgeautolist later returns both.
dement *newautouser(democtx *ctx, int termnum) {
  // Without a free name or port no draw is made.
  if (ctx->seeds == nullptr || ctx->freeseeds <= 0 || ctx->ports.count <= 0) return nullptr;
  int drawn;
  // Draws until the text is held by no entry, which freeseeds above 0 guarantees to exist; the
  // number of draws depends on the names in use.
  do drawn = int(random() % ctx->nseeds);
  while (ctx->seedusers[ctx->seedfirst[drawn]] > 0);
  unsigned port = unsigned(takeport(&ctx->ports));
  const char *ip = ctx->prefix;
  // A braced list is evaluated from left to right, so the password draw always follows the name
  // draw. Port 300 gives an address ending in .1.44.
  std::vector<std::string> text = {
      "Acct-Status-Type = Start",
      formatted("Acct-Input-Octets = %lu", 0UL),
      formatted("Acct-Output-Octets  = %lu", 0UL),
      formatted("User-Name = \"%s\"", ctx->seeds[drawn]),
      formatted("Password = \"%s\"", ctx->seeds[random() % ctx->nseeds]),
      formatted("NAS-Port = %u", port),
      "NAS-Port-Type = Async",
      formatted("Acct-Session-Id = \"%03d-%ld\"", termnum, nextsessnum()),
      formatted("Framed-IP-Address = %s.%u.%u", ip, port / 256, port % 256),
      "Framed-Protocol = PPP",
      formatted("Calling-Station-Id = \"%s%04u-%s.%u.%u\"", CLIPREFIX, port, ip, port / 256, port % 256),
      formatted("Acct-Input-Gigawords = %lu", 0UL),
      formatted("Acct-Output-Gigawords  = %lu", 0UL)};
  char **lines = nullptr;
  uint32_t n = 0;
  for (const std::string &line : text) lines = arraddcnt(lines, &n, dupstr(line.c_str()));
  sessrec *sess = linestorec(lines, termnum);
  sess->duree = 1;
  dement *entry = newdement(sess, nullptr, lines);
  entry->seed = ctx->seedfirst[drawn];
  return entry;
}

void setdemstate(democtx *, dement *entry, int start, time_t when) {
  // Drawn even for a stop, where it is discarded: skipping it would shift each later draw and
  // change the population that a seed replays.
  int d = onlineduration();
  if (start) {
    entry->sess->start = when;
    setetat(entry->sess, c_nouveau);
  } else {
    setetat(entry->sess, c_fini);
    // From here duree counts up the tuning steps since the end, where for a live user it counts
    // down the steps left.
    d = 0;
  }
  entry->sess->lastupd = when;
  entry->sess->duree = d;
}

// Makes at least one try, even for maxusr 0 or 1, then fills to half the lines: 50 users for
// maxusr 100, fewer when names or ports run out.
void fillautolist(democtx *ctx) {
  time_t now = apptime();
  do {
    dement *entry = newautouser(ctx, ctx->termnum);
    if (entry == nullptr) break;
    // Spread from 60 s before to 59 s after now, so that growautocount does not find all of them
    // due at the same moment.
    entry->sess->lastupd = now + random() % 120 - 60;
    entry->sess->etat = c_ajour; // already on line: no Start for them
    entry->sess->duree = onlineduration();
    appenduser(ctx, entry);
  } while (int(ctx->nentries) < ctx->maxusr / 2);
}

void runautomatique(democtx *ctx, time_t now) {
  // Purging comes first, so that the names and ports it gives back can serve the users added in
  // the same step.
  purgeautolist(ctx);
  if (tuneautolist(ctx, now)) growautocount(ctx, now);
  dumpdemlist(12, "Updated list", ctx->entries);
}

void purgeautolist(democtx *ctx) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < ctx->nentries; i++) {
    dement *entry = ctx->entries[i];
    // An ended user stays until 60 tuning steps are counted, and keeps its name, port and place in
    // the list meanwhile. The port and seed are read before freedement destroys the entry.
    if (entry->sess->duree > 59 && entry->sess->etat == c_termine) {
      giveport(&ctx->ports, int(entry->sess->port));
      holdseed(ctx, entry, -1);
      freedement(entry);
    } else {
      ctx->entries[kept++] = entry;
    }
  }
  ctx->nentries = kept;
  if (ctx->entries != nullptr) ctx->entries[kept] = nullptr;
}

int addautouser(democtx *ctx, time_t now) {
  if (int(ctx->nentries) >= ctx->maxusr) return 0;
  dement *entry = newautouser(ctx, ctx->termnum);
  if (entry == nullptr) return 0;
  setdemstate(ctx, entry, 1, now);
  appenduser(ctx, entry);
  return 1;
}

int dropautouser(democtx *ctx, time_t now) {
  if (ctx->nentries < 1) return 0;
  dement *entry = ctx->entries[random() % ctx->nentries];
  if (entry->sess->etat != c_ajour) return 0;
  setdemstate(ctx, entry, 0, now);
  return 1;
}

int tuneautolist(democtx *ctx, time_t now) {
  if (ctx->lasttune + 30 >= now) return 0;
  float maxusr = float(ctx->maxusr);
  float ratio = maxusr > 0 ? float(ctx->nentries) / maxusr : 0.0f;
  float needed = hourlyshare(now);
  jrlprintf("User found on-line %04d/%05d, ratio=%.2f, needed=%.2f", int(ctx->nentries), ctx->maxusr, double(ratio),
            double(needed));
  // With 50 entries of 100 lines at 01:00, needed 0.75 less ratio 0.50 gives a gap of 25. Ended
  // entries still listed count in the ratio, and a gap of 4 or less is left alone.
  float difference = (needed - ratio) * maxusr;
  int gap = int(std::fabs(difference));
  if (gap > 4) {
    int variation = 0;
    for (int i = 0; i < gap; i++) {
      if (needed >= ratio) {
        // A failed add means a full list or no free name or port, which no further try in this
        // pass can change; a failed drop only hit an entry not in c_ajour.
        if (!addautouser(ctx, now)) break;
        variation++;
      } else if (dropautouser(ctx, now)) {
        variation--;
      }
    }
    jrlprintf("User now on-line %04d/%05d variation='%04d'", int(ctx->nentries), ctx->maxusr, variation);
  }
  std::vector<sessrec *> sessions;
  for (uint32_t i = 0; i < ctx->nentries; i++) {
    sessrec *sess = ctx->entries[i]->sess;
    if (sess->etat >= c_nouveau && sess->etat <= c_ajour) {
      if (--sess->duree < 1) setdemstate(ctx, ctx->entries[i], 0, now);
    } else if (sess->etat == c_fini || sess->etat == c_termine) {
      sess->duree++;
    }
    sessions.push_back(sess);
  }
  if (debug > 11) {
    sessions.push_back(nullptr);
    sessratio(12, ctx->termname, ctx->termnum, sessions.data());
  }
  ctx->lasttune = now;
  return 1;
}

void growautocount(democtx *ctx, time_t now) {
  int updated = 0;
  // Due users beyond the first 100 wait for a later pass. With missing at 600, a user is due once
  // more than 300 s have passed since its lastupd.
  for (uint32_t i = 0; i < ctx->nentries && updated < 100; i++) {
    sessrec *sess = ctx->entries[i]->sess;
    if (sess->etat != c_ajour || sess->lastupd + ctx->missing / 2 >= now) continue;
    sess->carin += uint64_t(random() % 3000000);
    // The 64-bit total is split the way radtodem joins it: 5000000000 gives gigain 1 and octetin
    // 705032704.
    sess->octetin = uint32_t(sess->carin);
    sess->gigain = uint32_t(sess->carin >> 32);
    sess->carout += uint64_t(random() % 1000000);
    sess->octetout = uint32_t(sess->carout);
    sess->gigaout = uint32_t(sess->carout >> 32);
    sess->etat = c_update;
    sess->lastupd = now;
    updated++;
  }
}

void dropautomatique(democtx *ctx, const sessrec *sess) {
  for (uint32_t i = 0; i < ctx->nentries; i++) {
    sessrec *own = ctx->entries[i]->sess;
    if (own == nullptr) crashnow("dropautomatique missing user (bug?)");
    if (own->termnum == sess->termnum && own->port == sess->port &&
        strcmp(orempty(own->uname), orempty(sess->uname)) == 0) {
      setdemstate(ctx, ctx->entries[i], 0, apptime());
      return;
    }
  }
  logerr(LEVEL_START, "gesdem,dropautomatique: Unable to locate user '%s'", orempty(sess->uname));
}
