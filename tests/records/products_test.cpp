/*
 * Exercises the catalogue: products that name their counters, the counters prepared from them, and
 * the price list. Definitions are installed first, then products; prepcpt finds the product by
 * name and copies the definition behind each of its slots. The lists are shared by the whole
 * program, so a test reaches them through the same set and get calls as the code it tests.
 * Counters returned by prepcpt belong to the test, which frees them.
 */
#include <gtest/gtest.h>

#include "records/unidia.h"
#include "tests/records/helpers.h"

namespace {

// The frame ends at 86340, the start of the day's last minute, so a test can tell whether prepcpt
// widens it.
cptrec *mkdef(const char *name, uint64_t preset) {
  cptrec *def = mkcpt(name, "M", CPT_DEFINITION, NODATE, preset, 0, 1.0f, 0, 0, 0, 0, 0, 0, 0, "", 0, 0);
  addcoefcpt(def, 0, 86340, 1.0f);
  return def;
}

// The preset is raised before use, so the first name gets 200, the second 300 and so on; tests
// recognise a definition by this number.
cptrec **mkdefs(std::initializer_list<const char *> names) {
  cptrec **defs = nullptr;
  uint64_t preset = 100;
  for (const char *name : names) defs = addcpt(defs, mkdef(name, preset += 100));
  return defs;
}

// Installs catalogue lists for a test and frees them afterwards.
class Catalogue : public testing::Test {
 protected:
  // Slots not given stay null. The list must not hold more than NCPNTS names, and a null inside it
  // makes a gap.
  void addproduct(const char *name, int type, std::initializer_list<const char *> slots) {
    const char *cpnts[NCPNTS] = {};
    int i = 0;
    for (const char *slot : slots) cpnts[i++] = slot;
    setprdias(addprdia(getprdias(), mkprdia(name, "a product", type, 1, 10, cpnts)));
  }
};

TEST_F(Catalogue, ProductCounterSlotsEndAtTheFirstGap) {
  setcptdefs(mkdefs({"c1", "c2", "c4", "c5"}));
  addproduct("gap", 'D', {"c1", "c2", nullptr, "c4"});
  // A name without a definition ends the contract just as a null slot does: c1 is kept and c4 is
  // never reached.
  addproduct("undefined", 'D', {"c1", "nosuch", "c4"});
  addproduct("full", 'D', {"c1", "c2", "c4", "c5"});

  cptrec **cpts = prepcpt("gap");
  ASSERT_EQ(arrcount(cpts), 2u); // slot 4 is not part of the contract, and nothing leaks
  EXPECT_STREQ(cpts[0]->cptname, "c1");
  // Order numbers follow the slots, counted from 1.
  EXPECT_EQ(cpts[0]->ordernum, 1);
  EXPECT_EQ(cpts[1]->ordernum, 2);
  EXPECT_EQ(cpts[1]->state, CPT_DEFINITION);
  EXPECT_EQ(cpts[1]->last, NODATE);
  EXPECT_EQ(cpts[1]->presetvalue, 300u);
  ASSERT_EQ(arrcount(cpts[1]->frames), 1u);
  EXPECT_EQ(cpts[1]->frames[0]->timeend, 86340u); // the definition's frames, unchanged
  freecpts(cpts);

  cpts = prepcpt("undefined");
  EXPECT_EQ(arrcount(cpts), 1u);
  freecpts(cpts);
  cpts = prepcpt("full");
  EXPECT_EQ(arrcount(cpts), 4u);
  EXPECT_EQ(cpts[3]->ordernum, 4);
  freecpts(cpts);
}

// A product keeps the names of its counters, not pointers to definitions, so each prepcpt sees the
// list installed at that moment.
TEST_F(Catalogue, ProductsSurviveAReloadOfTheDefinitions) {
  setcptdefs(mkdefs({"c1", "c2"}));
  addproduct("p", 'D', {"c1", "c2"});
  // The definitions are reloaded: the old list is freed, c1 now has another credit.
  freecpts(getcptdefs());
  // The installed list has just been freed, so no lookup may run before setcptdefs puts the new
  // one in place.
  cptrec **defs = nullptr;
  defs = addcpt(defs, mkdef("c1", 4242));
  setcptdefs(defs);
  cptrec **cpts = prepcpt("p");
  ASSERT_EQ(arrcount(cpts), 1u); // c2 is no longer defined
  EXPECT_EQ(cpts[0]->presetvalue, 4242u);
  freecpts(cpts);
}

TEST_F(Catalogue, ProductLookupsAndMessages) {
  setcptdefs(mkdefs({"c1"}));
  addproduct("web", 'W', {"c1"});
  addproduct("empty", 'D', {});
  EXPECT_EQ(getprdias()[0]->cpnts[0], nullptr); // W carries no counters
  {
    LogCapture log(0);
    // Type W has no counters by design, so null comes back silently. For a type D product an empty
    // result is a misconfiguration and is logged.
    EXPECT_EQ(prepcpt("web"), nullptr);
    EXPECT_EQ(log.take(), "");
  }
  LogCapture log(0);
  EXPECT_EQ(prepcpt("nosuch"), nullptr);
  EXPECT_EQ(prepcpt("empty"), nullptr);
  const char *none[NCPNTS] = {};
  // A product needs a name; without one nothing is made, and the log line shows (null) in its
  // place.
  EXPECT_EQ(mkprdia(nullptr, "def", 'D', 0, 0, none), nullptr);
  std::string text = log.take();
  EXPECT_NE(text.find("unidia:prepcpt, unable to find product 'nosuch'! (bug?)"), std::string::npos);
  EXPECT_NE(text.find("unidia:prepcpt, Unable to load counters for product 'empty', "
                      "(misconfiguration?)"),
            std::string::npos);
  EXPECT_NE(text.find("unidia:mkprdia, Unable to create product '(null)','def'"), std::string::npos);
  EXPECT_EQ(locprod("empty"), getprdias()[1]);
  EXPECT_EQ(locprod("nosuch"), nullptr);
}

// No price list at all is logged as a possible bug, while a name missing from an installed list is
// an ordinary answer and stays silent.
TEST_F(Catalogue, PricesUnitsLookupAndCopy) {
  {
    LogCapture log(0);
    EXPECT_EQ(locprice("p"), nullptr);
    EXPECT_NE(log.take().find("locprice, Unable to find product list (bug?)"), std::string::npos);
  }
  char *descs[] = {const_cast<char *>("english"), const_cast<char *>("french"), nullptr};
  // A unit letter keeps the byte prices; none drops them; a null taxeprod is N.
  pricerec *bytes = mkprice("p", "Month", "Y", 1, 2, 3, descs, "R", 9.5f, 0.25f, 0.5f, "K");
  // Byte prices of 0.25 and 0.5 are given without a unit, so both must end up 0.
  pricerec *nounit = mkprice("p", "Hour", nullptr, 0, 0, 0, nullptr, nullptr, 1, 0.25f, 0.5f, nullptr);
  pricerec *other = mkprice("q", "", "N", 0, 0, 0, descs, "R", 2, 0, 0, "");
  setprices(addprice(addprice(addprice(nullptr, bytes), nounit), other));
  EXPECT_EQ(bytes->unit, 'K');
  EXPECT_FLOAT_EQ(bytes->costbyteout, 0.5f);
  EXPECT_EQ(bytes->params[0], 'M');
  EXPECT_EQ(bytes->taxeprod, 'Y');
  EXPECT_EQ(nounit->unit, 0);
  EXPECT_FLOAT_EQ(nounit->costbytein, 0);
  EXPECT_FLOAT_EQ(nounit->costbyteout, 0);
  EXPECT_EQ(nounit->taxeprod, 'N');
  EXPECT_EQ(nounit->descs, nullptr);
  // An empty unit string counts the same as a null one.
  EXPECT_EQ(other->unit, 0);

  EXPECT_EQ(locprice("p"), bytes); // the first of two of that name
  EXPECT_EQ(locprice("q"), other);
  {
    LogCapture log(0);
    EXPECT_EQ(locprice("nosuch"), nullptr);
    EXPECT_EQ(log.take(), "");
  }
  pricerec *copy = copyprice(bytes);
  ASSERT_EQ(arrcount(copy->descs), 2u);
  // The array and each text in it must be duplicated, since freeing the copy must leave the listed
  // price usable.
  EXPECT_NE(copy->descs, bytes->descs);
  EXPECT_NE(copy->descs[1], bytes->descs[1]);
  EXPECT_STREQ(copy->descs[1], "french");
  EXPECT_NE(copy->prodname, bytes->prodname);
  EXPECT_FLOAT_EQ(copy->taxe3, 3);
  EXPECT_FLOAT_EQ(copy->cost, 9.5f);
  freeprice(copy);
  EXPECT_EQ(copyprice(nullptr), nullptr);
}

} // namespace
