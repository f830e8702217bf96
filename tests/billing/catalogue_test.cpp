// Catalogue loads on both servers: prices, counter definitions with their time
// frames and products, with absent cells and an empty catalogue.
#include <gtest/gtest.h>

#include <string>

#include "billing/gesdbd.h"
#include "tests/support/dbfixture.h"

namespace {

// Loads prices, counter definitions and products from seeded rows and checks each cell's
// conversion, above all for absent ones. The loaders return pointer lists counted with arrcount,
// or null when the table is empty. Products name counters, so the definitions have to be loaded
// and installed with setcptdefs before loadproducts, and the product list installed with setprdias
// before locprod can find anything. The price list and the counter list of the second test are
// only read locally and freed there.
class Catalogue : public kt::DbTest {
 protected:
  void TearDown() override { DbTest::TearDown(); }
};

// An empty catalogue is a null pointer and not a list of length 0, so code that walks a list must
// allow for null.
TEST_P(Catalogue, EmptyTablesGiveNoLists) {
  EXPECT_EQ(loadprices(conn), nullptr);
  EXPECT_EQ(loadcounters(conn), nullptr);
  EXPECT_EQ(loadproducts(conn), nullptr);
}

TEST_P(Catalogue, Prices) {
  // MariaDB holds product names to 100 characters; PostgreSQL shows the cut.
  const std::string longname = pg() ? std::string(320, 'p') : "Bare";
  db->run("INSERT INTO prices (prodname,params,cost,taxeprod,taxe1,taxe2,taxe3,descE,descF,prtype,unit,"
          "costbytein,costbyteout) VALUES ('Net50','Month',19.5,'Y',5,7.5,0,'Net 50','Net 50 fr','A','M',0.5,0.25)");
  // Both byte prices are 9 but the unit is absent, so they must read as 0 below.
  db->run("INSERT INTO prices (prodname,params,cost,taxeprod,descE,descF,prtype,unit,costbytein,costbyteout)"
          " VALUES ('" +
          longname + "',NULL,3,NULL,NULL,'seul','B',NULL,9,9)");
  pricerec **list = loadprices(conn);
  ASSERT_EQ(arrcount(list), 2u);
  // The order of the rows is not relied on; the two records are told apart by name.
  const pricerec *net = std::string(list[0]->prodname) == "Net50" ? list[0] : list[1];
  const pricerec *bare = net == list[0] ? list[1] : list[0];
  EXPECT_STREQ(net->params, "Month");
  EXPECT_FLOAT_EQ(net->cost, 19.5F);
  EXPECT_EQ(net->taxeprod, 'Y');
  EXPECT_FLOAT_EQ(net->taxe2, 7.5F);
  ASSERT_EQ(arrcount(net->descs), 2u);
  EXPECT_STREQ(net->descs[0], "Net 50");
  EXPECT_STREQ(net->descs[1], "Net 50 fr");
  EXPECT_EQ(net->prtype, 'A');
  EXPECT_EQ(net->unit, 'M');
  EXPECT_FLOAT_EQ(net->costbytein, 0.5F);
  EXPECT_FLOAT_EQ(net->costbyteout, 0.25F);
  // Absent cells: tax letter N, no byte unit and no byte prices, empty texts.
  EXPECT_EQ(std::string(bare->prodname), pg() ? std::string(299, 'p') : longname);
  EXPECT_STREQ(bare->params, "");
  EXPECT_EQ(bare->taxeprod, 'N');
  EXPECT_EQ(bare->unit, 0);
  EXPECT_EQ(bare->costbytein, 0.0F);
  EXPECT_EQ(bare->costbyteout, 0.0F);
  // Both descriptions keep their place, English column first: an absent one becomes an empty text,
  // so that 'seul' stays at index 1.
  ASSERT_EQ(arrcount(bare->descs), 2u);
  EXPECT_STREQ(bare->descs[0], "");
  EXPECT_STREQ(bare->descs[1], "seul");
  freeprices(list);
}

TEST_P(Catalogue, CounterDefinitionsAndTimeFrames) {
  db->run("INSERT INTO counters (cptname,cptper,allowed,maxsession,maxbytes,bytesin,bytesout,band_coef,hunt,bytestot)"
          " VALUES ('Day','M',36000,7200,64,2,3,NULL,'Modems',500)");
  // In 'MS' the S is an option behind the period letter M; it takes away the byte allowance though
  // bytesin and bytesout are set.
  db->run("INSERT INTO counters (cptname,cptper,bytesin,bytesout,band_coef) VALUES ('Stocked','MS',2,3,0.5)");
  db->run("INSERT INTO counters (cptname,cptper) VALUES ('o''hara','W')");
  // The evening frame of 'Day' is inserted before the morning one, so that only sorting by start
  // time can give the order checked below.
  db->run("INSERT INTO timeframes (cptname,timestart,timeend,coef) VALUES ('Day','18:00:00','23:59:00',0.5),"
          "('Day','00:00:00','07:59:00',0),('Stocked','08:00:00','17:59:59',1.5),('o''hara','00:00:00','23:59:59',1)");
  cptrec **defs = loadcounters(conn);
  ASSERT_EQ(arrcount(defs), 3u);
  const cptrec *day = loccpt(defs, "Day");
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->state, CPT_DEFINITION);
  EXPECT_EQ(day->last, NODATE);
  EXPECT_EQ(day->periodend, NODATE);
  // A definition carries the allowance as its preset and has nothing available itself.
  EXPECT_EQ(day->presetvalue, 36000u);
  EXPECT_EQ(day->available, 0u);
  EXPECT_EQ(day->maxsession, 7200);
  EXPECT_EQ(day->maxband, 64);
  EXPECT_EQ(day->setcarin, 2u);
  EXPECT_EQ(day->setcarout, 3u);
  // bytesin counts in units of 1048576 bytes: 2 gives 2097152, and 3 for the other direction gives
  // 3145728.
  EXPECT_FLOAT_EQ(day->availcarin, 2097152.0F);
  EXPECT_FLOAT_EQ(day->availcarout, 3145728.0F);
  EXPECT_FLOAT_EQ(day->band_coef, 1.0F); // absent cell
  EXPECT_STREQ(day->hunt, "Modems");
  EXPECT_EQ(day->mxtcario, 500u);
  // A definition has no place in a contract; counters made from it are numbered from 1.
  EXPECT_EQ(day->ordernum, 0);
  ASSERT_EQ(arrcount(day->frames), 2u); // by start time, not table order
  EXPECT_EQ(day->frames[0]->timestart, 0u);
  // Times are seconds since midnight: 07:59:00 is 28740.
  EXPECT_EQ(day->frames[0]->timeend, 7u * 3600 + 59 * 60);
  EXPECT_EQ(day->frames[0]->coef, 0.0F);
  EXPECT_EQ(day->frames[1]->timestart, 18u * 3600);
  EXPECT_FLOAT_EQ(day->frames[1]->coef, 0.5F);
  const cptrec *stocked = loccpt(defs, "Stocked");
  ASSERT_NE(stocked, nullptr);
  EXPECT_EQ(stocked->setcarin, 2u); // option S: no byte allowance
  EXPECT_EQ(stocked->availcarin, 0.0F);
  EXPECT_EQ(stocked->availcarout, 0.0F);
  EXPECT_FLOAT_EQ(stocked->band_coef, 0.5F);
  ASSERT_EQ(arrcount(stocked->frames), 1u);
  const cptrec *quoted = loccpt(defs, "o'hara");
  ASSERT_NE(quoted, nullptr);
  // The frame is attached through a name that holds a quote.
  EXPECT_EQ(arrcount(quoted->frames), 1u);
  freecounters(defs);
}

