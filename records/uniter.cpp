// Terminal servers, hunt groups and the table of terminal kinds.
#include "records/uniter.h"

#include <cstring>
#include <strings.h>

#include "base/subrou.h"
#include "records/reclist.h"

termrec *mktrm(int monitoring, int termnum, const char *termname, int port, const char *snmpcode, const char *termtype,
               const char *probecode, const char *hunt, int huntidx, int mxlines, int missing) {
  termrec *term = newrec<termrec>();
  term->monitoring = monitoring;
  term->termnum = termnum;
  term->termname = setstr(nullptr, termname);
  term->port = port;
  term->snmpcode = setstr(nullptr, snmpcode);
  term->termtype = setstr(nullptr, termtype);
  term->probecode = setstr(nullptr, probecode);
  term->hunt = setstr(nullptr, hunt);
  term->huntidx = huntidx;
  term->mxlines = mxlines;
  term->missing = missing;
  return term;
}

termrec *freetrm(termrec *term) {
  if (term == nullptr) return nullptr;
  free(term->hunt);
  free(term->termname);
  free(term->termtype);
  free(term->snmpcode);
  free(term->probecode);
  free(term);
  return nullptr;
}

termrec **freetrms(termrec **list) { return freerecs(list, freetrm); }

termrec *findtrmnum(termrec *const *list, int termnum) {
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (list[i]->termnum == termnum) return list[i];
  return nullptr;
}

termrec *findtrmname(termrec *const *list, const char *termname) {
  if (termname == nullptr) return nullptr;
  // Names must match in full and in case, unlike the kind names in getnasinf, and strcmp needs a
  // non-null termname in every record it reaches.
  for (size_t i = 0; list != nullptr && list[i] != nullptr; i++)
    if (strcmp(list[i]->termname, termname) == 0) return list[i];
  return nullptr;
}

termrec *gettermref(termrec *const *list, int termnum) {
  termrec *term = findtrmnum(list, termnum);
  if (term == nullptr)
    logerr(LEVEL_ALWAYS,
           "uniter,gettermref, Unable to find terminal number '%d' in the terminal server "
           "list (bug?)",
           termnum);
  return term;
}

huntrec *mkhunt(const char *huntgrp, int huntlines, int slack) {
  huntrec *hunt = newrec<huntrec>();
  hunt->huntgrp = setstr(nullptr, huntgrp);
  hunt->huntlines = huntlines;
  hunt->slack = slack;
  return hunt;
}

huntrec *freehunt(huntrec *hunt) {
  if (hunt == nullptr) return nullptr;
  free(hunt->huntgrp);
  free(hunt);
  return nullptr;
}

huntrec **freehunts(huntrec **list) { return freerecs(list, freehunt); }

int findcascade(huntrec *const *list, const char *name) {
  for (size_t i = 0; name != nullptr && list != nullptr && list[i] != nullptr; i++)
    if (strcmp(list[i]->huntgrp, name) == 0) return static_cast<int>(i + 1);
  logerr(LEVEL_ALWAYS, "findcascade, configuration error! requested hunt group '%s' is not defined", orempty(name));
  return 0;
}

// A slack above the group's lines leaves none usable (not four billion).
unsigned int huntusable(const huntrec *hunt) {
  return hunt->huntlines > hunt->slack ? static_cast<unsigned int>(hunt->huntlines - hunt->slack) : 0;
}

// Rows are matched by full name, so they need no sorting, and several names may share a code, as
// the three rows with code 5 do. The row with the null name must stay last, since it ends the
// search.
const nasinf nasinftab[] = {
    {0, G_DEMO, "manual"},
    {1, G_DEMO, "allmanual"},
    {2, G_DEMO, "leased"},
    {3, G_DEMO, "automatic"},
    {5, G_TELNET, "Ascend_max"},
    {5, G_TELNET, "Ascend_max_4048_7.X"},
    {5, G_TELNET, "Ascend_max_6000_7.X"},
    {6, G_TELNET, "Ascend_Max_TNT_9.0.X"},
    {7, G_TELNET, "Ascend_Max_TNT_8.0.X"},
    {7, G_TELNET, "Ascend_Max_TNT_10.0.X"},
    {18, G_SNMP, "Banian_Ikon"},
    {10, G_TELNET, "Cisco"},
    {10, G_TELNET, "Cisco_3620_IOS12.0"},
    {11, G_TELNET, "Cisco_7140_IOS12.3"},
    {12, G_TELNET, "Cisco_7204_IOS12.4"},
    {4, G_TELNET, "Computone"},
    {4, G_TELNET, "Computone-154d"},
    {4, G_TELNET, "Computone-174"},
    {22, G_SNMP, "Cyclades"},
    {22, G_SNMP, "Cyclades_PR3000_V_1.8.3"},
    {23, G_TELNET, "Cyclades_TS2000_V_1.0"},
    {8, G_TELNET, "Ericson"},
    {8, G_TELNET, "Ericson_AXC_630"},
    {19, G_TELNET, "Intel_Shiva"},
    {19, G_TELNET, "Intel_Shiva_1500"},
    {15, G_TELNET, "Livingston"},
    {15, G_TELNET, "Livingston_PM2er"},
    {15, G_TELNET, "Livingston_PM3"},
    {15, G_TELNET, "Livingston_PM4"},
    {21, G_RADIUS, "Nortel_Shasta"},
    {9, G_SNMP, "Patton"},
    {9, G_SNMP, "Patton_2960"},
    {16, G_TELNET, "Portslave"},
    {17, G_TELNET, "Fine_point_BMS_200"},
    {27, G_REALM, "Realm"},
    {20, G_TELNET, "Shiva_LanRover_5.7"},
    {13, G_TELNET, "Total_Control"},
    {13, G_TELNET, "Total_Control (Netserve)"},
    {14, G_TELNET, "Total_Control (ARC)"},
    {24, G_TELNET, "Video_Streamer"},
    {25, G_WEB, "WebMon"},
    {NAS_BADSPECY, G_BADTYPE, nullptr},
};

const nasinf *getnasinf(const char *name) {
  const nasinf *row = nasinftab;
  while (row->name != nullptr && (name == nullptr || strcasecmp(row->name, name) != 0)) row++;
  if (row->name == nullptr) logerr(LEVEL_ALWAYS, "uniter:getnasinf,unexpected terminal type '%s'", orempty(name));
  return row;
}

// Each call searches again, so an unknown kind is logged every time; it gives 28 here and
// G_BADTYPE from nasgroupe.
int nasspecy(const char *name) { return getnasinf(name)->specy; }
int nasgroupe(const char *name) { return getnasinf(name)->groupe; }
