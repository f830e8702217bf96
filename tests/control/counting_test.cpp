// One dial count on its own: the seconds and bytes charged to a counter,
// its quotas and fair-use limit, and the rows and comment it writes.
#include <gtest/gtest.h>

#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;

class Counting : public Ctl {};

constexpr uint64_t MB = MEGABYTE;

// Bytes scaled from 103 MB counted down to the 100 MB of the limit.
uint64_t scaled(uint64_t bytes) {
  float ratio = static_cast<float>(100 * MB) / static_cast<float>(103 * MB);
  return static_cast<uint64_t>(static_cast<float>(bytes) * ratio);
}

TEST_P(Counting, DialCountChargesTimeAndBytes) {
  struct {
    const char *what;
    long since; // seconds since the last count
    int minfee; // of the contract
    float coef; // of the frame; negative: no frame
    uint64_t available;
    float band;
    uint64_t in, out;  // bytes since the baselines
    uint64_t setcarin; // quota in megabytes (availcarin: quotain bytes)
    float quotain;
    uint64_t mxtcario, tcario;
    // after the count:
    uint64_t left, chgin, chgout;
    float leftin;
    uint64_t tcarioafter;
    bool comment;
  } cases[] = {
      // A period charges its seconds once: 10 s since the last count take 10 s.
      {"10 s charge 10", 10, 0, 1, 3600, 1, 0, 0, 0, 0, 0, 0, 3590, 0, 0, 0, 0, false},
      // The minimum fee waits for the session's last count (MinimumFee).
      {"minimum fee not at a period", 10, 60, 1, 3600, 1, 0, 0, 0, 0, 0, 0, 3590, 0, 0, 0, 0, false},
      {"minimum fee below the period", 90, 60, 1, 3600, 1, 0, 0, 0, 0, 0, 0, 3510, 0, 0, 0, 0, false},
      {"weight 2", 30, 0, 2, 3600, 1, 0, 0, 0, 0, 0, 0, 3540, 0, 0, 0, 0, false}, // 30 s x 2
      {"free time", 30, 0, 0, 3600, 1, 0, 0, 0, 0, 0, 0, 3600, 0, 0, 0, 0, false},
      {"no frame", 30, 0, -1, 3600, 1, 0, 0, 0, 0, 0, 0, 3570, 0, 0, 0, 0, false},
      {"never below 0", 30, 0, 2, 20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
      {"band coefficient", 10, 0, 1, 3600, 0.5f, 4 * MB, 0, 0, 0, 0, 0, 3590, 2 * MB, 0, 0, 0, true},
      {"input quota cuts", 10, 0, 1, 3600, 1, 3 * MB, 0, 5, 1.0f * MB, 0, 0, 3590, 1 * MB, 0, 0, 0, true},
      {"fair use scales", 10, 0, 1, 3600, 1, 2 * MB, 2 * MB, 0, 0, 100, 99 * MB, 3590, scaled(2 * MB), scaled(2 * MB),
       0, 100 * MB, true},
      {"100000 bytes: no comment", 10, 0, 1, 3600, 1, 60000, 40000, 0, 0, 0, 0, 3590, 60000, 40000, 0, 0, false},
      {"100001 bytes: a comment", 10, 0, 1, 3600, 1, 60001, 40000, 0, 0, 0, 0, 3590, 60001, 40000, 0, 0, true},
  };
  subscriber("cora", 100, 20260101, 20261231);
  const time_t now = kt::paris(10, 10, 0, 0);
  at(now);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    db->run("DELETE FROM comments");
    db->run("DELETE FROM invoiced");
    monitor *mon = start("cora", "c1");
    billinfo *info = loadlinebill(conn, mon->sess, "Modems");
    mon->binfo = info;
    info->cnts[CNT_CUR]->minfee = c.minfee;
    cptrec *cpt = info->cnts[CNT_CUR]->cpts[0];
    mon->curcpt = cpt;
    mon->numcnt = 100;
    mon->cntupto = now - c.since;
    cpt->available = c.available;
    cpt->curframe = c.coef >= 0 ? cpt->frames[0] : nullptr;
    if (c.coef >= 0) cpt->frames[0]->coef = c.coef;
    cpt->band_coef = c.band;
    cpt->setcarin = c.setcarin;
    cpt->availcarin = c.quotain;
    cpt->mxtcario = c.mxtcario;
    cpt->tcario = c.tcario;
    mon->basein = 1000;
    mon->baseout = 2000;
    mon->sess->carin = 1000 + c.in;
    mon->sess->carout = 2000 + c.out;
    countdial(conn, mon, now, 2, 0);
    EXPECT_EQ(cpt->available, c.left);
    EXPECT_EQ(cpt->chgcarin, c.chgin);
    EXPECT_EQ(cpt->chgcarout, c.chgout);
    if (c.setcarin != 0) {
      EXPECT_EQ(cpt->availcarin, c.leftin);
    }
    if (c.mxtcario != 0) {
      EXPECT_EQ(cpt->tcario, c.tcarioafter);
    }
    EXPECT_EQ(mon->basein, mon->sess->carin);
    EXPECT_EQ(mon->baseout, mon->sess->carout);
    EXPECT_EQ(cpt->provcarin, 0u);
    EXPECT_EQ(cpt->provcarout, 0u);
    EXPECT_EQ(mon->cntupto, now);
    EXPECT_EQ(count("comments", "kind='R'"), c.comment ? 1 : 0);
    EXPECT_EQ(available(100), static_cast<long>(c.left));
    EXPECT_EQ(transacs(),
              std::vector<std::string>{"2 Hours " + std::to_string(c.since) + " " + std::to_string(c.left)});
    EXPECT_EQ(num("SELECT * FROM transaclog WHERE trtype=2", "coef"), c.coef >= 0 ? c.coef : 1.0f);
    EXPECT_EQ(num("SELECT * FROM transaclog WHERE trtype=2", "bytesin"), static_cast<double>(c.chgin));
    db->run("DELETE FROM transaclog");
    mon->binfo = nullptr;
    freebillinfo(info);
    ctx->monlst = freeptr(ctx->monlst);
    ctx->nummon = 0;
    freemonitor(mon);
    rebuildsessidx(ctx);
  }
}

