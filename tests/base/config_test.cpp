#include <gtest/gtest.h>

#include <string>

#include "base/bascnf.h"
#include "base/subrou.h"
#include "tests/support/testsupport.h"

namespace {

class Config : public ::testing::Test {
 protected:
  kt::TempDir tmp;
  void SetUp() override {
    freekesenv();
    setbasedir(APPDIR, tmp.path().c_str());
    kt::makedirs(std::string(getcurbase()) + "/conf");
  }
  void TearDown() override { clearbase(); }
  void conf(const std::string &text) {
    kt::writefile(std::string(getcurbase()) + "/" + kesconf, text);
    loadkesenv();
  }
  static std::string get(const char *key) {
    // A null result gets a text of its own, so a missing key can be told apart from one with an
    // empty value.
    const char *v = getkesenv(key);
    return v == nullptr ? "<null>" : v;
  }
};

TEST_F(Config, KeysValuesAndComments) {
  conf("SQLPORT = 1620\n"
       "SQL NAME=base#comment\n"
       "SQLOPTIONS=a\\#2\n"
       "# SQLHOST=commented\n"
       "  # note = ignored\n"
       "no equals sign here\n"
       "DBGEXT=ouran \n"
       "INVFORMAT=X=%05ld\n"
       "SQLHOST=\n"
       "RADHOST=first\r\n"
       "TSTDATA\t=tab\n"
       "SQLPORT=1630\n");
  EXPECT_EQ(get("SQLPORT"), "1630"); // the later line wins
  EXPECT_EQ(get("SQLNAME"), "base");
  EXPECT_EQ(get("SQLOPTIONS"), "a#2");
  EXPECT_EQ(get("DBGEXT"), "ouran "); // trailing blank stays
  EXPECT_EQ(get("INVFORMAT"), "X=%05ld");
  EXPECT_EQ(get("SQLHOST"), "");        // empty, not the default
  EXPECT_EQ(get("RADHOST"), "first\r"); // a carriage return stays
  EXPECT_EQ(get("TSTDATA\t"), "tab");   // tabs are not blanks in keys
  EXPECT_EQ(get("sqlport"), "<null>");
  EXPECT_EQ(get("ACCTRADPORT"), "1813"); // built-in default
  ASSERT_NE(kesenv, nullptr);
  EXPECT_STREQ(kesenv[0], "SQLPORT"); // the key keeps the place of its first line
  EXPECT_STREQ(kesenv[1], "1630");
}

// A line that is not NAME=value ("KEY: value", a stray word) is counted and
// named by its first word with the file; its value never reaches the log.
// Blank lines and comments are no fault.
TEST_F(Config, MalformedLinesAreCountedAndNamed) {
  kt::writefile(std::string(getcurbase()) + "/" + kesconf,
                "\n   \n# comment\nSQLNAME=base\nSQLPORT: 1620\n\t\nSQLOPTIONS: secret\n");
  kt::LogLines log;
  EXPECT_EQ(loadkesenv(), 2);
  const std::string file = std::string(getcurbase()) + "/" + kesconf;
  EXPECT_EQ(std::string(cnffault()), "A line of '" + file + "' is not NAME=value (it starts 'SQLPORT')");
  EXPECT_NE(log.text().find("(it starts 'SQLOPTIONS')"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
  EXPECT_EQ(get("SQLNAME"), "base");
  EXPECT_EQ(get("SQLPORT"), "1610"); // the malformed line set nothing

  freekesenv();
  kt::writefile(file, "SQLPORT=1620\n# SQLPORT: 1\n\n");
  EXPECT_EQ(loadkesenv(), 0);
  EXPECT_STREQ(cnffault(), "");
}

TEST_F(Config, MissingFileFallsBackToDefaults) {
  loadkesenv();
  EXPECT_EQ(kesenv, nullptr);
  EXPECT_EQ(get("SQLPORT"), "1610");
  EXPECT_EQ(get("SQLBASE"), "postgres");
  EXPECT_EQ(get("SQLHOST"), "<null>");
  EXPECT_EQ(get("RADPASS"), "<null>");
}

TEST_F(Config, LoadsOnceAndSetKeepsOrder) {
  conf("SQLPORT=1\n");
  conf("SQLPORT=2\n"); // already loaded: ignored
  EXPECT_EQ(get("SQLPORT"), "1");
  setkesenv("  SQLNAME", "  other");
  setkesenv("SQLPORT", "3");
  EXPECT_EQ(get("SQLNAME"), "other");
  EXPECT_EQ(get("SQLPORT"), "3");
  // Key and value take a slot each: SQLPORT and SQLNAME make four, and the second SQLPORT replaced
  // its value instead of adding a pair.
  EXPECT_EQ(arrcount(kesenv), 4u);
}

TEST_F(Config, LongLineIsSplit) {
  // The key and its equals sign take 8 characters, so the line has 2500; the first piece holds
  // 1999 of them, which leaves 1991 for the value.
  std::string value(2500 - 8, 'v');
  conf("SQLNAME=" + value + "\nSQLPORT=9\n");
  EXPECT_EQ(get("SQLNAME").size(), 1999u - 8u);
  EXPECT_EQ(get("SQLPORT"), "9"); // the 501-character rest held no '='
}

TEST(ReadCnfLine, KeepCommentsAndSplitting) {
  kt::TempDir tmp;
  std::string path = tmp / "f";
  kt::writefile(path, "#first\nabc#def\n0123456789\n");
  FILE *f = fopen(path.c_str(), "r");
  // Five characters and the end mark fit, so #first comes back as #firs and t; the argument 1
  // keeps the comment line.
  char buf[6];
  ASSERT_NE(readcnfline(f, buf, sizeof buf, 1, '#'), nullptr);
  EXPECT_STREQ(buf, "#firs");
  ASSERT_NE(readcnfline(f, buf, sizeof buf, 1, '#'), nullptr);
  EXPECT_STREQ(buf, "t");
  ASSERT_NE(readcnfline(f, buf, sizeof buf, 1, '#'), nullptr);
  EXPECT_STREQ(buf, "abc#d");
  fclose(f);
}

TEST(CopyEnv, CopiesWithoutTouchingTheProcess) {
  char a[] = "A=1", b[] = "B=2", a2[] = "A=3";
  char *vec[] = {a, b, a2, nullptr};
  char **saved = environ;
  char **copy = copyenv(vec);
  EXPECT_EQ(environ, saved);
  ASSERT_EQ(arrcount(copy), 2u);
  // The later A takes the slot of the first, so three strings give two.
  EXPECT_STREQ(copy[0], "A=3");
  EXPECT_STREQ(copy[1], "B=2");
  EXPECT_NE(copy[1], b);
  arrfreestrs(copy);
  EXPECT_EQ(copyenv(nullptr), nullptr);
}

} // namespace
