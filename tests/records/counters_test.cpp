/*
 * Exercises the counter code on small hand-made lists: making and copying records, giving them
 * time frames, testing and choosing a counter, renewing its period, and moving unused credit to
 * another counter. Contract counters find their definition by name in an installed list, so a test
 * calls define() before setcoefs or refillcpts. ClockAt fixes the day that renewals see, and
 * LogCapture holds the messages that refusals leave behind. Lists are plain arrays closed by a
 * null pointer, and tests free the contract counters and archives they make, while definitions
 * stay with the installed list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "records/unidia.h"
#include "tests/records/helpers.h"

namespace {

// A definition as the catalogue loader makes it.
cptrec *mkdef(const char *name, const char *type, uint64_t preset, uint64_t megain = 0) {
  // megain goes in twice: as a byte credit (2 gives 2 * MEGABYTE) and as the quota in megabytes.
  // The 77 is a maxband that contract counters lack, so finding it after a refill proves that the
  // value came from the definition.
  return mkcpt(name, type, CPT_DEFINITION, NODATE, preset, 0, 1.0f, static_cast<float>(megain * MEGABYTE), 0, 0, 77,
               megain, 0, 0, "", 0, 0);
}

// A contract's counter of that definition, in its period starting at last.
cptrec *mkcontract(const char *name, const char *type, kdate last, uint64_t preset, uint64_t available) {
  // Quotas and maxband start at 0 and tcario at 123. The refill tests rely on this: a renewal must
  // bring in the definition's quotas and reset tcario to 0, while a counter still in its period
  // must keep the 123.
  return mkcpt(name, type, CPT_SAVED, last, preset, available, 1.0f, 0, 0, 0, 0, 0, 0, 1, "", 0, 123);
}

// Installs a definition list for the test and frees it afterwards.
class Counters : public testing::Test {
 protected:
  void SetUp() override {}
  // Appends to the installed list and installs what addcpt returns, since the array may move as it
  // grows. From then on the record belongs to that list, so a test must not free it.
  void define(cptrec *def) { setcptdefs(addcpt(getcptdefs(), def)); }
};

TEST(CounterRecord, TypeLettersSetOptionBits) {
  LogCapture log(0);
  // Null name and hunt are given on purpose and must come back as empty strings. The unknown
  // letter X is reported but adds no bit and does not stop the record from being made.
  cptrec *cpt = mkcpt(nullptr, "MBX", CPT_SAVED, NODATE, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 1, nullptr, 0, 0);
  std::string text = log.take();
  EXPECT_EQ(cpt->flags, static_cast<uint32_t>(CPT_BILLABLE)); // M is the period: no bit
  EXPECT_NE(text.find("unidia:modecpt, Unkonwn counter option 'X' for counter '' (bug?)"), std::string::npos);
  EXPECT_STREQ(cpt->cptname, "");
  EXPECT_STREQ(cpt->hunt, "");
  EXPECT_EQ(cpt->periodend, NODATE);
  freecpt(cpt);
  // The first letter, here D, is the period and sets no bit. M in a later place counts as an
  // option, so the seven letters after D together give the seven bits, 127.
  EXPECT_EQ(modecpt("DBMCSVPA", "all"), 1u | 2u | 4u | 8u | 16u | 32u | 64u);
}

// copycpt keeps what defines the counter and its remaining credit, takes the new order number, and
// clears the running use (pending, provcarin, tcario).
TEST(CounterRecord, CopyKeepsCreditAndFramesButNotUse) {
  cptrec *cpt = mkcpt("day", "DB", CPT_CHANGED, 20240301, 3600, 1200, 0.5f, 10, 20, 900, 5, 1, 2, 3, "north", 4, 999);
  addcoefcpt(cpt, 0, 3600, 2.0f);
  cpt->pending = 50;
  cpt->provcarin = 7;
  // curframe points into the record's own frames. Carried over to a copy it would dangle once the
  // original is freed, so the copy must start with null.
  cpt->curframe = cpt->frames[0];
  cptrec *copy = copycpt(cpt, 9);
  EXPECT_EQ(copy->ordernum, 9);
  EXPECT_EQ(copy->available, 1200u);
  EXPECT_EQ(copy->flags, static_cast<uint32_t>(CPT_BILLABLE));
  EXPECT_STREQ(copy->hunt, "north");
  // The copy needs its own hunt string and frames because both records are freed separately below.
  EXPECT_NE(copy->hunt, cpt->hunt);
  EXPECT_EQ(copy->pending, 0u);
  EXPECT_EQ(copy->provcarin, 0u);
  EXPECT_EQ(copy->tcario, 0u);
  EXPECT_EQ(copy->curframe, nullptr);
  ASSERT_EQ(arrcount(copy->frames), 1u);
  EXPECT_NE(copy->frames[0], cpt->frames[0]);
  EXPECT_EQ(copy->frames[0]->timeend, 3600u); // unchanged, unlike dupcoefs
  EXPECT_EQ(copycpt(nullptr, 1), nullptr);
  freecpt(copy);
  freecpt(cpt);
}

// setcoefs gives contract counters copies of their definition's frames, with each end moved from
// the start of its minute to that minute's last second.
TEST_F(Counters, DefinitionFramesAreWidenedToTheirLastSecond) {
  cptrec *def = mkdef("night", "M", 100);
  addcoefcpt(def, 0, 28800, 0.5f);
  addcoefcpt(def, 72000, 86340, 2.0f); // read as 23:59:00
  define(def);
  define(mkdef("noframes", "M", 100));
  cptrec *cpt = mkcontract("night", "M", 20240101, 100, 100);
  cptrec *other = mkcontract("noframes", "M", 20240101, 100, 100);
  // The list functions take no length, so the closing null must be there.
  cptrec *list[] = {cpt, other, nullptr};
  setcoefs(list);
  ASSERT_EQ(arrcount(cpt->frames), 2u);
  // 28800 + 59 = 28859, that is 08:00:59. In the same way 86340 + 59 = 86399, the last second of
  // the day, so no gap is left before midnight.
  EXPECT_EQ(cpt->frames[0]->timeend, 28859u);
  EXPECT_EQ(cpt->frames[1]->timeend, 86399u);
  EXPECT_FLOAT_EQ(cpt->frames[1]->coef, 2.0f);
  EXPECT_EQ(other->frames, nullptr);
  // An unknown name, a missing list and a null name all give null, the same result as a definition
  // without frames.
  EXPECT_EQ(dupcoefs(getcptdefs(), "unknown"), nullptr);
  EXPECT_EQ(dupcoefs(nullptr, "night"), nullptr);
  EXPECT_EQ(dupcoefs(getcptdefs(), nullptr), nullptr);
  LogCapture log(0);
  // The refused calls must leave other->frames as it was. Only the frame starting at 86399 is
  // taken, hence the count of 1 further down.
  addcoefcpt(nullptr, 0, 1, 1.0f);
  addcoefcpt(other, 79200, 21600, 1.0f); // ends before it starts
  addcoefcpt(other, 0, 100, -1.0f);      // would give credit back
  // NAN compares false with everything, so a plain test for a negative coefficient would let it
  // through; it has to be refused on its own account.
  addcoefcpt(other, 0, 100, NAN);
  addcoefcpt(other, 86400, 90000, 1.0f); // starts after the last second of the day
  // Start and end may be equal because the end belongs to the frame: this one lasts a single
  // second.
  addcoefcpt(other, 86399, 86399, 1.0f); // the last second: serves
  std::string text = log.take();
  EXPECT_NE(text.find("unidia:addcoefcpt, counter 'noframes' time frame 86400-90000 coef 1 "
                      "refused (misconfiguration?)"),
            std::string::npos);
  ASSERT_EQ(arrcount(other->frames), 1u);
  EXPECT_EQ(other->frames[0]->timestart, 86399u);
  // The result must be stored back. freecpt also deals with the frames, and a stale pointer here
  // would have them freed twice.
  other->frames = freecoefs(other->frames);
  EXPECT_NE(text.find("unidia:addcoefcpt, Unable to addcoef (bug)"), std::string::npos);
  EXPECT_NE(text.find("unidia:addcoefcpt, counter 'noframes' time frame 79200-21600 coef 1 "
                      "refused (misconfiguration?)"),
            std::string::npos);
  EXPECT_EQ(other->frames, nullptr);
  freecpt(cpt);
  freecpt(other);
}

// cptok answers 1 while every limit that applies still has something left. A limit counts as
// reached when use equals it: 99 pending of 100 passes, 100 of 100 does not.
TEST(CounterCredit, CptokTestsTimeVolumeAndFairUse) {
  struct Case {
    const char *what;
    uint64_t available, pending;
    // This is the coefficient of the current frame, not the one in the record, which stays 1
    // throughout. With 0 the time is free, so used-up credit no longer stops the counter.
    float coef;
    // A quota of 0 means no limit: availcarin is then ignored, even when it is 0 and 5000 bytes
    // have passed. With a quota set, provcarin is compared with availcarin, so 1000 of 1001 passes
    // and 1000 of 1000 fails.
    uint64_t setcarin;
    float availcarin;
    uint64_t provcarin;
    uint64_t setcarout;
    float availcarout;
    uint64_t provcarout;
    // mxtcario is in megabytes and is held against input, output and tcario together: 600000 +
    // 400000 + 48576 = 1048576 bytes reaches 1 megabyte, and one byte less still passes.
    uint64_t mxtcario, tcario;
    int expected;
  } cases[] = {
      {"credit left", 100, 99, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"credit used up", 100, 100, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"used up but free time", 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"no input quota ignores availcarin", 100, 0, 1, 0, 0, 5000, 0, 0, 0, 0, 0, 1},
      {"input quota reached", 100, 0, 1, 1, 1000, 1000, 0, 0, 0, 0, 0, 0},
      {"input quota left", 100, 0, 1, 1, 1001, 1000, 0, 0, 0, 0, 0, 1},
      {"output quota reached", 100, 0, 1, 0, 0, 0, 1, 10, 10, 0, 0, 0},
      {"fair use reached", 100, 0, 1, 0, 0, 600000, 0, 0, 400000, 1, 48576, 0},
      {"fair use left", 100, 0, 1, 0, 0, 600000, 0, 0, 400000, 1, 48575, 1},
  };
  for (const Case &c : cases) {
    cptrec *cpt = mkcpt("c", "M", CPT_SAVED, NODATE, 100, c.available, 1, c.availcarin, c.availcarout, 0, 0, c.setcarin,
                        c.setcarout, 1, "", c.mxtcario, c.tcario);
    addcoefcpt(cpt, 0, 86399, c.coef);
    // Normally selcpt sets the current frame. It does not run here, so the test must do it before
    // cptok reads the coefficient.
    cpt->curframe = cpt->frames[0];
    cpt->pending = c.pending;
    cpt->provcarin = c.provcarin;
    cpt->provcarout = c.provcarout;
    EXPECT_EQ(cptok(cpt), c.expected) << c.what;
    freecpt(cpt);
  }
}

// selcpt walks the list in order and takes the first counter that is not VOIP, has a frame
// covering the time, serves the hunt group and has credit. List order is therefore the priority.
TEST(CounterChoice, FramesHuntGroupsVoipAndOrder) {
  cptrec *voip = mkcontract("voip", "MV", 20240101, 100, 100);
  cptrec *day = mkcontract("day", "M", 20240101, 100, 100);
  cptrec *north = mkcontract("north", "M", 20240101, 100, 100);
  cptrec *any = mkcontract("any", "M", 20240101, 100, 100);
  // hunt may name several groups separated by commas; an empty one serves any group, as day and
  // any show.
  north->hunt = setstr(north->hunt, "north,south");
  for (cptrec *c : {voip, day, north, any}) addcoefcpt(c, 0, 86399, 1.0f);
  // The pointer must be cleared before the next addcoefcpt, which appends to whatever frames the
  // counter holds.
  freecoefs(day->frames);
  day->frames = nullptr;
  addcoefcpt(day, 8 * 3600, 18 * 3600, 1.0f);
  cptrec *list[] = {voip, day, north, any, nullptr};

  // Exactly 18:00:00 is second 64800, the end of day's frame, and still belongs to it. One second
  // later day no longer qualifies.
  const time_t at18 = kt::localat(2024, 3, 5, 18, 0, 0);
  EXPECT_EQ(selcpt(list, at18, "east"), day); // the first that passes, VOIP skipped
  EXPECT_EQ(voip->curframe, nullptr);
  EXPECT_EQ(selcpt(list, at18 + 1, "east"), any); // past the frame, north not for east
  // day was chosen by the call before. Its frame must be cleared when it is passed over, or later
  // code would charge by a frame that has ended.
  EXPECT_EQ(day->curframe, nullptr);
  EXPECT_EQ(north->curframe, nullptr);
  EXPECT_EQ(selcpt(list, at18 + 1, "south"), north);
  EXPECT_EQ(north->curframe, north->frames[0]);

  // voip and day keep their credit, yet neither may serve: one is VOIP, the other is outside its
  // frame.
  any->available = 0;
  north->available = 0;
  EXPECT_EQ(selcpt(list, at18 + 1, "south"), nullptr); // no credit anywhere; VOIP never chosen
  EXPECT_EQ(selcpt(nullptr, at18, "south"), nullptr);
  for (cptrec *c : {voip, day, north, any}) freecpt(c);
}

// One renewal: the start of the counter's last period, today, and the contract's start, then the
// expected answer and new period. periodend is the last day that still belongs to the period, and
// NODATE when it has no end.
struct PeriodCase {
  const char *type;
  kdate last, today, cntstart;
  int renewed;
  kdate newlast, periodend;
};

TEST_F(Counters, RefillOverEachPeriodLetter) {
  // Missed periods are stepped over in one call, with one refill. A day that the month lacks runs
  // on into the next: 31 August plus six months is 31 February, which becomes 2 March 2024, and
  // the period ends on 1 September, the day before the next start. A counter without a last date
  // steps from the day before the contract: 14 March, 14 April, 14 May.
  const PeriodCase cases[] = {
      {"D", 20240130, 20240202, 20240101, 1, 20240202, 20240202},
      {"W", 20240125, 20240202, 20240101, 1, 20240201, 20240207},
      {"M", 20240131, 20240315, 20240101, 1, 20240302, 20240401}, // 31 Jan + 1 month
      {"M", 20231231, 20240201, 20230101, 1, 20240131, 20240301}, // across the year end
      {"M", 20230115, 20240320, 20240318, 1, 20240318, 20240417}, // not before the contract
      {"M", NODATE, 20240610, 20240315, 1, 20240514, 20240613},   // first period
      {"U", 20240115, 20240214, 20240101, 0, 20240115, 20240214}, // still in its period
      {"Q", 20231130, 20240301, 20230101, 1, 20240301, 20240531},
      {"S", 20230831, 20240305, 20230101, 1, 20240302, 20240901},
      {"Y", 20230228, 20240228, 20230101, 1, 20240228, 20250227},
      {"O", 20240101, 20240301, 20240101, 0, 20240101, NODATE},
      {"O", 20240101, 20240301, 20240201, 1, 20240201, NODATE}, // a new contract
  };
  // Definitions are named after their letter. M is added several times, but the entries are equal,
  // so it does not matter which one the lookup finds.
  for (const PeriodCase &c : cases) {
    define(mkdef(c.type, c.type, 3600, 2));
  }
  for (const PeriodCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " last " + std::to_string(c.last) + " today " + std::to_string(c.today));
    ClockAt clock(c.today);
    cptrec *cpt = mkcontract(c.type, c.type, c.last, 3600, 1000);
    cptrec *list[] = {cpt, nullptr};
    cptrec **archive = nullptr;
    EXPECT_EQ(refillcpts(list, c.cntstart, &archive), c.renewed);
    // These types lack option B, so nothing is set aside for billing.
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(cpt->last, c.newlast);
    // The end is filled in even without a renewal: the U row gets 20240214 although its last date
    // does not move.
    EXPECT_EQ(cpt->periodend, c.periodend);
    if (c.renewed) {
      EXPECT_EQ(cpt->available, 3600u);
      EXPECT_EQ(cpt->state, CPT_CHANGED);
      // The contract counter had no input quota, so the 2 and the matching byte credit come from
      // the definition.
      EXPECT_EQ(cpt->setcarin, 2u);
      EXPECT_FLOAT_EQ(cpt->availcarin, 2.0f * MEGABYTE);
      EXPECT_EQ(cpt->maxband, 77);
      EXPECT_EQ(cpt->tcario, 0u);
    } else {
      EXPECT_EQ(cpt->available, 1000u);
      EXPECT_EQ(cpt->state, CPT_SAVED);
      EXPECT_EQ(cpt->tcario, 123u);
    }
    freecpt(cpt);
  }
}

// One counter for each option case, all passed in a single call, so their results also show that
// they do not disturb each other.
TEST_F(Counters, RefillOptions) {
  define(mkdef("once", "OA", 500));
  define(mkdef("bill", "DB", 600));
  define(mkdef("keep", "DS", 700));
  define(mkdef("plain", "DCPMV", 800));
  ClockAt clock(20240310);

  // Option A: a new counter starts its first period with credit; once it
  // has lived through a period, the next contract only marks it.
  cptrec *fresh = mkcontract("once", "OA", NODATE, 500, 0);
  // Its last date lies before the contract's start of 20240201, so its single period is over. It
  // gets the CPT_REMOVE mark while its credit and date stay untouched.
  cptrec *old = mkcontract("once", "OA", 20240101, 500, 20);
  // Option B: billed only for a period it had and used.
  cptrec *used = mkcontract("bill", "DB", 20240301, 600, 100);
  // Credit equal to the preset means nothing was used, so there is nothing to bill.
  cptrec *unused = mkcontract("bill", "DB", 20240301, 600, 600);
  // Credit 0 of 600 looks used, but without a last date there was no earlier period to bill.
  cptrec *newbill = mkcontract("bill", "DB", NODATE, 600, 0);
  // Option S: credit set to 0, the rest kept; C, P, M, V renew as usual.
  cptrec *stock = mkcontract("keep", "DS", 20240301, 9, 5);
  cptrec *plain = mkcontract("plain", "DCPMV", 20240301, 800, 1);
  cptrec *list[] = {fresh, old, used, unused, newbill, stock, plain, nullptr};
  cptrec **archive = nullptr;
  // The answer is a yes or no, not a count: several counters are renewed here and it is still 1.
  EXPECT_EQ(refillcpts(list, 20240201, &archive), 1);

  EXPECT_EQ(fresh->flags & CPT_REMOVE, 0u);
  EXPECT_EQ(fresh->available, 500u);
  EXPECT_EQ(fresh->last, 20240201u);
  EXPECT_EQ(old->flags & CPT_REMOVE, static_cast<uint32_t>(CPT_REMOVE));
  EXPECT_EQ(old->available, 20u);
  EXPECT_EQ(old->last, 20240101u);

  ASSERT_EQ(arrcount(archive), 1u);
  // The archived record is a copy taken before the refill, with the old credit and date. Its order
  // number is the counter's place in the list counted from 1, not the 1 it was made with.
  EXPECT_EQ(archive[0]->ordernum, 3);
  EXPECT_EQ(archive[0]->available, 100u);
  EXPECT_EQ(archive[0]->last, 20240301u);
  EXPECT_EQ(used->available, 600u);
  EXPECT_EQ(used->last, 20240310u);
  EXPECT_EQ(newbill->available, 600u);

  EXPECT_EQ(stock->available, 0u);
  // The definition says 700, but with option S the counter keeps its own preset of 9.
  EXPECT_EQ(stock->presetvalue, 9u);
  EXPECT_EQ(stock->last, 20240310u);
  EXPECT_EQ(stock->state, CPT_CHANGED);
  EXPECT_EQ(plain->available, 800u);
  freecpts(archive);

  // A second call in the same period changes nothing; a marked counter stays marked.
  EXPECT_EQ(refillcpts(list, 20240201, &archive), 0);
  EXPECT_EQ(archive, nullptr);
  for (cptrec *c : list)
    if (c != nullptr) freecpt(c);
}

// A counter that cannot be renewed is logged and left as it was, with its old credit and date, and
// it does not stop the ones after it.
TEST_F(Counters, RefillWithoutDefinitionOrPeriodLetterIsLogged) {
  ClockAt clock(20240310);
  cptrec *lost = mkcontract("gone", "D", 20240301, 10, 1);
  cptrec *blank = mkcontract("blank", "", 20240301, 10, 1);
  cptrec *odd = mkcontract("odd", "X", 20240301, 10, 1);
  cptrec *list[] = {lost, blank, odd, nullptr};
  cptrec **archive = nullptr;
  LogCapture log(0);
  EXPECT_EQ(refillcpts(list, 20240101, &archive), 0);
  std::string text = log.take();
  EXPECT_NE(text.find("unidia:refillcpts, Unable to find counter <gone> definition! "
                      "(misconfiguration?)"),
            std::string::npos);
  EXPECT_NE(text.find("counter <blank> has no period letter"), std::string::npos);
  EXPECT_NE(text.find("subrou:getmoisjour, <X> unknown refuel period"), std::string::npos);
  EXPECT_EQ(lost->available, 1u);
  EXPECT_EQ(lost->last, 20240301u);
  EXPECT_EQ(odd->available, 1u);
  for (cptrec *c : list)
    if (c != nullptr) freecpt(c);
}

TEST(CounterStock, SumAndGiveBack) {
  cptrec *carry = mkcontract("c", "MC", 20240101, 100, 40);
  cptrec *plain = mkcontract("p", "M", 20240101, 100, 1000);
  cptrec *give = mkcontract("s", "MS", 20240101, 3600, 4960);
  carry->availcarin = 10;
  give->availcarout = 5;
  cptrec *list[] = {carry, plain, give, nullptr};
  // Starting from 99 shows that sumcpts overwrites the stock instead of adding to it.
  stockrec stock = {99, 99, 99};
  // Counters with C or S contribute, 40 + 4960 = 5000; the 1000 of the plain one is left out. The
  // answer tells whether a contributor was found.
  EXPECT_EQ(sumcpts(list, &stock), 1);
  EXPECT_EQ(stock.cptstock, 5000u);
  EXPECT_FLOAT_EQ(stock.byteinstock, 10);
  EXPECT_FLOAT_EQ(stock.byteoutstock, 5);
  cptrec *none[] = {plain, nullptr};
  EXPECT_EQ(sumcpts(none, &stock), 0);
  EXPECT_EQ(stock.cptstock, 0u);
  EXPECT_EQ(sumcpts(nullptr, &stock), 0);

  ClockAt clock(20240402);
  // S: the stock replaces the credit, cut to a full period and to the quotas.
  cptrec *s = mkcpt("s", "MS", CPT_SAVED, 20240101, 3600, 7, 1, 0, 0, 0, 0, 1, 0, 1, "", 0, 0);
  cptrec *p = mkcontract("p", "MP", 20240101, 1000, 300);
  cptrec *slist[] = {plain, s, p, nullptr};
  stockrec big = {5000, 3.0f * MEGABYTE, 2.0f * MEGABYTE};
  // The first counter with S or P takes the stock: plain is passed over, and p, behind s, gets
  // nothing.
  EXPECT_EQ(stocktocpt(slist, &big), s);
  EXPECT_EQ(s->available, 3600u);
  EXPECT_FLOAT_EQ(s->availcarin, 1.0f * MEGABYTE);  // cut to setcarin
  EXPECT_FLOAT_EQ(s->availcarout, 3.0f * MEGABYTE); // no output quota
  EXPECT_EQ(s->last, 20240402u);
  EXPECT_EQ(s->state, CPT_CHANGED);
  // P: the stock is added and the full period follows.
  cptrec *plist[] = {plain, p, nullptr};
  EXPECT_EQ(stocktocpt(plist, &big), p);
  // 300 + 5000 = 5300. The same stock serves both calls, so the first one must have left it
  // unchanged, and p too.
  EXPECT_EQ(p->available, 5300u);
  EXPECT_EQ(p->presetvalue, 5300u);
  EXPECT_EQ(stocktocpt(none, &big), nullptr);
  for (cptrec *c : {carry, plain, give, s, p}) freecpt(c);
}

// The time left is shared by the sessions open on the counter, then cut by maxsession and by the
// end of the frame.
TEST(CounterLeft, TimeLeftAndVolumeQuota) {
  cptrec *cpt = mkcontract("c", "M", 20240101, 1000, 1000);
  addcoefcpt(cpt, 0, 86399, 2.0f);
  cpt->curframe = cpt->frames[0];
  const time_t noon = kt::localat(2024, 3, 5, 12, 0, 0);
  sessrec *a = newsess();
  sessrec *b = newsess();
  // Each session has run 100 seconds, which makes the 200 taken from the credit.
  a->start = noon - 100;
  b->start = noon - 100;
  a->carin = 3 * MEGABYTE;
  sessrec *sessions[] = {a, b, nullptr};
  EXPECT_EQ(cpttimeleft(cpt, sessions, noon), 200); // (1000 - 200) / 2 / 2
  cpt->maxsession = 150;
  EXPECT_EQ(cpttimeleft(cpt, sessions, noon), 150);
  cpt->curframe->coef = 0;
  // A maxsession of 0 means no cap, not a session of no length.
  cpt->maxsession = 0;
  // Noon is second 43200 and the frame's last second is 86399, itself included: 86399 - 43200 + 1
  // = 43200.
  EXPECT_EQ(cpttimeleft(cpt, sessions, noon), 43200); // free until the frame's end
  cpt->setcarin = 3;
  // 3 megabytes received against a quota of 3 is already too many; against 4 it is not.
  EXPECT_EQ(toomanycar(cpt, sessions), 1);
  cpt->setcarin = 4;
  EXPECT_EQ(toomanycar(cpt, sessions), 0);
  LogCapture log(0);
  // Without a session list the answer is 0, so no one is cut off, but the call is logged as a bug.
  EXPECT_EQ(toomanycar(cpt, nullptr), 0);
  EXPECT_NE(log.take().find("unidia,toomanycar: no dial list (BUG!)"), std::string::npos);
  freesess(a);
  freesess(b);
  freecpt(cpt);
}

} // namespace
