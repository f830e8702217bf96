/*
 * Exercises what is known about terminal servers: the table of kinds, the messages by which agents
 * open a channel, the configured and on-line lists, and the hunt groups. Kinds are found by name
 * whatever the case, while terminal names must match exactly. The on-line list borrows records
 * from the configured one, so removing a terminal there leaves its record alive until freetrms.
 * Failed lookups return an end row, null or 0, and many of the tests also check the logged reason.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <sys/wait.h>

#include "records/unitem.h"
#include "records/uniter.h"
#include "records/unitrm.h"
#include "tests/records/helpers.h"
#include "tests/support/testsupport.h"

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char.
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(TerminalKinds, TableLookupIgnoresCase) {
  size_t named = 0;
  while (nasinftab[named].name != nullptr) named++;
  // The table has no stored length: it ends at the row with a null name, which also serves as the
  // answer for unknown kinds. A new row changes this count.
  EXPECT_EQ(named, 41u);
  EXPECT_EQ(nasinftab[named].specy, 28);
  EXPECT_EQ(nasinftab[named].groupe, G_BADTYPE);

  struct Kind {
    const char *name;
    int specy, groupe;
  } kinds[] = {
      {"manual", 0, G_DEMO},
      {"automatic", 3, G_DEMO},
      {"Cisco_3620_IOS12.0", 10, G_TELNET},
      {"Nortel_Shasta", 21, G_RADIUS},
      {"WebMon", 25, G_WEB},
      {"Realm", 27, G_REALM},
      {"Cyclades", 22, G_SNMP},
      {"Cyclades_TS2000_V_1.0", 23, G_TELNET},
      {"Total_Control (ARC)", 14, G_TELNET},
      {"Patton_2960", 9, G_SNMP},
  };
  for (const Kind &k : kinds) {
    // One lookup uses the name as written and the other its lower case form, so both paths must
    // reach the same row.
    EXPECT_EQ(nasspecy(k.name), k.specy) << k.name;
    EXPECT_EQ(nasgroupe(lower(k.name).c_str()), k.groupe) << k.name;
  }
  // Every named row is found by its own name, written in lower case.
  for (size_t i = 0; i < named; i++) EXPECT_EQ(getnasinf(lower(nasinftab[i].name).c_str())->specy, nasinftab[i].specy);
}

TEST(TerminalKinds, UnknownKindGivesTheEndRow) {
  // The whole name must match: "Cyclades_" lies between the kinds Cyclades and
  // Cyclades_TS2000_V_1.0 and is neither. A null name is handled, and logged as an empty one.
  for (const char *name : {"Cisco_9999", "Cyclades_", "", static_cast<const char *>(nullptr)}) {
    LogCapture log(0);
    EXPECT_EQ(nasgroupe(name), G_BADTYPE);
    EXPECT_EQ(nasspecy(name), NAS_BADSPECY);
    std::string expected =
        std::string("uniter:getnasinf,unexpected terminal type '") + (name != nullptr ? name : "") + "'";
    EXPECT_NE(log.take().find(expected), std::string::npos);
  }
}

// A message starts with a number, the agent's process id, another number and the terminal name;
// text after the name is ignored. If a field is missing or not a clean number, the whole message
// is refused.
TEST(ChannelMessages, Parse) {
  struct Case {
    const char *text;
    // Size of the name buffer, closing zero included: "term1" just fits in 6, "term12" would need
    // 7. Cutting it would name another terminal.
    size_t size;
    // The process id must be above 1 and fit an int: 2 passes, while 0, 1, -812 and 99999999999
    // are refused.
    int ok, pid;
    const char *name;
    // Control characters are logged as octal escapes, so a message cannot drive the screen or
    // split the log line: carriage return and line feed become \015\012. In the source, \0332J is
    // the escape \033 followed by 2J, as an octal escape takes at most three digits.
    const char *logged = nullptr; // the refused text as the line shows it, when not the text
  } cases[] = {
      {"1 812 3 term1\r\n", 64, 1, 812, "term1"},
      {"1 812 3 term1\nUser root", 64, 1, 812, "term1"},
      {"1 1 3 term1 opening channel", 64, 0, 0, ""}, // init is no agent
      {"1 2 3 term1 opening channel", 64, 1, 2, "term1"},
      {"1 8\0332J 3 term1\r\n", 64, 0, 0, "", "1 8\\0332J 3 term1\\015\\012"},
      {"1 812 3 term1 opening channel", 64, 1, 812, "term1"},
      {"1 812 3 term1 closing channel", 64, 1, 812, "term1"},
      {"  1   4242 70000 ras-2.example opening channel", 64, 1, 4242, "ras-2.example"},
      {"1 812 3 term1", 64, 1, 812, "term1"},
      {"1 812 3 term1 opening channel", 6, 1, 812, "term1"},
      {"1 812 3 term12 opening channel", 6, 0, 0, ""}, // would be cut: refused
      {"opening 812 3 term1", 64, 0, 0, ""},
      {"1 812 3", 64, 0, 0, ""},
      {"1 812", 64, 0, 0, ""},
      {"", 64, 0, 0, ""},
      {"1 81x2 3 term1 opening channel", 64, 0, 0, ""},
      {"1 812 3abc term1 opening channel", 64, 0, 0, ""},
      {"1 0 3 term1 opening channel", 64, 0, 0, ""},
      {"1 -812 3 term1 opening channel", 64, 0, 0, ""},
      {"1 99999999999 3 term1 opening channel", 64, 0, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char name[64] = "";
    // Neither 0 nor a valid id, so the check below shows that a refusal sets pid to 0 instead of
    // leaving it alone.
    int pid = -7;
    LogCapture log(0);
    EXPECT_EQ(getchanparms(c.text, name, c.size, &pid), c.ok);
    std::string text = log.take();
    EXPECT_EQ(pid, c.pid);
    if (c.ok) {
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(std::string("modtrm,getchanparms: unable to parse msg '") +
                          (c.logged != nullptr ? c.logged : c.text) + "'"),
                std::string::npos)
          << text;
    }
  }
  int pid = 5;
  char name[8];
  // A null message is refused like a malformed one, and pid is cleared from 5 to 0.
  EXPECT_EQ(getchanparms(nullptr, name, sizeof name, &pid), 0);
  EXPECT_EQ(pid, 0);
}

// One terminal for each way of monitoring. The second is given null strings, to show that they are
// stored as empty ones.
termrec **configured() {
  termrec **list = nullptr;
  list = arradd(list, mktrm(MON_NONE, 1, "alpha", 23, "pub", "Cisco", "dialogue", "north", 1, 4, 90));
  list = arradd(list, mktrm(MON_AGENTONLY, 2, "beta", 23, nullptr, "manual", nullptr, nullptr, 1, 1, 90));
  list = arradd(list, mktrm(MON_SIMUL, 3, "gamma", 23, "", "manual", "", "", 1, 1, 90));
  list = arradd(list, mktrm(MON_VOIP, 70000, "Channel_voip", 0, "", "manual", "", "", 1, 1, 90));
  return list;
}

TEST(Terminals, LookupsByNumberAndName) {
  termrec **list = configured();
  EXPECT_STREQ(list[1]->snmpcode, "");
  EXPECT_STREQ(list[1]->hunt, "");
  EXPECT_EQ(list[1]->agentpid, 0);
  EXPECT_EQ(findtrmnum(list, 3), list[2]);
  EXPECT_EQ(findtrmnum(list, 70000), list[3]); // numbers are not cut to 16 bits
  // 70000 - 65536 = 4464 is what the last terminal's number would become in 16 bits; finding
  // anything here would mean that it was cut.
  EXPECT_EQ(findtrmnum(list, 70000 - 65536), nullptr);
  EXPECT_EQ(findtrmnum(nullptr, 1), nullptr);
  EXPECT_EQ(findtrmname(list, "beta"), list[1]);
  EXPECT_EQ(findtrmname(list, "Beta"), nullptr);
  EXPECT_EQ(gettermref(list, 2), list[1]);
  {
    // A number no terminal has is reported, with the number, and the program goes on.
    LogCapture log(0);
    EXPECT_EQ(gettermref(list, 9), nullptr);
    std::string text = log.take();
    EXPECT_NE(text.find("uniter,gettermref, Unable to find terminal number '9' in the terminal server list (bug?)"),
              std::string::npos)
        << text;
  }
  freetrms(list);
}

// locterm is the stricter lookup: a terminal set to MON_NONE is configured but must not be
// accepted from an agent. The refusal is logged at level 1, while an unknown name gives null
// without a message at level 0.
TEST(Terminals, AgentsNameMonitoredTerminalsOnly) {
  termrec **list = configured();
  for (const char *name : {"beta", "gamma", "Channel_voip"})
    EXPECT_EQ(locterm(list, name), findtrmname(list, name)) << name;
  {
    LogCapture log(0);
    EXPECT_EQ(locterm(list, "nosuch"), nullptr);
    EXPECT_EQ(log.take(), "");
  }
  LogCapture log(1);
  EXPECT_EQ(locterm(list, "alpha"), nullptr);
  EXPECT_NE(log.take().find("unitem,locterm: terminal <alpha> rejected, not in monitored list"), std::string::npos);
  freetrms(list);
}

TEST(Terminals, OnLineList) {
  termrec **list = configured();
  termrec **online = nullptr;
  ClockAt clock(20240501);
  // addtrm stores the pointer, not a copy, and stamps the record itself, which is why the
  // configured list shows the new lastawake and lastread.
  online = addtrm(online, list[1]);
  online = addtrm(online, list[2]);
  online = addtrm(online, list[3]);
  EXPECT_EQ(list[1]->lastawake, apptime());
  EXPECT_EQ(list[1]->lastread, 1);
  {
    LogCapture log(1);
    online = rmterm(online, "gamma");
    EXPECT_NE(log.take().find("uniter,rmterm: removed terminal <gamma>"), std::string::npos);
  }
  ASSERT_EQ(arrcount(online), 2u);
  // The gap closes and the order of the others is kept.
  EXPECT_EQ(online[0], list[1]);
  EXPECT_EQ(online[1], list[3]);
  {
    LogCapture log(0);
    // Removing a name that is not on line is reported and leaves the list as it is.
    online = rmterm(online, "gamma");
    EXPECT_NE(log.take().find("unitrm,rmterm: unable to remove name='gamma'"), std::string::npos);
    EXPECT_EQ(arrcount(online), 2u);
  }
  online = rmterm(online, "beta");
  online = rmterm(online, "Channel_voip");
  EXPECT_EQ(online, nullptr); // the array is freed, the records stay configured
  EXPECT_STREQ(list[3]->termname, "Channel_voip");
  LogCapture log(0);
  EXPECT_EQ(rmterm(nullptr, "beta"), nullptr);
  EXPECT_NE(log.take().find("unitrm,rmterm: unable to remove name='beta'"), std::string::npos);
  // The records are freed here, once, through the list that owns them.
  freetrms(list);
}

TEST(HuntGroups, IndexAndUsableLines) {
  huntrec **hunts = nullptr;
  hunts = arradd(hunts, mkhunt("north", 30, 2));
  hunts = arradd(hunts, mkhunt("south", 10, 0));
  // Places are counted from 1, which leaves 0 free to mean that the group is not defined.
  EXPECT_EQ(findcascade(hunts, "north"), 1);
  EXPECT_EQ(findcascade(hunts, "south"), 2);
  EXPECT_EQ(huntusable(hunts[0]), 28u);
  huntrec *over = mkhunt("over", 2, 5);
  // 2 lines less 5 gives 0. The result is unsigned, so a bare subtraction would wrap to a huge
  // number of lines.
  EXPECT_EQ(huntusable(over), 0u);
  freehunt(over);
  // A missing list must give the same answer and the same message as a list without the group.
  for (huntrec **list : {hunts, static_cast<huntrec **>(nullptr)}) {
    LogCapture log(0);
    EXPECT_EQ(findcascade(list, "east"), 0);
    EXPECT_NE(log.take().find("findcascade, configuration error! requested hunt group 'east' is "
                              "not defined"),
              std::string::npos);
  }
  EXPECT_EQ(freehunts(hunts), nullptr);
}

} // namespace
