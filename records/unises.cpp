// Session records and the session list.
#include "records/unises.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "base/subrou.h"
#include "records/reclist.h"

namespace {

// The nine owned strings of a session, in record order.
char *sessrec::*const sessstrings[] = {&sessrec::acctfile, &sessrec::uname,      &sessrec::uniqid,
                                       &sessrec::nptid,    &sessrec::framedprot, &sessrec::ptype,
                                       &sessrec::ipnum,    &sessrec::CLI,        &sessrec::passwd};

// Removes the entries whose etat is the given one, freeing them and keeping
// the order of the rest; returns how many remain.
size_t dropetat(sessrec **list, int etat) {
  size_t kept = 0;
  // Survivors move down within the same array; kept never passes i, so no unread entry is
  // overwritten. With states 0, 6, 3 and etat 6, the third record lands in slot 1 and 2 is
  // returned.
  for (size_t i = 0; list[i] != nullptr; i++) {
    if (list[i]->etat == etat)
      freesess(list[i]);
    else
      list[kept++] = list[i];
  }
  // The end mark moves but the array keeps its memory; when none remain, the null is in slot 0 and
  // the caller decides whether to free the array.
  list[kept] = nullptr;
  return kept;
}

} // namespace

const char *etatname(int etat) {
  static const char *const names[] = {"fini", "nouveau", "update", "ajour", "reqauth", "waitauth", "termine"};
  if (etat < 0 || etat > c_termine) return "?"; // c_held has no short name
  return names[etat];
}

sessrec *newsess() { return newrec<sessrec>(); }

sessrec *freesess(sessrec *sess) {
  if (sess == nullptr) return nullptr;
  for (char *sessrec::*field : sessstrings) free(sess->*field);
  free(sess);
  return nullptr;
}

sessrec *dupsess(const sessrec *sess) {
  if (sess == nullptr) return nullptr;
  sessrec *copy = newsess();
  *copy = *sess;
  // After the plain assignment both records point to the same strings, so each pointer is replaced
  // by its own duplicate; without this, freeing one record would leave the other with dangling
  // pointers.
  for (char *sessrec::*field : sessstrings) copy->*field = dupstr(sess->*field);
  return copy;
}

void setetat(sessrec *sess, int etat) {
  if (sess == nullptr) return;
  logmsg(LEVEL_TRACE, "Updating user '%s' stat to '%d'", orempty(sess->uname), etat);
  // Stamped even when the state stays the same, so cmpsessetat and lastsessupd see the latest call
  // rather than the latest real change.
  sess->lastupd = apptime();
  sess->etat = etat;
}

int sessindex(sessrec *const *list, int termnum, const char *uniqid) {
  if (list == nullptr) return -1;
  const char *wanted = orempty(uniqid);
  for (int i = 0; list[i] != nullptr; i++) {
    const sessrec *s = list[i];
    if (s->mesure == M_DIAL && s->termnum == termnum && strcmp(orempty(s->uniqid), wanted) == 0) return i;
  }
  return -1;
}

sessrec **adddialsess(sessrec **list, sessrec *sess) {
  if (sess == nullptr || sess->mesure != M_DIAL) return list;
  int at = sessindex(list, sess->termnum, sess->uniqid);
  if (at < 0) {
    logmsg(LEVEL_TRACE, "adding user '%s' on port '%lu' uniqid='%s'", orempty(sess->uname), (unsigned long)sess->port,
           orempty(sess->uniqid));
    return arradd(list, sess);
  }
  logmsg(LEVEL_TRACE, "User name '%s' replaced by '%s' on port '%lu' uniqid='%s'", orempty(list[at]->uname),
         orempty(sess->uname), (unsigned long)sess->port, orempty(sess->uniqid));
  // A record added again while it already sits in this slot must survive; otherwise the list would
  // keep a freed pointer.
  if (list[at] != sess) freesess(list[at]);
  list[at] = sess;
  return list;
}

// ---------------------------------------------------------------- indexed session list

struct sessindexmap {
  // The id is copied into the key, so an entry outlives the uniqid string of a record that is
  // replaced and freed.
  std::map<std::pair<int32_t, std::string>, uint32_t> slots; // (termnum, uniqid) -> index
};

namespace {

std::pair<int32_t, std::string> sesskey(int termnum, const char *uniqid) { return {termnum, orempty(uniqid)}; }

void reindex(sesslist *sessions) {
  if (sessions->index == nullptr) sessions->index = new sessindexmap;
  sessions->index->slots.clear();
  for (uint32_t i = 0; i < sessions->count; i++) {
    const sessrec *s = sessions->list[i];
    sessions->index->slots.emplace(sesskey(s->termnum, s->uniqid), i); // the first one wins
  }
}

} // namespace

// Without an index the answer is -1 whatever the list holds; sesslistadd therefore builds it
// before calling here.
int sesslistfind(const sesslist *sessions, int termnum, const char *uniqid) {
  if (sessions == nullptr || sessions->index == nullptr) return -1;
  auto at = sessions->index->slots.find(sesskey(termnum, uniqid));
  return at == sessions->index->slots.end() ? -1 : static_cast<int>(at->second);
}

