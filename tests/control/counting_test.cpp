// One dial count on its own: the seconds and bytes charged to a counter,
// its quotas and fair-use limit, and the rows and comment it writes.
#include <gtest/gtest.h>

#include "tests/base/sqlfault.h"
#include "tests/control/ctlfix.h"

namespace {

using kt::Ctl;

class Counting : public Ctl {
 protected:
  // cora's session c1 charged to the first counter of her contract 100,
  // counted up to the instant given; its bill is in *info.
  monitor *charging(time_t upto, billinfo **info) {
    monitor *mon = start("cora", "c1");
    *info = loadlinebill(conn, mon->sess, "Modems");
    mon->binfo = *info;
    mon->curcpt = (*info)->cnts[CNT_CUR]->cpts[0];
    mon->numcnt = 100;
    mon->cntupto = upto;
    return mon;
  }
  // cora's session charged at now to her Hours counter, whose bytes in are
  // priced; its bill is in *info.
  monitor *bytespriced(time_t now, billinfo **info) {
    price("Hours", "Month", 0, ",unit,costbytein", ",'M',1");
    install();
    subscriber("cora", 100, 20260101, 20261231);
    at(now);
    return charging(now - 10, info);
  }
  // Frees a session of a case and its bill.
  void ended(monitor *mon, billinfo *info) {
    mon->binfo = nullptr;
    freebillinfo(info);
    ctx->monlst = freeptr(ctx->monlst);
    ctx->nummon = 0;
    freemonitor(mon);
    rebuildsessidx(ctx);
  }
};
// The counts under faults, on both servers.
class FaultyCounting : public Counting {};

constexpr uint64_t MB = MEGABYTE;

// Bytes scaled from 103 MB counted down to the 100 MB of the limit.
uint64_t scaled(uint64_t bytes) {
  // Worked in float because the results are compared for equality, and wider arithmetic could
  // round to a different byte. The 103 MB are the 99 already used plus 2 in and 2 out.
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
    countdial(conn, mon, now, TR_PERIOD, 0);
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
    ended(mon, info);
  }
}

// A count whose rows could not be written (the counter's refused, the
// period's refused; lost on their way after the server carried them out, the
// period's row is found there and the counter's sent again) moves neither the session's baselines nor its counter: the
// next count charges the whole period once, and the counter lost what the rows charged.
TEST_P(FaultyCounting, CountWhoseRowsFailedIsChargedOnceByTheNextTry) {
  struct Case {
    const char *what, *statement;
    kt::StatementFault::Kind kind;
    bool retried; // the first try gave up and the second charged
  } cases[] = {
      {"counter refused", "UPDATE cptinfo", kt::StatementFault::REFUSED, true},
      {"period refused", "INSERT INTO transaclog", kt::StatementFault::REFUSED, true},
      {"period lost after it was written", "INSERT INTO transaclog", kt::StatementFault::LOSTAFTER, false},
      {"counter lost after it was written", "UPDATE cptinfo", kt::StatementFault::LOSTAFTER, false}, // sent again
  };
  subscriber("cora", 100, 20260101, 20261231);
  const time_t first = kt::paris(10, 10, 0, 0), second = first + 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    billinfo *info = nullptr;
    monitor *mon = charging(first - 30, &info);
    cptrec *cpt = mon->curcpt;
    info->cnts[CNT_CUR]->minfee = 0;
    cpt->curframe = cpt->frames[0];
    cpt->frames[0]->coef = 1;
    const uint64_t credit = cpt->available;
    const long stored = available(100);
    mon->basein = 1000;
    mon->sess->carin = 5000;
    {
      kt::StatementFault fault(conn, pg());
      fault.at(c.statement, 1, c.kind);
      at(first);
      EXPECT_EQ(countdial(conn, mon, first, TR_PERIOD, 0), c.retried ? 0 : 1);
      EXPECT_EQ(fault.fired(), 1);
    }
    if (c.retried) {
      EXPECT_EQ(mon->cntupto, first - 30);
      EXPECT_EQ(mon->basein, 1000u);
      EXPECT_EQ(cpt->available, credit);
      EXPECT_EQ(available(100), stored); // the counter's row as the rows charged it
      EXPECT_EQ(count("transaclog", "trtype=2"), 0);
    }
    at(second);
    EXPECT_EQ(countdial(conn, mon, second, TR_PERIOD, 0), 1);
    // One row per period counted, together covering every second once.
    const long charged = static_cast<long>(second - (first - 30));
    EXPECT_EQ(num("SELECT SUM(" + std::string(pg() ? "EXTRACT(EPOCH FROM duration)" : "duration") +
                      ") AS total FROM transaclog WHERE trtype=2",
                  "total"),
              static_cast<double>(charged));
    EXPECT_EQ(count("transaclog", "trtype=2"), c.retried ? 1 : 2);
    EXPECT_EQ(num("SELECT SUM(bytesin) AS total FROM transaclog WHERE trtype=2", "total"), 4000.0);
    EXPECT_EQ(cpt->available, credit - static_cast<uint64_t>(charged));
    EXPECT_EQ(available(100), stored - charged);
    db->run("DELETE FROM transaclog");
    db->run("UPDATE cptinfo SET available=" + std::to_string(stored) + " WHERE numcnt=100 AND ordernum=1");
    ended(mon, info);
  }
}