TEST_P(Catalogue, ProductsResolveInstalledDefinitions) {
  db->run("INSERT INTO counters (cptname,cptper) VALUES ('Day','M'),('Night','M')");
  // 'Ghost' is defined nowhere and stands between two known counters on purpose.
  db->run("INSERT INTO products (prodname,definition,prodtype,minfee,prodper,cpnts1,cpnts2,cpnts3) VALUES "
          "('Net50','Fifty hours','A',10,3,'Day','Ghost','Night'),('Web','Pages','W',0,1,'Day',NULL,NULL),"
          "('Bare',NULL,NULL,0,12,NULL,NULL,NULL)");
  // The definitions come first: loadproducts checks the counter names against the installed ones.
  setcptdefs(loadcounters(conn));
  prodrec **list;
  {
    kt::LogLines log; // the undefined counter is logged by the product
    list = loadproducts(conn);
    EXPECT_NE(log.text().find("Ghost"), std::string::npos) << log.text();
  }
  setprdias(list);
  ASSERT_EQ(arrcount(list), 3u);
  const prodrec *net = locprod("Net50");
  ASSERT_NE(net, nullptr);
  EXPECT_STREQ(net->definition, "Fifty hours");
  EXPECT_EQ(net->prodtype, 'A');
  EXPECT_EQ(net->minfee, 10u);
  EXPECT_EQ(net->prodper, 3);
  EXPECT_STREQ(net->cpnts[0], "Day");
  // An unknown counter leaves a hole and the next one keeps its index, so a loop over cpnts must
  // not stop at the first null.
  EXPECT_EQ(net->cpnts[1], nullptr);
  EXPECT_STREQ(net->cpnts[2], "Night");
  EXPECT_EQ(locprod("Web")->cpnts[0], nullptr); // web products carry no counters
  EXPECT_EQ(locprod("Bare")->prodtype, 0);
  EXPECT_EQ(locprod("Bare")->prodper, 12);
}

INSTANTIATE_TEST_SUITE_P(Servers, Catalogue, KT_SERVERS, kt::servername);

// A null cell is a neutral factor of 1, which is how an absent band_coef reads 1.0; an empty cell
// is a real 0 and would cancel what it multiplies.
TEST(CellFloat, AbsentIsOneEmptyIsZero) {
  EXPECT_EQ(dbatof(nullptr), 1.0F);
  EXPECT_EQ(dbatof(""), 0.0F);
  EXPECT_FLOAT_EQ(dbatof("0.75"), 0.75F);
}

} // namespace
