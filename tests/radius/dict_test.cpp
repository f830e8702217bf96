// Dictionary and hints loader.
#include "base/subrou.h"
#include "radius/basdic.h"
#include "tests/radius/radtest.h"
#include "tests/support/testsupport.h"
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

// One load's dictionary, log and result. The destructor frees the dictionary even when a failed
// ASSERT leaves the test early. Pass it by reference: a copy would free the same dictionary a
// second time.
struct Loaded {
  raddict *dict = nullptr;
  std::string log;
  int ok = 0;
  ~Loaded() { freedictionary(dict); }
};

class DictTest : public ::testing::Test {
 protected:
  // Refusals are logged at level 0: the tests run there unless they look
  // for a line of a higher level.
  void SetUp() override {
    // Both are globals that outlive a test. Setting them here undoes the higher level that some
    // tests choose for themselves.
    foreground = 1;
    debug = LEVEL_ALWAYS;
  }
  // Writes the files, then loads "dictionary" from the directory.
  void load(Loaded &out, const std::string &text, const std::vector<std::pair<std::string, std::string>> &more = {}) {
    kt::writefile(dir / "dictionary", text);
    for (const auto &f : more) kt::writefile(dir / f.first, f.second);
    // Each Loaded serves one load: a second would overwrite this pointer, and the first dictionary
    // would not be freed.
    out.dict = newrec<raddict>();
    testing::internal::CaptureStderr();
    // readdict reports failure in its result, so a failed load can be examined here. mkdictionary
    // ends the program instead and is tried in a child process.
    out.ok = readdict(out.dict, dir.path().c_str(), "dictionary", 0);
    out.log = testing::internal::GetCapturedStderr();
  }
  // gtest builds a new fixture object for each test, so no test finds the files of another.
  kt::TempDir dir;
};

// The vendor number must name nobody else in the enterprise tables at hand:
// Wireshark's copy of IANA's (when installed) and FreeRADIUS's dictionaries.
bool numberlisted(uint32_t vendor, std::string &where) {
  std::string table = kt::readfile("/usr/share/wireshark/enterprises.tsv");
  // The newline before and the tab behind make it a whole number in the first column: 42 is not
  // found in a line for 142 or 420.
  if (table.find("\n" + std::to_string(vendor) + "\t") != std::string::npos) {
    where = "enterprises.tsv";
    return true;
  }
  // With -l grep prints just the names of the matching files, which serve as the place to report.
  // The number has to end at a blank or at the end of the line, so 42 does not match 420.
  kt::Run r = kt::runprog({"/usr/bin/grep", "-rlE",
                           "^VENDOR[[:space:]]+[^[:space:]]+[[:space:]]+" + std::to_string(vendor) + "([[:space:]]|$)",
                           "/usr/share/freeradius"});
  where = r.out;
  return !r.out.empty();
}