TEST_P(Counting, CutBytesAreBilledAndTheCounterIsNotChosenAgain) {
  price("Hours", "Month", 0, ",unit,costbytein", ",'M',1");
  install();
  subscriber("cora", 100, 20260101, 20261231);
  const time_t now = kt::paris(10, 10, 0, 0);
  at(now);
  monitor *mon = start("cora", "c1");
  billinfo *info = loadlinebill(conn, mon->sess, "Modems");
  mon->binfo = info;
  cptrec *cpt = info->cnts[CNT_CUR]->cpts[0];
  mon->curcpt = cpt;
  mon->numcnt = 100;
  mon->cntupto = now - 10;
  cpt->setcarin = 1;
  cpt->availcarin = 1.0f * MB;
  mon->sess->carin = 3 * MB;
  EXPECT_EQ(overbdw(mon), 1);
  EXPECT_EQ(selcpt(info->cnts[CNT_CUR]->cpts, now, "Modems"), nullptr) << "one predicate for both";
  countdial(conn, mon, now, 2, 0);
  EXPECT_EQ(cpt->availcarin, 0);
  EXPECT_GE(count("invoiced", "product='Hours'"), 1);
  EXPECT_EQ(overbdw(mon), 1) << "the quota stays used";
  mon->binfo = nullptr;
  freebillinfo(info);
}

INSTANTIATE_TEST_SUITE_P(Servers, Counting, ::testing::Values(std::string("postgres")), kt::servername);

} // namespace
