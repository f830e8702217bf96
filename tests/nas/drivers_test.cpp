// The driver table: every kind the kind table names has a complete row, and
// a row that lacks an entry point is told by kind at the check.
#include "nas/gesdrv.h"
#include "records/uniter.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

class DriverTable : public testing::Test {
 protected:
  void TearDown() override { clearnasdrivers(); }
};

// The line the check writes for a kind that lacks part of its row.
std::string gapline(const nasinf *kind, const std::string &gap) {
  return "terminal kind '" + std::string(kind->name) + "' (code " + std::to_string(kind->specy) + ") has no " + gap;
}

// The check's count and lines: exactly the kinds of the codes given, each
// told with its code's gap.
void expectgaps(const std::map<int, std::string> &gaps, int found, const std::string &log) {
  int expected = 0;
  for (const nasinf *kind = nasinftab; kind->name != nullptr; kind++) {
    auto gap = gaps.find(kind->specy);
    bool lacking = gap != gaps.end();
    expected += lacking ? 1 : 0;
    EXPECT_EQ(log.find(gapline(kind, "")) != std::string::npos, lacking) << kind->name << "\n" << log;
    if (lacking) {
      EXPECT_NE(log.find(gapline(kind, gap->second)), std::string::npos) << kind->name << "\n" << log;
    }
  }
  EXPECT_EQ(found, expected);
}

// The codes of the groups a program drives itself (demo, radius): the nas
// layer alone leaves exactly those without a row.
std::map<int, std::string> programcodes() {
  std::map<int, std::string> gaps;
  for (const nasinf *kind = nasinftab; kind->name != nullptr; kind++)
    if (kind->groupe == G_DEMO || kind->groupe == G_RADIUS) gaps[kind->specy] = "driver row";
  return gaps;
}

TEST_F(DriverTable, EveryKindOfTheNasGroupsHasACompleteRow) {
  kt::LogLines log;
  int found = checknasdrivers();
  expectgaps(programcodes(), found, log.text());
  for (const nasinf *kind = nasinftab; kind->name != nullptr; kind++)
    if (programcodes().count(kind->specy) == 0) {
      const nasdriver *row = findnasdriver(kind->specy);
      ASSERT_NE(row, nullptr) << kind->name;
      EXPECT_EQ(row->groupe, kind->groupe) << kind->name;
    }
}

struct Gap {
  const char *kind; // a kind of the code whose row is broken
  const char *gap;  // what the check names
  void (*breakrow)(nasdriver *row);
};

void PrintTo(const Gap &g, std::ostream *out) { *out << g.kind << " without " << g.gap; }

class DriverGaps : public DriverTable, public testing::WithParamInterface<Gap> {};

// A registered row takes the place of the built-in one of its code: broken,
// every kind of that code is told, beside those no row serves.
TEST_P(DriverGaps, AnIncompleteRowIsToldForEachKindOfItsCode) {
  const Gap &g = GetParam();
  int specy = nasspecy(g.kind);
  nasdriver broken = *findnasdriver(specy);
  g.breakrow(&broken);
  setnasdrivers(&broken, 1);
  ASSERT_EQ(findnasdriver(specy), &broken);
  std::map<int, std::string> gaps = programcodes();
  gaps[specy] = g.gap;
  kt::LogLines log;
  int found = checknasdrivers();
  expectgaps(gaps, found, log.text());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DriverGaps,
    testing::Values(Gap{"Computone", "telnet disconnect command", [](nasdriver *r) { r->telkill = nullptr; }},
                    Gap{"Cisco_7140_IOS12.3", "open", [](nasdriver *r) { r->open = nullptr; }},
                    Gap{"Livingston_PM3", "close", [](nasdriver *r) { r->close = nullptr; }},
                    Gap{"Realm", "check", [](nasdriver *r) { r->check = nullptr; }},
                    Gap{"Ascend_max", "disconnect", [](nasdriver *r) { r->disconnect = nullptr; }},
                    Gap{"Patton", "SNMP check", [](nasdriver *r) { r->snmpcheck = nullptr; }},
                    Gap{"Cyclades", "SNMP disconnect", [](nasdriver *r) { r->snmpkill = nullptr; }},
                    Gap{"WebMon", "reconnect", [](nasdriver *r) { r->reconnect = nullptr; }},
                    Gap{"Banian_Ikon", "row of its group", [](nasdriver *r) { r->groupe = G_TELNET; }}));

} // namespace