TEST_F(DictTest, ShippedDictionaryLoadsCleanly) {
  testing::internal::CaptureStderr();
  raddict *dict = mkdictionary(rt::dictdir().c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The order matters: the loop expects code i + 1, so ORVA-PAGE-HOME at index 1 must have code 2.
  const char *vendored[] = {"ORVA-USER-ID",   "ORVA-PAGE-HOME",   "ORVA-PAGE-DATE",
                            "ORVA-PAGE-SIZE", "ORVA-PAGE-STATUS", "ORVA-WEB-SITE"};
  for (uint32_t i = 0; i < 6; i++) {
    radattr *a = findattrname(dict->attrs, vendored[i]);
    ASSERT_NE(a, nullptr) << vendored[i];
    EXPECT_EQ(a->vendor, findvendor(dict->vendors, "Kestrol")->id);
    EXPECT_EQ(a->code, i + 1);
  }
  uint32_t vendor = findvendor(dict->vendors, "Kestrol")->id;
  std::string where;
  EXPECT_FALSE(numberlisted(vendor, where)) << vendor << " is listed in " << where;
  EXPECT_EQ(findattrname(dict->attrs, "ORVA-PAGE-SIZE")->type, RAD_INTEGER);
  radattr *status = findattrname(dict->attrs, "Acct-Status-Type");
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(findvalue(status, 2)->name, "Stop");
  EXPECT_EQ(findattrcode(dict->attrs, 0, 55)->type, RAD_DATE);
  // Pointers are compared: the lookup by vendor and code must give the very record that the lookup
  // by name gives.
  EXPECT_EQ(findattrcode(dict->attrs, vendor, 6), findattrname(dict->attrs, "ORVA-WEB-SITE"));
  EXPECT_EQ(findattrname(dict->attrs, "Vendor-Specific")->type, RAD_OCTETS); // declared vsa
  // Vendor names are found whatever their case: the same vendor was looked up as Kestrol above.
  EXPECT_NE(findvendor(dict->vendors, "KESTROL"), nullptr);
  freedictionary(dict);
}

// The names of values that FreeRADIUS's installed dictionaries (the main
// file and what it includes, outside vendor blocks) define, by attribute.
std::vector<std::tuple<std::string, std::string, uint32_t>> freeradiusvalues(const std::string &path,
                                                                             std::set<std::string> &seen) {
  std::vector<std::tuple<std::string, std::string, uint32_t>> found;
  // A path already read gives nothing. This ends include cycles and keeps a file included twice
  // from being counted twice.
  if (!seen.insert(path).second) return found;
  std::istringstream lines(kt::readfile(path));
  // Local to the call: an included file starts outside a vendor block, even when its includer is
  // within one.
  bool invendor = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string keyword, attr, name, number;
    // Words missing from a line leave their strings empty. The VALUE case tests for that before it
    // converts the number, since std::stoul throws on an empty string.
    words >> keyword >> attr >> name >> number;
    if (keyword == "$INCLUDE") {
      // The name is relative to the directory of the including file, whose last slash is kept: in
      // /a/dictionary, $INCLUDE sub gives /a/sub.
      auto more = freeradiusvalues(path.substr(0, path.rfind('/') + 1) + attr, seen);
      found.insert(found.end(), more.begin(), more.end());
    }
    if (keyword == "BEGIN-VENDOR") invendor = true;
    if (keyword == "END-VENDOR") invendor = false;
    // Base 0 lets the prefix choose the radix, so 0x10 is read as 16 and 10 as ten.
    if (keyword == "VALUE" && !invendor && !number.empty())
      found.emplace_back(attr, name, static_cast<uint32_t>(std::stoul(number, nullptr, 0)));
  }
  return found;
}

// The accounting files FreeRADIUS writes carry its names of values: the
// shipped dictionary gives each of them, for every attribute it defines, the
// number FreeRADIUS gives it.
TEST_F(DictTest, ShippedDictionaryKnowsEveryValueNameFreeRadiusWrites) {
  const std::string main = "/usr/share/freeradius/dictionary";
  if (access(main.c_str(), R_OK) != 0) GTEST_SKIP() << "FreeRADIUS's dictionaries are not installed";
  raddict *dict = mkdictionary(rt::dictdir().c_str());
  std::set<std::string> seen;
  size_t checked = 0;
  for (const auto &[attrname, name, number] : freeradiusvalues(main, seen)) {
    radattr *attr = findattrname(dict->attrs, attrname.c_str());
    // Attributes that the shipped dictionary lacks, or has under a vendor, are passed over and do
    // not count as checked.
    if (attr == nullptr || attr->vendor != 0) continue;
    checked++;
    // The array ends with a null pointer and may itself be null. The loop stops at either, and the
    // assertion tests both before the number is read. Names must agree in case too.
    radvalue *const *v = attr->values;
    while (v != nullptr && *v != nullptr && name != (*v)->name) v++;
    ASSERT_TRUE(v != nullptr && *v != nullptr) << attrname << " = " << name;
    EXPECT_EQ((*v)->number, number) << attrname << " = " << name;
  }
  EXPECT_GT(checked, 100u); // the include tree was read
  // The loop went from name to number; these two go from number to name.
  EXPECT_STREQ(findvalue(findattrname(dict->attrs, "Error-Cause"), 502)->name, "Proxy-Request-Not-Routable");
  EXPECT_STREQ(findvalue(findattrname(dict->attrs, "Error-Cause"), 505)->name, "Proxy-Processing-Error");
  freedictionary(dict);
}