void sesslistadd(sesslist *sessions, sessrec *sess) {
  if (sess == nullptr || sess->mesure != M_DIAL) return;
  if (sessions->index == nullptr) reindex(sessions);
  int at = sesslistfind(sessions, sess->termnum, sess->uniqid);
  if (at < 0) {
    logmsg(LEVEL_TRACE, "adding user '%s' on port '%lu' uniqid='%s'", orempty(sess->uname), (unsigned long)sess->port,
           orempty(sess->uniqid));
    sessions->index->slots.emplace(sesskey(sess->termnum, sess->uniqid), sessions->count);
    sessions->list = arraddcnt(sessions->list, &sessions->count, sess);
    return;
  }
  sessrec *&slot = sessions->list[at];
  logmsg(LEVEL_TRACE, "User name '%s' replaced by '%s' on port '%lu' uniqid='%s'", orempty(slot->uname),
         orempty(sess->uname), (unsigned long)sess->port, orempty(sess->uniqid));
  if (slot != sess) freesess(slot);
  slot = sess;
}

int sesslistpurge(sesslist *sessions) {
  if (sessions->list == nullptr) return 1;
  // An emptied array stays allocated with a null in slot 0, unlike in purgesess, and is released
  // by sesslistfree.
  sessions->count = static_cast<uint32_t>(dropetat(sessions->list, c_termine));
  // Compaction shifts positions: when the record at 1 is dropped, the one at 2 moves to 1, and its
  // old index entry would point at the end mark or at another record.
  reindex(sessions);
  return sessions->count == 0 ? 1 : 0;
}

void sesslistfree(sesslist *sessions) {
  sessions->list = freesesslist(sessions->list);
  sessions->count = 0;
  delete sessions->index;
  sessions->index = nullptr;
}

int purgesess(sessrec ***list) {
  if (*list == nullptr) return 1;
  if (dropetat(*list, c_termine) > 0) return 0;
  free(*list);
  *list = nullptr;
  return 1;
}

sessrec **freesesslist(sessrec **list) { return freerecs(list, freesess); }

// The slot's address lets the caller swap the record in place; it holds only as long as the array
// is not moved or freed.
sessrec **findsessport(sessrec **list, const sessrec *sess) {
  if (list == nullptr || sess == nullptr) return nullptr;
  for (sessrec **slot = list; *slot != nullptr; slot++)
    if ((*slot)->termnum == sess->termnum && (*slot)->port == sess->port) return slot;
  return nullptr;
}

void sessratio(int level, const char *termname, int termnum, sessrec *const *list) {
  if (debug < level || list == nullptr) return;
  int count[c_held + 1] = {0};
  int total = 0;
  for (size_t i = 0; list[i] != nullptr; i++) {
    if (list[i]->termnum != termnum) continue;
    total++;
    if (list[i]->etat >= 0 && list[i]->etat <= c_held) count[list[i]->etat]++;
  }
  logmsg(level,
         "ratio for '%s', c_fini='%03d', c_nouveau='%03d', c_update='%03d', c_ajour='%03d', "
         "c_termine='%03d', total='%03d', ",
         orempty(termname), count[c_fini], count[c_nouveau], count[c_update], count[c_ajour], count[c_termine], total);
}

sessrec **addsessptr(sessrec **list, sessrec *sess) { return arradd(list, sess); }

time_t lastsessupd(sessrec *const *list) {
  time_t latest = 0;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (list[i]->lastupd > latest) latest = list[i]->lastupd;
  return latest;
}

char *sessstatus(const sessrec *s, char *buffer, size_t size) {
  snprintf(buffer, size, "%d %d %u %s %s %s %s %s %llu %llu", s->etat, s->termnum, s->port, orempty(s->uname),
           orempty(s->uniqid), orempty(s->framedprot), orempty(s->ptype), orempty(s->ipnum),
           (unsigned long long)s->carin, (unsigned long long)s->carout);
  return buffer;
}

sessrec **rmsessetat(sessrec **list, int etat) {
  if (list == nullptr || dropetat(list, etat) > 0) return list;
  free(list);
  return nullptr;
}

int cmpsessetat(const void *a, const void *b) {
  const sessrec *x = *static_cast<sessrec *const *>(a);
  const sessrec *y = *static_cast<sessrec *const *>(b);
  // A null sorts last: x null alone gives 1, y null alone gives -1, both null give 0.
  if (x == nullptr || y == nullptr) return (x == nullptr) - (y == nullptr);
  if (x->etat != y->etat) return x->etat < y->etat ? -1 : 1;
  if (x->lastupd != y->lastupd) return x->lastupd < y->lastupd ? -1 : 1;
  return 0;
}

int cmpsessport(const void *a, const void *b) {
  const sessrec *x = *static_cast<sessrec *const *>(a);
  const sessrec *y = *static_cast<sessrec *const *>(b);
  if (x == nullptr || y == nullptr) return (x == nullptr) - (y == nullptr);
  if (x->termnum != y->termnum) return x->termnum < y->termnum ? -1 : 1;
  // Compared, not subtracted: ports are unsigned, so 1 minus 2 would wrap to 4294967295.
  if (x->port != y->port) return x->port < y->port ? -1 : 1;
  return 0;
}

sessrec *findport(sessrec *const *list, uint32_t port, int *index) {
  *index = -1;
  // The terminal is not checked, so in a list that covers several terminals the first session on
  // that port number wins.
  for (int i = 0; list != nullptr && list[i] != nullptr; i++) {
    if (list[i]->port == port) {
      *index = i;
      return list[i];
    }
  }
  return nullptr;
}
