// The reasons a session is ended for against table disconnect of both
// schemas, and the per-day counts kept in it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "billing/gesdbd.h"
#include "billing/gesdbd_sql.h"
#include "tests/support/dbfixture.h"

namespace {

// Holds the reason codes, the column names disccolumn gives and the real table disconnect against
// each other, then checks how disccount adds up. The columns come from the server's own catalogue
// and are compared in both directions. disccount returns the count after adding, so repeated calls
// show whether they met the same row. The last test needs no server and fixes the column of each
// listed code.
class Reasons : public kt::DbTest {
 protected:
  // The columns of table disconnect as the server has them, in lower case.
  std::set<std::string> disconnectcolumns() {
    // The catalogue can list a table of the same name in other schemas, whose columns would blur
    // the comparison; each server has its own call for the current one.
    const std::string schema = pg() ? "current_schema()" : "DATABASE()";
    gesdbd::Rows rows(conn, "SELECT column_name AS name FROM information_schema.columns WHERE table_name='disconnect' "
                            "AND table_schema=" +
                                schema);
    std::set<std::string> names;
    for (int i = 0; i < rows.count(); i++) {
      std::string name = rows.text(i, "name");
      // tolower is undefined for negative values other than EOF, which a plain char can hold,
      // hence the cast.
      for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      names.insert(name);
    }
    return names;
  }
};

// Every reason is counted in a column the schema has, and every counting
// column of the schema is some reason's: a column renamed on one side, or
// left out of one server's schema, fails here.
TEST_P(Reasons, EveryReasonCountsInAColumnOfTheSchema) {
  const std::set<std::string> columns = disconnectcolumns();
  ASSERT_TRUE(columns.count("day") && columns.count("userid")) << "no table disconnect";
  // The two key columns count no reason, so they are put in beforehand or the final comparison
  // would fail.
  std::set<std::string> counted = {"day", "userid"};
  // Read once for the whole loop: if midnight fell between two calls, the second would start a new
  // day and return 1 instead of 2.
  const time_t now = apptime();
  for (int code = 0; code < NREASONS; code++) {
    const std::string column = disccolumn(code);
    counted.insert(column);
    EXPECT_TRUE(columns.count(column)) << "reason " << code << " (" << reasontext(code) << ") counts in '" << column
                                       << "', which table disconnect lacks";
    // A user for each code keeps every count starting from nothing, even where two codes share a
    // column.
    const std::string user = "user" + std::to_string(code);
    EXPECT_EQ(disccount(conn, user.c_str(), now, code, 1), 1) << code;
    EXPECT_EQ(disccount(conn, user.c_str(), now, code, 1), 2) << code;
    EXPECT_EQ(cell("SELECT " + column + " FROM disconnect WHERE userid='" + user + "'", column.c_str()), "2") << code;
  }
  EXPECT_EQ(counted, columns) << "a column of table disconnect counts no reason";
}

TEST_P(Reasons, DisconnectCountsPerDayUserAndReason) {
  // Noon keeps both instants well inside their days, 20260115 and 20260116, even if the clock
  // shifts by an hour in between.
  time_t day1 = kt::localat(2026, 1, 15, 12, 0, 0), day2 = day1 + 86400;
  EXPECT_EQ(disccount(conn, "alice", day1, R_NOTIME, 1), 1);
  EXPECT_EQ(disccount(conn, "alice", day1, R_NOTIME, 1), 2);
  EXPECT_EQ(disccount(conn, "alice", day1, R_NOTIME, 1), 3);
  EXPECT_EQ(disccount(conn, "alice", day1, R_TERMLOST, 1), 1);
  EXPECT_EQ(disccount(conn, "alice", day2, R_NOTIME, 1), 1);
  // A code outside the known reasons is counted under unknown.
  EXPECT_EQ(disccount(conn, "bob", day1, 99, 1), 1);
  EXPECT_EQ(disccount(conn, "o'hara\\", day1, R_NOCONTRACT, 1), 1);
  // A result of 2 shows that the quote and the backslash are written and looked up alike;
  // otherwise the first row would not be found again.
  EXPECT_EQ(disccount(conn, "o'hara\\", day1, R_NOCONTRACT, 1), 2);
  EXPECT_EQ(cell("SELECT nocpts FROM disconnect WHERE day=20260115 AND userid='alice'", "nocpts"), "3");
  EXPECT_EQ(cell("SELECT termlost FROM disconnect WHERE day=20260115 AND userid='alice'", "termlost"), "1");
  EXPECT_EQ(cell("SELECT nocpts FROM disconnect WHERE day=20260116 AND userid='alice'", "nocpts"), "1");
  EXPECT_EQ(cell("SELECT unknown FROM disconnect WHERE userid='bob'", "unknown"), "1");
  // One row per day and user: two for alice, whose two reasons on the first day share a row, one
  // for bob and one for o'hara.
  EXPECT_EQ(count("disconnect"), 4);
}

INSTANTIATE_TEST_SUITE_P(Servers, Reasons, KT_SERVERS, kt::servername);

TEST(ReasonTable, DisconnectColumns) {
  struct {
    int code;
    const char *column;
  } cases[] = {{4, "nocnts"},     {5, "nocpts"},      {11, "notpaid"}, {13, "notime"},     {7, "mxid"},
               {9, "mxcnts"},     {12, "contention"}, {8, "manual"},   {10, "mxsession"},  {15, "mxbdw"},
               {17, "webnoleft"}, {20, "termlost"},   {16, "accdeny"}, {6, "shouldbeout"}, {14, "mxsquatter"},
               {0, "unknown"},    {99, "unknown"}};
  // Codes are given as plain numbers, so renumbering a reason fails here too; 99 falls back to the
  // column of code 0.
  for (const auto &c : cases) EXPECT_STREQ(disccolumn(c.code), c.column) << c.code;
}

} // namespace