TEST_F(DictTest, DefinitionsAndTheirLookups) {
  debug = LEVEL_DETAIL; // for the level-2 lines on repeated names
  Loaded l;
  load(l, "# a comment line\n"
          "   \t # only a comment\n"
          "ATTRIBUTE User-Name 1 string # behind a definition\n"
          "ATTRIB_NMC Vendor-Specific 1a octets\n"
          "VALUE Late-Attr First 1\n"
          "ATTRIBUTE Late-Attr 60 integer\n"
          "VALUE Late-Attr Second 2\n"
          "ATTRIBUTE User-Name 99 integer\n"
          "ATTRIBUTE Alias-Of-One 1 string\n"
          "VENDOR Acme 9\n"
          "VENDOR acme 10\n"
          "ATTRIBUTE Acme-Opt 3 string Acme\n"
          "ATTRIBUTE Pass 2 string encrypt=1\n"
          "ATTRIBUTE Tagged 64 integer has_tag\n"
          "BEGIN-VENDOR Acme\n"
          "ATTRIBUTE Acme-In-Block 1 integer\n"
          "END-VENDOR Acme\n"
          "ATTRIBUTE After-Block 70 ipaddr\n");
  ASSERT_EQ(l.ok, 1);
  raddict *d = l.dict;
  // The code on an ATTRIB_NMC line is hexadecimal: 1a is 1 * 16 + 10 = 26.
  EXPECT_EQ(findattrname(d->attrs, "Vendor-Specific")->code, 26u);
  radattr *late = findattrname(d->attrs, "Late-Attr");
  EXPECT_EQ(late->code, 60u);
  EXPECT_EQ(late->type, RAD_INTEGER);
  // A VALUE line may come before the ATTRIBUTE line it belongs to: both values are there, in the
  // order of their lines.
  ASSERT_EQ(arrcount(late->values), 2u);
  EXPECT_STREQ(late->values[0]->name, "First");
  EXPECT_EQ(findattrname(d->attrs, "User-Name")->code, 1u); // the first definition stays
  EXPECT_NE(l.log.find("ATTRIBUT 'User-Name' allready defined"), std::string::npos);
  EXPECT_NE(l.log.find("VENDOR 'acme' allready defined"), std::string::npos);
  EXPECT_STREQ(findattrcode(d->attrs, 0, 1)->name, "Alias-Of-One"); // the last one names a shared code
  // Case is ignored, so VENDOR acme 10 was a repeat of Acme and the number stays 9.
  EXPECT_EQ(findattrname(d->attrs, "Acme-Opt")->vendor, 9u);
  // The word after the type may be a vendor or a flag. encrypt=1 and has_tag are flags and leave
  // the attribute without a vendor.
  EXPECT_EQ(findattrname(d->attrs, "Pass")->vendor, 0u);
  EXPECT_EQ(findattrname(d->attrs, "Tagged")->vendor, 0u);
  EXPECT_EQ(findattrname(d->attrs, "Acme-In-Block")->vendor, 9u);
  EXPECT_EQ(findattrname(d->attrs, "After-Block")->vendor, 0u);
  EXPECT_EQ(l.log.find("refusing"), std::string::npos) << l.log;
  // The codec's hashed lookups give what the scans give, shared codes included.
  for (size_t i = 0; d->attrs[i] != nullptr; i++) {
    radattr *a = d->attrs[i];
    EXPECT_EQ(dictattrname(d, a->name, strlen(a->name)), findattrname(d->attrs, a->name)) << a->name;
    // Code 1 is shared by User-Name and Alias-Of-One, so both lookups have to give the record of
    // Alias-Of-One, whichever of the two the loop is at.
    EXPECT_EQ(dictattrcode(d, a->vendor, a->code), findattrcode(d->attrs, a->vendor, a->code)) << a->name;
  }
  EXPECT_EQ(dictattrname(d, "User-NameX", 9), findattrname(d->attrs, "User-Name")); // a name within a line
  // The length must cover the whole name: the start of User-Name is no match.
  EXPECT_EQ(dictattrname(d, "User", 4), nullptr);
  EXPECT_EQ(dictattrcode(d, 9, 99), nullptr);
}

