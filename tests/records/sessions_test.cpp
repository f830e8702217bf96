/*
 * Exercises session records and the lists that hold them: copying and state changes, merging by
 * terminal number and id, purging, lookups, sort orders and the ratio line. A list takes over the
 * records added to it and frees them when they are replaced, purged or the list is freed. The
 * indexed list is checked against the plain one by running the same steps on both. States are
 * compared as strings of digits, one for each session in list order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "records/unises.h"
#include "tests/records/helpers.h"

namespace {

// The user name is built from the id, so two sessions with the same id also share a name, and a
// replacement is logged as 'user-a' replaced by 'user-a'. The strings are the record's own and go
// with freesess.
sessrec *mksess(int termnum, const char *uniqid, int etat, int mesure = M_DIAL, uint32_t port = 0) {
  sessrec *s = newsess();
  s->termnum = termnum;
  s->uniqid = setstr(nullptr, uniqid);
  s->uname = setstr(nullptr, (std::string("user-") + uniqid).c_str());
  s->etat = etat;
  s->mesure = mesure;
  s->port = port;
  return s;
}

// Gives one digit for each session, so "211" shows states and order at once; a null list gives an
// empty string.
std::string etats(sessrec *const *list) {
  std::string text;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++) text += std::to_string(list[i]->etat);
  return text;
}

TEST(SessionRecord, NamesCopyAndState) {
  EXPECT_STREQ(etatname(c_fini), "fini");
  EXPECT_STREQ(etatname(c_nouveau), "nouveau");
  EXPECT_STREQ(etatname(c_termine), "termine");
  EXPECT_STREQ(etatname(c_held), "?");
  EXPECT_STREQ(etatname(42), "?");

  sessrec *s = mksess(3, "abc", c_nouveau);
  s->ipnum = setstr(nullptr, "10.0.0.1");
  // 5 << 32 is 21474836480, too large for 32 bits, so a narrowed byte count in the copy or in the
  // printed line would show.
  s->carin = 5ULL << 32;
  sessrec *copy = dupsess(s);
  EXPECT_EQ(copy->passwd, nullptr);
  // The original is freed below while the copy is still in use, so no string may be shared.
  EXPECT_NE(copy->uniqid, s->uniqid);
  EXPECT_STREQ(copy->ipnum, "10.0.0.1");
  EXPECT_EQ(copy->carin, 5ULL << 32);
  char buffer[200];
  EXPECT_STREQ(sessstatus(copy, buffer, sizeof buffer), "1 3 0 user-abc abc   10.0.0.1 21474836480 0");
  freesess(s);

  ClockAt clock(20240601);
  {
    LogCapture log(9);
    // The change is logged only at a high debug level, hence the 9.
    setetat(copy, c_update);
    EXPECT_NE(log.take().find("Updating user 'user-abc' stat to '2'"), std::string::npos);
  }
  EXPECT_EQ(copy->etat, c_update);
  EXPECT_EQ(copy->lastupd, apptime());
  LogCapture log(9);
  // A null session is ignored without a message, even at level 9.
  setetat(nullptr, c_update);
  EXPECT_EQ(log.take(), "");
  EXPECT_EQ(freesess(copy), nullptr);
}

// adddialsess identifies a dial session by terminal number and id together. A match is replaced in
// its slot, so the other sessions keep their places.
TEST(SessionList, MergeReplacesInPlaceAndSkipsOtherKinds) {
  sessrec **list = nullptr;
  list = adddialsess(list, mksess(1, "a", c_nouveau));
  list = adddialsess(list, mksess(1, "b", c_nouveau));
  list = adddialsess(list, mksess(2, "a", c_nouveau)); // another terminal: another session
  ASSERT_EQ(arrcount(list), 3u);

  sessrec *update = mksess(1, "a", c_update);
  {
    LogCapture log(9);
    list = adddialsess(list, update);
    EXPECT_NE(log.take().find("User name 'user-a' replaced by 'user-a' on port '0' uniqid='a'"), std::string::npos);
  }
  ASSERT_EQ(arrcount(list), 3u);
  EXPECT_EQ(list[0], update); // same slot; the old record was freed (ASan would tell)
  EXPECT_EQ(etats(list), "211");

  sessrec *web = mksess(1, "b", c_nouveau, M_WEB);
  // A session of another kind is not taken: the same list comes back and the record remains the
  // caller's to free.
  sessrec **same = adddialsess(list, web);
  EXPECT_EQ(same, list);
  EXPECT_EQ(arrcount(list), 3u);
  freesess(web);

  // sessindex finds the dial session behind a web one of the same id.
  sessrec **mixed = nullptr;
  // addsessptr appends without looking at kind or id, which is how a list with a web and a dial
  // session of one id can be made.
  mixed = addsessptr(mixed, mksess(4, "x", c_nouveau, M_WEB));
  mixed = addsessptr(mixed, mksess(4, "x", c_nouveau, M_DIAL));
  EXPECT_EQ(sessindex(mixed, 4, "x"), 1);
  EXPECT_EQ(sessindex(mixed, 4, "y"), -1);
  EXPECT_EQ(sessindex(nullptr, 4, "x"), -1);
  sessrec *noid = mksess(5, "z", c_nouveau);
  noid->uniqid = freeptr(noid->uniqid);
  mixed = addsessptr(mixed, noid);
  EXPECT_EQ(sessindex(mixed, 5, ""), 2); // a missing id compares as empty
  EXPECT_EQ(sessindex(mixed, 5, nullptr), 2);
  freesesslist(mixed);
  EXPECT_EQ(freesesslist(list), nullptr);
}

TEST(SessionList, PurgeKeepsOrderAndFreesAnEmptiedArray) {
  sessrec **list = nullptr;
  for (int etat : {c_termine, c_nouveau, c_termine, c_update})
    list = addsessptr(list, mksess(1, std::to_string(etat).c_str(), etat));
  // The answer is 1 when no session is left and 0 otherwise; a list that is already null also
  // gives 1.
  EXPECT_EQ(purgesess(&list), 0);
  EXPECT_EQ(etats(list), "12");
  list[0]->etat = c_termine;
  list[1]->etat = c_termine;
  EXPECT_EQ(purgesess(&list), 1);
  // purgesess gets the address of the list so that it can clear the caller's pointer when it frees
  // the emptied array.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(purgesess(&list), 1);

  for (int etat : {c_fini, c_ajour, c_fini}) list = addsessptr(list, mksess(1, "s", etat));
  // rmsessetat hands the list back instead, so its result must be stored; it is null once the last
  // session has gone.
  list = rmsessetat(list, c_fini);
  EXPECT_EQ(etats(list), "3");
  list = rmsessetat(list, c_ajour);
  EXPECT_EQ(list, nullptr);
}

// The indexed list behaves as the plain one under the same steps: new
// sessions, replacements of listed ones (also on another terminal with the
// same id), other kinds, and purges that close gaps, after which every
// session is still found at its new place.
TEST(SessionList, IndexedListBehavesAsThePlainOne) {
  sessrec **plain = nullptr;
  sesslist indexed = {};
  // The fixed start value makes each run draw the same steps, so a failure can be repeated by its
  // step number.
  unsigned next = 12345;
  auto draw = [&](unsigned range) {
    // Unsigned arithmetic wraps by definition, so the overflow here is well defined. The low bits
    // of such a generator repeat after a few draws, so the next line drops eight of them.
    next = next * 1103515245u + 12345u;
    return (next >> 8) % range;
  };
  for (int step = 0; step < 3000; step++) {
    // About one step in fifty purges, after marking roughly a third of the sessions, which leaves
    // gaps all over the list.
    if (draw(50) == 0) {
      for (size_t i = 0; plain != nullptr && plain[i] != nullptr; i++)
        if (draw(3) == 0) plain[i]->etat = c_termine;
      // States are copied over rather than drawn again, so that both lists drop the same sessions.
      for (uint32_t i = 0; i < indexed.count; i++) indexed.list[i]->etat = plain[i]->etat;
      ASSERT_EQ(sesslistpurge(&indexed), purgesess(&plain));
    } else {
      const int term = static_cast<int>(draw(3)) + 1;
      // 3 terminals by 400 ids make 1200 possible keys for 3000 steps, so both replacements and
      // the same id on several terminals come up often.
      const std::string id = std::to_string(draw(400));
      const int mesure = draw(10) == 0 ? M_WEB : M_DIAL;
      const int etat = static_cast<int>(draw(3));
      // Two equal records are needed because each list frees its own.
      sessrec *a = mksess(term, id.c_str(), etat, mesure);
      sessrec *b = mksess(term, id.c_str(), etat, mesure);
      plain = adddialsess(plain, a);
      sesslistadd(&indexed, b);
      if (mesure != M_DIAL) { // not taken: still the caller's
        freesess(a);
        freesess(b);
      }
    }
    ASSERT_EQ(indexed.count, arrcount(plain)) << "step " << step;
    for (uint32_t i = 0; i < indexed.count; i++) {
      ASSERT_EQ(indexed.list[i]->termnum, plain[i]->termnum);
      ASSERT_STREQ(indexed.list[i]->uniqid, plain[i]->uniqid);
      ASSERT_EQ(indexed.list[i]->etat, plain[i]->etat);
    }
    if (indexed.list != nullptr) {
      // The indexed list keeps a closing null besides its count, so code that walks a plain list
      // can walk this one too.
      ASSERT_EQ(indexed.list[indexed.count], nullptr);
    }
    const int term = static_cast<int>(draw(3)) + 1;
    const std::string id = std::to_string(draw(400));
    // The key is drawn freshly and may not be listed; both lookups must then agree on -1.
    ASSERT_EQ(sesslistfind(&indexed, term, id.c_str()), sessindex(plain, term, id.c_str()));
  }
  for (uint32_t i = 0; i < indexed.count; i++)
    EXPECT_EQ(sesslistfind(&indexed, indexed.list[i]->termnum, indexed.list[i]->uniqid), static_cast<int>(i));
  freesesslist(plain);
  sesslistfree(&indexed);
  EXPECT_EQ(indexed.list, nullptr);
  EXPECT_EQ(indexed.count, 0u);
  // After the free the structure is an empty list again and can still be searched.
  EXPECT_EQ(sesslistfind(&indexed, 1, "1"), -1);
}

TEST(SessionList, PortLookupsOrderingsAndLatestUpdate) {
  sessrec **list = nullptr;
  list = addsessptr(list, mksess(2, "a", c_update, M_DIAL, 7));
  list = addsessptr(list, mksess(1, "b", c_nouveau, M_DIAL, 7));
  list = addsessptr(list, mksess(1, "c", c_fini, M_DIAL, 3));
  list[0]->lastupd = 300;
  list[1]->lastupd = 100;
  list[2]->lastupd = 200;
  sessrec probe = {};
  probe.termnum = 1;
  probe.port = 7;
  // findsessport needs terminal and port to match: list[0] also has port 7 but is on terminal 2.
  // It returns the address of the slot, not the record.
  EXPECT_EQ(findsessport(list, &probe), &list[1]);
  probe.port = 8;
  EXPECT_EQ(findsessport(list, &probe), nullptr);
  EXPECT_EQ(findsessport(nullptr, &probe), nullptr);
  int index = 0;
  // findport looks at the port alone, so the first session on port 7 wins whatever its terminal.
  // On a miss it sets the index to -1.
  EXPECT_EQ(findport(list, 7, &index), list[0]);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(findport(list, 9, &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(lastsessupd(list), 300);
  EXPECT_EQ(lastsessupd(nullptr), 0);

  // qsort hands the comparison the addresses of the slots, and a slot may hold null, which must
  // sort last and not be followed.
  sessrec *sorted[] = {list[0], nullptr, list[1], list[2]};
  qsort(sorted, 4, sizeof sorted[0], cmpsessetat);
  EXPECT_EQ(sorted[0], list[2]); // etat 0, then 1, then 2, null last
  EXPECT_EQ(sorted[1], list[1]);
  EXPECT_EQ(sorted[2], list[0]);
  EXPECT_EQ(sorted[3], nullptr);
  sessrec *byport[] = {list[0], list[1], list[2]};
  qsort(byport, 3, sizeof byport[0], cmpsessport);
  EXPECT_EQ(byport[0], list[2]); // terminal 1 port 3
  EXPECT_EQ(byport[1], list[1]); // terminal 1 port 7
  EXPECT_EQ(byport[2], list[0]);
  freesesslist(list);
}

// sessratio counts the sessions of one terminal: two c_nouveau and one c_ajour on terminal 3 make
// 3, and the one on terminal 4 is left out. Its first argument is the debug level from which the
// line is written.
TEST(SessionList, RatioByState) {
  sessrec **list = nullptr;
  for (int etat : {c_nouveau, c_nouveau, c_ajour}) list = addsessptr(list, mksess(3, "s", etat));
  list = addsessptr(list, mksess(4, "t", c_fini));
  {
    LogCapture log(4);
    sessratio(5, "ras1", 3, list);
    EXPECT_EQ(log.take(), "");
  }
  LogCapture log(5);
  sessratio(5, "ras1", 3, list);
  // A null list must be accepted as well.
  sessratio(5, "ras1", 3, nullptr);
  EXPECT_NE(log.take().find("ratio for 'ras1', c_fini='000', c_nouveau='002', c_update='000', "
                            "c_ajour='001', c_termine='000', total='003', \n"),
            std::string::npos);
  freesesslist(list);
}

} // namespace