// The same for a web count: a refused row leaves the item's volume, its row
// and the session's baseline as they were; the next count charges the bytes once.
TEST_P(FaultyCounting, WebCountWhoseRowFailedIsChargedOnceByTheNextTry) {
  subscriber("cora", 100, 20260101, 20261231);
  db->run("INSERT INTO web (prodname,billedto,numcnt,siteweb,home,stillavail) VALUES "
          "('Site','cora',100,'www','/h',1000000)");
  webitem *web = newrec<webitem>();
  web->prodname = dupstr("Site");
  web->billedto = dupstr("cora");
  web->siteweb = dupstr("www");
  web->home = dupstr("/h");
  web->numcnt = 100;
  web->last = 20260301;
  web->stillavail = 1000000;
  const time_t now = kt::paris(10, 10, 0, 0);
  at(now);
  monitor *mon = start("cora", "w1", M_WEB);
  mon->curweb = web;
  mon->numcnt = 100;
  mon->cntupto = now - 30;
  mon->sess->carout = 4000;
  const std::string stored = "SELECT stillavail FROM web WHERE numcnt=100";
  {
    kt::StatementFault fault(conn, pg());
    fault.at("INSERT INTO transaclog", 1);
    EXPECT_EQ(countweb(conn, mon, now, TR_PERIOD), 0);
    EXPECT_EQ(fault.fired(), 1);
  }
  EXPECT_EQ(web->stillavail, 1000000.0f);
  EXPECT_EQ(num(stored, "stillavail"), 1000000.0);
  EXPECT_EQ(mon->baseout, 0u);
  EXPECT_EQ(count("transaclog"), 0);
  EXPECT_EQ(countweb(conn, mon, now + 10, TR_PERIOD), 1);
  EXPECT_EQ(web->stillavail, 996000.0f);
  EXPECT_EQ(num(stored, "stillavail"), 996000.0);
  EXPECT_EQ(num("SELECT SUM(bytesout) AS total FROM transaclog", "total"), 4000.0);
  mon->curweb = nullptr;
  freewebitem(web);
  ended(mon, nullptr);
}

TEST_P(Counting, CutBytesAreBilledAndTheCounterIsNotChosenAgain) {
  const time_t now = kt::paris(10, 10, 0, 0);
  billinfo *info = nullptr;
  monitor *mon = bytespriced(now, &info);
  cptrec *cpt = mon->curcpt;
  cpt->setcarin = 1;
  cpt->availcarin = 1.0f * MB;
  mon->sess->carin = 3 * MB;
  EXPECT_EQ(overbdw(mon), 1);
  EXPECT_EQ(selcpt(info->cnts[CNT_CUR]->cpts, now, "Modems"), nullptr) << "one predicate for both";
  countdial(conn, mon, now, TR_PERIOD, 0);
  EXPECT_EQ(cpt->availcarin, 0);
  EXPECT_GE(count("invoiced", "product='Hours'"), 1);
  EXPECT_EQ(overbdw(mon), 1) << "the quota stays used";
  mon->binfo = nullptr;
  freebillinfo(info);
}

// A final count whose byte line the server refuses is still charged (its
// rows are written and cannot be taken back), and names the bytes it could
// not bill for the operator.
TEST_P(FaultyCounting, RefusedByteLineOfAChargedCountIsNamed) {
  const time_t now = kt::paris(10, 10, 0, 0);
  billinfo *info = nullptr;
  monitor *mon = bytespriced(now, &info);
  mon->sess->carin = 2 * MB;
  refuserows("invoiced", "kind <> 2");
  kt::LogLines log;
  EXPECT_EQ(countdial(conn, mon, now, TR_ENDED, 1), 1);
  const cptrec *cpt = mon->curcpt;
  EXPECT_GT(cpt->chgcarin, 0u);
  EXPECT_NE(log.text().find("levcnt:billbytes, lines of counter 'Hours' of 'cora' not all billed: " +
                            std::to_string(cpt->chgcarin) + " bytes in, 0 bytes out"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(count("invoiced"), 0);
  EXPECT_EQ(count("transaclog", "trtype=" + std::to_string(TR_ENDED)), 1);
  ended(mon, info);
}

INSTANTIATE_TEST_SUITE_P(Servers, Counting, ::testing::Values(std::string("postgres")), kt::servername);
INSTANTIATE_TEST_SUITE_P(Servers, FaultyCounting, KT_SERVERS, kt::servername);

} // namespace