// Lines the codec could not represent are refused, naming the line.
TEST_F(DictTest, UnrepresentableLinesAreRefused) {
  // A code has to fit one octet: 300 is above 255, and ATTRIB_NMC reads 100 as hexadecimal, which
  // is 256. An ATTRIBUTE code is decimal, so 0x1a is refused as well. Kestrel fails because the
  // file defines no such vendor.
  const char *lines[] = {
      "ATTRIBUTE Big-Code 300 integer",
      "ATTRIBUTE Hex-Code 0x1a integer",
      "ATTRIBUTE Dotted 241.1 integer",
      "ATTRIBUTE Odd-Type 7 ipv6addr",
      "ATTRIBUTE Zero-Code 0 string",
      "ATTRIBUTE Short 7",
      "VALUE Some-Attr Hexa 0x10",
      "VENDOR Wide 4242 format=2,1",
      "VENDOR Bad x12",
      "ATTRIB_NMC Nmc-Big 100 string",
      "ATTRIBUTE Typo-Vendor 1 string Kestrel",
      "ATTRIBUTE Odd-Flag 2 string encrypted",
  };
  // Each line gets a dictionary of its own, so the counts of zero speak for that line alone.
  for (const char *line : lines) {
    Loaded l;
    load(l, std::string(line) + "\n");
    // This holds for the VALUE line too: once refused, it must not leave behind an entry for the
    // attribute it names.
    EXPECT_EQ(arrcount(l.dict->attrs), 0u) << line;
    EXPECT_EQ(arrcount(l.dict->vendors), 0u) << line;
    EXPECT_NE(l.log.find(std::string("dictionary:1' <") + line + ">"), std::string::npos) << line << "\n" << l.log;
  }
}

TEST_F(DictTest, VendorsBlocksAndUnknownNames) {
  Loaded l;
  load(l, "ATTRIBUTE Who-Knows 5 string NoSuchVendor\n"
          "BEGIN-VENDOR Ghost\n"
          "ATTRIBUTE Ghost-Attr 1 string\n"
          "END-VENDOR Ghost\n"
          "ATTRIBUTE Kept 6 string\n"
          "END-VENDOR\n"
          "ATTRIBUTE Never-Read 7 string\n");
  EXPECT_NE(l.log.find("vendor 'NoSuchVendor' unknown in the dictionary"), std::string::npos);
  EXPECT_EQ(findattrname(l.dict->attrs, "Who-Knows"), nullptr);  // never encoded as a standard attribute
  EXPECT_EQ(findattrname(l.dict->attrs, "Ghost-Attr"), nullptr); // never encoded as a standard attribute
  EXPECT_NE(l.log.find("unknown vendor"), std::string::npos);
  // END-VENDOR Ghost closes the block although its vendor is unknown, and reading goes on.
  EXPECT_NE(findattrname(l.dict->attrs, "Kept"), nullptr);
  // The second END-VENDOR has no open block to close and ends the reading of the file.
  EXPECT_EQ(findattrname(l.dict->attrs, "Never-Read"), nullptr);
}

TEST_F(DictTest, IncludesLineNumbersAndNesting) {
  debug = LEVEL_START; // for the level-1 line on a line of no known keyword
  Loaded l;
  // Five lines come before this one and it counts twice, so the next is 5 + 2 + 1 = 8. The lines
  // of the included file do not add to the includer's count.
  std::string longline(600, 'x');
  load(l,
       "VENDOR Acme 9\nBEGIN-VENDOR Acme\n$INCLUDE sub\nEND-VENDOR\nATTRIBUTE Outer 2 string\n" + longline +
           "\nbogus\n",
       {{"sub", "\nATTRIBUTE Sub-Attr 4 string\nEND-VENDOR\nATTRIBUTE Sub-Never 5 string\n"}});
  EXPECT_EQ(l.ok, 1);
  EXPECT_EQ(findattrname(l.dict->attrs, "Sub-Attr")->vendor, 9u); // the includer's default vendor
  // END-VENDOR in the included file ends that file only. The includer's block stays open until its
  // own END-VENDOR, after which Outer has no vendor.
  EXPECT_EQ(findattrname(l.dict->attrs, "Sub-Never"), nullptr);
  EXPECT_EQ(findattrname(l.dict->attrs, "Outer")->vendor, 0u);
  // The 600-character line counts as two lines (6 and 7), "bogus" is line 8.
  EXPECT_NE(l.log.find("dropping info in 'dictionary:8' <bogus>"), std::string::npos) << l.log;

  // A file that includes itself, directly or through others, is refused
  // once, however many lines include it again; so is a nesting too deep.
  const struct {
    const char *name, *text, *message;
    std::vector<std::pair<std::string, std::string>> more;
  } cycles[] = {
      {"direct", "ATTRIBUTE A 1 string\n$INCLUDE dictionary\n", "includes itself", {}},
      {"three", "$INCLUDE dictionary\n$INCLUDE dictionary\n$INCLUDE dictionary\n", "includes itself", {}},
      {"through", "$INCLUDE b\n$INCLUDE b\n", "includes itself", {{"b", "$INCLUDE ./dictionary\n$INCLUDE b\n"}}},
      {"deep", "$INCLUDE d1\n", "includes nested deeper than", {}},
  };
  std::vector<std::pair<std::string, std::string>> chain;
  // Each file includes the next one twice, so without a stop at the first refusal the messages
  // would multiply with each level. The last file names one that is never written: the depth has
  // to be refused before that file is opened.
  for (int i = 1; i <= RADDICT_MAXNEST + 1; i++)
    chain.push_back({"d" + std::to_string(i),
                     "$INCLUDE d" + std::to_string(i + 1) + "\n$INCLUDE d" + std::to_string(i + 1) + "\n"});
  for (const auto &c : cycles) {
    Loaded cyc;
    load(cyc, c.text, std::string(c.name) == "deep" ? chain : c.more);
    EXPECT_EQ(cyc.ok, 0) << c.name;
    size_t first = cyc.log.find(c.message);
    EXPECT_NE(first, std::string::npos) << c.name << "\n" << cyc.log;
    // The search starts behind the first message, where another log line would show its basdic
    // again. If there was no message, npos + 1 wraps to 0 and the whole log is searched.
    EXPECT_EQ(cyc.log.find("basdic", first + 1), std::string::npos) << c.name << ": more than one message\n" << cyc.log;
  }

  // Unlike a cycle, a file that cannot be opened does not silence what follows: the second line is
  // still read and gets its own message.
  Loaded missing;
  load(missing, "$INCLUDE nothere\n$INCLUDE\n");
  EXPECT_EQ(missing.ok, 0);
  EXPECT_NE(missing.log.find("Loaddict is unable to open '" + dir.path() + "/nothere"), std::string::npos);
  EXPECT_NE(missing.log.find("Unable to include '$INCLUDE'"), std::string::npos);
}

TEST_F(DictTest, UnreadableDictionaryStopsTheProgram) {
  // The fatal line names the file that could not be opened, an included one too.
  kt::writefile(dir / "dictionary", "ATTRIBUTE User-Name 1 string\n$INCLUDE nothere\n");
  // With /none the directory does not exist and the dictionary itself cannot be opened. With the
  // empty string it opens, and its include fails.
  for (const std::string &sub : {std::string("/none"), std::string()}) {
    testing::internal::CaptureStderr();
    // The child inherits the captured stderr, so the capture has to start before it and end after
    // it.
    int status = kt::inchild([&] {
      raddict *d = mkdictionary((dir.path() + sub).c_str());
      freedictionary(d);
      return 0;
    });
    std::string log = testing::internal::GetCapturedStderr();
    // Reaching the return above would be a normal exit with 0. A signal or another exit status
    // passes.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string missing = dir.path() + sub + (sub.empty() ? "/nothere" : "/dictionary");
    EXPECT_NE(log.find("Crashed 'Loaddict is unable to open '" + missing + "'"), std::string::npos) << log;
  }
}

TEST_F(DictTest, HintsAreReadAndApplied) {
  kt::writefile(dir / "dictionary", "ATTRIBUTE User-Name 1 string\n");
  kt::writefile(dir / "hints", "# comment\n"
                               "DEFAULT Prefix = \"isp/\", Strip-User-Name = Yes\n"
                               "DEFAULT\tSuffix = \"@corp\", Strip-User-Name = No\n"
                               "DEFAULT Prefix \"broken\"\n"
                               "other line\n");
  testing::internal::CaptureStderr();
  raddict *d = mkdictionary(dir.path().c_str());
  std::string log = testing::internal::GetCapturedStderr();
  // Two of the four lines after the comment give a hint: the third has no equals sign and the last
  // does not begin with DEFAULT.
  ASSERT_EQ(arrcount(d->hints), 2u);
  EXPECT_EQ(d->hints[0]->strip, 1);
  EXPECT_EQ(d->hints[0]->kind, 0);
  EXPECT_STREQ(d->hints[0]->text, "isp/");
  EXPECT_EQ(d->hints[1]->strip, 0);
  EXPECT_EQ(d->hints[1]->kind, 1);
  EXPECT_NE(log.find("Unable to analyse 'DEFAULT Prefix \"broken\"'"), std::string::npos);
  // The prefix goes first, leaving joe@corp, then the suffix, leaving joe; the quotes stay. The
  // suffix is expected to go although strip is 0 in its hint.
  char value[64] = "\"isp/joe@corp\"";
  EXPECT_STREQ(applyhints(d->hints, value), "\"joe\"");
  // A text that is not one quoted value of up to 99 characters is left unchanged.
  for (const std::string &text :
       {std::string("\"abc"), "\"" + std::string(120, 'a') + "@corp\"", std::string("\"a\" b")}) {
    // The three texts lack the closing quote, hold 120 + 5 = 125 characters between the quotes, or
    // go on behind the closing quote. The second ends in @corp, so only its length keeps the
    // suffix hint from applying.
    char *exact = strdup(text.c_str()); // no room beyond the text
    EXPECT_STREQ(applyhints(d->hints, exact), text.c_str());
    free(exact);
  }
  freedictionary(d);
}

// Type words are matched without regard to case, and an unknown word gives -1.
TEST_F(DictTest, TypeWords) {
  EXPECT_EQ(typetocode("IPADDR"), RAD_IPADDR);
  EXPECT_EQ(typetocode("string"), RAD_STRING);
  EXPECT_EQ(typetocode("Date"), RAD_DATE);
  EXPECT_EQ(typetocode("octets"), RAD_OCTETS);
  EXPECT_EQ(typetocode("integer"), RAD_INTEGER);
  EXPECT_EQ(typetocode("short"), -1);
}

} // namespace
